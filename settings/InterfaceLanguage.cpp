/*
 * Picks the interface language from the product key and translates the settings texts through the
 * process-wide language table. SelectInterfaceTexts loads the built-in table once and makes the
 * language and the dialog block current. T and TranslateDialog then translate against that state,
 * converting the table's code page to UTF-8.
 */
#include "InterfaceLanguage.h"

#include <windows.h>

#include "ControlModel.h"
#include "Engine/LanguageTable.h"
#include "Engine/ScreensaverApp.h"
#include "Engine/SystemUtils.h"
#include "SettingsDlg.h"

std::string GetInterfaceLanguage()
{
    std::string value;
    // A missing or unreadable value gives English.
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, "Language", value, IsWow64())))
        return "en";
    // The player reads the same value by the same rule.
    return ScreensaverRules::LanguageCodeForRegistryText(value);
}

void LoadSettingsLanguageTable()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    LanguageTable& table = GetLanguageTable();
    // Without the resource the table stays empty, and every text falls back to its English
    // original.
    HRSRC res = FindResourceA(nullptr, MAKEINTRESOURCEA(11), RT_RCDATA);
    HGLOBAL h = res ? LoadResource(nullptr, res) : nullptr;
    const char* data = h ? static_cast<const char*>(LockResource(h)) : nullptr;
    DWORD size = res ? SizeofResource(nullptr, res) : 0;
    if (data && size > 0)
        table.LoadFromText(std::string(data, size));
    table.SelectLanguage("en");
}

void SelectInterfaceTexts()
{
    LoadSettingsLanguageTable();
    LanguageTable& table = GetLanguageTable();
    table.SelectLanguage(GetInterfaceLanguage());
    table.SelectTextBlock(kDialogTextBlock);
}

std::string T(const std::string& english)
{
    LanguageTable& table = GetLanguageTable();
    std::string out;
    if (!table.TryTranslate(english, out))
        return english;
    // The table hands out the language's 8-bit code page, as the Windows
    // controls took it; GTK takes UTF-8.
    return ConvertCodePageToUtf8(out, table.GetCurrentCodepage());
}

void TranslateDialog(CDialogModel& model)
{
    LanguageTable& table = GetLanguageTable();
    // Unlike T, this reports whether a translation exists, so texts the block lacks are left
    // unchanged instead of being rewritten.
    auto translate = [&table](const std::string& text, std::string& out) {
        std::string cp;
        if (!table.TryTranslate(text, cp))
            return false;
        out = ConvertCodePageToUtf8(cp, table.GetCurrentCodepage());
        return true;
    };
    std::string out;
    if (translate(model.GetCaption(), out))
        model.SetCaption(out);
    const auto& controls = model.GetControls();
    for (size_t i = 0; i < controls.size(); ++i)
        if (translate(controls[i].text, out))
            model.SetTextAt(static_cast<int>(i), out);
}
