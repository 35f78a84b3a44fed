// The landscape's sounds, synthesised (44100 Hz).
#pragma once

#include "Dsp.h"

namespace sg {

Signal RenderRiver();                            // mono loop
Signal RenderWaterfall();                        // mono loop
void RenderAmbient(Signal& left, Signal& right);  // stereo loop
Signal RenderWoodChop();                         // mono, one chop
Signal RenderWoodpecker(int variant);            // mono, variants 1 to 4
Signal RenderCuckoo();                           // mono, one call

}  // namespace sg
