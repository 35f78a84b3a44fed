// Looks at the generated valley without the player: ray-casts the first frame
// of every camera (diffuse maps times light maps, alpha-tested cards, the sky
// image behind) into PNG files. For checking what the flights look at.
#pragma once

#include <string>

#include "Valley.h"

namespace valley {

// Writes "<dir>/<camera name>.png" for every camera; returns the number written.
int RenderPreviews(const Valley& valley, const std::string& dir, int width, int height);
// Writes one camera's first frame as a JPEG file (the settings program's
// still preview); false when there is no such camera or the file cannot be
// written.
bool RenderStill(const Valley& valley, const std::string& camera, const std::string& path, int width, int height);

}  // namespace valley
