// The depth of what lies under the water (and, optionally, of the mirrored
// scene above it), drawn into one-channel float targets with a private copy
// of the "WaterDepth" effect; the water effect fades its refraction by it.
#include <algorithm>

#include "Engine/CRenderStateManager.h"
#include "Engine/Camera.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/Map.h"
#include "Engine/Material.h"
#include "Engine/Mesh.h"
#include "Engine/Storage.h"
#include "WaterfallPond.h"

namespace {

// The depth targets take the viewport's size unless a size is set.
void TargetSize(IDirect3DDevice9* device, const int size[2], UINT* width, UINT* height)
{
    *width = static_cast<UINT>(size[0]);
    *height = static_cast<UINT>(size[1]);
    // Only a zero in either configured dimension falls back to the viewport, and then both
    // dimensions come from it. For example, a size of {512, 0} on a 1280x720 viewport yields
    // 1280x720, not 512x720. Without a device the configured values are returned as they are,
    // zeros included.
    if ((*width == 0 || *height == 0) && device) {
        D3DVIEWPORT9 viewport = {};
        device->GetViewport(&viewport);
        *width = viewport.Width;
        *height = viewport.Height;
    }
}

}  // namespace

HRESULT CWaterfallPond::CreateDepthTarget()
{
    // A target is made only while the depth pass is on. A failed Create turns the pass off, so
    // RenderDepth returns at once afterwards, and m_bDepthTargetMade records success for
    // GetDepthTexture.
    if (!m_bDepthPass)
        return E_FAIL;
    IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();
    UINT w = 0, h = 0;
    TargetSize(device, m_DepthTargetSize, &w, &h);
    // The target has a single 16-bit float channel, which is all the depth values need.
    const HRESULT hr = m_DepthTarget.Create(device, true, w, h, D3DFMT_R16F, nullptr);
    if (FAILED(hr))
        m_bDepthPass = false;
    else
        m_bDepthTargetMade = true;
    return hr;
}

HRESULT CWaterfallPond::CreateReflectionDepthTarget()
{
    // This mirrors CreateDepthTarget for the reflection. It reads the same m_DepthTargetSize, so
    // both depth targets get the same dimensions.
    if (!m_bReflectionDepth)
        return E_FAIL;
    IDirect3DDevice9* device = CRenderStateManager::GetInstance()->GetDevice();
    UINT w = 0, h = 0;
    TargetSize(device, m_DepthTargetSize, &w, &h);
    const HRESULT hr = m_ReflectionDepthTarget.Create(device, true, w, h, D3DFMT_R16F, nullptr);
    if (FAILED(hr))
        m_bReflectionDepth = false;
    else
        m_bReflectionDepthTargetMade = true;
    return hr;
}

IDirect3DTexture9* CWaterfallPond::GetDepthTexture()
{
    // Returns null until CreateDepthTarget has succeeded. Otherwise a target without a texture is
    // asked to create one on first request, and whatever GetTexture then gives is passed on.
    if (!m_bDepthTargetMade)
        return nullptr;
    if (!m_DepthTarget.GetTexture())
        m_DepthTarget.CreateTexture();
    return m_DepthTarget.GetTexture();
}

IDirect3DTexture9* CWaterfallPond::GetReflectionDepthTexture()
{
    if (!m_bReflectionDepthTargetMade)
        return nullptr;
    if (!m_ReflectionDepthTarget.GetTexture())
        m_ReflectionDepthTarget.CreateTexture();
    return m_ReflectionDepthTarget.GetTexture();
}

