// Name lookups shared by the parts of the effect file loader: names in effect
// files are matched without regard to case against upper-case tables, and a
// failed lookup lists the table's names.
#pragma once

#include <string>

namespace EffectLoaderNames {

inline std::string Upper(const char* text)
{
    std::string s = text ? text : "";
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The table's names, joined by ", ".
template <class Table>
std::string JoinKeys(const Table& table)
{
    std::string out;
    for (const auto& entry : table) {
        if (!out.empty())
            out += ", ";
        out += entry.first;
    }
    return out;
}

} // namespace EffectLoaderNames
