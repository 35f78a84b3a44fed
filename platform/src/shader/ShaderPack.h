// Reading back the stage that PackTranslatedStage put into comment blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shader/ShaderBlob.h"

namespace qf {
namespace shader {

// `payload` is the concatenated content of the kGlslTag comment blocks (tags removed).
bool UnpackTranslatedStage(const std::vector<uint32_t>& payload, uint32_t version, TranslatedStage& out,
                           std::string& error);

}  // namespace shader
}  // namespace qf
