// What drawing does with the scene's lights; kept beside the light code.
#pragma once

#include <set>

class GeomObject;
class Light;

namespace SceneLights {

// Switches an enabled light's device light off for one object and records
// the light in the set.
void SwitchOffForObject(Light* light, std::set<Light*>& switchedOff);
// The same for every enabled light of the frame whose range misses the
// object.
void SwitchOffOutOfRange(GeomObject* object, std::set<Light*>& switchedOff);
// Switches a recorded light back on after the draw.
void SwitchBackOn(Light* light);

}  // namespace SceneLights
