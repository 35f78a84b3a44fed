// The variables a material's technique reads every pass: its maps, the
// per-frame matrices, camera, fog, ambient and time, the lights, and the
// OmniPass scheme that draws the technique once per enabled light.
#include "Engine/Material.h"

#include "Engine/CRenderStateManager.h"
#include "Engine/ExitSteps.h"
#include "Engine/Log.h"

#include <dxerr.h>

#include <cmath>
#include <cstring>

namespace {

// Process-wide provider of the active light list and eye position; while it is null, the light
// array variables are skipped and the eye position is uploaded as the origin.
IMaterialFrameSource* g_FrameSource = nullptr;
// Depth bias that ApplyOmniPass writes on every pass after pass 0, stored as float bits in
// D3DRS_DEPTHBIAS.
float g_MultipassDepthBias = 0.001f;
// Lazily built by CreateNormalizationCube and shared by every material;
// ReleaseNormalizationCubeMap releases it.
IDirect3DCubeTexture9* g_NormalizationCube = nullptr;
// Set once creation fails so that GetNormalizationCubeMap stops retrying on every frame;
// ReleaseNormalizationCubeMap clears it, which allows one new attempt.
bool g_NormalizationCubeFailed = false;

// The largest finite float, used to pad unused LightPosition array entries.
const float kFar = 3.4028235e38f;

// Unpacks a D3D ARGB dword into (r, g, b, a) in 0..1, so 0xFF808080 becomes about (0.502, 0.502,
// 0.502, 1.0).
D3DXVECTOR4 ColourOf(DWORD argb)
{
    return D3DXVECTOR4(((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f, (argb & 0xFF) / 255.0f,
                       ((argb >> 24) & 0xFF) / 255.0f);
}

// Float render states such as fog density and depth bias are stored as raw bits in a DWORD, so the
// bits are copied back rather than converted numerically.
float FloatOf(DWORD bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

D3DXMATRIX Transposed(const D3DXMATRIX& m)
{
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &m);
    return t;
}

// A singular matrix falls back to identity, so a degenerate world transform still uploads finite
// values.
D3DXMATRIX Inverted(const D3DXMATRIX& m)
{
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &m))
        D3DXMatrixIdentity(&inverse);
    return inverse;
}

// Maps a normal component from -1..1 onto a byte: -1 gives 0, 0 gives (0.5 * 255 + 0.5) = 128, 1
// gives 255; values outside the range clamp.
BYTE UnitToByte(float c)
{
    const float v = (c + 1) / 2;
    if (v >= 1)
        return 255;
    if (v <= 0)
        return 0;
    return static_cast<BYTE>(v * 255 + 0.5f);
}

void CreateNormalizationCube()
{
    // If no device exists yet, nothing is created and the failure flag stays clear, so a later
    // call tries again.
    CRenderStateManager* cache = CRenderStateManager::GetInstance();
    IDirect3DDevice9* device = cache->GetDevice();
    if (!device)
        return;
    IDirect3DCubeTexture9* cube = nullptr;
    // One 256x256 mip level per face in the managed pool.
    const HRESULT hr = device->CreateCubeTexture(256, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr);
    if (FAILED(hr) || !cube) {
        LogPrint("Failed to create normalization cube map: %s\n", DXGetErrorString(hr));
        g_NormalizationCubeFailed = true;
        return;
    }
    g_NormalizationCube = cube;
    // The exit step is registered only once per process, even if the cube is released and rebuilt
    // later.
    static bool exitStep = false;
    if (!exitStep) {
        exitStep = true;
        RegisterExitStep(EXIT_STEP_TEXTURE_CACHE, [] { ReleaseNormalizationCubeMap(); }, "normalization cube map");
    }
    const UINT bytes = 6 * GetTextureMemorySize(cube);
    cache->AddCreatedTextureBytes(bytes);
    // Faces are filled in D3DCUBEMAP_FACES order: +X, -X, +Y, -Y, +Z, -Z.
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT rect;
        const HRESULT lock = cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &rect, nullptr, 0);
        // A failed lock leaves the created cube in place and sets the failure flag.
        if (FAILED(lock)) {
            LogPrint("Failed to create normalization cube map: %s\n", DXGetErrorString(lock));
            g_NormalizationCubeFailed = true;
            return;
        }
        for (int y = 0; y < 256; ++y) {
            // Rows are stepped by Pitch, not 256 * 4, because the locked surface may pad each row.
            DWORD* row = reinterpret_cast<DWORD*>(static_cast<unsigned char*>(rect.pBits) + y * rect.Pitch);
            for (int x = 0; x < 256; ++x) {
                // Texel x = 0 gives u = -1, and x = 128 gives u = 0.
                const float u = x / 128.0f - 1, v = y / 128.0f - 1;
                D3DXVECTOR3 d;
                switch (face) {
                // Each case builds the direction that the texel looks along on its face; on face
                // 0, texel (128, 128) gives (1, 0, 0), which packs to red 255, green 128, blue
                // 128.
                case 0: d = D3DXVECTOR3(1, -v, -u); break;
                case 1: d = D3DXVECTOR3(-1, -v, u); break;
                case 2: d = D3DXVECTOR3(u, 1, v); break;
                case 3: d = D3DXVECTOR3(u, -1, -v); break;
                case 4: d = D3DXVECTOR3(u, -v, 1); break;
                default: d = D3DXVECTOR3(-u, -v, -1); break;
                }
                D3DXVec3Normalize(&d, &d);
                // X8R8G8B8 packing: x goes to red, y to green, z to blue.
                row[x] = (static_cast<DWORD>(UnitToByte(d.x)) << 16) | (static_cast<DWORD>(UnitToByte(d.y)) << 8) |
                         UnitToByte(d.z);
            }
        }
        cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
    }
}

