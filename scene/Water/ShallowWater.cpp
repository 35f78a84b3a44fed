/*
 * Draws a water surface through m_Pond, which is fed two render targets each frame. One is a
 * reflection of the registered above-water objects, mirrored about the water plane and optionally
 * blurred. The other is a refraction of the underwater objects. Setup reads sizes and settings
 * from the tuning text, creates the targets and binds the textures; if the targets cannot be made,
 * m_WaterMode drops to 0 and the simple water is used. Each frame, RenderTextures must run before
 * BlurAndRender, which relies on the m_bInView it stores. CBasicMaterialSwap records let both
 * passes draw meshes with copies of their materials that lack the swapped maps, and m_Clones owns
 * those copies.
 */
#include "ShallowWater.h"

#include <algorithm>
#include <cmath>

#include "Engine/CRandomBlur.h"
#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/RenderQueue.h"
#include "Engine/TextureMixer.h"
#include "WaterCulling.h"

namespace {

// The colour of the water's debug events: all bits set.
const D3DCOLOR kWaterEventColour = 0xFFFFFFFF;

// The map slots whose maps the plain reflection and refraction copies drop.
const int kSwappedSlots[] = {MapKindBump, MapKindEnvironment, MapKindEnvAlpha, MapKindProjection, MapKindSpecular};

// True when any of the swapped slots has a map present; a null material gives false.
bool NeedsClone(const Material* m)
{
    if (!m)
        return false;
    for (int slot : kSwappedSlots)
        if (m->IsMapPresent(slot))
            return true;
    return false;
}

// A size from the tuning text, truncated; a size no target can have is
// kept as it is (within an int), so that making the target fails.
int SizeOf(float value)
{
    // NaN and anything below 1 give 1. Otherwise the value is truncated and capped, so 700.9 gives
    // 700 and 5e6 gives 1048576.
    if (!(value >= 1.0f))
        return 1;
    return static_cast<int>(std::min(value, 1048576.0f));
}

}  // namespace

// ---- material swaps ----

CBasicMaterialSwap::CBasicMaterialSwap(GeomObject* o, std::vector<std::unique_ptr<Material>>* owned) : object(o)
{
    // A material is copied only for meshes that have a swapped map. The copy drops those maps and
    // takes the "Basic.*" effect template. Both index vectors are sized to the mesh count at the
    // first copy, so with 3 meshes where only mesh 1 needs a copy, entries 0 and 2 stay null. An
    // object with no such mesh keeps both vectors empty. The copies go into owned; the records
    // keep only raw pointers.
    if (!object)
        return;
    const size_t count = object->GetNumMeshes();
    for (size_t i = 0; i < count; ++i) {
        Mesh* mesh = object->GetMesh(i);
        Material* m = mesh ? mesh->GetMaterial() : nullptr;
        if (!NeedsClone(m))
            continue;
        std::unique_ptr<Material> clone(new Material(*m, m->GetName() + "_clone"));
        for (int slot : kSwappedSlots)
            if (clone->IsMapPresent(slot))
                clone->SetMapPresent(slot, false);
        clone->SetEffectNameTemplate("Basic.*");
        if (clones.empty()) {
            saved.assign(count, nullptr);
            clones.assign(count, nullptr);
        }
        saved[i] = m;
        clones[i] = clone.get();
        owned->push_back(std::move(clone));
    }
}

void CBasicMaterialSwap::SwapIn(size_t i)
{
    Mesh* mesh = object && i < clones.size() ? object->GetMesh(i) : nullptr;
    if (!mesh || !clones[i])
        return;
    // The material on the mesh is re-read here, so SwapOut restores whatever the mesh had just
    // before the swap, not what it had at construction.
    saved[i] = mesh->GetMaterial();
    mesh->SetMaterial(clones[i]);
}

