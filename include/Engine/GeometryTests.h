// Small geometric tests of the render core: ray against box, sphere against a
// box in an object's space, and where the parts of a vertex lie in a flexible
// vertex format.
#pragma once

#include <d3dx9math.h>

struct FvfOffsets {
    BYTE HasNormal;
    BYTE NormalOffset;
    BYTE HasDiffuse;
    BYTE DiffuseOffset;
    BYTE TexCoordCount;
    BYTE TexCoordOffset;
};

// Slab test over t >= 0; a ray starting inside the box hits it.
bool RayIntersectsBox(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, const D3DXVECTOR3& boxMin,
                      const D3DXVECTOR3& boxMax);
// The sphere (world space) against the box (object space of world). The
// radius is carried into object space along the world z axis.
bool SphereIntersectsBox(const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax, const D3DXMATRIX& world,
                         const D3DXVECTOR3& centre, float radius);
FvfOffsets* GetFvfOffsets(FvfOffsets* out, DWORD fvf);
