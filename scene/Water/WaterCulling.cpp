/*
 * Turns the screen extent of some objects into a rectangle in normalised device coordinates, and
 * that rectangle into cull planes; Planes reads the fields that Of fills in.
 */
#include "WaterCulling.h"

#include <algorithm>
#include <cfloat>

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Mesh.h"

WaterViewRect WaterViewRect::Of(const std::vector<GeomObject*>& objects, Camera* camera, IDirect3DDevice9* device,
                                float margin)
{
    WaterViewRect rect;
    if (!camera || !device)
        return rect;
    D3DVIEWPORT9 viewport = {};
    if (FAILED(device->GetViewport(&viewport)) || viewport.Width == 0 || viewport.Height == 0)
        return rect;
    const float w = static_cast<float>(viewport.Width), h = static_cast<float>(viewport.Height);
    // The bounds start inside out, so if no object passes the test below, minX stays above maxX
    // and the rectangle stays invalid.
    float minX = FLT_MAX, minY = FLT_MAX, maxX = -FLT_MAX, maxY = -FLT_MAX;
    for (GeomObject* object : objects) {
        if (!object)
            continue;
        float l = 0, t = 0, r = 0, b = 0;
        object->GetScreenRect(camera, &l, &t, &r, &b);
        // An object with nothing in view leaves the rectangle inside out.
        if (!(r >= l && b >= t))
            continue;
        minX = std::min(minX, l);
        minY = std::min(minY, t);
        maxX = std::max(maxX, r);
        maxY = std::max(maxY, b);
    }
    if (minX > maxX)
        return rect;
    rect.valid = true;
    const float x0 = static_cast<float>(viewport.X), y0 = static_cast<float>(viewport.Y);
    // Pixels become NDC with y pointing up: an 800 by 600 viewport at 0,0 with margin 0.3 turns
    // minX 200 into left -0.8 and minY 150 into top 0.8.
    rect.left = (minX - x0) / w * 2 - 1 - margin;
    rect.right = (maxX - x0) / w * 2 - 1 + margin;
    rect.top = 1 - (minY - y0) / h * 2 + margin;
    rect.bottom = 1 - (maxY - y0) / h * 2 - margin;
    return rect;
}

int WaterViewRect::Planes(const D3DXMATRIX& viewProjection, bool mirrored, const D3DXPLANE* keepSide,
                          D3DXPLANE out[5]) const
{
    int count = 0;
    if (valid) {
        // The mirrored case flips the rectangle about y = 0, so top 0.8 and bottom 0.2 become
        // bottom -0.8 and top -0.2.
        if (mirrored)
            CullPlanesForViewRect(viewProjection, left, -top, right, -bottom, out);
        else
            CullPlanesForViewRect(viewProjection, left, bottom, right, top, out);
        count = 4;
    }
    // keepSide goes after the four sides, or into slot 0 when the rectangle is invalid, so the
    // count is 0, 1, 4 or 5.
    if (keepSide)
        out[count++] = *keepSide;
    return count;
}

