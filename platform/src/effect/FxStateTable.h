// Names under which effect files assign device states, and the names of
// their values ("SrcBlend = SrcAlpha;", "AddressU[0] = Wrap;").
#pragma once

#include <windows.h>

#include <d3d9.h>

#include <cstddef>
#include <string>

namespace qf {
namespace fx {

struct StateName {
    const char* name;    // upper case, no underscores
    DWORD state;
    const char* group;   // value group ("BLEND", "CMP", ...) or ""
    bool isFloat;        // the DWORD holds a float's bits
};

struct ValueName {
    const char* group;
    const char* name;    // upper case, no underscores
    DWORD value;
};

extern const StateName kRenderStates[];
extern const size_t kRenderStateCount;
extern const StateName kSamplerStates[];
extern const size_t kSamplerStateCount;
extern const StateName kStageStates[];
extern const size_t kStageStateCount;
extern const ValueName kValues[];
extern const size_t kValueCount;

// Upper case without underscores, the form the tables use.
std::string Canonical(const std::string& name);

const StateName* FindState(const StateName* table, size_t count, const std::string& name);

// Value of a named constant for a state's group; also "TRUE"/"FALSE".
bool FindValue(const char* group, const std::string& name, DWORD& value);

}  // namespace fx
}  // namespace qf
