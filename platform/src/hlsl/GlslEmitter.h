// Second half of the HLSL path: SPIR-V from glslang to GLSL 330 text that
// follows common/ShaderLink.h (register arrays, qf_s<N>, qf_in_*, qf_v_*).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hlsl/HlslCompiler.h"
#include "hlsl/HlslScan.h"

namespace qf {
namespace hlsl {

// Fills glsl, iface and constants of `result` (whose pixel flag is set).
// False with a message when the module uses something the layer cannot
// express (struct constants, too many registers, ...).
bool EmitGlsl(std::vector<uint32_t> spirv, const ScanResult& scan, CompileResult& result, std::string& error);

// Usage and index of a semantic name ("TEXCOORD3" -> kTexCoord, 3). False for
// names that are not Direct3D 9 vertex usages.
bool ParseSemantic(const std::string& semantic, shaderlink::Usage& usage, unsigned& index);

}  // namespace hlsl
}  // namespace qf
