/*
 * Looks up the names an effect file uses for device states and their values, comparing in the
 * canonical form of the tables in FxStateTable.h. FindState scans one state table; FindValue
 * resolves a value within a group, accepting TRUE/FALSE for any group and an optional "D3D<group>"
 * prefix.
 */
#include "effect/FxStateTable.h"

#include <cctype>
#include <cstring>

namespace qf {
namespace fx {

// Drops underscores and upper-cases the rest, so "src_blend" and "SrcBlend" both become
// "SRCBLEND".
std::string Canonical(const std::string& name)
{
    std::string s;
    for (char c : name)
        if (c != '_')
            s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Linear scan; null when no entry matches.
const StateName* FindState(const StateName* table, size_t count, const std::string& name)
{
    std::string key = Canonical(name);
    for (size_t i = 0; i < count; ++i)
        if (key == table[i].name)
            return &table[i];
    return nullptr;
}

bool FindValue(const char* group, const std::string& name, DWORD& value)
{
    std::string key = Canonical(name);
    if (key == "TRUE") {
        value = 1;
        return true;
    }
    if (key == "FALSE") {
        value = 0;
        return true;
    }
    for (size_t i = 0; i < kValueCount; ++i) {
        if (std::strcmp(kValues[i].group, group) == 0 && key == kValues[i].name) {
            value = kValues[i].value;
            return true;
        }
    }
    // Effect files also write the full enum name ("D3DBLEND_ONE").
    std::string full = "D3D" + std::string(group);
    // "D3DBLEND_ONE" becomes "D3DBLENDONE"; with group "BLEND" the prefix "D3DBLEND" is stripped
    // and "ONE" is looked up again.
    if (key.compare(0, full.size(), full) == 0)
        return FindValue(group, key.substr(full.size()), value);
    return false;
}

}  // namespace fx
}  // namespace qf