// Order must match the FrameVariableId values 0..FV_Count-1, because BindFrameVariables maps name
// i to id i; the light ids from LightPosition onward must stay contiguous and last, since
// WriteLightArrays indexes scratch by id - FV_LightPosition.
const char* const kFrameNames[FV_Count] = {
    "WorldViewProjectionMatrix", "ViewProjectionMatrix", "WorldViewMatrix", "WorldMatrix", "ViewMatrix",
    "ProjectionMatrix", "InverseWorldMatrix", "InverseTransposeWorldMatrix", "InverseTransposeWorldViewMatrix",
    "InverseTransposeViewMatrix", "EyePosition", "TextureFactor", "NormalizationCubeMap", "MaterialDiffuse",
    "EnvironmentType", "SpecularType", "FogColor", "FogDensity", "FogLinearParameters", "Ambient", "AmbientColor",
    "Time", "DepthBias", "ClipPlane", "LightPosition", "LightRangeValues", "LightMaterialAmbient",
    "LightMaterialDiffuse", "LightMaterialSpecular", "LightRange", "LightDirection", "ShaderLightParameters"};

// Indices here are the slots that SetLightVariables writes: 0 position, 1 diffuse, 2 ambient, 3
// specular, 4 range values, 5 attenuations.
const char* const kLightVariableNames[8] = {"LightPosition",    "LightMaterialDiffuse", "LightMaterialAmbient",
                                            "LightMaterialSpecular", "LightRangeValues", "LightAttenuations",
                                            "LightRange",       "ShaderLightParameters"};

}  // namespace

// ---- program-wide values ----

void SetMaterialFrameSource(IMaterialFrameSource* source)
{
    g_FrameSource = source;
}

IMaterialFrameSource* GetMaterialFrameSource()
{
    return g_FrameSource;
}

void SetMultipassDepthBias(float value)
{
    g_MultipassDepthBias = value;
}

float GetMultipassDepthBias()
{
    return g_MultipassDepthBias;
}

IDirect3DCubeTexture9* GetNormalizationCubeMap()
{
    // Creation is attempted only while there is no cube and no recorded failure; after a failure
    // this returns null until ReleaseNormalizationCubeMap clears the flag.
    if (!g_NormalizationCube && !g_NormalizationCubeFailed)
        CreateNormalizationCube();
    return g_NormalizationCube;
}

void ReleaseNormalizationCubeMap()
{
    if (g_NormalizationCube)
        g_NormalizationCube->Release();
    g_NormalizationCube = nullptr;
    // Clearing the failure flag lets the next GetNormalizationCubeMap try to build the cube again.
    g_NormalizationCubeFailed = false;
}

