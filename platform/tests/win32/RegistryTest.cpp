/*
 * Exercises the registry calls against a text store file. Each test makes its own ScopedConfigHome
 * and reaches the file through StoreFile(). Tests write through RegCreateKeyExA and
 * RegSetValueExA, then do one of three things: check the file text, reopen a copy of it under a
 * second config home, or fork processes that share the same store. Query reads a value with the
 * two-call size protocol, SampleValues supplies typed byte strings for round trips, and DeepPath
 * builds nested key paths. The cases cover the depth limit, case-insensitive names, enumeration
 * order, deletion, unreadable stores kept aside as .bad files, concurrent writers and change
 * events.
 */
#include "TempFolder.h"
#include "../support/BoundedChild.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>
#include <windows.h>

namespace {

// Product key path used by the round-trip and concurrency tests.
const char* const kProductKey = "Software\\Tarvexa\\Quillfern 3D Screensaver";

// One sample value: its name (empty is the key's default value), its registry type and its raw
// bytes. The bytes live in std::string so embedded zeros survive.
struct TypedValue {
    const char* name;
    DWORD type;
    std::string data;
};

// The first call, with no buffer, learns the size; any failure there, a missing value included,
// returns <missing>. The second call fills a buffer of that size and may report fewer bytes, hence
// the resize. type is filled by both calls when given.
std::string Query(HKEY key, const char* name, DWORD* type = nullptr)
{
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS)
        return "<missing>";
    std::string data(size, '\0');
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(&data[0]), &size));
    data.resize(size);
    return data;
}

std::vector<TypedValue> SampleValues()
{
    // The numbers are stored as their in-memory bytes, so the data follows host byte order. The
    // round-trip test shows the file writes the DWORD as its value.
    const uint32_t dword = 0x12345678;
    const uint64_t qword = 0x0102030405060708ull;
    // Lengths are given explicitly so embedded and trailing zero bytes stay in the data.
    // Terminated ends in one zero, List holds a, zero, bc, zero, zero, Empty has no bytes, and
    // ShortDword is a two-byte REG_DWORD that must come back as stored.
    return {
        // Text values written without a terminating zero stay without one.
        {"PlayList", REG_SZ, "C:\\Music\\a.mp3\nC:\\Music\\\"b\".mp3\n"},
        {"Terminated", REG_SZ, std::string("zero at end\0", 12)},
        {"Tricky", REG_SZ, std::string("tab\there\r\n\x01\x7f \xc3\xa4 [x] % @=", 25)},
        {"Version", REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4)},
        {"Big", REG_QWORD, std::string(reinterpret_cast<const char*>(&qword), 8)},
        {"Blob", REG_BINARY, std::string("\x00\xff\x10", 3)},
        {"Empty", REG_BINARY, std::string()},
        {"Path", REG_EXPAND_SZ, std::string("%HOME%\\x\0", 9)},
        {"List", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
        {"ShortDword", REG_DWORD, std::string("\x01\x02", 2)},
        {"", REG_SZ, "default value"},
    };
}

// "\\K\\K..." with the given number of levels.
std::string DeepPath(size_t levels)
{
    // Each level adds \K. Callers skip the leading backslash with c_str() + 1, so DeepPath(3) + 1
    // reads K\K\K. Store text instead puts the whole string right after the root name.
    std::string path;
    for (size_t i = 0; i < levels; ++i)
        path += "\\K";
    return path;
}

} // namespace

