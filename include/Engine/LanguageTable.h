// The localization table: the player's English texts in Russian, German or
// French, read from the built-in XML document (RCDATA 111 "Languages.xml")
// or a file. Process-wide; built before main runs.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

class LanguageTable {
public:
    // Limits of the texts handled: longer keys are never found, longer
    // translations are cut.
    static const size_t kMaxKeyLength = 1000;
    static const size_t kMaxTranslationLength = 4095;

    LanguageTable();
    ~LanguageTable();
    LanguageTable(const LanguageTable&) = delete;
    LanguageTable& operator=(const LanguageTable&) = delete;

    // Loads a document (the file at path when it exists and parses, else the
    // built-in resource) and collects its languages and text blocks.
    void LoadLanguagesFile(const char* path);
    // Loads a document from memory (tests).
    bool LoadFromText(const std::string& text);
    bool SelectLanguage(const std::string& code);
    bool SelectTextBlock(const std::string& name);
    std::string GetCurrentLanguageTag() const;
    unsigned GetCurrentCodepage() const;
    bool TryTranslate(const std::string& text, std::string& translation);
    std::string Translate(const std::string& text);
    void TranslateWindow(HWND window);

    size_t GetLanguageCount() const { return m_Languages.size(); }
    size_t GetTextBlockCount() const { return m_TextBlocks.size(); }

private:
    bool Collect(std::unique_ptr<TiXmlDocument> document);

    std::vector<std::unique_ptr<TiXmlDocument>> m_Documents;
    std::vector<const TiXmlElement*> m_Languages;
    std::vector<const TiXmlElement*> m_TextBlocks;
    const TiXmlElement* m_CurrentLanguage = nullptr;
    const TiXmlElement* m_CurrentTextBlock = nullptr;
};

LanguageTable& GetLanguageTable();

// Text conversions between UTF-8 and the 8-bit Windows code pages of the
// table's languages (1251, 1252); characters a code page lacks become "?".
// The program's own 8-bit texts are in code page 1252.
std::string ConvertUtf8ToCodePage(const std::string& utf8, unsigned codePage);
std::string ConvertCodePageToUtf8(const std::string& text, unsigned codePage);