D3DXVECTOR4 MakeLightRangeValues(const D3DLIGHT9& light)
{
    // A light without linear attenuation (every directional light) has no
    // such range: 0 rather than an infinity in the shader constants.
    const float w = light.Attenuation1 != 0 ? static_cast<float>(0.04 / static_cast<double>(light.Attenuation1)) : 0.0f;
    // For example, Attenuation1 = 0.02 gives w = 0.04 / 0.02 = 2; the division is done in double
    // before narrowing.
    return D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2, w);
}

D3DXVECTOR4 MakeShaderLightParameters(float range, float smooth)
{
    // A zero range gives x = 0 instead of a division by zero. With range 10 and smooth 0 the
    // result is (-0.1, 0, 1, 1).
    const float x = range != 0 ? -1.0f / range : 0.0f;
    if (smooth == 0)
        return D3DXVECTOR4(x, 0.0f, 1.0f, 1.0f);
    // With range 10 and smooth 2: x = -0.1, y = -0.5, z = 10 / 2 + 1 = 6, w = 1/6.
    const float z = range / smooth + 1;
    return D3DXVECTOR4(x, -1.0f / smooth, z, z != 0 ? 1.0f / z : 0.0f);
}

D3DXVECTOR4 MakeFogLinearParameters(float fogStart, float fogEnd)
{
    const float span = fogEnd - fogStart;
    // Start 10 and end 50 give (1/40 = 0.025, 50, 0, 0); equal start and end give a zero scale
    // rather than an infinity.
    return D3DXVECTOR4(span != 0 ? 1.0f / span : 0.0f, fogEnd, 0, 0);
}

// ---- map bindings ----

void MapBinding::Bind(Technique& technique, const std::string& name)
{
    static const char* const suffixes[6] = {"", "TexCoordIndex", "TransformMatrix", "TransformFlags", "AddressU",
                                            "AddressV"};
    // targets[i] pairs with suffixes[i]; a variable that is not found stores null, and Apply skips
    // it.
    EffectVariable** targets[6] = {&texture, &texCoordIndex, &transformMatrix, &transformFlags, &addressU, &addressV};
    flags = 0;
    for (int i = 0; i < 6; ++i) {
        EffectVariablePtr variable = technique.FindVariable(name + suffixes[i]);
        *targets[i] = variable.get();
        // Bit i records which suffix was found. For name "Diffuse" with only "Diffuse" and
        // "DiffuseAddressU" present, flags = 1 | 32 = 33.
        if (variable)
            flags |= 1u << i;
    }
}

void MapBinding::Apply(Map* map, bool force)
{
    // A binding with no found variables (flags 0) does nothing, so binding every slot is harmless.
    if (!map || flags == 0)
        return;
    // Animated maps (frames plus a positive rate or a fixed frame) re-upload every call; static
    // maps upload only when PollChanged reports a change or the caller forces it.
    const bool animated = map->GetFrameCount() > 0 && (map->GetFrameRate() > 0 || map->GetFixedFrame() >= 0);
    if (!animated) {
        // PollChanged is called even when force is set.
        const bool changed = map->PollChanged();
        if (!changed && !force)
            return;
    }
    if (texture)
        texture->SetTexture(map->GetTexture());
    if (texCoordIndex)
        texCoordIndex->SetDword(map->GetTexCoordIndex());
    if (transformMatrix)
        transformMatrix->SetMatrix(map->GetTransform());
    if (transformFlags)
        transformFlags->SetDword(map->GetTransformFlags());
    if (addressU)
        addressU->SetDword(map->GetAddressU());
    if (addressV)
        addressV->SetDword(map->GetAddressV());
}

void MaterialMapSet::BindMapVariables()
{
    // Resetting every binding first means slots without a technique keep flags 0, and
    // ApplyMapVariables can index mapBindings by slot.
    mapBindings.assign(slots.size(), MapBinding());
    if (!technique)
        return;
    for (size_t i = 0; i < slots.size(); ++i) {
        mapBindings[i].Bind(*technique, slots[i].name);
        if (slots[i].present) {
            // The transform is refreshed before the forced first upload so the initial matrix is
            // current.
            slots[i].map->UpdateTransform();
            mapBindings[i].Apply(slots[i].map, true);
        }
    }
}

