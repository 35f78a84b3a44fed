/*
 * Tests the storage layer. The disk folder storage bounds its reads and refuses names that leave
 * its folder. The meta storage routes each open to its children in order and closes only the files
 * it opened itself. The process-wide main storage joins built-in resources with added folders. The
 * package storage mounts an indexed binary file read through another storage, and the resource
 * storage serves built-in data. Packages are built byte by byte with little-endian fields, and a
 * fake child storage counts its closes so the routing can be checked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Engine/Log.h"
#include "Engine/Storage.h"
#include "TempFolder.h"

using namespace Storage;

namespace {

// Sizes the string from Size() and reads that many bytes from the current position, so the whole
// file is returned only when the position is still at the start.
std::string ReadAll(IStorageFile* file) {
    std::string bytes(static_cast<size_t>(file->Size()), '\0');
    file->Read(&bytes[0], file->Size());
    return bytes;
}

// A source of fixed in-memory files that counts its closes.
class CFakeStorage : public IStorage {
public:
    explicit CFakeStorage(std::string name) : m_Name(std::move(name)) {}
    // Opens only the one exact name it was built with, and gives back a file whose bytes are that
    // name's own characters.
    IStorageFile* Open(const char* name) override {
        if (m_Name != name) return nullptr;
        std::vector<unsigned char> bytes(m_Name.begin(), m_Name.end());
        return new CSSSFile(std::move(bytes));
    }
    // Counts every close, including those of files opened directly rather than through a meta
    // storage.
    void Close(IStorageFile* file) override {
        ++closed;
        delete file;
    }
    // Ignores the pattern and always reports its one name, so a meta listing shows each child's
    // contribution in order.
    bool List(const char*, std::vector<std::string>* names) override {
        if (names) names->push_back(m_Name);
        return true;
    }
    // A fixed nonzero time for its own name and 0 for any other, which lets a test see which child
    // answered.
    uint64_t GetFileTime(const char* name) override { return m_Name == name ? 77 : 0; }
    int closed = 0;

private:
    std::string m_Name;
};

// Writes the low byte first, the little-endian order the package reader expects.
void PutU16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void PutU32(std::string& out, uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// Low 32 bits first, then the high 32 bits, keeping the whole 64-bit value little-endian.
void PutU64(std::string& out, uint64_t v) {
    PutU32(out, static_cast<uint32_t>(v));
    PutU32(out, static_cast<uint32_t>(v >> 32));
}

struct TPackEntry {
    std::string name, type, data;
};

// index size, index block (count, entries), then each entry's size and bytes.
std::string MakePackage(const std::vector<TPackEntry>& entries) {
    // Starts at 2 for the entry count; each entry adds a 2-byte name length, the name, a 2-byte
    // type length, the type and an 8-byte offset. For {"A","GO",...} that adds 2+1+2+2+8 = 15.
    size_t indexSize = 2;
    for (const TPackEntry& e : entries) indexSize += 2 + e.name.size() + 2 + e.type.size() + 8;
    std::string index;
    PutU16(index, static_cast<uint32_t>(entries.size()));
    // Offsets count from the file start, so the first blob follows the 4-byte index size and the
    // index: 4+17 = 21 for a single entry of 15 index bytes.
    uint64_t offset = 4 + indexSize;
    std::string blobs;
    for (const TPackEntry& e : entries) {
        PutU16(index, static_cast<uint32_t>(e.name.size()));
        index += e.name;
        PutU16(index, static_cast<uint32_t>(e.type.size()));
        index += e.type;
        PutU64(index, offset);
        // Each blob is a 4-byte length followed by the data, so the next offset moves by 4 plus
        // the data length, e.g. 21 to 29 for four bytes of data.
        PutU32(blobs, static_cast<uint32_t>(e.data.size()));
        blobs += e.data;
        offset += 4 + e.data.size();
    }
    std::string out;
    // The index string is exactly indexSize bytes long, so the offsets computed above line up with
    // where the blobs land.
    PutU32(out, static_cast<uint32_t>(index.size()));
    return out + index + blobs;
}

}  // namespace

TEST(DiskStorage, OpensReadsAndBoundsFiles) {
    CTempFolder dir;
    dir.Write("data.bin", "0123456789");
    dir.MakeFolder("Sub");
    dir.Write("Sub/Inner.txt", "inner");
    CDiskStorage disk;
    disk.SetPath(dir.Path().c_str());
    // The stored path gains a trailing backslash.
    EXPECT_EQ(disk.GetPath(), dir.Path() + "\\");

    IStorageFile* file = disk.Open("data.bin");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Size(), 10);
    char buffer[16] = {};
    file->Seek(6);
    // A read past the end is cut short and returns only the 4 bytes that remain after position 6.
    EXPECT_EQ(file->Read(buffer, 16), 4);  // stops at the end
    EXPECT_STREQ(buffer, "6789");
    // A seek past the end is clamped to the file size.
    file->Seek(100);
    EXPECT_EQ(file->Tell(), 10);
    file->Seek(2);
    // GetData hands out a pointer to the bytes at the current position without moving it.
    // ReleaseData is called before closing.
    const char* data = static_cast<const char*>(file->GetData(3));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, 3), "234");
    EXPECT_EQ(file->Tell(), 2);            // GetData does not move
    EXPECT_EQ(file->GetData(9), nullptr);  // more than is left
    file->ReleaseData();
    disk.Close(file);

    // Windows-style names with any case and backslashes.
    file = disk.Open("sub\\INNER.TXT");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(file), "inner");
    disk.Close(file);
    // Closing a null file is accepted.
    disk.Close(nullptr);

    EXPECT_EQ(disk.Open("missing.bin"), nullptr);
    // Opening a name that is a folder yields no file.
    EXPECT_EQ(disk.Open("Sub"), nullptr);  // a folder is no file
    // A file that exists reports a time above this bound, and a missing file reports 0.
    EXPECT_GT(disk.GetFileTime("data.bin"), 1500000000u);
    EXPECT_EQ(disk.GetFileTime("missing.bin"), 0u);
}

TEST(DiskStorage, RefusesNamesOutsideItsFolder) {
    CTempFolder dir;
    dir.MakeFolder("inside");
    dir.Write("secret.txt", "outside the storage");
    CDiskStorage disk;
    disk.SetPath((dir / "inside").c_str());
    const std::string absolute = dir / "secret.txt";
    // Covers parent steps with either separator, parent steps reached from inside a subfolder, a
    // bare "..", a full path, a root-relative name, a drive-letter name and the empty name. None
    // may open or report a time.
    for (const char* name : {"../secret.txt", "..\\secret.txt", "a/../../secret.txt", "..", absolute.c_str(),
                             "\\secret.txt", "C:\\secret.txt", ""}) {
        EXPECT_EQ(disk.Open(name), nullptr) << name;
        EXPECT_EQ(disk.GetFileTime(name), 0u) << name;
    }
    EXPECT_EQ(disk.Open(nullptr), nullptr);
    // Two dots inside a name part are not a parent step, so this name passes the check.
    EXPECT_TRUE(CDiskStorage::IsSafeName("a..b/c.txt"));
}

TEST(DiskStorage, ListMatchesWholeNamesWithoutCase) {
    CTempFolder dir;
    dir.Write("Water.XML", "x");
    dir.Write("grass.xml", "x");
    dir.Write("notes.txt", "x");
    CDiskStorage disk;
    disk.SetPath(dir.Path().c_str());
    std::vector<std::string> names;
    // The pattern matches without regard to case, so "Water.XML" is listed.
    EXPECT_TRUE(disk.List(".*\\.xml", &names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Water.XML", "grass.xml"}));
    names.clear();
    // The pattern must cover the whole name, so a suffix alone matches nothing.
    EXPECT_TRUE(disk.List("\\.xml", &names));  // must match the whole name
    EXPECT_TRUE(names.empty());
    // Returns true because the folder exists, even with no match and no output vector.
    EXPECT_TRUE(disk.List("nothing", nullptr));  // the folder exists
    // An unparsable pattern still returns true and adds nothing.
    EXPECT_TRUE(disk.List("(", &names));         // a bad pattern matches nothing
    EXPECT_TRUE(names.empty());

    CDiskStorage missing;
    missing.SetPath((dir / "absent").c_str());
    // Only a folder that cannot be listed gives false.
    EXPECT_FALSE(missing.List(".*", nullptr));
}

TEST(MetaStorage, OrderRoutingAndRemoval) {
    CFakeStorage first("a.txt"), second("a.txt"), other("b.txt");
    CMetaStorage meta;
    meta.AddStorage(&first, false);
    meta.AddStorage(&second, false);
    // Passing true puts this child in front, which is why "b.txt" heads the listing below.
    meta.AddStorage(&other, true);

    IStorageFile* a = meta.Open("a.txt");
    ASSERT_NE(a, nullptr);
    meta.Close(a);
    EXPECT_EQ(first.closed, 1);  // the first child in order opened it
    EXPECT_EQ(second.closed, 0);
    EXPECT_EQ(meta.GetFileTime("b.txt"), 77u);
    EXPECT_EQ(meta.GetFileTime("c.txt"), 0u);

    std::vector<std::string> names;
    EXPECT_TRUE(meta.List(".*", &names));
    // Each child's names are appended in child order, and duplicates are kept.
    EXPECT_EQ(names, (std::vector<std::string>{"b.txt", "a.txt", "a.txt"}));

    // A file opened directly from a child is not the meta storage's to close.
    IStorageFile* direct = first.Open("a.txt");
    // The meta storage recognises only files it opened, so this close leaves the count at 1. The
    // child's own close then raises it to 2.
    meta.Close(direct);
    EXPECT_EQ(first.closed, 1);
    first.Close(direct);

    IStorageFile* held1 = meta.Open("a.txt");
    IStorageFile* held2 = meta.Open("b.txt");
    EXPECT_EQ(meta.GetOpenFileCount(), 2u);
    // Removing a child closes every file the meta storage opened from it: held1 goes, taking the
    // count from 2 to 3, and the open-file count drops to 1.
    meta.RemoveStorage(&first);
    EXPECT_EQ(first.closed, 3);
    EXPECT_EQ(meta.GetOpenFileCount(), 1u);
    // held1 is no longer tracked, so closing it again neither counts nor frees anything.
    meta.Close(held1);  // already closed by the removal: nothing happens
    EXPECT_EQ(first.closed, 3);
    IStorageFile* next = meta.Open("a.txt");  // now from the second child
    meta.Close(next);
    EXPECT_EQ(second.closed, 1);
    meta.Close(held2);
    EXPECT_EQ(other.closed, 1);
}

TEST(MainStorage, ResourcesFirstThenAddedFolders) {
    CTempFolder dir;
    dir.Write("only-on-disk.txt", "disk");
    CDiskStorage disk;
    disk.SetPath(dir.Path().c_str());
    // GetMainStorage returns the same instance on each call, so storages added here stay shared
    // with later tests until they are removed.
    CMainStorage* main = GetMainStorage();
    ASSERT_EQ(main, GetMainStorage());
    main->AddStorage(&disk, false);
    IStorageFile* file = main->Open("only-on-disk.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(file), "disk");
    // The removal closes the file still open from the disk, so it must not be closed again.
    main->RemoveStorage(&disk);  // closes the file
    EXPECT_EQ(main->Open("only-on-disk.txt"), nullptr);
}

TEST(PackageStorage, IndexKeysAndEntries) {
    CTempFolder dir;
    // Holds seven entries; the second "Mill" repeats a name and type, and "Sun" has empty data.
    dir.Write("scene.sss", MakePackage({{"Mill", "GO", "mesh"},
                                        {"Cam01", "C", "camera bytes"},
                                        {"Sun", "L", ""},
                                        {"Wood", "M", "m"},
                                        {"Sky", "Env", "e"},
                                        {"Readme", "TXT", "plain"},
                                        {"Mill", "GO", "newer mesh"}}));
    CDiskStorage disk;
    disk.SetPath(dir.Path().c_str());
    CSSSFileStorage package;
    ASSERT_TRUE(package.Mount(&disk, "scene.sss"));
    // The repeated "Mill" entry counts once, and the later one is what opens.
    EXPECT_EQ(package.GetEntryCount(), 6u);

    struct {
        const char* key;
        const char* bytes;
    } cases[] = {{"Mill+object", "newer mesh"}, {"Cam01+camera", "camera bytes"}, {"Sun+light", ""},
                 {"Wood+material", "m"},        {"Sky+environment", "e"},         {"Readme", "plain"}};
    // Each key is the entry name, a plus sign and a word for its type. A "TXT" entry is opened by
    // its bare name.
    for (const auto& c : cases) {
        IStorageFile* file = package.Open(c.key);
        ASSERT_NE(file, nullptr) << c.key;
        EXPECT_EQ(ReadAll(file), c.bytes) << c.key;
        package.Close(file);
    }
    // A typed entry cannot be opened without its type word.
    EXPECT_EQ(package.Open("Mill"), nullptr);
    std::vector<std::string> names;
    // Matching ignores case, so "+OBJECT" finds "Mill+object".
    EXPECT_TRUE(package.List(".*\\+OBJECT", &names));
    EXPECT_EQ(names, std::vector<std::string>{"Mill+object"});
    // Unlike the disk storage, a package listing with no match returns false.
    EXPECT_FALSE(package.List("none", nullptr));

    CSSSFileStorage absent;
    // Mounting fails when the package file is missing, and the unmounted storage then opens
    // nothing.
    EXPECT_FALSE(absent.Mount(&disk, "absent.sss"));
    EXPECT_EQ(absent.Open("Readme"), nullptr);
}

TEST(PackageStorage, LongestEntryNamesAreListed) {
    // The 2-byte length allows names of 65,535 bytes; listing must stay
    // linear in them (a matcher that recursed per character crashed here).
    const std::string longName(65000, 'n');
    CTempFolder dir;
    // A name of 65,000 bytes fits the 2-byte length field.
    dir.Write("long.sss", MakePackage({{longName, "GO", "mesh"}, {"Short", "GO", "x"}}));
    CDiskStorage disk;
    disk.SetPath(dir.Path().c_str());
    CSSSFileStorage package;
    ASSERT_TRUE(package.Mount(&disk, "long.sss"));
    std::vector<std::string> names;
    // The pattern must cover all 65,000 characters plus the suffix, so the matcher is run on the
    // longest names a package allows.
    EXPECT_TRUE(package.List("(n|m)*\\+object", &names));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], longName + "+object");
    names.clear();
    EXPECT_TRUE(package.List(".*", &names));
    EXPECT_EQ(names.size(), 2u);
}

TEST(PackageStorage, CorruptPackagesFailCleanly) {
    std::string good = MakePackage({{"A", "GO", "aaaa"}, {"B", "GO", "bbbb"}});
    // The second entry's offset points past the end; truncations at every length.
    std::string badOffset = good;
    // B's 8-byte offset field starts after the 4-byte header, the 2-byte count, A's 15 index bytes
    // and B's name and type with their lengths: 4+2+15+2+1+2+2 = 28.
    size_t secondOffset = 4 + 2 + (2 + 1 + 2 + 2 + 8) + 2 + 1 + 2 + 2;
    // Setting the offset's fourth byte moves B's blob far past the end of the file.
    badOffset[secondOffset + 3] = '\x7f';
    std::string badSize = good;
    // The file is 52 bytes: 4 + 32 index + 8 for A's blob + 8 for B's. B's 4-byte size starts 8
    // bytes from the end, and raising its low byte makes it 255 against 4 bytes of data.
    badSize[badSize.size() - 8] = '\xff';  // B's size, far beyond the data

    CTempFolder dir;
    dir.Write("bad-offset.sss", badOffset);
    dir.Write("bad-size.sss", badSize);
    CDiskStorage disk;
    disk.SetPath(dir.Path().c_str());

    CSSSFileStorage p1;
    ASSERT_TRUE(p1.Mount(&disk, "bad-offset.sss"));
    EXPECT_EQ(p1.Open("B+object"), nullptr);
    IStorageFile* a = p1.Open("A+object");
    ASSERT_NE(a, nullptr);
    p1.Close(a);

    CSSSFileStorage p2;
    ASSERT_TRUE(p2.Mount(&disk, "bad-size.sss"));
    EXPECT_EQ(p2.Open("B+object"), nullptr);

    // Every prefix of a valid package, down to an empty file, must mount. An entry may open only
    // if all of its 4 bytes are present.
    for (size_t length = 0; length < good.size(); ++length) {
        std::string name = "cut" + std::to_string(length) + ".sss";
        dir.Write(name, good.substr(0, length));
        CSSSFileStorage cut;
        // Mount succeeds for any existing file, however short, and damage shows up only when an
        // entry is opened.
        ASSERT_TRUE(cut.Mount(&disk, name.c_str()));
        for (const char* key : {"A+object", "B+object"}) {
            if (IStorageFile* file = cut.Open(key)) {
                EXPECT_EQ(ReadAll(file).size(), 4u);
                cut.Close(file);
            }
        }
    }
}

TEST(ResourceStorage, OpensBuiltInResourcesWithoutRegardToCase) {
    CResourceStorage resources;
    // Resource names match without regard to case, as "EMPTY.TXT" and the listing below show.
    IStorageFile* file = resources.Open("units.sss");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(file), "built-in units\n");
    char buffer[8];
    file->Seek(100);
    // A seek past the end is clamped to the size, and a read from there returns 0.
    EXPECT_EQ(file->Tell(), file->Size());
    EXPECT_EQ(file->Read(buffer, 8), 0);  // nothing past the end
    // From position 9 of the 15 bytes "built-in units\n", 6 remain. GetData asks for a count from
    // the current position and fails when more than that is asked.
    file->Seek(9);
    EXPECT_EQ(file->GetData(7), static_cast<const void*>(nullptr));  // only 6 bytes left
    ASSERT_NE(file->GetData(6), nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(file->GetData(5)), 5), "units");
    resources.Close(file);

    IStorageFile* empty = resources.Open("EMPTY.TXT");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Size(), 0);
    resources.Close(empty);

    // A resource listed as "7" exists, but only RCDATA resources can be opened.
    EXPECT_EQ(resources.Open("7"), nullptr);  // not RCDATA
    EXPECT_EQ(resources.Open("absent"), nullptr);
    EXPECT_EQ(resources.Open(""), nullptr);

    // The listing holds the names of every type; ids as decimal text.
    std::vector<std::string> names;
    EXPECT_TRUE(resources.List(".*\\.txt", &names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"EMPTY.TXT", "NAMES.TXT", "SHARED.TXT"}));
    // The listing also names resources of other types, so "7" matches even though it cannot be
    // opened.
    EXPECT_TRUE(resources.List("7", nullptr));
    EXPECT_FALSE(resources.List("units", nullptr));  // the whole name must match
}

TEST(MainStorage, DiskFilesOverrideBuiltInResourcesAndGiveTheirTime) {
    CTempFolder dir;
    dir.Write("shared.txt", "from the disk");
    CDiskStorage disk;
    disk.SetPath(dir.Path().c_str());
    CMainStorage* main = GetMainStorage();

    // Appended or put first, the disk folder's copy is what opens, and the
    // time reported is that copy's: an edit is seen and read together.
    for (bool atFront : {false, true}) {
        // Whether the folder is appended or put first, the same disk file is the one that opens.
        // The folder is removed at the end of each pass.
        main->AddStorage(&disk, atFront);
        IStorageFile* file = main->Open("shared.txt");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(ReadAll(file), "from the disk") << atFront;
        main->Close(file);
        EXPECT_EQ(main->GetFileTime("shared.txt"), disk.GetFileTime("shared.txt")) << atFront;
        EXPECT_NE(main->GetFileTime("shared.txt"), 0u);
        std::vector<std::string> names;
        EXPECT_TRUE(main->List("shared\\.txt", &names));
        // One name comes from the disk and one from the built-in resources, since listing reports
        // every child.
        EXPECT_EQ(names.size(), 2u);
        main->RemoveStorage(&disk);
    }
    // Without the folder the built-in resource serves, with no time.
    IStorageFile* file = main->Open("shared.txt");
    // Once the folder is gone, the built-in copy answers again.
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ReadAll(file), "from the resources");
    main->Close(file);
    // Built-in resources report no time.
    EXPECT_EQ(main->GetFileTime("shared.txt"), 0u);
}
