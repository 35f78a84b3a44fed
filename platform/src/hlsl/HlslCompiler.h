// HLSL (shader model 2 and 3) to the layer's GLSL 330 stages.
//
// The text goes through glslang's HLSL front end in its DX9-compatible mode
// to SPIR-V, and SPIRV-Cross turns that into GLSL, which is then rewritten to
// the conventions of common/ShaderLink.h: constants live in one vec4 register
// array per stage, samplers and varyings carry fixed names. Register numbers
// are chosen the way the Direct3D compiler chooses them, so callers that set
// constants by register (SetVertexShaderConstantF) keep working.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ShaderLink.h"

namespace qf {
namespace hlsl {

struct Macro {
    std::string name;
    std::string definition;
};

enum class RegisterSet : uint8_t { kFloat4, kSampler };
enum class BaseType : uint8_t { kFloat, kInt, kBool };

// One shader constant as the constant table reports it.
struct ConstantInfo {
    std::string name;
    RegisterSet set = RegisterSet::kFloat4;
    BaseType base = BaseType::kFloat;
    unsigned reg = 0;       // first register
    unsigned regCount = 0;  // registers taken
    unsigned rows = 1;      // HLSL rows (1 for scalars and vectors)
    unsigned cols = 1;      // HLSL columns (vector size)
    unsigned elements = 0;  // array length; 0 when not an array
    bool rowMajor = false;  // registers hold rows (else columns) of a matrix
    shaderlink::SamplerType samplerType = shaderlink::SamplerType::k2D;
};

struct CompileRequest {
    std::string source;
    std::string profile;     // vs_1_1 .. vs_3_0, ps_1_1 .. ps_3_0
    std::string entry;       // "main" when empty
    std::vector<Macro> macros;
    bool packRowMajor = false;  // matrices without a qualifier are row-major
};

struct CompileResult {
    bool ok = false;
    bool pixel = false;
    uint32_t version = 0;    // version token of the stream
    std::string glsl;        // complete GLSL 330 text
    shaderlink::StageInterface iface;
    std::vector<ConstantInfo> constants;  // registers in use, float ones first by register
    std::string messages;    // "(line,col): error X....: text" lines
};

// Maps a profile name to the stage and version token; 1_x profiles are
// compiled as the 2_0 model. False for names this layer does not know.
bool ParseProfile(const std::string& profile, bool& pixel, uint32_t& version);

// Runs the preprocessor alone (used by the effect reader). Line structure is
// kept so that later messages point into the caller's text.
bool Preprocess(const std::string& source, const std::vector<Macro>& macros, std::string& out,
                std::string& messages);

// Translates one entry point. Results are cached by source text, profile,
// entry point, macros and packing, so a device re-creation does not pay for
// translation again. Thread-safe.
std::shared_ptr<const CompileResult> Compile(const CompileRequest& request);

// glslang's log in the Direct3D form "(line,col): error X....: text", one
// message a line; lines without a message are left out.
std::string RewriteMessages(const std::string& log, const std::string& entry);

// Number of entries in the translation cache (for tests and diagnostics).
size_t CacheSize();

}  // namespace hlsl
}  // namespace qf
