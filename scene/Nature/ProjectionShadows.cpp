// Projected shadows: the texture matrix, the receivers' fixed-function
// states, their validation and their second drawing over the frame.
#include "ProjectionShadows.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Scene.h"
#include "Engine/Storage.h"

namespace {

// D3DRS_DEPTHBIAS takes a float's bit pattern inside a DWORD, and memcpy copies the bits without
// converting the value.
DWORD FloatBits(float f) {
    DWORD d;
    std::memcpy(&d, &f, sizeof(d));
    return d;
}

// Maps [0, 1] to a byte with rounding: 0.5 gives 127.5 + 0.5 = 128. Values at or above 1 give 255.
// Zero, negatives and NaN fail the greater-than test and give 0.
BYTE ColorByte(float v) {
    if (v >= 1.0f) return 255;
    if (!(v > 0.0f)) return 0;
    return static_cast<BYTE>(v * 255.0f + 0.5f);
}

// Projective textures repeat nothing: outside the projector's view the
// sampler gives the border colour. Mid-grey in all four channels, as the
// silhouettes' own background: the blend doubles the frame's alpha by the
// texel's as well, and a border alpha of 0 would clear the frame's alpha
// everywhere outside the projector (a see-through landscape wherever the
// picture's alpha counts: screenshots, a window with an alpha visual).
const DWORD kNeutralBorder = 0x7F7F7F7F;
// White colour with alpha 0. It is used on the paths where a later stage takes alpha from another
// texture, so the border's alpha never reaches the frame.
const DWORD kWhiteBorder = 0x00FFFFFF;

}  // namespace

// The identity matrix stands until the first successful ComputeTextureMatrix, and it is also what
// remains if every computation fails.
ProjectionShadows::ProjectionShadows(Scene* owner) : stateCache(CRenderStateManager::GetInstance()), scene(owner) {
    D3DXMatrixIdentity(&textureMatrix);
}

ProjectionShadows::~ProjectionShadows() {
    // Only a texture loaded by LoadProjectionTexture is released; one given through SetTexture
    // belongs to the caller.
    if (ownsTexture && texture) texture->Release();
}

void ProjectionShadows::SetCamera(Camera* viewing) {
    if (!viewing) LogPrint("ERROR: Trying to add NULL as camera for projection shadows\n");
    // A null camera is logged but still stored, and ValidateDevice and UpdateTextureMatrix then
    // return early until a camera is set.
    camera = viewing;
}

void ProjectionShadows::SetProjectorCamera(Camera* projector) {
    // The same applies to the projector, which RenderShadowedObjects needs as well and never
    // replaces.
    if (!projector) LogPrint("ERROR: Trying to add NULL as proj camera for projection shadows\n");
    projectorCamera = projector;
}

void ProjectionShadows::SetTexture(IDirect3DTexture9* projected) {
    texture = projected;
    ownsTexture = false;
}

void ProjectionShadows::LoadProjectionTexture(const std::string& name) {
    // A texture this object loaded is its own to release; the replaced one
    // would otherwise be lost.
    if (ownsTexture && texture) texture->Release();
    texture = nullptr;
    // Ownership is claimed even if the load below fails, and the texture is left null in that
    // case.
    ownsTexture = true;
    Storage::IStorageFile* file = GetMainStorage()->Open(name.c_str());
    if (!file) {
        LogPrint("Error: Failed to open projection texture file name \"%s\".\n", name.c_str());
        return;
    }
    const int size = file->Size();
    // One spare zeroed byte follows the file's contents, but only the read count is passed on. An
    // empty or unreadable file leaves the texture null.
    std::vector<unsigned char> bytes(size > 0 ? static_cast<size_t>(size) + 1 : 1u, 0);
    const int read = size > 0 ? file->Read(bytes.data(), size) : 0;
    GetMainStorage()->Close(file);
    IDirect3DDevice9* device = stateCache->GetDevice();
    if (!device || read <= 0) return;
    IDirect3DTexture9* loaded = nullptr;
    // One mip level, 32-bit ARGB, managed pool. The loaded size is added to the render-state
    // manager's texture total.
    if (SUCCEEDED(D3DXCreateTextureFromFileInMemoryEx(device, bytes.data(), static_cast<UINT>(read), D3DX_DEFAULT,
                                                      D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                      D3DX_FILTER_TRIANGLE, D3DX_FILTER_TRIANGLE, 0, nullptr,
                                                      nullptr, &loaded))) {
        texture = loaded;
        stateCache->AddLoadedTextureBytes(GetTextureMemorySize(loaded));
    }
}