void CBasicMaterialSwap::SwapOut(size_t i)
{
    Mesh* mesh = object && i < saved.size() ? object->GetMesh(i) : nullptr;
    // Meshes without a saved material, which are those never swapped in, are left alone.
    if (mesh && saved[i])
        mesh->SetMaterial(saved[i]);
}

void CBasicMaterialSwap::SwapIn()
{
    for (size_t i = 0; i < clones.size(); ++i)
        SwapIn(i);
}

void CBasicMaterialSwap::SwapOut()
{
    for (size_t i = 0; i < saved.size(); ++i)
        SwapOut(i);
}

// ---- surface ----

ShallowWater::ShallowWater()
{
    // Until SetWaterObject is called, all three planes are horizontal through the origin.
    m_ReflectionClipPlane = m_RefractionClipPlane = m_WaterPlane = D3DXPLANE(0, 0, 1, 0);
}

ShallowWater::~ShallowWater()
{
    // The held handler records go first, before the blur, mixer and swap records that their
    // lambdas reach through this.
    m_TuningHandlers.clear();
    m_pTextureMixer.reset();
    m_UnderwaterRecords.clear();
    m_AbovewaterRecords.clear();
}

void ShallowWater::Hold(TuningControl* tuning, TuningControl::HandlerId id)
{
    m_TuningHandlers.emplace_back(*tuning, id);
}

void ShallowWater::SetWaterObject(GeomObject* object)
{
    m_pWaterObject = object;
    // The planes follow the object's position, so they are rebuilt whenever the object changes.
    UpdateClipPlanes();
}

void ShallowWater::SetEnvironmentTexture(IDirect3DBaseTexture9* texture)
{
    m_pEnvironmentTexture = texture;
    // The texture is also kept here so that Setup can hand it to the pond again.
    m_Pond.SetEnvironmentTexture(texture);
}

void ShallowWater::SetBumpTexture(IDirect3DBaseTexture9* texture)
{
    m_pBumpTexture = texture;
    m_Pond.SetBumpTexture(texture, 0);
}

void ShallowWater::SetLightSystem(std::vector<Light*>* lights)
{
    m_Pond.EnableSpecularLightSource();
    m_Pond.SetLightSystem(lights);
}

void ShallowWater::UpdateClipPlanes()
{
    if (!m_pWaterObject)
        return;
    const float* p = m_pWaterObject->GetPosition();
    const D3DXVECTOR3 up(0, 0, 1), down(0, 0, -1);
    const D3DXVECTOR3 at(p[0], p[1], p[2]), below(p[0], p[1], p[2] - m_ClipPlaneShift),
        above(p[0], p[1], p[2] + m_ClipPlaneShift);
    // D3D keeps the points on the positive side of a clip plane. With the water at z = 10 and a
    // shift of 0.5, reflection keeps z ≥ 9.5 and refraction keeps z ≤ 10.5. The two passes overlap
    // by one unit around the surface.
    D3DXPlaneFromPointNormal(&m_WaterPlane, &at, &up);
    D3DXPlaneFromPointNormal(&m_ReflectionClipPlane, &below, &up);
    D3DXPlaneFromPointNormal(&m_RefractionClipPlane, &above, &down);
}

void ShallowWater::SetClipPlaneShift(float shift)
{
    m_ClipPlaneShift = shift;
    UpdateClipPlanes();
}

void ShallowWater::SetUseTextureSpaceOptimization(bool on)
{
    m_bTextureSpaceOptimization = on;
    // Turning the option off resets the pond's projection to identity. Turning it on takes effect
    // at the next RenderTextures.
    if (!on) {
        m_Pond.SetProjectionScale(1, 1, 1, 1);
        m_Pond.SetProjectionShift(0, 0);
    }
}

bool WaterObjectInView(GeomObject* object, Camera* camera, IDirect3DDevice9* device)
{
    // A missing object or camera counts as in view. Otherwise the camera is applied before the
    // object's PrepareRender decides.
    if (!object || !camera)
        return true;
    camera->Apply(device);
    return object->PrepareRender();
}

