/*
 * Windows-style paths reach the native file system through this layer, and these tests check it:
 * backslashes and case-insensitive matching in QfNativePath, QfFopen, GetFileAttributesA and
 * CreateDirectoryA, wildcard folder listing, full paths and moves, handle reads and writes, and
 * the temp and special folders taken from the environment and the user-dirs file. The Files
 * fixture builds a small tree in a TempFolder before each test, with mixed-case names so that
 * lookups in another case must find them. The FIFO test runs in a bounded child, so an open that
 * blocks ends the child rather than the whole run.
 */
#include "TempFolder.h"
#include "../support/BoundedChild.h"

#include <gtest/gtest.h>

#include <set>
#include <shlobj.h>
#include <sys/stat.h>
#include <cerrno>
#include <windows.h>

namespace {

// Turns a native absolute path into a drive-letter form, e.g. /tmp/a becomes C:\tmp\a, so tests
// can check that the C: prefix is accepted.
std::string Windowsy(const std::string& native)
{
    std::string s = native;
    for (char& c : s)
        if (c == '/')
            c = '\\';
    return "C:" + s;
}

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty path would build the tree below the root, so setup stops first.
        ASSERT_FALSE(tmp.path.empty());
        mkdir((tmp.path + "/Data").c_str(), 0755);
        mkdir((tmp.path + "/Data/Textures").c_str(), 0755);
        WriteWholeFile(tmp.path + "/Data/Textures/Grass.DDS", "grass");
        WriteWholeFile(tmp.path + "/Data/readme.txt", "hello");
    }
    TempFolder tmp;
};

} // namespace

TEST_F(Files, WindowsStyleNamesResolveWithoutRegardToCase)
{
    struct Case {
        std::string given;
        std::string expected;
    };
    // Each case gives a Windows-style name in another case and the native path expected; the third
    // shows a doubled backslash collapsing and a trailing one kept as a slash.
    const std::vector<Case> cases = {
        {Windowsy(tmp.path) + "\\data\\TEXTURES\\grass.dds", tmp.path + "/Data/Textures/Grass.DDS"},
        {tmp.path + "/DATA/Readme.TXT", tmp.path + "/Data/readme.txt"},
        {tmp.path + "\\Data\\\\Textures\\", tmp.path + "/Data/Textures/"},
        // From the first component that matches nothing on, the name is kept
        // as given (a file still to be created).
        {tmp.path + "\\data\\New Folder\\File.TXT", tmp.path + "/Data/New Folder/File.TXT"},
    };
    for (const Case& c : cases) {
        // Streaming the given name makes a failing case identify itself.
        EXPECT_EQ(c.expected, QfNativePath(c.given)) << c.given;
    }

    // The drive-prefixed form resolves too, and a folder reports exactly FILE_ATTRIBUTE_DIRECTORY.
    EXPECT_EQ((DWORD)FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesA((Windowsy(tmp.path) + "\\DATA").c_str()));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((tmp.path + "\\data\\textures\\GRASS.dds").c_str()));
    FILE* f = QfFopen((tmp.path + "\\DATA\\README.TXT").c_str(), "rt");
    ASSERT_NE(nullptr, f);
    // Zero-filled so the 5 bytes read form a terminated string for EXPECT_STREQ.
    char buf[8] = {};
    EXPECT_EQ(5u, std::fread(buf, 1, sizeof(buf), f));
    std::fclose(f);
    EXPECT_STREQ("hello", buf);

    // Creating below an existing folder given in another case uses that folder.
    ASSERT_TRUE(CreateDirectoryA((tmp.path + "\\DATA\\Shots").c_str(), nullptr));
    struct stat st {};
    // The new folder lands inside the existing Data, not in a fresh DATA folder.
    EXPECT_EQ(0, stat((tmp.path + "/Data/Shots").c_str(), &st));
    // Asking again in lower case matches the folder just made and fails with ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(CreateDirectoryA((tmp.path + "\\data\\shots").c_str(), nullptr));
    EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
}

