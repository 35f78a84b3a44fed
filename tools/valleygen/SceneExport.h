// Hands the generator's scene to the scene-file writer.
#pragma once

#include <string>

#include "Model.h"

namespace valley {

// The scene file's bytes; false (with the writer's message) when a record is incomplete.
bool SerializeScene(const Scene& scene, std::string* bytes, std::string* error);

}  // namespace valley
