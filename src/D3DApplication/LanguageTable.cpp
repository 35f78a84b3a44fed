// The localization table on TinyXML.
#include "Engine/LanguageTable.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>

#include "Engine/Log.h"

namespace {

// Loads a localization table of languages and named text blocks from XML, taken from a file or a
// built-in resource, and looks up translated strings in it. Text is first screened by a cheap
// nesting counter and then parsed by TinyXML. Collect keeps the parsed document alive and records
// raw pointers to its Language and TextBlock elements, so those pointers are valid only while
// m_Documents holds the document. SelectLanguage and SelectTextBlock choose the current pair;
// TryTranslate matches a Var by its Tag and returns the String for the current language, converted
// by iconv into that language's code page. One table is made on first use and is loaded before
// main runs.
const char* IconvName(unsigned codePage)
{
    switch (codePage) {
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 65001: return "UTF-8";
    default: return nullptr;
    }
}

// Converts between two named iconv encodings and returns the input unchanged when either name is
// null, the names are equal or iconv cannot open the pair. Output passes through a 256-byte
// buffer, so an E2BIG result only means the buffer filled and the loop goes on. An inputStep of 0
// marks UTF-8 input, where a bad character is skipped whole: converting the UTF-8 bytes C3 A9 to
// CP1251 fails, appends '?', and skip grows to 2 because A9 is a continuation byte. Any other step
// skips a single byte.
std::string Convert(const std::string& text, const char* from, const char* to, size_t inputStep)
{
    if (!from || !to || std::strcmp(from, to) == 0)
        return text;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return text;
    std::string out;
    out.reserve(text.size() * 2);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char buffer[256];
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof(buffer);
        size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, o - buffer);
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // An unmappable or broken character: a question mark, and the
            // input moves on by one character.
            out += '?';
            size_t skip = 1;
            if (inputStep == 0) {
                // UTF-8: the lead byte and its continuation bytes.
                while (skip < inLeft && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80)
                    ++skip;
            }
            in += skip;
            inLeft -= skip;
        }
    }
    iconv_close(cd);
    return out;
}

// The XML reader descends recursively, once per nested element; a document
// nested deeper than this is refused before it reaches the reader. The real
// table nests five levels.
const int kMaxNesting = 256;
// A table file larger than this is not read at all.
const long kMaxFileBytes = 16L << 20;

// True when no element of the text is nested deeper than kMaxNesting. Counts
// conservatively: markup it does not understand only makes it stricter.
bool NestingWithinBound(const std::string& text)
{
    int depth = 0;
    size_t i = 0;
    auto skipPast = [&](const char* end) {
        size_t e = text.find(end, i);
        i = e == std::string::npos ? text.size() : e + std::strlen(end);
    };
    // Each '<' is classified. Comments, CDATA, declarations and processing instructions are
    // skipped whole, and an unterminated one skips to the end of the text. For "<a><b/></a>" the
    // depth goes to 1, stays at 1 for the empty b, and returns to 0.
    while ((i = text.find('<', i)) != std::string::npos) {
        if (text.compare(i, 4, "<!--") == 0) {
            skipPast("-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            skipPast("]]>");
        } else if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
            skipPast(">");
        } else if (text.compare(i, 2, "</") == 0) {
            // A stray end tag never takes the count below zero.
            if (depth > 0)
                --depth;
            skipPast(">");
        } else {
            // A start tag: find its end outside quoted attribute values.
            char quote = 0;
            size_t j = i + 1;
            for (; j < text.size(); ++j) {
                char c = text[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            // A tag ending in "/>" opens no level. A start tag with no closing '>' still counts as
            // one level.
            const bool empty = j < text.size() && text[j - 1] == '/';
            if (!empty && ++depth > kMaxNesting)
                return false;
            i = j < text.size() ? j + 1 : text.size();
        }
    }
    return true;
}

}  // namespace

// With an unknown code page, or 0, IconvName gives null and the UTF-8 text comes back unchanged.
std::string ConvertUtf8ToCodePage(const std::string& utf8, unsigned codePage)
{
    return Convert(utf8, "UTF-8", IconvName(codePage), 0);
}