TEST(Registry, KeysGoAtMost512LevelsDeep)
{
    ScopedConfigHome home;
    HKEY key = nullptr;
    // Keys this deep once crashed copying and writing the store.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExA(HKEY_CURRENT_USER, DeepPath(100000).c_str() + 1, 0, nullptr,
                                                       0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // 513 is one level past the limit and is refused just like the huge path, with
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExA(HKEY_CURRENT_USER, DeepPath(513).c_str() + 1, 0, nullptr, 0,
                                                       KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // 500 levels succeed and leave key open as the base for the relative tests below.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, DeepPath(500).c_str() + 1, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // The depth counts from the root, not from the handle.
    HKEY deeper = nullptr;
    // From the 500-level key, 13 more levels would total 513 and fail; 12 more reach exactly 512
    // and succeed.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExA(key, DeepPath(13).c_str() + 1, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                       nullptr, &deeper, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(key, DeepPath(12).c_str() + 1, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &deeper, nullptr));
    // Size 4 stores deep without a terminating zero, which Query returns as is.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(deeper, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("deep"), 4));
    RegCloseKey(deeper);
    RegCloseKey(key);
    // The deepest key reads back from the file.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, DeepPath(512).c_str() + 1, 0, KEY_READ, &key));
    EXPECT_EQ("deep", Query(key, "v"));
    RegCloseKey(key);
    // The store text must hold the full 512-level path, closed by the key line's bracket.
    EXPECT_NE(std::string::npos, ReadWholeFile(home.StoreFile()).find(DeepPath(512) + "]"));
}

TEST(Registry, ValuesRoundTripByteExactThroughTheFile)
{
    ScopedConfigHome home;
    HKEY key = nullptr;
    DWORD disposition = 0;
    // An empty class string, REG_OPTION_NON_VOLATILE and KEY_WOW64_64KEY are accepted.
    // KEY_SET_VALUE is all the following writes need.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, const_cast<LPSTR>(""),
                                             REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                                             &disposition));
    // A fresh config home has no such key, so the disposition must report it as created.
    EXPECT_EQ((DWORD)REG_CREATED_NEW_KEY, disposition);
    for (const TypedValue& v : SampleValues())
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, v.name, 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                                                (DWORD)v.data.size()))
            << v.name;
    // Flushing before reading the file makes the text hold every value just set.
    ASSERT_EQ(ERROR_SUCCESS, RegFlushKey(key));
    ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(key));

    std::string text = ReadWholeFile(home.StoreFile());
    EXPECT_NE(std::string::npos, text.find("[HKEY_LOCAL_MACHINE\\Software\\Tarvexa\\Quillfern 3D Screensaver]"));
    // The DWORD appears in the file as its number in hex, not as raw bytes.
    EXPECT_NE(std::string::npos, text.find("\"Version\"=dword:12345678"));

    // Read the file back as another process would: a copy under a new config
    // folder cannot come from this process's cache.
    ScopedConfigHome other;
    // The store lives in a subfolder of the config folder, which must exist before the copy can be
    // written there.
    mkdir((other.Folder() + "/quillfern").c_str(), 0700);
    WriteWholeFile(other.StoreFile(), text);

    // The path is given in other letter case, so key lookup must ignore case.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\TARVEXA\\quillfern 3d screensaver", 0,
                                           KEY_READ, &key));
    for (const TypedValue& v : SampleValues()) {
        DWORD type = 0;
        // Every value must come back with the same bytes, length and type, zeros and the short
        // DWORD included.
        EXPECT_EQ(v.data, Query(key, v.name, &type)) << v.name;
        EXPECT_EQ(v.type, type) << v.name;
    }
    // Value names ignore case too.
    EXPECT_EQ(SampleValues()[0].data, Query(key, "PLAYLIST"));
    RegCloseKey(key);
}

TEST(Registry, QueryFollowsTheSizeProtocol)
{
    ScopedConfigHome home;
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const char text[] = "2";
    // Only one byte is written, with no terminator, and the size query below reports exactly 1.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 1));

    DWORD type = 0, size = 0;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "WallpaperStyle", nullptr, &type, nullptr, &size));
    EXPECT_EQ(1u, size);
    EXPECT_EQ((DWORD)REG_SZ, type);
    BYTE small[1];
    // With size 0 and a buffer, the call fails with ERROR_MORE_DATA and sets size to the 1 byte
    // needed.
    size = 0;
    EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExA(key, "WallpaperStyle", nullptr, nullptr, small, &size));
    EXPECT_EQ(1u, size);
    // A buffer without a size pointer is refused outright.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegQueryValueExA(key, "WallpaperStyle", nullptr, nullptr, small, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExA(key, "WallPaper", nullptr, nullptr, nullptr, &size));
    RegCloseKey(key);

    HKEY missing = nullptr;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Nothing", 0, KEY_READ, &missing));
    EXPECT_EQ(nullptr, missing);

    // A key opened for reading refuses writes, as on Windows.
    HKEY readOnly = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_READ, &readOnly));
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegSetValueExA(readOnly, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 1));
    RegCloseKey(readOnly);
    // Closing the same handle twice fails the second time with ERROR_INVALID_HANDLE.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(readOnly));
}

