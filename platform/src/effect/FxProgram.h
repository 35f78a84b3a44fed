// The device-independent half of an effect: .fx text read into parameters,
// techniques, passes and compiled shader stages.
#pragma once

#include <d3dx9shader.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hlsl/HlslCompiler.h"

namespace qf {
namespace fx {

// One state assignment, resolved to the device call it makes.
struct StateValue {
    enum Kind {
        kRender,
        kSampler,
        kStage,
        kTexture,
        kSamplerObject,
        kVertexShader,
        kPixelShader,
        kTransform,
        kLightEnable  // index: the light
    };
    Kind kind = kRender;
    DWORD state = 0;
    DWORD index = 0;        // stage / sampler number
    bool isFloat = false;   // value is a float's bits
    DWORD value = 0;        // literal value
    int param = -1;         // parameter giving the value, or -1 (a NULL texture)
    int shader = -1;        // compiled stage, -1 for NULL
    // A shader taken from an array of compiled shaders ("vsArray[n]"): the
    // array's stages, element `param`'s value (or `index` without a param),
    // clamped to the array.
    std::vector<int> shaders;
};

struct Param {
    std::string name;
    std::string semantic;
    D3DXPARAMETER_CLASS cls = D3DXPC_SCALAR;
    D3DXPARAMETER_TYPE type = D3DXPT_FLOAT;
    unsigned rows = 1;
    unsigned cols = 1;
    unsigned elements = 0;
    std::vector<float> value;        // rows x cols per element, row by row
    std::string text;                // strings
    std::vector<Param> annotations;
    std::vector<StateValue> samplerStates;  // sampler_state block (kSampler, index unused)
    int samplerTexture = -1;         // texture parameter of the sampler_state block
    // INT and BOOL values keep all 32 bits (colours such as 0xff202080 do
    // not fit a float): their slots in `value` hold the integer's bits.
    bool IsInteger() const { return cls != D3DXPC_OBJECT && (type == D3DXPT_INT || type == D3DXPT_BOOL); }
    float SlotFromInt(int32_t n) const {
        if (!IsInteger()) return static_cast<float>(n);
        if (type == D3DXPT_BOOL) n = n != 0;
        float f;
        std::memcpy(&f, &n, 4);
        return f;
    }
    float SlotFromFloat(float f) const {
        if (!IsInteger()) return f;
        return SlotFromInt(type == D3DXPT_BOOL ? (f != 0.0f) : static_cast<int32_t>(f));
    }
    int32_t IntOf(float slot) const {
        if (!IsInteger()) return static_cast<int32_t>(slot);
        int32_t n;
        std::memcpy(&n, &slot, 4);
        return n;
    }
    float FloatOf(float slot) const { return IsInteger() ? static_cast<float>(IntOf(slot)) : slot; }
    bool IsTexture() const { return type >= D3DXPT_TEXTURE && type <= D3DXPT_TEXTURECUBE; }
    bool IsSampler() const { return type >= D3DXPT_SAMPLER && type <= D3DXPT_SAMPLERCUBE; }
    size_t Floats() const { return static_cast<size_t>(rows) * cols * (elements ? elements : 1); }
};

struct Pass {
    std::string name;
    std::vector<Param> annotations;
    std::vector<StateValue> states;
};

struct Technique {
    std::string name;
    std::vector<Param> annotations;
    std::vector<Pass> passes;
};

struct Stage {
    bool pixel = false;
    std::shared_ptr<const hlsl::CompileResult> compiled;
};

struct Program {
    std::vector<Param> params;
    std::vector<Technique> techniques;
    std::vector<Stage> stages;
};

// Reads and compiles effect text. False with "(line,col): error X....: text"
// lines in `messages` when the text or one of its shaders does not compile.
bool BuildProgram(const std::string& text, const std::vector<hlsl::Macro>& macros, bool packRowMajor,
                  Program& out, std::string& messages);

}  // namespace fx
}  // namespace qf
