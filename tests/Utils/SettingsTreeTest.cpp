/*
 * Tests the settings tree and its registry-backed storage. A CSettingsItem holds one value of a
 * kind (int, float, string, sub-tree or unset), and a CSettingsTree reaches items by
 * slash-separated paths. FormatValue and ParseValue convert a value to and from a "kind: text"
 * form, where 1 is float, 2 is int and 3 is string. Save writes that text into registry values
 * under a key. Load reads it back into an existing tree and keeps declared items when the stored
 * data is unusable. The SettingsStore fixture points the registry store at a scratch folder and
 * gives each test its own emptied key.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "Engine/Log.h"
#include "Engine/SettingsTree.h"
#include "Engine/SystemUtils.h"
#include "TempFolder.h"

namespace {

// The registry store lives under XDG_CONFIG_HOME, which the platform layer
// reads once per process: one scratch folder serves the whole test program,
// and each test uses its own key, emptied first.
class SettingsStore : public ::testing::Test {
protected:
    // Function-local statics make the folder and the setenv call happen only on the first SetUp;
    // the comma expression lets setenv run as the initializer of a bool.
    void SetUp() override {
        static CTempFolder config;
        static bool set = (setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1), true);
        (void)set;
        // The key is named after the running test, and its whole tree is deleted first so values
        // from an earlier run cannot show up.
        m_Key = std::string("Software\\Tarvexa\\") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, m_Key.c_str());
        // kKey points into m_Key's buffer, so it stays valid only while m_Key is left unchanged.
        kKey = m_Key.c_str();
    }

    // Stores the bytes of text without a terminating zero, going around the settings code; a
    // failed ASSERT here returns from this helper only, not from the test.
    static void PutRaw(const char* key, const char* name, const std::string& text, DWORD type = REG_SZ) {
        HKEY h = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(h, name, 0, type, reinterpret_cast<const BYTE*>(text.data()),
                                 static_cast<DWORD>(text.size())),
                  ERROR_SUCCESS);
        RegCloseKey(h);
    }

    // The "<absent>" default comes back unchanged when the value does not exist, because a failed
    // read leaves the text alone.
    static std::string GetRaw(const char* key, const char* name) {
        std::string text = "<absent>";
        ReadRegistryString(HKEY_LOCAL_MACHINE, key, name, text, true);
        return text;
    }

    std::string m_Key;
    const char* kKey = nullptr;
};

}  // namespace

TEST(SettingsItem, GettersGiveNeutralValuesForOtherKinds) {
    // Getters give 0 for numbers the item does not hold, as with an int read as float or a string
    // read as unsigned, while an int of 5 reads as true.
    CSettingsItem i(5), f(0.5f), s("text"), unset;
    EXPECT_EQ(i.GetInt(), 5);
    EXPECT_TRUE(i.GetBool());
    EXPECT_EQ(i.GetFloat(), 0.0f);
    EXPECT_EQ(f.GetInt(), 0);
    EXPECT_EQ(f.GetFloat(), 0.5f);
    EXPECT_EQ(s.GetString(), "text");
    EXPECT_EQ(s.GetUInt(), 0u);
    EXPECT_EQ(unset.GetKind(), CSettingsItem::KIND_UNSET);
    EXPECT_EQ(unset.GetChild(), nullptr);
    EXPECT_EQ(CSettingsItem::EmptyString().GetKind(), CSettingsItem::KIND_STRING);
}

TEST(SettingsTree, PathsCreateLookUpAndThrowThroughValues) {
    CSettingsTree tree;
    // Assigning through a path creates the intermediate Display sub-tree on the way.
    tree.GetItem("Display/Width") = 1024;
    EXPECT_TRUE(tree.HasItem("Display", CSettingsItem::KIND_TREE));
    EXPECT_TRUE(tree.HasItem("Display/Width", CSettingsItem::KIND_INT));
    // A trailing slash is ignored. A path below a value only fails HasItem, but GetItem throws
    // KeyNotFound for it.
    EXPECT_TRUE(tree.HasItem("Display/Width/", CSettingsItem::KIND_INT));
    EXPECT_FALSE(tree.HasItem("Display/Height", CSettingsItem::KIND_INT));
    EXPECT_FALSE(tree.HasItem("Display/Width/x", CSettingsItem::KIND_INT));
    EXPECT_EQ(tree.GetItem("Display/Width/").GetInt(), 1024);
    EXPECT_THROW(tree.GetItem("Display/Width/Deeper"), Node::KeyNotFound);

    // Fallback: a two-level path without a value falls back to a top-level item.
    tree.GetItem("ModeWidth") = 800;
    // The two-level path holds no value, so the top-level ModeWidth answers, yet an unset item is
    // left behind at Monitor1/ModeWidth.
    EXPECT_EQ(tree.GetItemWithFallback("Monitor1/ModeWidth", "ModeWidth").GetInt(), 800);
    EXPECT_TRUE(tree.HasItem("Monitor1/ModeWidth", CSettingsItem::KIND_UNSET));

    // Replacing a sub-tree item frees the sub-tree; copies are deep.
    CSettingsTree copy = tree;
    tree.GetItem("Display") = 3;
    EXPECT_EQ(tree.GetItem("Display").GetInt(), 3);
    EXPECT_EQ(copy.GetItem("Display/Width").GetInt(), 1024);
}

TEST(SettingsTree, ValueTextForm) {
    struct {
        CSettingsItem item;
        const char* text;
    } written[] = {{CSettingsItem(0.5f), "1: 0.500000"},
                   {CSettingsItem(-3), "2: -3"},
                   {CSettingsItem("C:\\Music"), "3: C:\\Music"}};
    // Floats are written with six decimals, ints in decimal, and strings as they are.
    for (const auto& w : written) EXPECT_EQ(CSettingsTree::FormatValue(w.item), w.text);

    // Each row gives the input, whether it is taken, and the expected kind and values. Ints accept
    // base prefixes, so "010" is 8 and "0x10" is 16. A string ends at a tab. The separator must be
    // a colon and a space, a float needs digits, and an int that overflows, like 99999999999, is
    // refused.
    struct {
        const char* text;
        bool taken;
        int kind;
        int i;
        float f;
        const char* s;
    } read[] = {
        {"2: 010", true, 2, 8, 0, ""},   {"2: 0x10", true, 2, 16, 0, ""},
        {"2: -7", true, 2, -7, 0, ""},   {"1: 2.25", true, 1, 0, 2.25f, ""},
        {"3: a\tb", true, 3, 0, 0, "a"}, {"3: ", true, 3, 0, 0, ""},
        {"4: 1", false, 0, 0, 0, ""},    {"plain", false, 0, 0, 0, ""},
        {"2:5", false, 0, 0, 0, ""},     {"2: x", false, 0, 0, 0, ""},
        {"1: ", false, 0, 0, 0, ""},     {"2: 99999999999", false, 0, 0, 0, ""},
    };
    for (const auto& r : read) {
        CSettingsItem item;
        EXPECT_EQ(CSettingsTree::ParseValue(r.text, std::strlen(r.text), item), r.taken) << r.text;
        // A refused text must leave the item unset, not partly filled.
        if (!r.taken) {
            EXPECT_EQ(item.GetKind(), CSettingsItem::KIND_UNSET) << r.text;
            continue;
        }
        EXPECT_EQ(item.GetKind(), r.kind) << r.text;
        EXPECT_EQ(item.GetInt(), r.i) << r.text;
        EXPECT_EQ(item.GetFloat(), r.f) << r.text;
        EXPECT_EQ(item.GetString(), r.s) << r.text;
    }
}

TEST_F(SettingsStore, SaveAndLoadRoundTrip) {
    CSettingsTree tree;
    tree.GetItem("Volume") = 0.5f;
    tree.GetItem("Monitors") = -3;
    tree.GetItem("MusicFolder") = "C:\\Music";
    tree.GetItem("Empty") = CSettingsItem::EmptyString();
    // Only created, never assigned, so it stays unset and Save writes nothing for it.
    tree.GetItem("Unset");
    tree.GetItem("Sub/Deep/Level") = 7;
    // A stale value is stored first so the test can show that the empty string leaves it in place.
    PutRaw(kKey, "Empty", "3: older");
    ASSERT_TRUE(tree.Save(HKEY_LOCAL_MACHINE, kKey));

    EXPECT_EQ(GetRaw(kKey, "Volume"), "1: 0.500000");
    EXPECT_EQ(GetRaw(kKey, "Monitors"), "2: -3");
    EXPECT_EQ(GetRaw(kKey, "MusicFolder"), "3: C:\\Music");
    EXPECT_EQ(GetRaw(kKey, "Empty"), "3: older");  // an empty string is not written
    EXPECT_EQ(GetRaw(kKey, "Unset"), "<absent>");

    CSettingsTree loaded;
    // Load fills an existing tree: an item missing from the store, like Declared, keeps its value.
    loaded.GetItem("Declared") = 42;
    ASSERT_TRUE(loaded.Load(HKEY_LOCAL_MACHINE, kKey));
    EXPECT_EQ(loaded.GetItem("Volume").GetFloat(), 0.5f);
    EXPECT_EQ(loaded.GetItem("Monitors").GetInt(), -3);
    EXPECT_EQ(loaded.GetItem("MusicFolder").GetString(), "C:\\Music");
    EXPECT_EQ(loaded.GetItem("Empty").GetString(), "older");
    EXPECT_EQ(loaded.GetItem("Sub/Deep/Level").GetInt(), 7);
    EXPECT_EQ(loaded.GetItem("Declared").GetInt(), 42);  // defaults survive

    CSettingsTree missing;
    // A key that was never written makes Load return false.
    EXPECT_FALSE(missing.Load(HKEY_LOCAL_MACHINE, "Software\\Tarvexa\\Absent"));
}

TEST_F(SettingsStore, BadStoredDataNeverBreaksDeclaredItems) {
    PutRaw(kKey, "Width", "2: 640");
    PutRaw(kKey, "Garbage", "7: nonsense");
    PutRaw(kKey, "NoKind", "hello");
    PutRaw(kKey, "Binary", std::string("2: 5", 4), REG_BINARY);  // the type is not looked at
    PutRaw(kKey, "Tab", "3: before\tafter");
    PutRaw(kKey, "Display", "2: 1");                       // a value where a sub-tree is declared
    PutRaw((m_Key + "\\Speed").c_str(), "x", "2: 1");      // a key where a value is declared
    PutRaw(kKey, "Huge", "3: " + std::string(5000, 'h'));  // longer than a value may be

    // Defaults are declared for the bad entries. Load must keep each default and still take good
    // values, even undeclared ones such as Width, Binary and Tab.
    CSettingsTree tree;
    tree.GetItem("Garbage") = 11;
    tree.GetItem("NoKind") = 12;
    tree.GetItem("Display/Width") = 1024;
    tree.GetItem("Speed") = 2;
    tree.GetItem("Huge") = "default";
    size_t before = g_Log.GetText().size();
    ASSERT_TRUE(tree.Load(HKEY_LOCAL_MACHINE, kKey));

    EXPECT_EQ(tree.GetItem("Width").GetInt(), 640);
    EXPECT_EQ(tree.GetItem("Garbage").GetInt(), 11);
    EXPECT_EQ(tree.GetItem("NoKind").GetInt(), 12);
    EXPECT_EQ(tree.GetItem("Binary").GetInt(), 5);
    EXPECT_EQ(tree.GetItem("Tab").GetString(), "before");
    EXPECT_EQ(tree.GetItem("Display/Width").GetInt(), 1024);
    EXPECT_EQ(tree.GetItem("Speed").GetInt(), 2);
    EXPECT_EQ(tree.GetItem("Huge").GetString(), "default");
    // Each kind clash is reported in the log with the item's name in quotes.
    std::string logged = g_Log.GetText().substr(before);
    EXPECT_NE(logged.find("\"Display\""), std::string::npos);
    EXPECT_NE(logged.find("\"Speed\""), std::string::npos);
}

TEST_F(SettingsStore, KeysDeeperThanTheRegistryAllowsAreRefused) {
    std::string levels;
    // 100,000 levels of \K, far past what the store accepts; a write there fails, while the plain
    // key still works.
    for (int i = 0; i < 100000; ++i) levels += "\\K";
    EXPECT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, (m_Key + levels).c_str(), "v", "x", true), E_FAIL);
    EXPECT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "v", "x", true), S_OK);

    // A store file edited by hand to hold a key 20,000 levels deep: loading
    // the settings fails instead of recursing through every level.
    const std::string store = std::string(std::getenv("XDG_CONFIG_HOME")) + "/quillfern/registry.txt";
    // The current store contents are kept so they can be written back after the hand-made file,
    // leaving the store usable for later tests in this process.
    std::string saved;
    if (FILE* in = std::fopen(store.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), in)) > 0;) saved.append(buffer, n);
        std::fclose(in);
    }
    // A failed ASSERT inside the lambda returns only from the lambda.
    auto writeStore = [&](const std::string& text) {
        FILE* out = std::fopen(store.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    };
    // 40,000 characters of \K make 20,000 levels. The file holds a header line, a bracketed key
    // path, a quoted name with an sz: value, and END.
    writeStore("QUILLFERN REGISTRY 1\n[HKEY_LOCAL_MACHINE\\" + m_Key + levels.substr(0, 40000) +
               "]\n\"V\"=sz:\"2: 1\"\nEND\n");
    CSettingsTree tree;
    // The same tree fails on the deep file and loads again once the saved contents are back.
    EXPECT_FALSE(tree.Load(HKEY_LOCAL_MACHINE, kKey));
    writeStore(saved);
    EXPECT_TRUE(tree.Load(HKEY_LOCAL_MACHINE, kKey));
}

TEST_F(SettingsStore, RegistryHelpers) {
    EXPECT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kKey, "PlayList", "a\nb\n", true), S_OK);
    std::string text = "unchanged";
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, "PlayList", text, true), S_OK);
    EXPECT_EQ(text, "a\nb\n");

    // A zero byte inside a string value ends the text read back, so "ab\0cd" reads as "ab".
    PutRaw(kKey, "Zeroed", std::string("ab\0cd", 5));
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, "Zeroed", text, true), S_OK);
    EXPECT_EQ(text, "ab");
    PutRaw(kKey, "EmptyText", "");
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, "EmptyText", text, true), S_OK);
    EXPECT_EQ(text, "ab");  // an empty value leaves the text alone

    DWORD number = 9;
    // Four little-endian bytes form the DWORD 42. Reading it as a string fails, and reading it as
    // a DWORD succeeds.
    PutRaw(kKey, "Number", std::string("\x2a\0\0\0", 4), REG_DWORD);
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kKey, "Number", text, true), E_FAIL);
    EXPECT_EQ(ReadRegistryDword(kKey, "Number", &number), S_OK);
    EXPECT_EQ(number, 42u);
    // Failed DWORD reads, from a string value or a missing one, leave number at 42.
    EXPECT_EQ(ReadRegistryDword(kKey, "PlayList", &number), E_FAIL);
    EXPECT_EQ(ReadRegistryDword(kKey, "Absent", &number), E_FAIL);
    // Reading from a key that does not exist returns E_FAIL.
    EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\None", "x", text, false), E_FAIL);
    EXPECT_EQ(number, 42u);
}