TEST(Registry, EnumerationAndDeletion)
{
    ScopedConfigHome home;
    HKEY root = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root, nullptr));
    // GAMMA\Inner also creates GAMMA, so root ends up with three direct sub-keys.
    for (const char* sub : {"beta", "Alpha", "GAMMA\\Inner"}) {
        HKEY k = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(root, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
        RegCloseKey(k);
    }
    for (const char* name : {"z", "a", "m"})
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(root, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(name), 1));

    std::vector<std::string> keys;
    char name[256];
    // cch is reset each round because the call replaces it with the name length, counted without
    // the terminating zero.
    for (DWORD i = 0;; ++i) {
        DWORD cch = sizeof(name);
        LONG rc = RegEnumKeyExA(root, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(ERROR_SUCCESS, rc);
        EXPECT_EQ(std::strlen(name), cch);
        keys.push_back(name);
    }
    // Sub-keys come back sorted without regard to case, not in creation order.
    EXPECT_EQ((std::vector<std::string>{"Alpha", "beta", "GAMMA"}), keys);

    std::vector<std::string> values;
    for (DWORD i = 0;; ++i) {
        DWORD cch = sizeof(name);
        DWORD type = 0;
        LONG rc = RegEnumValueA(root, i, name, &cch, nullptr, &type, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(ERROR_SUCCESS, rc);
        values.push_back(name);
    }
    // Values keep the order in which they were set.
    EXPECT_EQ((std::vector<std::string>{"z", "a", "m"}), values);

    DWORD subKeys = 0, valueCount = 0, maxSub = 0, maxValueName = 0, maxData = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(root, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &valueCount,
                                              &maxValueName, &maxData, nullptr, nullptr));
    EXPECT_EQ(3u, subKeys);
    // maxSub is 5, the length of Alpha and of GAMMA. Each value name and each one-byte datum give
    // 1.
    EXPECT_EQ(5u, maxSub);
    EXPECT_EQ(3u, valueCount);
    EXPECT_EQ(1u, maxValueName);
    EXPECT_EQ(1u, maxData);

    // Index 0 is Alpha, 5 characters, which with its terminating zero needs 6; a capacity of 3
    // therefore yields ERROR_MORE_DATA.
    DWORD cch = 3;
    EXPECT_EQ(ERROR_MORE_DATA, RegEnumKeyExA(root, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));

    // Deleting: a key with sub-keys stays; a tree goes; a handle to a deleted key fails.
    HKEY inner = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(root, "gamma\\inner", 0, KEY_ALL_ACCESS, &inner));
    // RegDeleteKeyA refuses a key that still has sub-keys; Gamma matches GAMMA despite the case.
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyA(root, "Gamma"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeA(root, "gamma"));
    // inner still refers to the removed key, so a write through it reports ERROR_KEY_DELETED.
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExA(inner, "v", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 1));
    RegCloseKey(inner);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyA(root, "ALPHA"));
    // Deleting again finds nothing, whatever the case of the name.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyA(root, "alpha"));
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueA(root, "A"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueA(root, "a"));
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(root, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                                              &valueCount, nullptr, nullptr, nullptr, nullptr));
    // What is left is beta as the only sub-key and the values z and m.
    EXPECT_EQ(1u, subKeys);
    EXPECT_EQ(2u, valueCount);
    RegCloseKey(root);
}