std::string ConvertCodePageToUtf8(const std::string& text, unsigned codePage)
{
    // The single-byte code pages skip one byte per bad character.
    return Convert(text, IconvName(codePage), "UTF-8", 1);
}

LanguageTable::LanguageTable() = default;
LanguageTable::~LanguageTable() = default;

LanguageTable& GetLanguageTable()
{
    // Made on first use, so it exists whichever static object asks first.
    static LanguageTable* table = [] {
        LanguageTable* t = new LanguageTable();
        // The empty path falls through to the built-in resource, and English is the starting
        // language. The table is never deleted, so the reference stays valid through static
        // destruction.
        t->LoadLanguagesFile("");
        t->SelectLanguage("en");
        return t;
    }();
    return *table;
}

namespace {
// The player's table is ready before main runs.
struct LanguageTableInit {
    LanguageTableInit() { GetLanguageTable(); }
} g_LanguageTableInit;
}  // namespace

// A document without Root, or without any Language under Languages, is rejected and destroyed, and
// the table stays as it was. Otherwise its elements are appended to any earlier ones and the first
// Language becomes current. The first TextBlock becomes current only if the document has one.
bool LanguageTable::Collect(std::unique_ptr<TiXmlDocument> document)
{
    TiXmlElement* root = document->FirstChildElement("Root");
    if (!root)
        return false;
    TiXmlElement* languages = root->FirstChildElement("Languages");
    TiXmlElement* first = languages ? languages->FirstChildElement("Language") : nullptr;
    if (!first)
        return false;
    for (TiXmlElement* l = first; l; l = l->NextSiblingElement("Language"))
        m_Languages.push_back(l);
    m_CurrentLanguage = first;
    bool firstBlock = true;
    for (TiXmlElement* b = root->FirstChildElement("TextBlock"); b; b = b->NextSiblingElement("TextBlock")) {
        m_TextBlocks.push_back(b);
        if (firstBlock)
            m_CurrentTextBlock = b;
        firstBlock = false;
    }
    // The element pointers gathered above point into this document, so it must live as long as the
    // table.
    m_Documents.push_back(std::move(document));
    return true;
}

bool LanguageTable::LoadFromText(const std::string& text)
{
    std::unique_ptr<TiXmlDocument> doc(new TiXmlDocument("Languages.xml"));
    if (text.empty())
        return false;
    if (!NestingWithinBound(text)) {
        LogPrint("Languages.xml: elements nested deeper than %d levels; the document is not read\n", kMaxNesting);
        return false;
    }
    doc->Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    // A parse error rejects the text without touching the table.
    if (doc->Error())
        return false;
    return Collect(std::move(doc));
}

void LanguageTable::LoadLanguagesFile(const char* path)
{
    // A null or empty path, an unreadable file, an empty file, a file over kMaxFileBytes or one
    // that fails to parse all fall back to the built-in resource.
    if (path && *path) {
        // Read whole (within a bound) and parsed as the built-in text is, so
        // a file meets the same nesting check.
        if (FILE* f = QfFopen(path, "rb")) {
            std::string text;
            std::fseek(f, 0, SEEK_END);
            long size = std::ftell(f);
            std::fseek(f, 0, SEEK_SET);
            if (size > 0 && size <= kMaxFileBytes) {
                text.resize(static_cast<size_t>(size));
                // fread may return fewer bytes, so the string is shrunk to what was read.
                text.resize(std::fread(&text[0], 1, text.size(), f));
            }
            std::fclose(f);
            if (LoadFromText(text))
                return;
        }
    }
    // The resource bytes are copied into a string of their exact size, so parsing does not depend
    // on a terminating NUL.
    HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(111), RT_RCDATA);
    HGLOBAL h = res ? LoadResource(nullptr, res) : nullptr;
    const char* data = h ? static_cast<const char*>(LockResource(h)) : nullptr;
    DWORD size = res ? SizeofResource(nullptr, res) : 0;
    if (!data || size == 0)
        return;
    LoadFromText(std::string(data, size));
}

