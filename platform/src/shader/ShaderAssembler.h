// Direct3D 9 shader assembly text to token stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qf {
namespace shader {

struct AsmMacro {
    std::string name;
    std::string value;
};

// Assembles vs_1_1, vs_2_0, vs_2_x, vs_3_0, ps_1_1 .. ps_1_4, ps_2_0, ps_2_x
// and ps_3_0 text. On success `tokens` holds the stream from the version token
// to the end token. On failure `errors` holds one
// "(line,col): error X....: message" line per problem found (lines and columns
// count from 1) and `tokens` is empty.
bool AssembleShaderText(const char* text, size_t length, const std::vector<AsmMacro>& macros,
                        std::vector<uint32_t>& tokens, std::string& errors);

}  // namespace shader
}  // namespace qf
