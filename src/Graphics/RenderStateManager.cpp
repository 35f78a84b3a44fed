/*
 * Keeps a CPU shadow of Direct3D 9 render, texture-stage and sampler states, so that Set calls
 * which would not change a value never reach the device. Inside a PushStates frame it records the
 * first old value of each changed state, so that PopStates can restore it. SetDevice and
 * ResetDevice bring device and shadow into agreement through SeedStates. The same singleton also
 * caches transforms and lights 0 to 7, keeps user clip plane 0 in world or clip space on request,
 * and counts the bytes of created buffers and textures. Before a reset it tells registered device
 * objects to invalidate their device resources.
 */
#include "Engine/CRenderStateManager.h"
#include "Engine/ExitSteps.h"

#include "Engine/CDeviceObject.h"
#include <dxerr.h>
#include "Engine/Log.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// The single instance, made lazily by GetInstance and cleared by the destructor.
CRenderStateManager* g_RenderStateManager = nullptr;

const DWORD kFloatOne = 0x3F800000;
const DWORD kFloatSixtyFour = 0x42800000;

struct SeedValue {
    D3DRENDERSTATETYPE state;
    DWORD value;
};

// The states a fresh or reset device holds: Direct3D's documented defaults.
// SetDevice writes the whole table to the device as well, so that the shadow
// never believes a value the device does not have, even for a device that
// was used before it was handed over.
const SeedValue kSeed[] = {
    {D3DRS_ALPHATESTENABLE, 0}, {D3DRS_ALPHAREF, 0}, {D3DRS_DITHERENABLE, 0}, {D3DRS_ALPHABLENDENABLE, 0},
    {D3DRS_FOGENABLE, 0}, {D3DRS_SPECULARENABLE, 0}, {D3DRS_FOGCOLOR, 0}, {D3DRS_FOGTABLEMODE, 0},
    {D3DRS_DEPTHBIAS, 0}, {D3DRS_RANGEFOGENABLE, 0}, {D3DRS_STENCILENABLE, 0}, {D3DRS_STENCILREF, 0},
    {D3DRS_WRAP0, 0}, {D3DRS_WRAP1, 0}, {D3DRS_WRAP2, 0}, {D3DRS_WRAP3, 0},
    {D3DRS_WRAP4, 0}, {D3DRS_WRAP5, 0}, {D3DRS_WRAP6, 0}, {D3DRS_WRAP7, 0},
    {D3DRS_AMBIENT, 0}, {D3DRS_FOGVERTEXMODE, 0}, {D3DRS_NORMALIZENORMALS, 0}, {D3DRS_AMBIENTMATERIALSOURCE, 0},
    {D3DRS_EMISSIVEMATERIALSOURCE, 0}, {D3DRS_VERTEXBLEND, 0}, {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_POINTSPRITEENABLE, 0}, {D3DRS_POINTSCALEENABLE, 0}, {D3DRS_PATCHEDGESTYLE, 0},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, 0}, {D3DRS_TWEENFACTOR, 0},
    // Fog starts at 0; points scale by A alone and are clamped to 1..64
    // pixels (a maximum of 0 would clamp every point to nothing).
    {D3DRS_FOGSTART, 0}, {D3DRS_POINTSCALE_B, 0}, {D3DRS_POINTSCALE_C, 0}, {D3DRS_POINTSIZE_MAX, kFloatSixtyFour},
    {D3DRS_DEBUGMONITORTOKEN, D3DDMT_ENABLE},
    {D3DRS_ZENABLE, 1}, {D3DRS_ZWRITEENABLE, 1}, {D3DRS_LASTPIXEL, 1}, {D3DRS_DESTBLEND, 1},
    {D3DRS_STENCILFAIL, 1}, {D3DRS_STENCILZFAIL, 1}, {D3DRS_STENCILPASS, 1}, {D3DRS_CLIPPING, 1},
    {D3DRS_LIGHTING, 1}, {D3DRS_COLORVERTEX, 1}, {D3DRS_LOCALVIEWER, 1}, {D3DRS_DIFFUSEMATERIALSOURCE, 1},
    {D3DRS_MULTISAMPLEANTIALIAS, 1}, {D3DRS_BLENDOP, 1},
    {D3DRS_SHADEMODE, 2}, {D3DRS_SRCBLEND, 2}, {D3DRS_SPECULARMATERIALSOURCE, 2},
    {D3DRS_FILLMODE, 3}, {D3DRS_CULLMODE, 3},
    {D3DRS_ZFUNC, 4},
    {D3DRS_ALPHAFUNC, 8}, {D3DRS_STENCILFUNC, 8},
    {D3DRS_COLORWRITEENABLE, 0xF},
    {D3DRS_STENCILMASK, 0xFFFFFFFF}, {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF}, {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
    {D3DRS_FOGEND, kFloatOne}, {D3DRS_FOGDENSITY, kFloatOne},
    {D3DRS_POINTSIZE, kFloatOne}, {D3DRS_POINTSIZE_MIN, kFloatOne}, {D3DRS_POINTSCALE_A, kFloatOne},
};

