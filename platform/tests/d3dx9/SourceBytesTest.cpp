// Whole files and resources in memory, shared by the ...FromFile and
// ...FromResource forms of the loaders, and the codes the callers make of them.
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "d3dx9/SourceBytes.h"

namespace {

// Each test gets a fresh temporary directory; every path handed out by Write is recorded so
// TearDown can delete the files first, because rmdir removes only an empty directory.
class SourceFiles : public ::testing::Test {
protected:
    // mkdtemp rewrites the XXXXXX of dir in place, so dir must be a writable array; a null result
    // stops the test before any Write runs.
    void SetUp() override { ASSERT_NE(mkdtemp(dir), nullptr); }
    void TearDown() override
    {
        for (const std::string& f : written)
            std::remove(f.c_str());
        rmdir(dir);
    }
    // Returns the full path under dir. The path is recorded even when fopen fails, so TearDown
    // still tries to remove it.
    std::string Write(const char* name, const std::string& bytes)
    {
        const std::string path = std::string(dir) + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        // EXPECT rather than ASSERT, because ASSERT_* can only be used in a function returning
        // void.
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        written.push_back(path);
        return path;
    }

    // 32 bytes holds the 21-character template and its terminator; mkdtemp needs the six trailing
    // X characters.
    char dir[32] = "/tmp/qf_source_XXXXXX";
    std::vector<std::string> written;
};

TEST_F(SourceFiles, WholeFileOrNothing)
{
    // More than one read's worth, with zero bytes inside.
    std::string big(150000, 'x');
    // A zero at the start and one in the middle would cut short any code that treats the bytes as
    // a C string.
    big[0] = '\0';
    big[100000] = '\0';
    const std::string bigPath = Write("big.bin", big);
    const std::string emptyPath = Write("empty.txt", "");
    const std::string missing = std::string(dir) + "/missing.txt";
    struct Case {
        const char* what;
        const char* path;
        size_t limit;
        bool ok;
        size_t size;
    };
    // With 150000 bytes, a limit of 150000 passes and 149999 fails, so the limit is an inclusive
    // maximum size.
    for (const Case& c : {Case{"whole", bigPath.c_str(), SIZE_MAX, true, big.size()},
                          Case{"at the limit", bigPath.c_str(), big.size(), true, big.size()},
                          Case{"over the limit", bigPath.c_str(), big.size() - 1, false, 0},
                          Case{"empty", emptyPath.c_str(), SIZE_MAX, true, 0},
                          Case{"missing", missing.c_str(), SIZE_MAX, false, 0},
                          Case{"null", nullptr, SIZE_MAX, false, 0}}) {
        SCOPED_TRACE(c.what);
        // Starting from "stale" shows that a failed or empty read leaves out with size 0, not its
        // earlier contents.
        std::string out = "stale";
        EXPECT_EQ(qfd3dx::ReadFileBytes(c.path, out, c.limit), c.ok);
        EXPECT_EQ(out.size(), c.size);
        if (c.size == big.size()) {
            EXPECT_EQ(out, big);
        }
    }

    // The texture loader keeps its own codes: no path is a bad call, an
    // empty or missing file is invalid data.
    D3DXIMAGE_INFO info{};
    EXPECT_EQ(D3DXGetImageInfoFromFileA(nullptr, &info), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXGetImageInfoFromFileA(emptyPath.c_str(), &info), D3DXERR_INVALIDDATA);
    EXPECT_EQ(D3DXGetImageInfoFromFileA(missing.c_str(), &info), D3DXERR_INVALIDDATA);
}

// A null module with the name "checker.bmp" finds embedded bytes; the first two bytes are "BM",
// the BMP signature, read where they sit.
TEST(SourceResources, FoundInPlaceByName)
{
    const char* data = nullptr;
    DWORD size = 0;
    ASSERT_TRUE(qfd3dx::FindResourceBytes(nullptr, "checker.bmp", &data, &size));
    ASSERT_NE(data, nullptr);
    ASSERT_GT(size, 2u);
    EXPECT_EQ(std::string(data, 2), "BM");

    for (const char* name : {"missing.bmp", static_cast<const char*>(nullptr)}) {
        // Preset values show that a failed lookup, whether the name is unknown or null, sets data
        // to null and size to 0.
        data = "stale";
        size = 7;
        EXPECT_FALSE(qfd3dx::FindResourceBytes(nullptr, name, &data, &size));
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
    D3DXIMAGE_INFO info{};
    // A null resource name gives D3DERR_INVALIDCALL, the same code as a null path in the file
    // form.
    EXPECT_EQ(D3DXGetImageInfoFromResourceA(nullptr, nullptr, &info), D3DERR_INVALIDCALL);
}

}  // namespace