// A FIFO named like a song or a font blocks a plain open until a writer
// comes; reading through the layer takes regular files only, at once.
TEST_F(Files, ReadingOpensRegularFilesOnlyWithoutWaiting)
{
    // A FIFO with a song's name sits in the Data folder.
    ASSERT_EQ(0, mkfifo((tmp.path + "/Data/Song.ogg").c_str(), 0600));
    const std::string folder = tmp.path;
    // Ten seconds bound the child: an open that waited for a writer would end it and fail the
    // outcome instead of hanging the run.
    bounded_child::Limits limits;
    limits.seconds = 10;
    const bounded_child::Outcome outcome = bounded_child::Run(
        [&] {
            bool ok = true;
            // The FIFO, reached through a Windows-style name in other case, a folder and a
            // character device must each be refused.
            const std::string names[] = {folder + "\\DATA\\SONG.OGG", folder + "/Data", "/dev/zero"};
            for (const std::string& name : names) {
                for (const char* mode : {"rb", "r"}) {
                    FILE* f = QfFopen(name.c_str(), mode);
                    // ok turns false on the first miss and stays false; every mode of every name
                    // must give null with errno EACCES.
                    ok = ok && f == nullptr && errno == EACCES;
                    if (f)
                        std::fclose(f);
                }
            }
            // Regular files still open, for reading and for writing.
            FILE* f = QfFopen((folder + "\\DATA\\README.TXT").c_str(), "rb");
            char buf[8] = {};
            // Exactly the 5 bytes of hello, then end of file.
            ok = ok && f && std::fread(buf, 1, sizeof(buf), f) == 5u && std::fgetc(f) == EOF;
            if (f)
                std::fclose(f);
            // Opening a new regular file for writing must still succeed.
            f = QfFopen((folder + "/Data/new.txt").c_str(), "w");
            ok = ok && f && std::fputs("x", f) >= 0;
            if (f)
                std::fclose(f);
            return ok;
        },
        limits);
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe();
}