// Render-state numbers that Direct3D 9 defines; the others are holes in the
// enumeration and never reach the device.
bool IsRenderState(int s)
{
    // SeedStates uses this to choose which unseeded states to read back from the device.
    if (s < 7)
        return false;
    switch (s) {
    case 10: case 11: case 12: case 13: case 17: case 18: case 21: case 30: case 31: case 32: case 33:
    case 39: case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 47: case 49: case 50: case 51:
    case 138: case 144: case 149: case 150: case 153: case 164: case 169: case 177: case 196: case 197:
        return false;
    default:
        return s <= 60 || (s >= 128 && s < CRenderStateManager::kRenderStateCount);
    }
}

// Stage types SeedStates writes or reads back; every other number below kStageTypeCount is
// skipped.
bool IsTextureStageType(int t)
{
    return (t >= 1 && t <= 11) || (t >= 22 && t <= 28 && t != 25) || t == 32;
}

} // namespace

// The first call, or the first after DestroyInstance, makes a new manager and registers an exit
// step that destroys it. Later calls return the same pointer.
CRenderStateManager* CRenderStateManager::GetInstance()
{
    if (!g_RenderStateManager) {
        g_RenderStateManager = new CRenderStateManager();
        // Each made instance gets a step: a test that destroys the instance
        // and makes another leaves an empty step behind, which is harmless.
        RegisterExitStep(EXIT_STEP_RENDER_STATE_MANAGER, [] { DestroyInstance(); }, "render-state manager");
    }
    return g_RenderStateManager;
}

// Never creates an instance: null before the first GetInstance and after destruction.
CRenderStateManager* CRenderStateManager::PeekInstance()
{
    return g_RenderStateManager;
}

void CRenderStateManager::DestroyInstance()
{
    DeleteSingleton(g_RenderStateManager);
}

// Every shadow table, touched flag, change list and frame cursor starts at zero with no device, so
// the shadow holds real values only once SetDevice seeds it. Lights start zeroed, as point lights
// with a zero enabled flag.
CRenderStateManager::CRenderStateManager()
{
    std::memset(m_StageStates, 0, sizeof(m_StageStates));
    std::memset(m_StageTouched, 0, sizeof(m_StageTouched));
    std::memset(m_StageChanges, 0, sizeof(m_StageChanges));
    std::memset(m_SamplerStates, 0, sizeof(m_SamplerStates));
    std::memset(m_SamplerTouched, 0, sizeof(m_SamplerTouched));
    std::memset(m_SamplerChanges, 0, sizeof(m_SamplerChanges));
    std::memset(m_RenderStates, 0, sizeof(m_RenderStates));
    std::memset(m_RenderTouched, 0, sizeof(m_RenderTouched));
    std::memset(m_RenderChanges, 0, sizeof(m_RenderChanges));
    for (int i = 0; i < kFrameCount; ++i)
        m_StageCursor[i] = m_SamplerCursor[i] = m_RenderCursor[i] = 0;
    std::memset(m_Transforms, 0, sizeof(m_Transforms));
    std::memset(m_Lights, 0, sizeof(m_Lights));
    for (LightEntry& entry : m_Lights)
        entry.light.Type = D3DLIGHT_POINT;
    m_ClipSpacePlane = D3DXPLANE(0, 0, 0, 0);
    m_WorldSpacePlane = D3DXPLANE(0, 0, 0, 0);
}

