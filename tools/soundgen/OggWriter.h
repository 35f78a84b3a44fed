// Ogg Vorbis encoding of the generated sounds (fixed stream serial number,
// so the same samples give the same bytes).
#pragma once

#include "Dsp.h"

#include <string>

namespace sg {

// One signal per channel, all of the same length; samples in -1..1.
bool WriteOgg(const std::string& path, const std::vector<const Signal*>& channels, float quality);

}  // namespace sg
