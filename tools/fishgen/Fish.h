// The fish of the valley's waters as one scene file: six fish templates, each
// a body with fins whose mesh frames bend it through one swimming beat.
#pragma once

#include <string>

namespace fishgen {

// The model's forward is +y and its up +z; it is about kModelLength long, to
// be scaled down by the flocks ("SetToAll.ScaleMin"/"ScaleMax").
constexpr float kModelLength = 420.0f;
// Mesh frames of one beat, kFrameStepMs apart (the last equals the first).
constexpr int kFrames = 21;
constexpr int kFrameStepMs = 100;

// Writes "Fish01.sss" into the folder; false with the reason on failure.
bool WriteFish(const std::string& folder, std::string* error);

}  // namespace fishgen
