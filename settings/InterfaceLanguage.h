// The settings program's interface language and texts: the language named by
// the product key's "Language" value, the texts of the localization table's
// settings block, handed to the controls in UTF-8.
#pragma once

#include <string>

class CDialogModel;

// "de", "fr" or "ru" for exactly "3: de", "3: fr" or "3: ru"; "en" otherwise.
std::string GetInterfaceLanguage();
// Loads the settings program's built-in table (RCDATA 11) into the
// process-wide table and makes English current. Once per process.
void LoadSettingsLanguageTable();
// Makes the language of GetInterfaceLanguage (English when the table lacks
// it) and the settings dialogs' text block current.
void SelectInterfaceTexts();
// The text in the current language and block, or the text itself.
std::string T(const std::string& english);
// The caption and every control text that the current block translates.
void TranslateDialog(CDialogModel& model);
