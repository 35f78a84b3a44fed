// Shader objects as the device receives them.
//
// CreateVertexShader/CreatePixelShader take a Direct3D 9 token stream. Two
// kinds reach them: real shader bytecode from the assembler, and streams made
// by the HLSL compiler, which carry finished GLSL in a comment block tagged
// kGlslTag (the version token and the end token are real, so version queries
// and constant tables work the same for both).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/ShaderLink.h"

namespace qf {
namespace shader {

// FOURCC of the comment block holding a serialized TranslatedStage.
constexpr uint32_t kGlslTag = 0x4C474651;  // "QFGL"

// Longest token stream the device accepts when the caller gives no size.
constexpr size_t kMaxTokens = 1u << 20;

struct TranslatedStage {
    bool pixel = false;
    uint32_t version = 0;  // the stream's version token (0xFFFFvvvv / 0xFFFEvvvv)
    std::string glsl;      // complete GLSL 330 text of the stage (see ShaderLink.h)
    shaderlink::StageInterface iface;
};

// Number of tokens up to and including the end token, or 0 when the stream
// has no valid version token or no end token within maxTokens.
size_t MeasureTokens(const uint32_t* tokens, size_t maxTokens);

// Turns a token stream into GLSL. False with a message on malformed or
// unsupported input; never reads past tokenCount.
bool TranslateBytecode(const uint32_t* tokens, size_t tokenCount, TranslatedStage& out, std::string& error);

// Builds the token stream that carries a finished stage (used by the HLSL path).
std::string PackTranslatedStage(const TranslatedStage& stage);  // bytes of the DWORD stream

}  // namespace shader
}  // namespace qf