void MaterialMapSet::ApplyMapVariables(int lightSlot)
{
    // The loop is bounded by both sizes, so it is harmless before BindMapVariables has sized
    // mapBindings.
    for (size_t i = 0; i < slots.size() && i < mapBindings.size(); ++i)
        if (slots[i].present) {
            slots[i].map->UpdateTransform();
            mapBindings[i].Apply(slots[i].map, false);
        }
    // Frame variables are written after the maps, with the same light slot.
    UpdateFrameVariables(lightSlot);
}

void MaterialMapSet::BindFrameVariables(Technique& tech, std::vector<std::pair<EffectVariablePtr, FrameVariableId>>& bindings)
{
    // The name-to-id table is filled once, on first use, and then shared.
    if (frameVariableIds.empty())
        for (int i = 0; i < FV_Count; ++i)
            frameVariableIds[kFrameNames[i]] = static_cast<FrameVariableId>(i);
    // Bindings are appended, not replaced; BindAmbientVariables also appends to frameBindings, so
    // one list can hold variables of both techniques.
    for (const auto& entry : frameVariableIds)
        if (EffectVariablePtr variable = tech.FindVariable(entry.first))
            bindings.emplace_back(variable, entry.second);
}

void MaterialMapSet::BindLightVariables()
{
    if (!technique)
        return;
    // Unlike FindVariable, GetVariable is used here, and each entry keeps whatever it returns for
    // its name.
    for (int i = 0; i < 8; ++i)
        lightVariables[i] = technique->GetVariable(kLightVariableNames[i]);
}

void MaterialMapSet::BindAmbientVariables()
{
    // All ambient bindings are cleared first so maps removed since the last bind stop being
    // uploaded.
    ambientDiffuse = MapBinding();
    ambientLight = MapBinding();
    ambientEnvironment = MapBinding();
    ambientBump = MapBinding();
    ambientEnvironmentAlpha = MapBinding();
    ambientTextureFactor.reset();
    // The ambient "Diffuse" variables serve either the diffuse or the diffuse-alpha slot;
    // ApplyAmbientPass picks which map feeds them.
    if (slots[SlotDiffuse].present || slots[SlotDiffuseAlpha].present)
        ambientDiffuse.Bind(ambientTechnique, "Diffuse");
    if (slots[SlotLight].present)
        ambientLight.Bind(ambientTechnique, "Light");
    ambientTextureFactor = ambientTechnique.FindVariable("TextureFactor");
    // Bump and environment-alpha are bound only together with an environment map, matching the
    // nesting in ApplyAmbientPass.
    if (slots[SlotEnvironment].present) {
        ambientEnvironment.Bind(ambientTechnique, "Environment");
        if (slots[SlotBump].present)
            ambientBump.Bind(ambientTechnique, "Bump");
        if (slots[SlotEnvironmentAlpha].present)
            ambientEnvironmentAlpha.Bind(ambientTechnique, "EnvironmentAlpha");
    }
    BindFrameVariables(ambientTechnique, frameBindings);
}