void CWaterfallPond::UpdateClipPlane()
{
    const float* p = m_WaterPosition;
    D3DXVECTOR3 point, normal;
    // The plane is shifted by m_ClipPlaneShift toward the side its normal points to. With the
    // water at z=10 and a shift of 0.5, clipBelow gives -z + 10.5 (positive for z below 10.5), and
    // otherwise it gives z - 9.5 (positive for z above 9.5).
    if (m_bClipBelow) {
        point = D3DXVECTOR3(p[0], p[1], p[2] + m_ClipPlaneShift);
        normal = D3DXVECTOR3(0, 0, -1);
    } else {
        point = D3DXVECTOR3(p[0], p[1], p[2] - m_ClipPlaneShift);
        normal = D3DXVECTOR3(0, 0, 1);
    }
    D3DXPlaneFromPointNormal(&m_ClipPlane, &point, &normal);
    D3DXPlaneNormalize(&m_ClipPlane, &m_ClipPlane);
}

void CWaterfallPond::LoadDepthEffect()
{
    EffectManager* manager = EffectManager::GetInstance(GetMainStorage());
    Effect* effect = manager ? manager->GetEffect("WaterDepth") : nullptr;
    // The flags and the technique are reset before the lookup, so a failed load leaves no
    // technique from an earlier one. The failure also turns the depth pass off.
    m_bDepthEffectLoaded = false;
    m_pDepthTechnique = nullptr;
    if (!effect || effect->GetTechniqueCount() == 0) {
        LogPrint("ERROR: Can't find WaterDepth effect\n");
        m_bDepthPass = false;
        return;
    }
    m_DepthEffect = *effect;
    // Only the effect's first technique is used.
    m_pDepthTechnique = &m_DepthEffect.GetTechnique(0);
    m_bDepthEffectLoaded = true;
    // Binding needs the technique set just above, and it is skipped while the depth pass is off.
    BindDepthVariables();
}

void CWaterfallPond::BindDepthVariables()
{
    if (!m_bDepthPass || !m_pDepthTechnique)
        return;
    Technique& t = *m_pDepthTechnique;
    // Any lookup may yield null. UpdateDepthVariables and RenderDepthObjects test each variable
    // before use, so a variable the effect lacks is simply not set.
    m_ViewProjectionVariable = t.FindVariable("ViewProjectionMatrix");
    m_EyePositionVariable = t.FindVariable("EyePosition");
    m_DepthFactorVariable = t.FindVariable("DepthFactor");
    m_ClipPlaneVariable = t.FindVariable("ClipPlane");
    m_WorldMatrixVariable = t.FindVariable("WorldMatrix");
    m_DiffuseVariable = t.FindVariable("Diffuse");
    // WaterPosition is set once, at binding, from m_Surface's position, unlike the per-pass
    // values. Of all the variables, only its absence is logged.
    if (EffectVariablePtr water = t.FindVariable("WaterPosition")) {
        const float* p = m_Surface.GetPosition();
        water->SetVector(D3DXVECTOR4(p[0], p[1], p[2], 0));
    } else {
        LogPrint("Error: Can't find variable \"%s\" in effect \"%s\"\n", "WaterPosition",
                 m_DepthEffect.GetName().c_str());
    }
}

void CWaterfallPond::UpdateDepthVariables()
{
    if (!m_bDepthPass)
        return;
    if (m_ViewProjectionVariable) {
        D3DXMATRIX t;
        // Matrices are uploaded transposed, as is the world matrix for each mesh.
        D3DXMatrixTranspose(&t, &m_ViewProjection);
        m_ViewProjectionVariable->SetMatrix(t);
    }
    if (m_EyePositionVariable) {
        // Without a current camera, the eye is sent as the origin.
        D3DXVECTOR4 eye(0, 0, 0, 0);
        if (Camera* current = Camera::GetCurrent()) {
            const float* p = current->GetPosition();
            eye = D3DXVECTOR4(p[0], p[1], p[2], 0);
        }
        m_EyePositionVariable->SetVector(eye);
    }
    if (m_DepthFactorVariable)
        m_DepthFactorVariable->SetVector(D3DXVECTOR4(m_DepthFactor, 0, 0, 0));
    if (m_ClipPlaneVariable)
        m_ClipPlaneVariable->SetVector(D3DXVECTOR4(m_ClipPlane.a, m_ClipPlane.b, m_ClipPlane.c, m_ClipPlane.d));
}

