// The scene file stream: short reads hand out only what was read, seeks
// that fail fail the stream, and skipping stops at the end of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "SceneLoading.h"

namespace {

// A file whose reads deliver at most `chunk` bytes and whose seeks can be
// made to fail.
class FakeFile : public Storage::IStorageFile {
public:
    FakeFile(std::string data, int chunk) : m_Data(std::move(data)), m_Chunk(chunk) {}
    int Size() override { return static_cast<int>(m_Data.size()); }
    int Read(void* destination, int count) override {
        int n = std::min({count, m_Chunk, static_cast<int>(m_Data.size()) - m_Position});
        std::memcpy(destination, m_Data.data() + m_Position, size_t(n));
        m_Position += n;
        return n;
    }
    int Tell() override { return m_Position; }
    void Seek(int position) override {
        if (!seekFails) m_Position = std::max(0, std::min(position, Size()));
    }
    const void* GetData(int) override { return nullptr; }
    void ReleaseData() override {}
    bool seekFails = false;

private:
    std::string m_Data;
    int m_Chunk;
    int m_Position = 0;
};

}  // namespace

TEST(SceneStream, ShortReadsHandOutOnlyWhatWasRead) {
    FakeFile file("abcdefghij", 3);
    StorageFileInputStream stream(&file, 8);
    const void* data;
    int size;
    ASSERT_TRUE(stream.Next(&data, &size));
    EXPECT_EQ(size, 3);
    EXPECT_EQ(std::string(static_cast<const char*>(data), 3), "abc");
    ASSERT_TRUE(stream.Next(&data, &size));
    EXPECT_EQ(std::string(static_cast<const char*>(data), size_t(size)), "def");
    stream.BackUp(1);
    EXPECT_EQ(stream.ByteCount(), 5);
    ASSERT_TRUE(stream.Next(&data, &size));
    EXPECT_EQ(std::string(static_cast<const char*>(data), size_t(size)), "fgh");
    // Exactly the rest can be skipped; one more byte cannot.
    EXPECT_FALSE(stream.Skip(3));
    EXPECT_TRUE(stream.Skip(2));
    EXPECT_FALSE(stream.Next(&data, &size));
    EXPECT_FALSE(stream.Failed());
}

TEST(SceneStream, FailedSeeksFailTheStream) {
    FakeFile file("abcdefghij", 10);
    StorageFileInputStream stream(&file, 4);
    const void* data;
    int size;
    ASSERT_TRUE(stream.Next(&data, &size));
    file.seekFails = true;
    stream.BackUp(2);
    EXPECT_TRUE(stream.Failed());
    EXPECT_FALSE(stream.Next(&data, &size));
    EXPECT_FALSE(stream.Skip(1));
}