// The global is cleared only when it points at this object, so deleting some other instance leaves
// the registered one in place.
CRenderStateManager::~CRenderStateManager()
{
    // The device and the listed objects are not ours: nothing is released or
    // told here. An object that outlives the manager removes itself from a
    // fresh one (see CDeviceObject).
    if (g_RenderStateManager == this)
        g_RenderStateManager = nullptr;
}

// A null device is accepted: the shadow is still reset to the seed values, and later Set calls
// then update only the shadow.
void CRenderStateManager::SetDevice(IDirect3DDevice9* device)
{
    m_Device = device;
    SeedStates();
}

// The render, stage and sampler shadows are overwritten for every stage before the device is
// touched. Without a device the method stops there.
void CRenderStateManager::SeedStates()
{
    for (const SeedValue& seed : kSeed)
        m_RenderStates[seed.state] = seed.value;
    for (int s = 0; s < kStageCount; ++s) {
        DWORD* stage = &m_StageStates[s * kStageTypeCount];
        // Stage 0 modulates texture and current color and passes texture alpha; every later stage
        // starts disabled.
        stage[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        stage[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        stage[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        stage[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        stage[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        stage[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        stage[D3DTSS_BUMPENVMAT00] = 0;
        stage[D3DTSS_BUMPENVMAT01] = 0;
        stage[D3DTSS_BUMPENVMAT10] = 0;
        stage[D3DTSS_BUMPENVMAT11] = 0;
        // Stage s reads texture coordinate set s.
        stage[D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(s);
        stage[D3DTSS_BUMPENVLSCALE] = 0;
        stage[D3DTSS_BUMPENVLOFFSET] = 0;
        stage[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        stage[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        stage[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        stage[D3DTSS_RESULTARG] = D3DTA_CURRENT;

        DWORD* sampler = &m_SamplerStates[s * kSamplerTypeCount];
        sampler[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        sampler[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        sampler[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        sampler[D3DSAMP_BORDERCOLOR] = 0;
        sampler[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        sampler[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        sampler[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        sampler[D3DSAMP_MIPMAPLODBIAS] = 0;
        sampler[D3DSAMP_MAXMIPLEVEL] = 0;
        sampler[D3DSAMP_MAXANISOTROPY] = 1;  // an integer, not the bits of 1.0
        sampler[D3DSAMP_SRGBTEXTURE] = 0;
        sampler[D3DSAMP_ELEMENTINDEX] = 0;
        sampler[D3DSAMP_DMAPOFFSET] = 0;
    }
    if (!m_Device)
        return;

    // Make the device agree with the shadow. The seeded states are written
    // (a reset device holds the Direct3D defaults, which differ for some of
    // them); the states the table leaves out follow the device, whose values
    // a reset has changed behind the shadow's back. Either way a later Set
    // that the shadow filters as redundant really is redundant.
    bool seeded[kRenderStateCount] = {};
    for (const SeedValue& seed : kSeed) {
        seeded[seed.state] = true;
        m_Device->SetRenderState(seed.state, seed.value);
    }
    // States outside the table are read back instead of written; a failed read keeps the shadow's
    // previous value.
    for (int s = 0; s < kRenderStateCount; ++s) {
        if (seeded[s] || !IsRenderState(s))
            continue;
        DWORD value = 0;
        if (SUCCEEDED(m_Device->GetRenderState(static_cast<D3DRENDERSTATETYPE>(s), &value)))
            m_RenderStates[s] = value;
    }
    for (int s = 0; s < kStageCount; ++s) {
        for (int t = 0; t < kStageTypeCount; ++t) {
            if (!IsTextureStageType(t))
                continue;
            DWORD& shadow = m_StageStates[s * kStageTypeCount + t];
            // The seed loop sets no value for D3DTSS_CONSTANT, so this is the one stage type taken
            // from the device.
            if (t == D3DTSS_CONSTANT) {
                DWORD value = 0;
                if (SUCCEEDED(m_Device->GetTextureStageState(s, D3DTSS_CONSTANT, &value)))
                    shadow = value;
            } else {
                m_Device->SetTextureStageState(s, static_cast<D3DTEXTURESTAGESTATETYPE>(t), shadow);
            }
        }
        // Sampler types from 1 up are all written, including any the seed loop leaves unset, which
        // go out with whatever the shadow holds.
        for (int t = 1; t < kSamplerTypeCount; ++t)
            m_Device->SetSamplerState(s, static_cast<D3DSAMPLERSTATETYPE>(t),
                                      m_SamplerStates[s * kSamplerTypeCount + t]);
    }
}

// A single static D3DCAPS9 is refilled on every call, so every returned pointer sees the latest
// fill; without a device it is all zeros.
const D3DCAPS9* CRenderStateManager::GetCaps()
{
    static D3DCAPS9 caps;
    std::memset(&caps, 0, sizeof(caps));
    if (m_Device)
        m_Device->GetDeviceCaps(&caps);
    return &caps;
}

// Calls that match the shadow return at once. Example: with a state at 5, PushStates, then Set 7
// and Set 9, records 5 once, and PopStates writes 5 back. Changing D3DRS_CLIPPLANEENABLE marks the
// clip-space plane for recomputation and treats the plane on the device as the world-space one.
void CRenderStateManager::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    DWORD& shadow = m_RenderStates[state];
    if (shadow == value)
        return;
    // The touched flag allows at most one record per state in each frame, so the cursor can never
    // pass the number of states.
    BYTE& touched = m_RenderTouched[m_Frame][state];
    if (!touched) {
        touched = 1;
        // The value stored is the one from before this first change, not the new one.
        m_RenderChanges[m_Frame][m_RenderCursor[m_Frame]++] = {static_cast<DWORD>(state), shadow};
    }
    if (m_Device)
        m_Device->SetRenderState(state, value);
    shadow = value;
    if (state == D3DRS_CLIPPLANEENABLE) {
        m_PlaneChanged = true;
        m_ViewProjChanged = true;
        m_WorldPlaneOnDevice = true;
    }
}

// Same scheme as SetRenderState, with one shadow slot per stage and type at stage *
// kStageTypeCount + type.
void CRenderStateManager::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    const int index = static_cast<int>(stage) * kStageTypeCount + type;
    DWORD& shadow = m_StageStates[index];
    if (shadow == value)
        return;
    BYTE& touched = m_StageTouched[m_Frame][index];
    if (!touched) {
        touched = 1;
        m_StageChanges[m_Frame][m_StageCursor[m_Frame]++] = {stage, static_cast<DWORD>(type), shadow};
    }
    if (m_Device)
        m_Device->SetTextureStageState(stage, type, value);
    shadow = value;
}

// Same scheme again, with one shadow slot per sampler and type at sampler * kSamplerTypeCount +
// type.
void CRenderStateManager::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    const int index = static_cast<int>(sampler) * kSamplerTypeCount + type;
    DWORD& shadow = m_SamplerStates[index];
    if (shadow == value)
        return;
    BYTE& touched = m_SamplerTouched[m_Frame][index];
    if (!touched) {
        touched = 1;
        m_SamplerChanges[m_Frame][m_SamplerCursor[m_Frame]++] = {sampler, static_cast<DWORD>(type), shadow};
    }
    if (m_Device)
        m_Device->SetSamplerState(sampler, type, value);
    shadow = value;
}

// Frame 0 is the base frame, so at most kFrameCount - 1 pushes get frames of their own, and each
// push needs one matching PopStates.
void CRenderStateManager::PushStates()
{
    if (m_Frame + 1 >= kFrameCount) {
        // More nesting than the frames allow: the change records would have
        // nowhere to go. Stay in the top frame; its pop restores the lot.
        ++m_Overflow;
        return;
    }
    ++m_Frame;
    std::memset(m_RenderTouched[m_Frame], 0, sizeof(m_RenderTouched[m_Frame]));
    std::memset(m_StageTouched[m_Frame], 0, sizeof(m_StageTouched[m_Frame]));
    std::memset(m_SamplerTouched[m_Frame], 0, sizeof(m_SamplerTouched[m_Frame]));
    m_RenderCursor[m_Frame] = m_StageCursor[m_Frame] = m_SamplerCursor[m_Frame] = 0;
}

// While overflowed pushes are outstanding, a pop only lowers the count and restores nothing.
void CRenderStateManager::PopStates()
{
    if (m_Overflow > 0) {
        --m_Overflow;
        return;
    }
    if (m_Frame == 0)
        return; // the base frame is never popped
    // A recorded value is written back only if it differs from the current shadow, and the device
    // is called only then; each state appears once per frame, so the order of the records does not
    // matter.
    for (int i = 0; i < m_RenderCursor[m_Frame]; ++i) {
        const RenderChange& change = m_RenderChanges[m_Frame][i];
        DWORD& shadow = m_RenderStates[change.state];
        if (shadow != change.old) {
            if (m_Device)
                m_Device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(change.state), change.old);
            shadow = change.old;
        }
    }
    for (int i = 0; i < m_StageCursor[m_Frame]; ++i) {
        const StageChange& change = m_StageChanges[m_Frame][i];
        DWORD& shadow = m_StageStates[change.stage * kStageTypeCount + change.type];
        if (shadow != change.old) {
            if (m_Device)
                m_Device->SetTextureStageState(change.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(change.type),
                                               change.old);
            shadow = change.old;
        }
    }
    for (int i = 0; i < m_SamplerCursor[m_Frame]; ++i) {
        const StageChange& change = m_SamplerChanges[m_Frame][i];
        DWORD& shadow = m_SamplerStates[change.stage * kSamplerTypeCount + change.type];
        if (shadow != change.old) {
            if (m_Device)
                m_Device->SetSamplerState(change.stage, static_cast<D3DSAMPLERSTATETYPE>(change.type), change.old);
            shadow = change.old;
        }
    }
    // The outer frame keeps its own records, so its pop can still restore what was changed in it
    // before this push.
    --m_Frame;
}

// View maps to 0, projection to 1, the four world matrices to 2 to 5 and texture 0 to 7 to 6 to
// 13; every other type shares slot 14.
int CRenderStateManager::TransformSlot(D3DTRANSFORMSTATETYPE type)
{
    switch (static_cast<int>(type)) {
    case D3DTS_VIEW: return 0;
    case D3DTS_PROJECTION: return 1;
    case 256: return 2;  // world
    case 257: return 3;  // world 1
    case 258: return 4;  // world 2
    case 259: return 5;  // world 3
    default:
        if (type >= D3DTS_TEXTURE0 && type <= D3DTS_TEXTURE7)
            return 6 + (type - D3DTS_TEXTURE0);
        return 14;
    }
}

// Returns the cached matrix, which is all zeros until SetTransform stores one for that slot.
const D3DMATRIX* CRenderStateManager::GetTransform(D3DTRANSFORMSTATETYPE type) const
{
    return &m_Transforms[TransformSlot(type)];
}

// A null matrix is ignored. Changing the view or projection marks the clip-space plane for
// recomputation.
void CRenderStateManager::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix)
{
    if (!matrix)
        return;
    m_Transforms[TransformSlot(type)] = *matrix;
    if (m_Device)
        m_Device->SetTransform(type, matrix);
    if (type == D3DTS_VIEW || type == D3DTS_PROJECTION)
        m_ViewProjChanged = true;
}

// When the cached flag already matches, the call returns S_OK without touching the device. The
// flag and m_EnabledLightCount change only after the device accepts the call.
HRESULT CRenderStateManager::LightEnable(DWORD index, BOOL enable)
{
    if (index >= 8)
        return D3DERR_INVALIDCALL;
    if (enable == m_Lights[index].enabled)
        return S_OK;
    if (!m_Device)
        return D3DERR_INVALIDCALL;
    HRESULT hr = m_Device->LightEnable(index, enable);
    if (FAILED(hr))
        return hr;
    m_Lights[index].enabled = enable;
    m_EnabledLightCount += enable ? 1 : -1;
    return hr;
}

// Unlike the state setters, this one fails without a device, and the light is cached only when the
// device accepts it.
HRESULT CRenderStateManager::SetLight(DWORD index, const D3DLIGHT9* light)
{
    if (index >= 8 || !light || !m_Device)
        return D3DERR_INVALIDCALL;
    HRESULT hr = m_Device->SetLight(index, light);
    if (SUCCEEDED(hr))
        m_Lights[index].light = *light;
    return hr;
}

// The cached light is copied out even when it is disabled, but the result is then E_FAIL.
HRESULT CRenderStateManager::GetLight(DWORD index, D3DLIGHT9* out) const
{
    if (index >= 8 || !out)
        return E_FAIL;
    *out = m_Lights[index].light;
    return m_Lights[index].enabled ? S_OK : E_FAIL;
}

// Returns whether the clip-space plane was recomputed. After a clip-enable change, plane 0 is read
// back as the world-space plane, but only while the device holds that version. Otherwise the
// method returns false and leaves both flags set for a later call.
bool CRenderStateManager::UpdateClipPlane()
{
    if (m_PlaneChanged) {
        if (!m_WorldPlaneOnDevice)
            return false;
        if (m_Device) {
            float plane[4] = {0, 0, 0, 0};
            m_Device->GetClipPlane(0, plane);
            m_WorldSpacePlane = D3DXPLANE(plane[0], plane[1], plane[2], plane[3]);
        }
    }
    // A change to the clip-enable state, the view or the projection each forces the recompute.
    const bool changed = m_ViewProjChanged || m_PlaneChanged;
    if (changed) {
        // A plane transforms by the inverse transpose of the matrix that maps points, and view
        // times projection maps world to clip space.
        D3DXMATRIX viewProj, inverse, inverseTranspose;
        D3DXMatrixMultiply(&viewProj, static_cast<const D3DXMATRIX*>(GetTransform(D3DTS_VIEW)),
                           static_cast<const D3DXMATRIX*>(GetTransform(D3DTS_PROJECTION)));
        D3DXMatrixInverse(&inverse, nullptr, &viewProj);
        D3DXMatrixTranspose(&inverseTranspose, &inverse);
        D3DXPlaneTransform(&m_ClipSpacePlane, &m_WorldSpacePlane, &inverseTranspose);
    }
    m_PlaneChanged = false;
    m_ViewProjChanged = false;
    return changed;
}

// The clip-space plane goes to the device when it was recomputed or when the device still held the
// world-space one. Either way the device is then taken to hold the clip-space version.
void CRenderStateManager::ApplyClipSpaceClipPlane()
{
    if (!IsClipPlaneEnabled())
        return;
    const bool changed = UpdateClipPlane();
    if ((changed || m_WorldPlaneOnDevice) && m_Device)
        m_Device->SetClipPlane(0, static_cast<const float*>(m_ClipSpacePlane));
    m_WorldPlaneOnDevice = false;
}

// Mirror of ApplyClipSpaceClipPlane: the world-space plane is sent when it is stale or absent from
// the device, and is then taken to be on the device.
void CRenderStateManager::ApplyWorldSpaceClipPlane()
{
    if (!IsClipPlaneEnabled())
        return;
    const bool changed = UpdateClipPlane();
    if ((changed || !m_WorldPlaneOnDevice) && m_Device)
        m_Device->SetClipPlane(0, static_cast<const float*>(m_WorldSpacePlane));
    m_WorldPlaneOnDevice = true;
}

// TotalBytes and VertexBufferBytes grow by the requested length only on success.
// OnVertexBufferReleased must later subtract that same length.
HRESULT CRenderStateManager::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                                IDirect3DVertexBuffer9** out)
{
    if (!m_Device)
        return D3DERR_INVALIDCALL;
    HRESULT hr = m_Device->CreateVertexBuffer(length, usage, fvf, pool, out, nullptr);
    if (SUCCEEDED(hr)) {
        TotalBytes += length;
        VertexBufferBytes += length;
    }
    return hr;
}

HRESULT CRenderStateManager::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                               IDirect3DIndexBuffer9** out)
{
    if (!m_Device)
        return D3DERR_INVALIDCALL;
    HRESULT hr = m_Device->CreateIndexBuffer(length, usage, format, pool, out, nullptr);
    if (SUCCEEDED(hr)) {
        TotalBytes += length;
        IndexBufferBytes += length;
    }
    return hr;
}

// Works through GetInstance rather than this, so it needs no pointer; after DestroyInstance it
// makes a new manager.
void CRenderStateManager::OnVertexBufferReleased(UINT length)
{
    CRenderStateManager* manager = GetInstance();
    manager->VertexBufferBytes -= length;
    manager->TotalBytes -= length;
}

void CRenderStateManager::OnIndexBufferReleased(UINT length)
{
    CRenderStateManager* manager = GetInstance();
    manager->IndexBufferBytes -= length;
    manager->TotalBytes -= length;
}

// On success the texture's size, estimated by GetTextureMemorySize, is added to the loaded-texture
// and total counters.
HRESULT CRenderStateManager::CreateTextureFromFile(LPCSTR file, UINT width, UINT height, UINT mipLevels,
                                                   DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                                   DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                                   struct tagPALETTEENTRY* palette, IDirect3DTexture9** out)
{
    HRESULT hr = D3DXCreateTextureFromFileExA(m_Device, file, width, height, mipLevels, usage, format, pool, filter,
                                              mipFilter, colorKey, info, palette, out);
    if (SUCCEEDED(hr) && out && *out)
        AddLoadedTextureBytes(GetTextureMemorySize(*out));
    return hr;
}

HRESULT CRenderStateManager::CreateTextureFromResource(LPCSTR resource, UINT width, UINT height, UINT mipLevels,
                                                       DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                                       DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* info,
                                                       struct tagPALETTEENTRY* palette, IDirect3DTexture9** out)
{
    HRESULT hr = D3DXCreateTextureFromResourceExA(m_Device, nullptr, resource, width, height, mipLevels, usage,
                                                  format, pool, filter, mipFilter, colorKey, info, palette, out);
    if (SUCCEEDED(hr) && out && *out)
        AddLoadedTextureBytes(GetTextureMemorySize(*out));
    return hr;
}

// The requested multisample type, quality, discard flag and shared handle are ignored. The surface
// always has no multisampling and quality 0, is discardable, and is counted as created-texture
// bytes.
HRESULT CRenderStateManager::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                                       D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9** out,
                                                       HANDLE*)
{
    if (!m_Device)
        return D3DERR_INVALIDCALL;
    HRESULT hr = m_Device->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, 0, TRUE, out,
                                                     nullptr);
    if (SUCCEEDED(hr) && out && *out) {
        D3DSURFACE_DESC desc;
        if (SUCCEEDED((*out)->GetDesc(&desc)))
            AddCreatedTextureBytes(GetSurfaceMemorySize(desc));
    }
    return hr;
}

void CRenderStateManager::AddLoadedTextureBytes(UINT bytes)
{
    LoadedTextureBytes += bytes;
    TotalBytes += bytes;
}

void CRenderStateManager::AddCreatedTextureBytes(UINT bytes)
{
    CreatedTextureBytes += bytes;
    TotalBytes += bytes;
}

// Duplicates are not checked, and RemoveDeviceObject erases every copy of the pointer.
void CRenderStateManager::AddDeviceObject(CDeviceObject* object)
{
    m_DeviceObjects.push_back(object);
}

void CRenderStateManager::RemoveDeviceObject(CDeviceObject* object)
{
    m_DeviceObjects.erase(std::remove(m_DeviceObjects.begin(), m_DeviceObjects.end(), object),
                          m_DeviceObjects.end());
}

// Even without a device, every listed object is invalidated before false is returned. On success
// SetDevice reseeds the shadow, since a reset returns the device's states to their defaults. On
// failure it logs, sleeps 500 ms and returns false; no restore call is made here.
bool CRenderStateManager::ResetDevice(D3DPRESENT_PARAMETERS* presentParameters)
{
    // Objects may leave the list while being told (one releasing another), so
    // walk a copy and skip those that are gone by now.
    std::vector<CDeviceObject*> objects = m_DeviceObjects;
    for (CDeviceObject* object : objects)
        if (std::find(m_DeviceObjects.begin(), m_DeviceObjects.end(), object) != m_DeviceObjects.end())
            object->InvalidateDeviceObjects();
    if (!m_Device)
        return false;
    HRESULT hr = m_Device->Reset(presentParameters);
    if (FAILED(hr)) {
        LogPrint("FAILED to reset device: %s\n", DXGetErrorStringA(hr));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return false;
    }
    SetDevice(m_Device);
    return true;
}

// DXT1 packs each 4x4 block into 8 bytes, DXT2 to DXT5 use one byte per texel, and the listed
// 32-bit and 16-bit formats use 4 and 2 bytes. Every other format counts as 0. Example: a 256x256
// DXT1 level is 65536 / 16 * 8 = 32768 bytes, while DXT1 levels under 16 texels count as 0.
UINT GetSurfaceMemorySize(const D3DSURFACE_DESC& desc)
{
    const UINT texels = desc.Width * desc.Height;
    switch (desc.Format) {
    case D3DFMT_DXT1:
        return texels / 16 * 8;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
        return texels;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
        return texels * 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
        return texels * 2;
    default:
        return 0;
    }
}

// Adds GetSurfaceMemorySize over each mip level of a 2D or cube texture. Other resource types, and
// levels whose description fails, add nothing.
UINT GetTextureMemorySize(IDirect3DBaseTexture9* texture)
{
    if (!texture)
        return 0;
    UINT total = 0;
    const DWORD levels = texture->GetLevelCount();
    const D3DRESOURCETYPE type = texture->GetType();
    for (DWORD level = 0; level < levels; ++level) {
        D3DSURFACE_DESC desc;
        HRESULT hr = E_FAIL;
        if (type == D3DRTYPE_TEXTURE)
            hr = static_cast<IDirect3DTexture9*>(texture)->GetLevelDesc(level, &desc);
        else if (type == D3DRTYPE_CUBETEXTURE)
            hr = static_cast<IDirect3DCubeTexture9*>(texture)->GetLevelDesc(level, &desc);
        if (SUCCEEDED(hr))
            total += GetSurfaceMemorySize(desc);
    }
    return total;
}