void ProjectionShadows::SetColor(float r, float g, float b, float a) {
    color[0] = r;
    color[1] = g;
    color[2] = b;
    color[3] = a;
}

void ProjectionShadows::GetColor(float* r, float* g, float* b, float* a) const {
    // Null pointers are skipped, so a caller can ask for any subset of the channels.
    if (r) *r = color[0];
    if (g) *g = color[1];
    if (b) *b = color[2];
    if (a) *a = color[3];
}

void ProjectionShadows::AddShadowedObject(GeomObject* object) { shadowedObjects.push_back(object); }

void ProjectionShadows::AddShadowedObject(const std::string& name) {
    GeomObject* object = scene ? scene->GetGeomObject(name) : nullptr;
    if (object)
        shadowedObjects.push_back(object);
    else
        LogPrint("ERROR: Trying to add NULL to shadowed objects. Object name: \"%s\"\n", name.c_str());
}

void ProjectionShadows::AddAlphaShadowedObject(const std::string& name) {
    GeomObject* object = scene ? scene->GetGeomObject(name) : nullptr;
    if (object)
        alphaShadowedObjects.push_back(object);
    else
        LogPrint("ERROR: Trying to add NULL to alpha shadowed objects. Object name: \"%s\"\n", name.c_str());
}

bool ProjectionShadows::IsAlphaShadowed(GeomObject* object) const {
    // Compares pointers, in a linear pass over the alpha receivers.
    for (GeomObject* o : alphaShadowedObjects)
        if (o == object) return true;
    return false;
}

// ---- texture matrix ----

bool ProjectionShadows::ComputeTextureMatrix(const D3DXMATRIX& viewingView, const D3DXMATRIX& projectorView,
                                             const D3DXMATRIX& projectorProjection, D3DXMATRIX* out) {
    // The viewing view must invert with a finite, non-zero determinant; otherwise out is left as
    // it was.
    float determinant = 0.0f;
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, &determinant, &viewingView) || !std::isfinite(determinant) ||
        determinant == 0.0f)
        return false;
    // The bias takes clip space to texture space with y flipped: u = 0.5x + 0.5w and v = -0.5y +
    // 0.5w, because the last row multiplies w. After the divide by w, clip corner (1, 1) lands at
    // (1, 0) and the centre (0, 0) lands at (0.5, 0.5).
    D3DXMATRIX bias;
    std::memset(&bias, 0, sizeof(bias));
    bias._11 = 0.5f;
    bias._22 = -0.5f;
    bias._33 = 1.0f;
    bias._41 = 0.5f;
    bias._42 = 0.5f;
    bias._44 = 1.0f;
    // With row vectors, a camera-space point goes back to world space, then into the projector's
    // view and clip space, then into texture space.
    D3DXMATRIX m = inverse * projectorView * projectorProjection * bias;
    // Any NaN or infinity in the product also rejects it and leaves out untouched.
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m.m[i / 4][i % 4])) return false;
    *out = m;
    return true;
}

void ProjectionShadows::UpdateTextureMatrix() {
    if (!camera || !projectorCamera) return;
    // Both views are refreshed first so the matrix matches where the cameras are now.
    projectorCamera->UpdateViewMatrix();
    camera->UpdateViewMatrix();
    // A viewing camera whose view cannot be inverted keeps the last matrix
    // rather than projecting garbage.
    ComputeTextureMatrix(camera->view, projectorCamera->view, projectorCamera->projection, &textureMatrix);
}

void ProjectionShadows::UpdateTextureMatrix(Camera* viewing) {
    // Until ValidateDevice succeeds nothing is updated, not even the stored camera.
    if (!enabled) return;
    camera = viewing;
    if (camera && projectorCamera) UpdateTextureMatrix();
}

// ---- receiver states ----

void ProjectionShadows::ApplyProjectedTexture(DWORD stage, DWORD borderColor) {
    // Border addressing makes everything outside the projector's frustum sample borderColor
    // instead of repeating the texture.
    stateCache->SetSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_BORDER);
    stateCache->SetSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER);
    stateCache->SetSamplerState(stage, D3DSAMP_BORDERCOLOR, borderColor);
    if (IDirect3DDevice9* device = stateCache->GetDevice()) device->SetTexture(stage, texture);
    // The vertex's camera-space position is fed in as the texture coordinate. The texture matrix
    // turns it into projector texture space, and D3DTTFF_PROJECTED divides by its fourth
    // component.
    stateCache->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEPOSITION);
    stateCache->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED);
    // The matrix goes into this stage's own texture transform, so each stage that uses the
    // projection needs this call.
    stateCache->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), &textureMatrix);
}