void MaterialMapSet::SetLightVariables(int lightSlot)
{
    // Only the eight fixed-function light slots 0..7 are valid; any other slot writes nothing.
    if (lightSlot < 0 || lightSlot >= 8)
        return;
    D3DLIGHT9 L;
    renderStates->GetLight(static_cast<DWORD>(lightSlot), &L);
    // Without a device the material stays zeroed, so every product below is zero.
    D3DMATERIAL9 M = {};
    if (device)
        device->GetMaterial(&M);
    auto product = [](const D3DCOLORVALUE& a, const D3DCOLORVALUE& b) {
        return D3DXVECTOR4(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
    };
    if (lightVariables[0])
        lightVariables[0]->SetVector(L.Position.x, L.Position.y, L.Position.z, 0);
    if (lightVariables[1])
        lightVariables[1]->SetVector(product(M.Diffuse, L.Diffuse));
    if (lightVariables[2])
        lightVariables[2]->SetVector(product(M.Ambient, L.Ambient));
    if (lightVariables[3])
        lightVariables[3]->SetVector(product(M.Specular, L.Specular));
    if (lightVariables[4])
        lightVariables[4]->SetVector(MakeLightRangeValues(L));
    if (lightVariables[5])
        lightVariables[5]->SetVector(L.Attenuation0, L.Attenuation1, L.Attenuation2, 0);
}

void MaterialMapSet::WriteLightArrays(const std::vector<MaterialLightInfo>& lights, int lightSlot,
                                      const std::pair<EffectVariablePtr, FrameVariableId>& binding)
{
    // The caller guarantees the binding is one of the light ids; scratch is indexed by its offset
    // from FV_LightPosition.
    EffectVariable& v = *binding.first;
    const FrameVariableId id = binding.second;
    const bool isArray = v.GetType() == TVVectorArray;
    D3DMATERIAL9 M = {};
    if (device)
        device->GetMaterial(&M);
    const D3DXVECTOR4 A = ColourOf(renderStates->GetRenderState(D3DRS_AMBIENT));
    const size_t count = lights.size();
    D3DLIGHT9 first = {};
    // The lowest enabled fixed-function slot supplies the light for the single-vector forms.
    const bool hasFirst = [&] {
        for (DWORD slot = 0; slot < 8; ++slot)
            if (renderStates->IsLightEnabled(slot)) {
                renderStates->GetLight(slot, &first);
                return true;
            }
        return false;
    }();
    // lightSlot is used as an index into the active light list; out-of-range slots leave the
    // range, direction and parameter variables untouched.
    const MaterialLightInfo* slotLight =
        lightSlot >= 0 && static_cast<size_t>(lightSlot) < count ? &lights[static_cast<size_t>(lightSlot)] : nullptr;

    if (isArray) {
        const unsigned capacity = v.GetArrayCapacity();
        std::vector<D3DXVECTOR4>& out = scratch[id - FV_LightPosition];
        // Arrays are clipped to what the variable holds here, so that the
        // variable never has to clip (and log) on every frame.
        auto fill = [&](size_t n, auto&& element) {
            // Example: capacity 4 with 6 lights writes 4 entries; with 0 lights and n = count,
            // nothing is uploaded and the variable keeps its previous contents.
            const size_t size = capacity < n ? capacity : n;
            out.resize(size);
            for (size_t i = 0; i < size; ++i)
                out[i] = element(i);
            if (size > 0)
                v.SetFloat4Array(out.data(), static_cast<unsigned>(size));
        };
        switch (id) {
        case FV_LightPosition:
            // Position, diffuse, range and direction fill the whole capacity and pad past the
            // light count (far-away positions, zero colour, range and direction), while the other
            // arrays write only one entry per light.
            fill(capacity, [&](size_t i) {
                return i < count ? lights[i].worldPosition : D3DXVECTOR4(kFar, kFar, kFar, 0);
            });
            break;
        case FV_LightRangeValues:
            fill(count, [&](size_t i) { return MakeLightRangeValues(lights[i].light); });
            break;
        case FV_LightMaterialAmbient:
            fill(count, [&](size_t i) {
                const D3DCOLORVALUE& a = lights[i].light.Ambient;
                // Ambient is (scene ambient + light ambient) * material ambient, with w = 0.
                return D3DXVECTOR4((A.x + a.r) * M.Ambient.r, (A.y + a.g) * M.Ambient.g, (A.z + a.b) * M.Ambient.b, 0);
            });
            break;
        case FV_LightMaterialDiffuse:
            fill(capacity, [&](size_t i) {
                if (i >= count)
                    return D3DXVECTOR4(0, 0, 0, 0);
                const D3DCOLORVALUE& d = lights[i].light.Diffuse;
                // Diffuse w is 1 for real lights and 0 for padding.
                return D3DXVECTOR4(M.Diffuse.r * d.r, M.Diffuse.g * d.g, M.Diffuse.b * d.b, 1);
            });
            break;
        case FV_LightMaterialSpecular:
            fill(count, [&](size_t i) {
                const D3DCOLORVALUE& s = lights[i].light.Specular;
                return D3DXVECTOR4(M.Specular.r * s.r, M.Specular.g * s.g, M.Specular.b * s.b, M.Specular.a * s.a);
            });
            break;
        case FV_LightRange:
            fill(capacity, [&](size_t i) {
                const float r = i < count ? lights[i].shaderRange : 0.0f;
                return D3DXVECTOR4(r, r, r, 0);
            });
            break;
        case FV_LightDirection:
            fill(capacity, [&](size_t i) {
                if (i >= count)
                    return D3DXVECTOR4(0, 0, 0, 0);
                const D3DVECTOR& d = lights[i].light.Direction;
                return D3DXVECTOR4(d.x, d.y, d.z, 0);
            });
            break;
        case FV_ShaderLightParameters:
            fill(count, [&](size_t i) { return MakeShaderLightParameters(lights[i].shaderRange, lights[i].shaderSmooth); });
            break;
        default:
            break;
        }
        return;
    }

    switch (id) {
    case FV_LightPosition:
        // In OmniPass mode these per-light values come from SetLightVariables for the current
        // pass, so the first-light values are not written here.
        if (!omniPass && hasFirst)
            v.SetVector(first.Position.x, first.Position.y, first.Position.z, 0);
        break;
    case FV_LightRangeValues:
        if (!omniPass && hasFirst)
            v.SetVector(MakeLightRangeValues(first));
        break;
    case FV_LightMaterialAmbient:
        if (!omniPass) {
            // With no enabled light, a zero colour still produces the scene ambient times the
            // material ambient.
            const D3DCOLORVALUE a = hasFirst ? first.Ambient : D3DCOLORVALUE{0, 0, 0, 0};
            v.SetVector((A.x + a.r) * M.Ambient.r, (A.y + a.g) * M.Ambient.g, (A.z + a.b) * M.Ambient.b, 0);
        }
        break;
    case FV_LightMaterialDiffuse:
        if (!omniPass) {
            const D3DCOLORVALUE d = hasFirst ? first.Diffuse : D3DCOLORVALUE{0, 0, 0, 0};
            v.SetVector(M.Diffuse.r * d.r, M.Diffuse.g * d.g, M.Diffuse.b * d.b, 1);
        }
        break;
    case FV_LightMaterialSpecular:
        if (!omniPass) {
            const D3DCOLORVALUE s = hasFirst ? first.Specular : D3DCOLORVALUE{0, 0, 0, 0};
            // The specular product is scaled by 3.3 here, unlike in the array form and in
            // SetLightVariables.
            v.SetVector(M.Specular.r * s.r * 3.3f, M.Specular.g * s.g * 3.3f, M.Specular.b * s.b * 3.3f,
                        M.Specular.a * s.a * 3.3f);
        }
        break;
    case FV_LightRange:
        // The range, direction and parameter variables depend on the light list, not on omniPass.
        if (slotLight)
            v.SetVector(slotLight->shaderRange, slotLight->shaderRange, slotLight->shaderRange, slotLight->shaderRange);
        break;
    case FV_LightDirection:
        if (slotLight)
            v.SetVector(slotLight->light.Direction.x, slotLight->light.Direction.y, slotLight->light.Direction.z, 0);
        break;
    case FV_ShaderLightParameters:
        if (slotLight)
            v.SetVector(MakeShaderLightParameters(slotLight->shaderRange, slotLight->shaderSmooth));
        break;
    default:
        break;
    }
}

void MaterialMapSet::UpdateFrameVariables(int lightSlot)
{
    if (frameBindings.empty())
        return;
    // The cached transforms are read as D3DXMATRIX so they can be multiplied in row-vector order,
    // world then view then projection.
    const D3DXMATRIX W(*reinterpret_cast<const D3DXMATRIX*>(renderStates->GetTransform(D3DTS_WORLD)));
    const D3DXMATRIX V(*reinterpret_cast<const D3DXMATRIX*>(renderStates->GetTransform(D3DTS_VIEW)));
    const D3DXMATRIX P(*reinterpret_cast<const D3DXMATRIX*>(renderStates->GetTransform(D3DTS_PROJECTION)));
    // The list is static so its storage is reused across calls; it is cleared before each fill.
    static std::vector<MaterialLightInfo> lights;
    lights.clear();
    // haveLights is false when there is no frame source or the source reports no lights; the light
    // cases below check it.
    const bool haveLights = g_FrameSource && g_FrameSource->GetActiveLights(lights);
    D3DMATERIAL9 M = {};
    if (device)
        device->GetMaterial(&M);
    for (const auto& binding : frameBindings) {
        EffectVariable& v = *binding.first;
        switch (binding.second) {
        case FV_WorldViewProjectionMatrix:
            // Every plain matrix is uploaded transposed.
            v.SetMatrix(Transposed(W * V * P));
            break;
        case FV_ViewProjectionMatrix:
            v.SetMatrix(Transposed(V * P));
            break;
        case FV_WorldViewMatrix:
            v.SetMatrix(Transposed(W * V));
            break;
        case FV_WorldMatrix:
            v.SetMatrix(Transposed(W));
            break;
        case FV_ViewMatrix:
            v.SetMatrix(Transposed(V));
            break;
        case FV_ProjectionMatrix:
            v.SetMatrix(Transposed(P));
            break;
        case FV_InverseWorldMatrix:
            v.SetMatrix(Transposed(Inverted(W)));
            break;
        case FV_InverseTransposeWorldMatrix:
            // The transpose of an inverse-transpose is the inverse, so uploading Inverted(W) keeps
            // the same transposed convention as the other matrices.
            v.SetMatrix(Inverted(W));
            break;
        case FV_InverseTransposeWorldViewMatrix:
            v.SetMatrix(Inverted(W * V));
            break;
        case FV_InverseTransposeViewMatrix:
            v.SetMatrix(Inverted(V));
            break;
        case FV_EyePosition: {
            D3DXVECTOR3 eye(0, 0, 0);
            if (!g_FrameSource || !g_FrameSource->GetEyePosition(&eye))
                eye = D3DXVECTOR3(0, 0, 0);
            v.SetVector(eye.x, eye.y, eye.z, 0);
            break;
        }
        case FV_TextureFactor: {
            // The alpha comes from the diffuse map, else the projection map, else the
            // diffuse-alpha map; alpha 128 gives 0x80000000.
            const DiffuseMap* source = slots[SlotDiffuse].present      ? &diffuseMap
                                       : slots[SlotProjection].present ? static_cast<const DiffuseMap*>(&projectionMap)
                                                                       : &diffuseAlphaMap;
            v.SetDword(static_cast<DWORD>(source->GetAlpha()) << 24);
            break;
        }
        case FV_NormalizationCubeMap:
            // After a failed creation with no cube, the variable is left untouched instead of
            // retrying every frame; a cube kept after a failed face lock is still uploaded.
            if (!g_NormalizationCubeFailed || g_NormalizationCube) {
                IDirect3DCubeTexture9* cube = GetNormalizationCubeMap();
                if (cube || !g_NormalizationCubeFailed)
                    v.SetTexture(cube);
            }
            break;
        case FV_MaterialDiffuse:
            v.SetVector(M.Diffuse.r, M.Diffuse.g, M.Diffuse.b, M.Diffuse.a);
            break;
        case FV_EnvironmentType:
            // Writes 3 when the map has a cube texture, else 2.
            v.SetDword(environmentMap.GetCubeTexture() ? 3 : 2);
            break;
        case FV_SpecularType:
            v.SetDword(specularMap.GetCubeTexture() ? 3 : 2);
            break;
        case FV_FogColor:
            v.SetVector(ColourOf(renderStates->GetRenderState(D3DRS_FOGCOLOR)));
            break;
        case FV_FogDensity: {
            const float d = FloatOf(renderStates->GetRenderState(D3DRS_FOGDENSITY));
            v.SetVector(d, d, d, d);
            break;
        }
        case FV_FogLinearParameters:
            v.SetVector(MakeFogLinearParameters(FloatOf(renderStates->GetRenderState(D3DRS_FOGSTART)),
                                                FloatOf(renderStates->GetRenderState(D3DRS_FOGEND))));
            break;
        case FV_Ambient:
            v.SetDword(renderStates->GetRenderState(D3DRS_AMBIENT));
            break;
        case FV_AmbientColor:
            v.SetVector(ColourOf(renderStates->GetRenderState(D3DRS_AMBIENT)));
            break;
        case FV_Time: {
            const float t = static_cast<float>(timer.GetTime());
            v.SetVector(t, t, t, t);
            break;
        }
        case FV_DepthBias:
            v.SetVector(FloatOf(renderStates->GetRenderState(D3DRS_DEPTHBIAS)), 0, 0, 0);
            break;
        case FV_ClipPlane: {
            float plane[4] = {0, 0, 0, 1};
            // Only user clip plane 0 is read; when it is disabled or there is no device, (0, 0, 0,
            // 1) is uploaded.
            if ((renderStates->GetRenderState(D3DRS_CLIPPLANEENABLE) & 1) && device)
                device->GetClipPlane(0, plane);
            v.SetVector(plane[0], plane[1], plane[2], plane[3]);
            break;
        }
        default: {
            // The eight light variables; the array forms need the light list.
            const bool isArray = v.GetType() == TVVectorArray;
            if (isArray && !haveLights)
                break;
            const bool singleNeedsList = binding.second == FV_LightRange || binding.second == FV_LightDirection ||
                                         binding.second == FV_ShaderLightParameters;
            if (!isArray && singleNeedsList && !haveLights)
                break;
            WriteLightArrays(lights, lightSlot, binding);
            break;
        }
        }
    }
}

// ---- drawing ----

void MaterialMapSet::ApplyPass(int pass)
{
    // Texture coordinate indices and map variables must be current before any pass is applied.
    RefreshTexCoordIndices();
    ApplyMapVariables(GetLightSlotOfPass(pass));
    if (omniPass) {
        ApplyOmniPass(pass);
        return;
    }
    if (technique)
        technique->ApplyPass(pass);
}

void MaterialMapSet::ApplyOmniPass(int pass)
{
    // The first GetPassCount passes belong to the ambient technique; later passes each draw the
    // lighting technique for one light slot.
    if (pass < ambientTechnique.GetPassCount()) {
        ApplyAmbientPass(renderStates, pass);
    } else {
        const int slot = GetLightSlotOfPass(pass);
        if (slot == -1) {
            // The missing-light message is logged once per material; the technique pass is still
            // applied.
            if (!noLightLogged) {
                LogPrint("FAILED to setup advanced lighting technique: can't find any light source for material %s.\n",
                         owner ? owner->GetName().c_str() : "");
                noLightLogged = true;
            }
        } else {
            SetLightVariables(slot);
        }
        if (technique)
            technique->ApplyPass(GetTechniquePassIndex(pass));
    }
    // Only pass 0 writes depth; later passes test against it and add the multipass bias. For
    // example, with a bias of 0.001 that float's bits are stored, while pass 0 stores 0.
    renderStates->SetRenderState(D3DRS_ZWRITEENABLE, pass == 0 ? TRUE : FALSE);
    DWORD bias = 0;
    if (pass != 0) {
        const float value = g_MultipassDepthBias;
        std::memcpy(&bias, &value, 4);
    }
    renderStates->SetRenderState(D3DRS_DEPTHBIAS, bias);
}

void MaterialMapSet::ApplyAmbientPass(CRenderStateManager* cache, int pass)
{
    // A diffuse-alpha map with frames takes precedence over the plain diffuse map; the ambient
    // pass always forces the upload.
    if (diffuseAlphaMap.GetFrameCount() > 0)
        ambientDiffuse.Apply(&diffuseAlphaMap, true);
    else if (diffuseMap.GetFrameCount() > 0)
        ambientDiffuse.Apply(&diffuseMap, true);
    if (slots[SlotLight].present)
        ambientLight.Apply(&lightMap, true);
    if (slots[SlotEnvironment].present) {
        ambientEnvironment.Apply(&environmentMap, true);
        if (slots[SlotBump].present)
            ambientBump.Apply(&bumpMap, true);
        if (slots[SlotEnvironmentAlpha].present)
            ambientEnvironmentAlpha.Apply(&environmentAlphaMap, true);
    }
    // The ambient colour is passed as the texture factor.
    if (ambientTextureFactor)
        ambientTextureFactor->SetDword(cache->GetRenderState(D3DRS_AMBIENT));
    ambientTechnique.ApplyPass(pass);
    // These states are set after the technique's pass so they override whatever the pass set:
    // stage 0 takes its second colour argument from the texture factor (the ambient colour), and
    // fixed-function lighting is turned off.
    cache->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    cache->SetRenderState(D3DRS_LIGHTING, FALSE);
}