void CWaterfallPond::RenderDepthObjects(CRenderToTexture& target, const std::vector<GeomObject*>& objects,
                                        bool clipBelow, const wchar_t* event)
{
    // Both early returns come before PushStates, so no state or event is left open when Begin
    // fails.
    if (!m_pDepthTechnique || FAILED(target.Begin(false)))
        return;
    CRenderStateManager* states = CRenderStateManager::GetInstance();
    IDirect3DDevice9* device = states->GetDevice();
    states->PushStates();
    if (event)
        D3DPERF_BeginEvent(0xFFFFFFFF, event);
    // Colour and depth are cleared to their maximum, so pixels that no object covers read as 1.0
    // in the float target.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    m_bClipBelow = clipBelow;
    UpdateClipPlane();
    UpdateDepthVariables();
    // The camera is applied as the pass sees it (mirrored for the
    // reflection's depth); the image stands for the main view's pixels.
    D3DXPLANE planes[5];
    int count = 0;
    // Without m_pCamera, count stays 0 and no extra cull planes apply.
    if (m_pCamera)
        count = m_ViewRect.Planes(m_pCamera->view * m_pCamera->projection, m_pCamera->reflected, &m_ClipPlane,
                                  planes);
    // The scoped object lives to the end of the method, so the extra planes cull every mesh drawn
    // in the loop below.
    const ScopedExtraCullPlanes cull(planes, count);
    Technique& technique = *m_pDepthTechnique;
    for (GeomObject* object : objects) {
        if (!object)
            continue;
        for (unsigned m = 0; m < object->GetNumMeshes(); ++m) {
            Mesh* mesh = object->GetMesh(m);
            if (!mesh)
                continue;
            if (m_WorldMatrixVariable) {
                D3DXMATRIX t;
                D3DXMatrixTranspose(&t, &object->worldMatrix);
                m_WorldMatrixVariable->SetMatrix(t);
            }
            if (m_DiffuseVariable) {
                IDirect3DBaseTexture9* texture = nullptr;
                if (Material* material = mesh->GetMaterial()) {
                    // The texture comes from the first slot with at least one frame, in the order
                    // light, bump, diffuse. If none has a frame, null is set, so the previous
                    // mesh's texture does not stay bound.
                    for (int slot : {MapKindLight, MapKindBump, MapKindDiffuse}) {
                        Map* map = material->GetMapSet().GetMap(slot);
                        if (map && map->GetFrameCount() > 0) {
                            texture = map->GetFrame(0);
                            break;
                        }
                    }
                }
                m_DiffuseVariable->SetTexture(texture);
            }
            // The mesh's own vertex format and material setup are turned off while the effect's
            // passes supply state, and both are restored after each mesh.
            mesh->SetSetVertexFormat(false);
            mesh->SetApplyMaterial(false);
            for (int pass = 0; pass < technique.GetPassCount(); ++pass) {
                // The technique's callback, if any, runs before every pass.
                if (technique.GetCallback())
                    technique.GetCallback()(technique);
                technique.GetPass(pass).Apply();
                object->RenderMesh(device, m);
            }
            mesh->SetSetVertexFormat(true);
            mesh->SetApplyMaterial(true);
        }
    }
    // The event ends before the states are popped and the target is ended, in the reverse of the
    // opening order.
    if (event)
        D3DPERF_EndEvent();
    states->PopStates();
    target.End();
}

void CWaterfallPond::RenderDepth()
{
    if (!m_bDepthPass || !m_bDepthTargetMade)
        return;
    // The main depth pass uses the below-water clip side, and the reflection pass uses the
    // opposite one.
    RenderDepthObjects(m_DepthTarget, m_DepthObjects, true, L"Render_water_depth_texture");
}

void CWaterfallPond::RenderReflectionDepth()
{
    if (!m_bReflectionDepth || !m_bReflectionDepthTargetMade)
        return;
    // The reflection's depth pass has no event of its own.
    RenderDepthObjects(m_ReflectionDepthTarget, m_ReflectionDepthObjects, false, nullptr);
}
