// What a water pass has to draw. A surface's reflection, refraction and depth
// images are only looked up where the water itself is on screen, shifted a
// little by the ripples, and the falls' images only behind the falls: a mesh
// outside that part of the view, or wholly on the side of the water plane
// that the pass clips away, cannot show and is left out before any of its
// triangles reach the rasteriser.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <vector>

class Camera;
class GeomObject;

// How far, in normalised device coordinates, the ripples can move a lookup
// away from the pixel: the reflection's shift is bounded by twice the
// reflection intensity, the refraction's by its intensity, both well under
// this with the shipped tuning.
constexpr float kWaterLookupMargin = 0.3f;

// The screen rectangle of some objects seen by a camera, in normalised device
// coordinates, grown by a margin. Invalid (and then limiting nothing) when
// none of the objects has a mesh in view.
struct WaterViewRect {
    bool valid = false;
    float left = -1, bottom = -1, right = 1, top = 1;

    static WaterViewRect Of(const std::vector<GeomObject*>& objects, Camera* camera, IDirect3DDevice9* device,
                            float margin);

    // The cull planes of a pass that draws with viewProjection, whose
    // pixels stand for the same places on the screen as the main view's
    // (upside down for a mirrored camera, which turns its picture over so
    // that the water can look it up unturned): the rectangle's four sides,
    // and keepSide when given. Returns how many planes were written to out.
    int Planes(const D3DXMATRIX& viewProjection, bool mirrored, const D3DXPLANE* keepSide, D3DXPLANE out[5]) const;
};
