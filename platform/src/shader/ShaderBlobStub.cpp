// Placeholder until the bytecode translator lands: every stream is refused.
#include "shader/ShaderBlob.h"

namespace qf {
namespace shader {

size_t MeasureTokens(const uint32_t*, size_t) { return 0; }

bool TranslateBytecode(const uint32_t*, size_t, TranslatedStage&, std::string& error)
{
    error = "shader translation is not available";
    return false;
}

std::string PackTranslatedStage(const TranslatedStage&) { return std::string(); }

}  // namespace shader
}  // namespace qf