void ShallowWater::ReadTextureSizes(TuningControl* tuning)
{
    // Full quality reads the ".Hi." sizes, reduced quality the ".Low." ones.
    const std::string family = m_WaterMode == 1 ? "Low." : "Hi.";
    int* sizes[] = {m_RefractionSize, m_ReflectionSize, m_DepthSize};
    const char* prefixes[] = {"Water.RefractionTexture.", "Water.ReflectionTexture.", "Water.DepthTexture."};
    // The keys alone set the sizes: a machine that cannot afford the
    // shipped 1024 square lowers them in the tuning text, where it shows.
    for (int i = 0; i < 3; ++i) {
        const std::string p = prefixes[i] + family;
        // A missing key gives 512. A value of 700.5 gives 700.
        sizes[i][0] = SizeOf(tuning->GetValueRefWithDefault(p + "Width", 512));
        sizes[i][1] = SizeOf(tuning->GetValueRefWithDefault(p + "Height", 512));
    }
}

HRESULT ShallowWater::CreateTargets()
{
    // The depth size must reach the pond before CreateDepthTarget uses it.
    m_Pond.SetDepthTargetSize(m_DepthSize[0], m_DepthSize[1]);
    HRESULT hr = m_RefractionTarget.Create(m_pDevice, true, m_RefractionSize[0], m_RefractionSize[1],
                                           D3DFMT_UNKNOWN, nullptr);
    if (FAILED(hr))
        return hr;
    hr = m_ReflectionTarget.Create(m_pDevice, true, m_ReflectionSize[0], m_ReflectionSize[1], D3DFMT_UNKNOWN,
                                   nullptr);
    // A failed step releases the textures this call already made. The made flags are set only when
    // all three steps succeed.
    if (FAILED(hr)) {
        m_RefractionTarget.ReleaseTexture();
        return hr;
    }
    hr = m_Pond.CreateDepthTarget();
    if (FAILED(hr)) {
        m_RefractionTarget.ReleaseTexture();
        m_ReflectionTarget.ReleaseTexture();
        return hr;
    }
    m_bRefractionMade = m_bReflectionMade = true;
    return S_OK;
}

void ShallowWater::SetupReflectionSmoothing(TuningControl* tuning)
{
    const std::string p = "Water.ReflectionTexture.Smooth.";
    // Advanced mode needs UseAdvancedSettings above 0.5. The blur is enabled by IterNum in
    // advanced mode, or by TotalBlur otherwise, being above 0.
    const bool advanced = tuning->GetValueRefWithDefault(p + "UseAdvancedSettings", 0) > 0.5f;
    const bool enabled = tuning->GetValueRefWithDefault(p + (advanced ? "IterNum" : "TotalBlur"), 0) > 0;
    if (!enabled)
        return;
    // A blur finer than the reflection it smooths only costs time.
    const int size = std::min(SizeOf(tuning->GetValueRefWithDefault(p + "Size", 512)),
                              std::max(m_ReflectionSize[0], m_ReflectionSize[1]));
    // The blur is built on the reflection texture, so the texture must exist first.
    if (!m_ReflectionTarget.GetTexture())
        m_ReflectionTarget.CreateTexture();
    m_pReflectionBlur.reset(new CRandomBlur(m_pDevice, m_ReflectionTarget.GetTexture(), size, size, true));
    tuning->GetValueRefWithDefault(p + "ModulateFactor", 1.0f);
    Hold(tuning, tuning->AddChangeHandler(p + "ModulateFactor", [this](float v) {
        if (m_pReflectionBlur)
            m_pReflectionBlur->SetGain(v);
    }));
    if (advanced) {
        CRandomBlur* blur = m_pReflectionBlur.get();
        Hold(tuning, tuning->AddChangeHandler3(p + "IterNum", p + "StepNum", p + "Disp",
                                               [this, blur](float iterations, float steps, float disp) {
                                                   // The handler captured this blur and acts only while
                                                   // it is still the current one. After a later setup
                                                   // replaces the blur, an older handler does nothing.
                                                   // The counts are truncated.
                                                   if (m_pReflectionBlur.get() == blur)
                                                       blur->SetParams(static_cast<int>(iterations),
                                                                       static_cast<int>(steps), disp);
                                               }));
    } else {
        Hold(tuning, tuning->AddChangeHandler(p + "TotalBlur", [this](float v) {
            if (m_pReflectionBlur)
                m_pReflectionBlur->SetBlurLevel(static_cast<int>(v));
        }));
    }
}