// A store file that cannot be read back is reported, never crashes, and is
// kept aside (not overwritten) when the next write starts a new store.
TEST(Registry, CorruptStoreIsReportedAndKeptAside)
{
    // A minimal valid store: header, one key, one text value and END. Several corrupt cases are
    // cut from it.
    const std::string valid = "QUILLFERN REGISTRY 1\n[HKEY_LOCAL_MACHINE\\Software\\X]\n\"a\"=sz:\"1\"\nEND\n";
    const std::vector<std::string> corrupt = {
        "",                                               // empty (zero bytes)
        valid.substr(0, valid.size() - 4),                // truncated before END
        valid.substr(0, 40),                              // cut inside a key line
        "garbage\x01\x02 not a store",                    // not a store at all
        "QUILLFERN REGISTRY 1\n\"a\"=sz:\"1\"\nEND\n",    // value outside any key
        "QUILLFERN REGISTRY 1\n[HKEY_LOCAL_MACHINE\\S]\n\"a\"=sz:\"\\q\"\nEND\n", // bad escape
        "QUILLFERN REGISTRY 1\n[HKEY_LOCAL_MACHINE\\S]\n\"a\"=dword:123\nEND\n",  // short dword
        "QUILLFERN REGISTRY 1\n[HKEY_NOWHERE\\S]\nEND\n",                         // unknown root
        "QUILLFERN REGISTRY 1\n[HKEY_LOCAL_MACHINE\\S]\n\"a\"=hex:0\nEND\n",      // odd hex
        "QUILLFERN REGISTRY 1\n[HKEY_LOCAL_MACHINE\\S]\n\"a\"=sz:\"open\nEND\n",  // unterminated text
        valid + "trailing\n",                             // text after END
        // deeper than any registry key can be
        "QUILLFERN REGISTRY 1\n[HKEY_CURRENT_USER" + DeepPath(100000) + "]\n\"a\"=sz:\"1\"\nEND\n",
    };
    // Each case gets its own config home, so the .bad file found belongs to that case alone.
    for (size_t i = 0; i < corrupt.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        ScopedConfigHome home;
        mkdir((home.Folder() + "/quillfern").c_str(), 0700);
        WriteWholeFile(home.StoreFile(), corrupt[i]);

        HKEY key = nullptr;
        // Both a real path and the empty path report ERROR_BADDB, so the failure comes from
        // loading the store, not from the lookup.
        EXPECT_EQ(ERROR_BADDB, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\X", 0, KEY_READ, &key));
        EXPECT_EQ(ERROR_BADDB, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_READ, &key));

        // Creating a key starts a new store: the new value b reads back, and a from the old text
        // is gone.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\X", 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "b", 0, REG_SZ, reinterpret_cast<const BYTE*>("2"), 1));
        EXPECT_EQ("2", Query(key, "b"));
        EXPECT_EQ("<missing>", Query(key, "a"));
        RegCloseKey(key);
        // The unreadable file is kept at .bad byte for byte, the zero-byte case included.
        EXPECT_EQ(corrupt[i], ReadWholeFile(home.StoreFile() + ".bad"));
    }

    // A second corrupt file does not replace the first one kept aside.
    ScopedConfigHome home;
    mkdir((home.Folder() + "/quillfern").c_str(), 0700);
    // With .bad already taken, the next unreadable store goes to .1.bad and the older file stays.
    WriteWholeFile(home.StoreFile() + ".bad", "older");
    WriteWholeFile(home.StoreFile(), "newer");
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_CURRENT_USER, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegCloseKey(key);
    EXPECT_EQ("older", ReadWholeFile(home.StoreFile() + ".bad"));
    EXPECT_EQ("newer", ReadWholeFile(home.StoreFile() + ".1.bad"));
}

