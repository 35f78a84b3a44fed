// The built-in music, rendered from note data with a General MIDI soundfont.
#pragma once

#include "Dsp.h"

#include <string>

namespace sg {

bool RenderMusic(const std::string& soundfont, Signal& left, Signal& right, double* seconds);

}  // namespace sg