// Whether the parent folder exists picks the error: a missing file in an existing folder is
// ERROR_FILE_NOT_FOUND, in a missing folder ERROR_PATH_NOT_FOUND.
TEST_F(Files, MissingFilesAndFoldersAreToldApart)
{
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((tmp.path + "\\Data\\nothing.txt").c_str()));
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((tmp.path + "\\Nowhere\\nothing.txt").c_str()));
    EXPECT_EQ((DWORD)ERROR_PATH_NOT_FOUND, GetLastError());
    // DeleteFileA on a missing file reports the same code as the attribute lookup.
    EXPECT_FALSE(DeleteFileA((tmp.path + "\\Data\\nothing.txt").c_str()));
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST_F(Files, FolderListingMatchesPatternsWithoutRegardToCase)
{
    WriteWholeFile(tmp.path + "/Data/Screenshot 01.JPG", "1");
    WriteWholeFile(tmp.path + "/Data/screenshot 02.jpg", "22");
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((tmp.path + "\\data\\SCREENSHOT ??.jpg").c_str(), &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    std::vector<std::string> names{fd.cFileName};
    // FindNextFileA returns FALSE at the end and sets ERROR_NO_MORE_FILES, checked next to tell
    // the end from a failure.
    while (FindNextFileA(h, &fd))
        names.push_back(fd.cFileName);
    EXPECT_EQ((DWORD)ERROR_NO_MORE_FILES, GetLastError());
    EXPECT_TRUE(FindClose(h));
    // The vector comparison also fixes the order in which the two names come back.
    EXPECT_EQ((std::vector<std::string>{"Screenshot 01.JPG", "screenshot 02.jpg"}), names);

    // "*" lists everything, the folder's own entries included, as on Windows.
    h = FindFirstFileA((tmp.path + "\\Data\\*").c_str(), &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // The set starts with the first entry; the do-while inserts it again, which the set ignores,
    // so the first entry is also checked for size and attributes.
    std::set<std::string> all{fd.cFileName};
    DWORD sizeOfReadme = 0;
    do {
        all.insert(fd.cFileName);
        if (std::string(fd.cFileName) == "readme.txt")
            sizeOfReadme = fd.nFileSizeLow;
        if (std::string(fd.cFileName) == "Textures") {
            EXPECT_TRUE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    EXPECT_EQ((std::set<std::string>{".", "..", "Textures", "readme.txt", "Screenshot 01.JPG", "screenshot 02.jpg"}),
              all);
    // nFileSizeLow carries the 5 bytes of hello.
    EXPECT_EQ(5u, sizeOfReadme);

    // No match in an existing folder is ERROR_FILE_NOT_FOUND; a missing folder is
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA((tmp.path + "\\Data\\Screenshot 03.jpg").c_str(), &fd));
    EXPECT_EQ((DWORD)ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA((tmp.path + "\\Nope\\*").c_str(), &fd));
    EXPECT_EQ((DWORD)ERROR_PATH_NOT_FOUND, GetLastError());
}

TEST_F(Files, FullPathsMovesAndHandles)
{
    char buf[MAX_PATH];
    LPSTR part = nullptr;
    // Textures\.. goes back to Data and . stays put, so the name resolves to Data/readme.txt with
    // the stored case.
    std::string given = tmp.path + "\\data\\Textures\\..\\.\\README.txt";
    DWORD n = GetFullPathNameA(given.c_str(), sizeof(buf), buf, &part);
    EXPECT_EQ(tmp.path + "/Data/readme.txt", std::string(buf));
    // On success the return excludes the terminator and part points at the last component.
    EXPECT_EQ(std::strlen(buf), n);
    EXPECT_STREQ("readme.txt", part);
    // With a 4-byte buffer the call returns the size needed including the terminator, n + 1.
    EXPECT_EQ(n + 1, GetFullPathNameA(given.c_str(), 4, buf, nullptr));

    // Backup rotation relies on these: no silent replacement without the flag.
    std::string a = tmp.path + "\\Data\\readme.txt", b = tmp.path + "\\Data\\values.txt.bak1";
    WriteWholeFile(tmp.path + "/Data/values.txt.bak1", "old");
    // Without MOVEFILE_REPLACE_EXISTING an existing target stops the move with
    // ERROR_ALREADY_EXISTS; with it, readme.txt's content replaces old.
    EXPECT_FALSE(MoveFileExA(a.c_str(), b.c_str(), 0));
    EXPECT_EQ((DWORD)ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_TRUE(MoveFileExA(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ("hello", ReadWholeFile(tmp.path + "/Data/values.txt.bak1"));

    std::string file = tmp.path + "\\DATA\\out.bin";
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "0123456789", 10, &written, nullptr));
    EXPECT_EQ(10u, written);
    // After 10 bytes are written, the pointer moves to offset 4 and SetEndOfFile cuts there,
    // leaving 0123.
    EXPECT_EQ(4u, SetFilePointer(h, 4, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_TRUE(CloseHandle(h));
    // A closed handle is rejected with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ((DWORD)ERROR_INVALID_HANDLE, GetLastError());

    h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(4u, GetFileSize(h, nullptr));
    // 16 zeroed bytes: the 4 read still leave a terminated string.
    char data[16] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(h, data, sizeof(data), &read, nullptr));
    EXPECT_EQ(4u, read);
    EXPECT_STREQ("0123", data);
    CloseHandle(h);
    // CREATE_NEW on an existing file fails with ERROR_FILE_EXISTS, a different code from
    // MoveFileExA's.
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_EQ((DWORD)ERROR_FILE_EXISTS, GetLastError());
}

// GetTempPathA follows TMPDIR; the pictures folder follows the user-dirs file in the config home,
// with $HOME expanded.
TEST(SpecialFolders, FollowTheXdgFolders)
{
    TempFolder tmp;
    // The old TMPDIR is kept so it can be put back, or removed if it was unset or empty.
    std::string oldTmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp.path.c_str(), 1);
    char buf[MAX_PATH];
    // The result ends with a slash, so its length is the folder's plus 1.
    EXPECT_EQ(tmp.path.size() + 1, GetTempPathA(sizeof(buf), buf));
    EXPECT_EQ(tmp.path + "/", std::string(buf));
    if (oldTmp.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", oldTmp.c_str(), 1);

    ScopedConfigHome config;
    setenv("HOME", tmp.path.c_str(), 1);
    mkdir((config.Folder()).c_str(), 0700);
    WriteWholeFile(config.Folder() + "/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    // The same lookup fails without CSIDL_FLAG_CREATE and succeeds with it, returning
    // $HOME/Bilder.
    EXPECT_EQ(E_FAIL, SHGetFolderPathA(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, buf));
    EXPECT_EQ(S_OK, SHGetFolderPathA(nullptr, CSIDL_MYPICTURES | CSIDL_FLAG_CREATE, nullptr, 0, buf));
    EXPECT_EQ(tmp.path + "/Bilder", std::string(buf));
    // An entry naming the root counts as none: the pictures go below home.
    WriteWholeFile(config.Folder() + "/user-dirs.dirs", "XDG_PICTURES_DIR=\"/\"\n");
    EXPECT_EQ(S_OK, SHGetFolderPathA(nullptr, CSIDL_MYPICTURES | CSIDL_FLAG_CREATE, nullptr, 0, buf));
    EXPECT_EQ(tmp.path + "/Pictures", std::string(buf));
    // CSIDL_APPDATA maps to the config home folder itself.
    EXPECT_TRUE(SHGetSpecialFolderPathA(nullptr, buf, CSIDL_APPDATA, FALSE));
    EXPECT_EQ(config.Folder(), std::string(buf));
    // A CSIDL value the lookup does not handle gives E_INVALIDARG.
    EXPECT_EQ(E_INVALIDARG, SHGetFolderPathA(nullptr, 0x7f, nullptr, 0, buf));
}