// A store file of gigabytes (damaged, or not ours) was read whole at
// start-up until the memory ran out. Past a cap it counts as unreadable:
// reads fail, a log line says why, and the next write keeps it aside.
TEST(Registry, OversizedStoreIsRefusedAndKeptAside)
{
    ScopedConfigHome home;
    mkdir((home.Folder() + "/quillfern").c_str(), 0700);
    const std::string store = home.StoreFile();
    WriteWholeFile(store, "QUILLFERN REGISTRY 1\n");
    // 3 << 30 is 3 GiB; truncate extends the file without writing its bytes.
    const off_t huge = off_t(3) << 30;
    ASSERT_EQ(0, truncate(store.c_str(), huge));  // sparse: no disk is used
    const std::string errors = home.Folder() + "/errors.txt";
    bounded_child::Limits limits;
    // limits.seconds caps the run at 30 seconds. The lambda returns false at the first unexpected
    // result.
    limits.seconds = 30;
    bounded_child::Outcome outcome = bounded_child::Run(
        [&errors] {
            // stderr goes to errors.txt so the log line can be searched afterwards and shown when
            // the run fails.
            if (!std::freopen(errors.c_str(), "w", stderr))
                return false;
            HKEY key = nullptr;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key) != ERROR_BADDB)
                return false;
            if (RegCreateKeyExA(HKEY_CURRENT_USER, "K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
                ERROR_SUCCESS)
                return false;
            RegCloseKey(key);
            return true;
        },
        limits);
    EXPECT_TRUE(outcome.Passed()) << outcome.Describe() << "\n" << ReadWholeFile(errors);
    struct stat st {};
    // The kept file has its full size and the new store is small, so the oversized file was moved
    // aside, not rewritten.
    ASSERT_EQ(0, stat((store + ".bad").c_str(), &st));
    EXPECT_EQ(huge, st.st_size);
    ASSERT_EQ(0, stat(store.c_str(), &st));
    EXPECT_LT(st.st_size, 4096);
    EXPECT_NE(std::string::npos, ReadWholeFile(errors).find("cannot be read (larger than"));
}

// Both programs write the same store: every write of every process survives.
TEST(Registry, ConcurrentProcessesLoseNoWrites)
{
    ScopedConfigHome home;
    // Four processes writing 25 values each must leave 100 distinct values.
    const int processes = 4, valuesEach = 25;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int i = 0; i < valuesEach; ++i) {
                HKEY key = nullptr;
                // Each child opens the key anew for every value, so writes from different
                // processes interleave through the shared store.
                if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                    nullptr) != ERROR_SUCCESS) {
                    ++failures;
                    continue;
                }
                std::string name = "p" + std::to_string(p) + "v" + std::to_string(i);
                if (RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(name.data()),
                                   (DWORD)name.size()) != ERROR_SUCCESS)
                    ++failures;
                RegCloseKey(key);
            }
            // _exit skips atexit handlers and the stdio flushing inherited from the test process.
            // The status is 0 only if every write succeeded.
            _exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_READ, &key));
    DWORD count = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                              nullptr, nullptr, nullptr, nullptr));
    // The count and the per-name reads together show that no write was lost or replaced by another
    // process's copy.
    EXPECT_EQ((DWORD)(processes * valuesEach), count);
    for (int p = 0; p < processes; ++p)
        for (int i = 0; i < valuesEach; ++i) {
            std::string name = "p" + std::to_string(p) + "v" + std::to_string(i);
            EXPECT_EQ(name, Query(key, name.c_str()));
        }
    RegCloseKey(key);
}

TEST(Registry, ChangeNotificationSignalsTheEvent)
{
    ScopedConfigHome home;
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Watches value changes on this key only, not its sub-keys, and signals the auto-reset event
    // asynchronously.
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE));

    // The change comes from the other program.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child opens the key on its own, so the signal must travel through the shared store
    // rather than this process's handle.
    if (pid == 0) {
        HKEY k = nullptr;
        LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, KEY_SET_VALUE, &k);
        if (rc == ERROR_SUCCESS)
            rc = RegSetValueExA(k, "WallPaper", 0, REG_SZ, reinterpret_cast<const BYTE*>("/x.jpg"), 6);
        _exit(rc == ERROR_SUCCESS ? 0 : 1);
    }
    int status = 0;
    // The child has finished its write before the wait, so the event must already be set or become
    // set within 10 seconds.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 10000));
    CloseHandle(event);
    RegCloseKey(key);
}
