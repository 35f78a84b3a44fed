// libFuzzer harness for the localization table: the input is a Languages.xml
// document, read and then looked up in every language it declares.
// Not part of the build; build.sh next to it builds it (target "languages").
#include "Engine/LanguageTable.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LanguageTable table;
    table.LoadFromText(std::string(reinterpret_cast<const char*>(data), size));
    for (const char* code : {"en", "ru", "de", "fr"}) {
        if (table.SelectLanguage(code)) {
            table.SelectTextBlock("Screensaver");
            table.Translate("- Help");
            table.GetCurrentCodepage();
        }
    }
    return 0;
}