IDirect3DTexture9* ShallowWater::ReflectionResult()
{
    if (!m_ReflectionTarget.GetTexture())
        m_ReflectionTarget.CreateTexture();
    IDirect3DTexture9* raw = m_ReflectionTarget.GetTexture();
    // Without a blur the raw target is used. When the blur renders nothing, the raw target is used
    // as well.
    if (!m_pReflectionBlur)
        return raw;
    m_pReflectionBlur->SetSource(raw);
    D3DPERF_BeginEvent(kWaterEventColour, L"Blur_water_reflection");
    IDirect3DTexture9* blurred = m_pReflectionBlur->Render();
    D3DPERF_EndEvent();
    return blurred ? blurred : raw;
}

IDirect3DBaseTexture9* ShallowWater::FindDiffuseTexture(DiffuseMap** map) const
{
    if (map)
        *map = nullptr;
    Mesh* mesh = m_pWaterObject ? m_pWaterObject->GetMesh(0) : nullptr;
    Material* material = mesh ? mesh->GetMaterial() : nullptr;
    if (!material)
        return nullptr;
    MaterialMapSet& set = material->GetMapSet();
    // The plain diffuse map is tried first, then the diffuse-alpha map. Only frame 0 is used, and
    // null comes back when neither map has frames.
    DiffuseMap* found = &set.GetDiffuseMap();
    if (found->GetFrameCount() == 0)
        found = &set.GetDiffuseAlphaMap();
    if (found->GetFrameCount() == 0)
        return nullptr;
    if (map)
        *map = found;
    return found->GetFrame(0);
}

void ShallowWater::Setup(TuningControl* tuning)
{
    if (!tuning)
        return;
    CRenderStateManager* states = CRenderStateManager::GetInstance();
    m_pDevice = states->GetDevice();
    // The pond's surface and position come from the water object, so SetWaterObject must be called
    // before Setup.
    m_Pond.GetSurface().Create(m_pWaterObject);
    if (m_pWaterObject) {
        const float* p = m_pWaterObject->GetPosition();
        m_Pond.SetWaterPosition(p[0], p[1], p[2]);
    }
    m_Pond.UpdateClipPlane();
    ReadTextureSizes(tuning);
    if (m_pBumpTexture)
        m_Pond.SetBumpTexture(m_pBumpTexture, 0);
    // Full quality tries twice, reduced quality once.
    if (FAILED(CreateTargets()) && (m_WaterMode != 2 || FAILED(CreateTargets())))
        m_WaterMode = 0;
    // Smoothing and the clear-colour handler exist only when the targets were made.
    if (m_bReflectionMade) {
        SetupReflectionSmoothing(tuning);
        const std::string c = "Water.ReflectionTexture.BackgroundColor.";
        Hold(tuning, tuning->AddChangeHandler3(c + "r", c + "g", c + "b", [this](float r, float g, float b) {
            m_ReflectionTarget.SetClearColor(D3DXCOLOR(r, g, b, 1));
        }));
    }
    if (m_WaterMode != 0) {
        // The first reflection result is taken inside a scene, because the blur draws.
        if (m_pDevice && SUCCEEDED(m_pDevice->BeginScene())) {
            m_pReflectionResult = ReflectionResult();
            m_pDevice->EndScene();
        }
        m_Pond.SetSpecularTexture(nullptr);
        if (!m_pWaterObject)
            LogPrint("Failed to setup diffuse texture to water: Can't find water object!\n");
        m_Pond.SetDiffuseTexture(FindDiffuseTexture(nullptr));
        if (!m_RefractionTarget.GetTexture())
            m_RefractionTarget.CreateTexture();
        m_Pond.SetRefractionTexture(m_RefractionTarget.GetTexture());
        m_Pond.SetEnvironmentTexture(m_pEnvironmentTexture);
        m_Pond.SetReflectionTexture(m_pReflectionResult);
        Hold(tuning, tuning->AddChangeHandler("Water.ClipPlaneShift", [this](float s) { SetClipPlaneShift(s); }));
        tuning->GetValueRefWithDefault("Water.UseTextureSpaceOptimization", 0);
        Hold(tuning, tuning->AddChangeHandler("Water.UseTextureSpaceOptimization",
                                              [this](float v) { SetUseTextureSpaceOptimization(v != 0); }));
        const float simple = tuning->GetValueRefWithDefault("Water.UseSimpleDiffuseWater", 0);
        m_Pond.SetUseRefraction(true);
        m_Pond.SetSimpleDiffuse(simple > 0.5f);
        // Low quality is set only in mode 1.
        m_Pond.SetLowQuality(m_WaterMode == 1 ? 1 : 0);
        m_Pond.BindParameters("Water", tuning);
    }
    // Simple water is set up whenever the mode ends at 0, whether it started there or fell there.
    if (m_WaterMode == 0)
        SetupSimpleWater(tuning, "Water");
}