void ProjectionShadows::ApplyShadowedStates() {
    // For plain receivers, stage 0 outputs the projected texel's colour and alpha, and stage 1
    // ends the cascade.
    stateCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    stateCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    stateCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    stateCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    ApplyProjectedTexture(0, kNeutralBorder);
    stateCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    stateCache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    stateCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    stateCache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    // Source times destination plus destination times source gives twice the frame times the
    // texel. Mid-grey 0x7F is 127/255, about 0.498, so it leaves the frame at about 0.996 of
    // itself; black darkens it to 0 and white doubles it.
    stateCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
    stateCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
    // The negative bias, -0.0002 by default, pulls the redrawn surface toward the camera so the
    // depth test does not reject it against its own first drawing. No depth is written, so this
    // extra pass changes no later depth test.
    stateCache->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(depthBias));
    stateCache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
}

void ProjectionShadows::ApplyAlphaShadowedStates(Material* material) {
    // For alpha receivers, stage 0 samples the projection with a white border and stages 1 and 2
    // cap it at mid-grey. Stage 3 takes alpha from the material's diffuse-alpha map, and stage 4
    // ends the cascade.
    stateCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    stateCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    stateCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    stateCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    ApplyProjectedTexture(0, kWhiteBorder);
    // Adding and then subtracting 0.5 with saturation caps the projected
    // colour at mid-grey, so the white border leaves the frame alone.
    stateCache->SetRenderState(D3DRS_TEXTUREFACTOR, kNeutralBorder);
    // Stage 1 adds the factor with saturation and stage 2 subtracts it. A texel of 0.2 becomes
    // 0.7, then 0.2 again. A border of 1 saturates at 1 and ends at about 0.5.
    for (DWORD stage = 1; stage <= 2; ++stage) {
        stateCache->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_CURRENT);
        stateCache->SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_TFACTOR);
        stateCache->SetTextureStageState(stage, D3DTSS_COLOROP, stage == 1 ? D3DTOP_ADD : D3DTOP_SUBTRACT);
        stateCache->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
        stateCache->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    }
    // Without a material or an alpha map, stage 3 samples no texture and uses coordinate set 0.
    Map* alphaMap = material ? material->GetMapSet().GetMap(SlotDiffuseAlpha) : nullptr;
    if (IDirect3DDevice9* device = stateCache->GetDevice()) device->SetTexture(3, alphaMap ? alphaMap->GetTexture() : nullptr);
    stateCache->SetTextureStageState(3, D3DTSS_COLORARG1, D3DTA_CURRENT);
    stateCache->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    stateCache->SetTextureStageState(3, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    stateCache->SetTextureStageState(3, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    stateCache->SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, alphaMap ? alphaMap->GetTexCoordIndex() : 0);
    stateCache->SetTextureStageState(3, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
    stateCache->SetTextureStageState(4, D3DTSS_COLOROP, D3DTOP_DISABLE);
    stateCache->SetTextureStageState(4, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    // The alpha test uses the material's reference, or 0 without a material, under whatever alpha
    // function is currently set. Depth bias and depth writes are left as the state cache holds
    // them.
    stateCache->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(material ? material->GetAlphaRef() : 0));
    stateCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    stateCache->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    stateCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
    stateCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
}

void ProjectionShadows::ApplyLightMapShadowedStates(Material* material) {
    // The colour is packed as ARGB bytes: (1, 0.5, 0, 1) gives alpha 255, red 255, green 128 and
    // blue 0.
    stateCache->SetRenderState(D3DRS_TEXTUREFACTOR, D3DCOLOR_ARGB(ColorByte(color[3]), ColorByte(color[0]),
                                                                  ColorByte(color[1]), ColorByte(color[2])));
    // Without a material or a light map, stages 0 and 2 sample nothing, with coordinate set 0, no
    // transform and wrap addressing.
    Map* lightMap = material ? material->GetMapSet().GetMap(SlotLight) : nullptr;
    IDirect3DDevice9* device = stateCache->GetDevice();
    // The light map on stages 0 and 2, the projected texture on stage 1:
    // two saturated subtractions give min(light map, projected texture).
    for (DWORD stage : {0u, 2u}) {
        if (device) device->SetTexture(stage, lightMap ? lightMap->GetTexture() : nullptr);
        stateCache->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, lightMap ? lightMap->GetTexCoordIndex() : 0);
        stateCache->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS,
                                         lightMap ? lightMap->GetTransformFlags() : 0);
        stateCache->SetSamplerState(stage, D3DSAMP_ADDRESSU, lightMap ? lightMap->GetAddressU() : DWORD{D3DTADDRESS_WRAP});
        stateCache->SetSamplerState(stage, D3DSAMP_ADDRESSV, lightMap ? lightMap->GetAddressV() : DWORD{D3DTADDRESS_WRAP});
    }
    stateCache->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    stateCache->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    stateCache->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    stateCache->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    stateCache->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    stateCache->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    // Stage 1 gives saturate(L - P), and stage 2 gives L minus that. With L = 0.8 and P = 0.3 this
    // is 0.5, then 0.3. With L = 0.4 and P = 0.9 it is 0, then 0.4.
    stateCache->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
    stateCache->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    stateCache->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    ApplyProjectedTexture(1, kWhiteBorder);
    stateCache->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    stateCache->SetTextureStageState(2, D3DTSS_COLORARG2, D3DTA_CURRENT);
    stateCache->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
    stateCache->SetTextureStageState(2, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    // Stage 2 takes its alpha from the light map, so the white border's alpha of 0 never reaches
    // the blend.
    stateCache->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    stateCache->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_DISABLE);
    stateCache->SetTextureStageState(3, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    // The doubled blend and the depth handling are the same as for plain receivers.
    stateCache->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    stateCache->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    stateCache->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_DESTCOLOR);
    stateCache->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_SRCCOLOR);
    stateCache->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(depthBias));
    stateCache->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
}