// The first Language with a matching Tag wins. An unknown code returns false and keeps the current
// language.
bool LanguageTable::SelectLanguage(const std::string& code)
{
    for (const TiXmlElement* l : m_Languages) {
        const char* tag = l->Attribute("Tag");
        if (tag && code == tag) {
            m_CurrentLanguage = l;
            return true;
        }
    }
    return false;
}

bool LanguageTable::SelectTextBlock(const std::string& name)
{
    for (const TiXmlElement* b : m_TextBlocks) {
        const char* tag = b->Attribute("Tag");
        if (tag && name == tag) {
            m_CurrentTextBlock = b;
            return true;
        }
    }
    return false;
}

std::string LanguageTable::GetCurrentLanguageTag() const
{
    const char* tag = m_CurrentLanguage ? m_CurrentLanguage->Attribute("Tag") : nullptr;
    return tag ? tag : "";
}

unsigned LanguageTable::GetCurrentCodepage() const
{
    const char* cp = m_CurrentLanguage ? m_CurrentLanguage->Attribute("Codepage") : nullptr;
    if (!cp || !*cp)
        return 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(cp, &end, 10);
    // The attribute must be all decimal digits and at most 65535. "1251" gives 1251, while
    // "1251x", "70000" or "-1" (which strtoul wraps to a huge value) give 0, meaning no
    // conversion.
    return (end && *end == 0 && v <= 0xFFFFu) ? static_cast<unsigned>(v) : 0;
}

bool LanguageTable::TryTranslate(const std::string& text, std::string& translation)
{
    // Without a current language or text block nothing is looked up and nothing is logged.
    if (!m_CurrentLanguage || !m_CurrentTextBlock)
        return false;
    // Keys are compared as UTF-8, so the caller's CP1252 text is converted first. Text longer than
    // kMaxKeyLength is never looked up.
    const std::string key = text.size() > kMaxKeyLength ? std::string() : ConvertCodePageToUtf8(text, 1252);
    const char* lang = m_CurrentLanguage->Attribute("Tag");
    if (text.size() <= kMaxKeyLength) {
        // Only the first Var whose Tag matches is used, whether or not it has a String for this
        // language.
        for (const TiXmlElement* v = m_CurrentTextBlock->FirstChildElement("Var"); v;
             v = v->NextSiblingElement("Var")) {
            const char* tag = v->Attribute("Tag");
            if (!tag || key != tag)
                continue;
            // A later String of the same language replaces an earlier one.
            const char* found = nullptr;
            for (const TiXmlElement* s = v->FirstChildElement("String"); s; s = s->NextSiblingElement("String")) {
                const char* l = s->Attribute("Lang");
                if (l && lang && std::strcmp(l, lang) == 0)
                    found = s->Attribute("Text");
            }
            // A matching text without this language stays English.
            if (!found)
                return false;
            // A code page of 0 leaves the UTF-8 text as it is. The result is then cut to
            // kMaxTranslationLength bytes.
            std::string out = ConvertUtf8ToCodePage(found, GetCurrentCodepage());
            if (out.size() > kMaxTranslationLength)
                out.resize(kMaxTranslationLength);
            translation = out;
            return true;
        }
    }
    // Reached when no Var matches or the key is too long; the logged text is cut to kMaxKeyLength.
    LogPrint("Can't translate string \"%s\"\n", text.size() > kMaxKeyLength ? text.substr(0, kMaxKeyLength).c_str()
                                                                               : text.c_str());
    return false;
}

std::string LanguageTable::Translate(const std::string& text)
{
    std::string out;
    // The untranslated input is the fallback.
    return TryTranslate(text, out) ? out : text;
}

void LanguageTable::TranslateWindow(HWND window)
{
    // At most 1023 characters of a window's text are read. A window whose text has no translation
    // is left untouched.
    auto one = [this](HWND w) {
        char buffer[1024] = {};
        GetWindowTextA(w, buffer, sizeof(buffer));
        std::string out;
        if (TryTranslate(buffer, out))
            SetWindowTextA(w, out.c_str());
    };
    if (!window)
        return;
    one(window);
    // GetTopWindow and GW_HWNDNEXT walk only the direct children, in z-order; their own children
    // are not visited.
    for (HWND c = GetTopWindow(window); c; c = GetWindow(c, GW_HWNDNEXT))
        one(c);
}