// ---- per frame ----

HRESULT ShallowWater::RenderTextures(Camera* camera)
{
    CRenderStateManager* states = CRenderStateManager::GetInstance();
    // Out of view the surface covers no pixel: its textures wait for the
    // frame that shows it.
    m_bInView = m_WaterMode == 0 || WaterObjectInView(m_pWaterObject, camera, m_pDevice);
    if (m_WaterMode != 0 && camera && m_bInView) {
        m_Pond.SetCamera(camera);
        m_ViewRect = WaterViewRect::Of({m_pWaterObject}, camera, m_pDevice, kWaterLookupMargin);
        m_Pond.SetViewRect(m_ViewRect);
        D3DVIEWPORT9 viewport = {};
        if (m_pDevice)
            m_pDevice->GetViewport(&viewport);
        if (m_bTextureSpaceOptimization && m_pWaterObject && viewport.Width > 0 && viewport.Height > 0) {
            float left = 0, top = 0, right = 0, bottom = 0;
            m_pWaterObject->GetScreenRect(camera, &left, &top, &right, &bottom);
            const float w = static_cast<float>(viewport.Width), h = static_cast<float>(viewport.Height);
            // The water's screen rectangle is turned into 0..1 fractions with a 0.04 margin on
            // each side. With left 0 and right 400 on an 800 width, l = -0.04 and r = 0.54, so the
            // x scale is 1/0.58 and the shift is 1 + 0.04 − 0.54 = 0.5. A centred rectangle gets
            // shift 0.
            const float l = left / w - 0.04f, r = right / w + 0.04f, t = top / h - 0.04f, b = bottom / h + 0.04f;
            // A rectangle with no area leaves the previous scale and shift in place.
            if (r > l && b > t) {
                m_Pond.SetProjectionScale(1 / (r - l), 1 / (b - t), 1, 1);
                m_Pond.SetProjectionShift(1 - l - r, 1 - t - b);
            }
        }
        // The passes draw blended and alpha-tested; the states are put back
        // afterwards so that they do not leak into the scene's own drawing.
        states->PushStates();
        states->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        states->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        states->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        states->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        // Each pass sits inside a named event, so that a graphics debugger
        // shows the water's draws by pass.
        if (m_bReflectionMade) {
            D3DPERF_BeginEvent(kWaterEventColour, L"Render_water_reflection_texture");
            RenderReflection(camera);
            D3DPERF_EndEvent();
        }
        if (m_bRefractionMade) {
            D3DPERF_BeginEvent(kWaterEventColour, L"Render_water_refraction_texture");
            RenderRefraction(camera);
            D3DPERF_EndEvent();
        }
        states->PopStates();
    }
    // The simple water is updated in any mode once its texture exists.
    if (m_SimpleWaterTexture.Get())
        UpdateSimpleWater();
    // After the textures are drawn, the water object and its type-0 children are hidden from
    // ordinary drawing. The surface is drawn by m_Pond.Render in BlurAndRender instead.
    if (m_WaterMode != 0 && m_pWaterObject) {
        m_pWaterObject->visible = false;
        for (Object* child : m_pWaterObject->children)
            if (child && child->GetType() == 0)
                static_cast<GeomObject*>(child)->SetVisible(false, true);
    }
    return S_OK;
}