// ---- validation and drawing ----

bool ProjectionShadows::ValidateDevice() {
    // Without both cameras this returns false and leaves enabled as it was.
    if (!camera || !projectorCamera) return false;
    // enabled is set before the checks, and the first failing mesh clears it.
    enabled = true;
    IDirect3DDevice9* device = stateCache->GetDevice();
    auto validate = [&](const std::vector<GeomObject*>& objects, bool alpha) {
        for (GeomObject* object : objects) {
            // Each object's trial states are pushed and popped, on failure too, so validation
            // leaves the states as it found them. Alpha states are applied per mesh because they
            // depend on that mesh's material.
            stateCache->PushStates();
            for (size_t m = 0; m < object->GetNumMeshes(); ++m) {
                if (alpha)
                    ApplyAlphaShadowedStates(object->GetMesh(m) ? object->GetMesh(m)->GetMaterial() : nullptr);
                else
                    ApplyShadowedStates();
                DWORD passes = 0;
                // A missing device, or any mesh whose states the driver rejects, disables the
                // whole feature.
                if (!device || device->ValidateDevice(&passes) != D3D_OK) {
                    stateCache->PopStates();
                    enabled = false;
                    return false;
                }
            }
            stateCache->PopStates();
        }
        return true;
    };
    // Plain receivers are checked first, and a failure there skips the alpha receivers.
    if (!validate(shadowedObjects, false) || !validate(alphaShadowedObjects, true)) return false;
    // The receivers' light maps are drawn by the frame already.
    for (GeomObject* object : shadowedObjects)
        for (size_t m = 0; m < object->GetNumMeshes(); ++m)
            if (Material* material = object->GetMesh(m) ? object->GetMesh(m)->GetMaterial() : nullptr)
                material->SetMapPresent(SlotLight, false);
    // Only the plain receivers lose their light-map flag; alpha receivers keep theirs.
    return true;
}

void ProjectionShadows::RenderShadowedObjects(Camera* viewing) {
    // Only the plain receivers are drawn here; alpha receivers are not.
    if (!enabled) return;
    camera = viewing;
    if (!camera || !projectorCamera) return;
    IDirect3DDevice9* device = stateCache->GetDevice();
    // One push and pop around the whole pass restores the frame's states afterwards.
    stateCache->PushStates();
    for (GeomObject* object : shadowedObjects)
        for (unsigned m = 0; m < object->GetNumMeshes(); ++m) {
            Mesh* mesh = object->GetMesh(m);
            if (!mesh) continue;
            // No material: no effect may touch the projection's states.
            Material* material = mesh->GetMaterial();
            // The material is put back right after the draw, so each mesh ends with the material
            // it had.
            mesh->SetMaterial(nullptr);
            ApplyShadowedStates();
            object->RenderMesh(device, m);
            mesh->SetMaterial(material);
        }
    stateCache->PopStates();
}
