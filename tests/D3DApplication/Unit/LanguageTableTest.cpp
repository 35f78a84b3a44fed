// The localization table: the built-in document in all four languages, and
// documents that are broken or hostile.
#include <gtest/gtest.h>

#include "Engine/LanguageTable.h"

namespace {

// The table is built once and kept for the whole run, and every test shares it, so each test
// selects its language before translating.
LanguageTable& Builtin()
{
    static LanguageTable* table = [] {
        LanguageTable* t = new LanguageTable();
        t->LoadLanguagesFile("");
        t->SelectTextBlock("Screensaver");
        return t;
    }();
    return *table;
}

}  // namespace

TEST(LanguageTable, BuiltinDocumentHasFourLanguagesInOrder)
{
    LanguageTable& t = Builtin();
    ASSERT_EQ(4u, t.GetLanguageCount());
    ASSERT_TRUE(t.SelectLanguage("ru"));
    EXPECT_EQ(1251u, t.GetCurrentCodepage());
    for (const char* code : {"en", "de", "fr"}) {
        ASSERT_TRUE(t.SelectLanguage(code));
        EXPECT_EQ(1252u, t.GetCurrentCodepage()) << code;
        EXPECT_EQ(code, t.GetCurrentLanguageTag());
    }
    // A failed selection keeps the previous language, which is fr from the last pass of the loop.
    EXPECT_FALSE(t.SelectLanguage("it"));
    EXPECT_EQ("fr", t.GetCurrentLanguageTag());
}

TEST(LanguageTable, EveryPlayerTextInEveryLanguage)
{
    LanguageTable& t = Builtin();
    struct Case {
        const char* lang;
        const char* key;
        // Expected bytes are in the language's code page, not UTF-8, because TryTranslate returns
        // converted text.
        std::string expected;  // in the language's code page
    } cases[] = {
        {"en", "- Help", "- Help"},
        {"de", "- Help", "- Hilfe"},
        {"fr", "Wallpaper has been stopped.", "Wallpaper a \xE9t\xE9 suspendu."},
        {"de", "Wallpaper has been stopped.", "Wallpaper wurde angehalten."},
        // "Обои остановлены." in code page 1251.
        {"ru", "Wallpaper has been stopped.", "\xCE\xE1\xEE\xE8 \xEE\xF1\xF2\xE0\xED\xEE\xE2\xEB\xE5\xED\xFB."},
        {"fr", "Settings...", "Param\xE8tres..."},
        {"de", "Loading... %.1i%%", "Laden... %.1i%%"},
        {"en", "Not enough memory.", "Not enough memory."},
    };
    // Cases mix languages, so each one selects its own language before looking up its key.
    for (const Case& c : cases) {
        ASSERT_TRUE(t.SelectLanguage(c.lang));
        std::string out;
        ASSERT_TRUE(t.TryTranslate(c.key, out)) << c.lang << " " << c.key;
        EXPECT_EQ(c.expected, out) << c.lang << " " << c.key;
    }
    // Every key of the block exists in all four languages.
    const char* keys[] = {"- Help", "- Widescreen emulation", "- Show FPS", "- Mute",
                          "- Take a screenshot to My Pictures", "- Open settings", "- Start/stop video recording",
                          "Loading... %.1i%%", "Start", "Stop", "Restart", "Enable sounds", "Enable music",
                          "Run at Windows startup", "Run at startup", "Exit", "This screensaver will now exit.",
                          "Error!",
                          "Can't find the resource file! Please reinstall screensaver.",
                          "Not enough video memory for selected mode."};
    for (const char* lang : {"ru", "en", "de", "fr"}) {
        t.SelectLanguage(lang);
        for (const char* key : keys) {
            std::string out;
            EXPECT_TRUE(t.TryTranslate(key, out)) << lang << " " << key;
            EXPECT_FALSE(out.empty());
            // Conversion turns characters the code page lacks into "?", and none of the keys
            // contains one, so a "?" here shows a character lost in conversion.
            EXPECT_EQ(std::string::npos, out.find('?')) << lang << " " << key << " has an unmappable character";
        }
    }
}

TEST(LanguageTable, UnknownOrDifferentlyCasedKeysStayEnglish)
{
    LanguageTable& t = Builtin();
    t.SelectLanguage("de");
    // Lookup is case-sensitive: "- help" misses "- Help" and comes back as given, and a
    // 5000-character key with no entry comes back unchanged too.
    EXPECT_EQ("- help", t.Translate("- help"));
    EXPECT_EQ(std::string(5000, 'x'), t.Translate(std::string(5000, 'x')));
}

TEST(LanguageTable, BrokenDocumentsLeaveTheTableEmpty)
{
    // Elements nested far deeper than any table would crash a recursive
    // parser: the document is refused before it is parsed.
    std::string deep;
    // This builds 200000 nested open elements.
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    // The documents are empty, too deep, unclosed, without a Languages element, under the wrong
    // root element, and with an empty language list; each one must leave no languages loaded.
    const std::string documents[] = {
        "",
        deep,
        "<Root>",
        "<Root><TextBlock Tag=\"Screensaver\"/></Root>",
        "<Other><Languages><Language Tag=\"en\"/></Languages></Other>",
        "<Root><Languages/></Root>",
    };
    for (const std::string& doc : documents) {
        LanguageTable t;
        t.LoadFromText(doc);
        // Only the first 80 characters are printed, so a failure on the deep document stays
        // readable.
        EXPECT_EQ(0u, t.GetLanguageCount()) << doc.substr(0, 80);
        std::string out;
        EXPECT_FALSE(t.TryTranslate("- Help", out));
        EXPECT_EQ("- Help", t.Translate("- Help"));
    }
}

TEST(LanguageTable, LaterStringReplacesEarlierAndMissingLanguageStaysEnglish)
{
    LanguageTable t;
    // Key "a" has two English strings and no German one, and the German code page is not a number.
    ASSERT_TRUE(t.LoadFromText("<Root><Languages><Language Tag=\"en\" Codepage=\"1252\"/>"
                               "<Language Tag=\"de\" Codepage=\"x\"/></Languages>"
                               "<TextBlock Tag=\"B\"><Var Tag=\"a\"><String Lang=\"en\" Text=\"one\"/>"
                               "<String Lang=\"en\" Text=\"two\"/></Var></TextBlock></Root>"));
    // The second string for the same key and language replaces the first.
    EXPECT_EQ("two", t.Translate("a"));
    ASSERT_TRUE(t.SelectLanguage("de"));
    // A code page that does not parse as a number reads as 0.
    EXPECT_EQ(0u, t.GetCurrentCodepage());
    // With no German string for "a", Translate falls back to the key itself.
    EXPECT_EQ("a", t.Translate("a"));
}

TEST(CodePages, ConversionsBothWays)
{
    EXPECT_EQ("\xC0\xE1", ConvertUtf8ToCodePage("\xD0\x90\xD0\xB1", 1251));
    EXPECT_EQ("\xD0\x90\xD0\xB1", ConvertCodePageToUtf8("\xC0\xE1", 1251));
    EXPECT_EQ("\xE9", ConvertUtf8ToCodePage("\xC3\xA9", 1252));
    // A character the code page lacks, and broken UTF-8, become "?".
    EXPECT_EQ("a?b", ConvertUtf8ToCodePage("a\xE2\x82\xBF" "b", 1251));
    // An invalid lead byte becomes a single "?", and the ASCII byte after it is kept.
    EXPECT_EQ("?x", ConvertUtf8ToCodePage("\xFFx", 1252));
}