void ShallowWater::RenderReflection(Camera* camera)
{
    // When Begin fails, the pass draws nothing and the target keeps its last contents.
    if (FAILED(m_ReflectionTarget.Begin(true)))
        return;
    CRenderStateManager* states = CRenderStateManager::GetInstance();
    states->PushStates();
    // The camera is mirrored about the water plane, and the reflected flag is set only for this
    // pass.
    D3DXMatrixReflect(&camera->reflection, &m_WaterPlane);
    camera->reflected = true;
    states->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    m_pDevice->SetClipPlane(0, m_ReflectionClipPlane);
    const D3DXMATRIX saved = camera->projection;
    const float* scale = m_Pond.GetProjectionScale();
    const float* shift = m_Pond.GetProjectionShift();
    D3DXMATRIX t, s;
    D3DXMatrixTranslation(&t, shift[0], shift[1], 0);
    D3DXMatrixScaling(&s, scale[0], scale[1], scale[2]);
    // The pond's scale and shift stretch the projection so the target covers only the water's part
    // of the screen. The extra cull planes below are built from the unscaled projection.
    camera->projection = saved * t * s;
    camera->Apply(m_pDevice);
    D3DXPLANE planes[5];
    const ScopedExtraCullPlanes cull(planes, m_ViewRect.Planes(camera->view * saved, true, &m_ReflectionClipPlane, planes));
    // Above-water meshes draw with their basic copies only for this pass and are swapped back
    // before End.
    for (CBasicMaterialSwap& record : m_AbovewaterRecords)
        record.SwapIn();
    for (RenderQueueObjectPart* part : m_ReflectionList)
        part->PrepareSortKey();
    // Sorted in a list kept from frame to frame: the pass allocates nothing.
    m_SortedReflection.assign(m_ReflectionList.begin(), m_ReflectionList.end());
    // Parts are ordered by priority, then by sortKey. Parts with equal keys keep no particular
    // order.
    std::sort(m_SortedReflection.begin(), m_SortedReflection.end(),
              [](const RenderQueueObjectPart* a, const RenderQueueObjectPart* b) {
                  return a->priority != b->priority ? a->priority < b->priority : a->sortKey < b->sortKey;
              });
    for (RenderQueueObjectPart* part : m_SortedReflection)
        part->Render();
    for (CBasicMaterialSwap& record : m_AbovewaterRecords)
        record.SwapOut();
    m_ReflectionTarget.End();
    states->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    camera->projection = saved;
    camera->reflected = false;
    camera->Apply(m_pDevice);
    states->PopStates();
}

void ShallowWater::RenderRefraction(Camera* camera)
{
    if (FAILED(m_RefractionTarget.Begin(true)))
        return;
    CRenderStateManager* states = CRenderStateManager::GetInstance();
    states->PushStates();
    const D3DXMATRIX saved = camera->projection;
    const float* scale = m_Pond.GetProjectionScale();
    const float* shift = m_Pond.GetProjectionShift();
    D3DXMATRIX t, s;
    // Unlike the reflection pass, the y shift is negated here.
    D3DXMatrixTranslation(&t, shift[0], -shift[1], 0);
    D3DXMatrixScaling(&s, scale[0], scale[1], scale[2]);
    camera->projection = saved * t * s;
    camera->Apply(m_pDevice);
    states->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    m_pDevice->SetClipPlane(0, m_RefractionClipPlane);
    D3DXPLANE planes[5];
    const ScopedExtraCullPlanes cull(planes, m_ViewRect.Planes(camera->view * saved, false, &m_RefractionClipPlane, planes));
    for (CBasicMaterialSwap& record : m_UnderwaterRecords) {
        GeomObject* object = record.object;
        if (!object)
            continue;
        // Only objects with a mesh that does visibility tests go through PrepareRender for
        // culling. After that, the visible flag decides.
        bool tested = false;
        for (Mesh* mesh : object->meshes)
            tested = tested || (mesh && mesh->GetVisibilityTests());
        if (tested && !object->PrepareRender())
            continue;
        if (!object->visible)
            continue;
        for (size_t i = 0; i < object->GetNumMeshes(); ++i) {
            Mesh* mesh = object->GetMesh(i);
            if (!mesh)
                continue;
            const DWORD cull = mesh->GetCullMode();
            // Culling is off for each underwater mesh during the pass. Its own cull mode is put
            // back right after, so the main pass keeps it.
            mesh->SetCullMode(D3DCULL_NONE);
            // Each mesh is swapped one at a time around its draw, and only when the record has
            // copies.
            if (record.HasClones())
                record.SwapIn(i);
            object->RenderMesh(m_pDevice, static_cast<unsigned>(i));
            if (record.HasClones())
                record.SwapOut(i);
            mesh->SetCullMode(cull);
        }
    }
    m_RefractionTarget.End();
    states->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    camera->projection = saved;
    camera->Apply(m_pDevice);
    states->PopStates();
}

HRESULT ShallowWater::BlurAndRender()
{
    // Mode 0 draws the simple water and never touches the pond.
    if (m_WaterMode == 0) {
        DrawSimpleWater();
        return S_OK;
    }
    if (!m_bInView)
        return S_OK;
    m_Pond.SetSpecularTexture(nullptr);
    // The reflection is re-blurred each frame before the pond draws.
    m_pReflectionResult = ReflectionResult();
    m_Pond.SetReflectionTexture(m_pReflectionResult);
    if (!m_RefractionTarget.GetTexture())
        m_RefractionTarget.CreateTexture();
    m_Pond.SetRefractionTexture(m_RefractionTarget.GetTexture());
    D3DPERF_BeginEvent(kWaterEventColour, L"Render_water");
    m_Pond.Render();
    D3DPERF_EndEvent();
    return S_OK;
}

// ---- registration ----

void ShallowWater::AddUnderwaterObject(GeomObject* object)
{
    if (!object)
        return;
    // An underwater object always gets a record, even one with no copies, because RenderRefraction
    // draws from these records. It also feeds the pond's depth target.
    m_UnderwaterRecords.emplace_back(object, &m_Clones);
    m_Pond.AddDepthObject(object);
}

void ShallowWater::AddAbovewaterObject(GeomObject* object)
{
    if (!object)
        return;
    // Every part goes into the reflection list, but a record is kept only when it has copies. The
    // kept copy of the record holds raw pointers, and m_Clones owns the materials.
    AddToReflectionList(object);
    CBasicMaterialSwap record(object, &m_Clones);
    if (record.HasClones())
        m_AbovewaterRecords.push_back(record);
}

void ShallowWater::AddToReflectionList(RenderQueueObject* object)
{
    if (!object)
        return;
    // There is no duplicate check, so adding an object twice draws its parts twice in the
    // reflection.
    for (int i = 0; i < object->GetPartCount(); ++i)
        if (RenderQueueObjectPart* part = object->GetPart(i))
            m_ReflectionList.push_back(part);
}
