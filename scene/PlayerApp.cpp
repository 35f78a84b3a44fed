// The stand-in scene of the player.
#include "PlayerApp.h"

#include <algorithm>
#include <cmath>

#include "Engine/CRenderStateManager.h"
#include "Engine/Log.h"
#include "Engine/Timer.h"

CPlayerApp::CPlayerApp(const std::string& commandLine) : CScreensaverApp(commandLine)
{
    // The three display names are built from the application name, so changing it renames all of
    // them.
    m_strApplicationName = "Quillfern";
    m_strScreensaverName = m_strApplicationName + " 3D Screensaver";
    m_strWallpaperName = m_strApplicationName + " 3D Animated Wallpaper";
    m_strSceneId = "quillfern";
    m_strVersionText = "1.0";
    m_BackgroundColor = 0xFF2A5F8F;
}

CPlayerApp::~CPlayerApp() { DeleteScene(); }

HRESULT CPlayerApp::LoadScene()
{
    // A few loading steps so the loading screen shows its progress line.
    m_uProgressTotal = 20;
    const int size = 64;
    // If the texture cannot be made, loading still succeeds. RenderScene then draws nothing,
    // because it checks m_pTexture first.
    if (SUCCEEDED(m_pd3dDevice->CreateTexture(size, size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_pTexture,
                                              nullptr))) {
        D3DLOCKED_RECT lr;
        if (SUCCEEDED(m_pTexture->LockRect(0, &lr, nullptr, 0))) {
            for (int y = 0; y < size; ++y) {
                // Rows are stepped by the locked Pitch, which may be wider than 64 × 4 bytes.
                DWORD* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch);
                // This is a checker of 8×8 cells: the parity of x/8 + y/8 picks the colour. For
                // example, (0,0) and (8,8) take the second colour and (8,0) takes the first.
                for (int x = 0; x < size; ++x)
                    row[x] = ((x / 8 + y / 8) & 1) ? 0xFFE8C070 : 0xFF3C8C3C;
            }
            m_pTexture->UnlockRect(0);
        }
    }
    // Twenty progress calls, one per step of m_uProgressTotal, 60 ms apart, give about 1.2 s of
    // loading screen.
    for (int i = 0; i < 20; ++i) {
        OnLoadingProgress();
        Sleep(60);
    }
    LogPrint("Scene loaded\n");
    return S_OK;
}

void CPlayerApp::DeleteScene()
{
    // The pointer is set to null after release, so the destructor's call after an earlier
    // DeleteScene does nothing.
    if (m_pTexture) {
        m_pTexture->Release();
        m_pTexture = nullptr;
    }
}

HRESULT CPlayerApp::UpdateFrame()
{
    m_fAngle = static_cast<float>(m_pGlobalTimer->GetTime()) * 0.5f;
    // The fade from the loading screen into the scene over one second.
    m_fFadeLevel = std::min(1.0f, static_cast<float>(m_pGlobalTimer->GetTime()));
    return S_OK;
}

void CPlayerApp::RenderScene()
{
    if (!m_pTexture)
        return;
    CRenderStateManager* rs = CRenderStateManager::GetInstance();
    const float w = static_cast<float>(m_BackBufferDesc.Width), h = static_cast<float>(m_BackBufferDesc.Height);
    // The corners lie on a circle of 0.3 times the shorter side. On 800×600 that is radius 180
    // about (400, 300).
    const float cx = w * 0.5f, cy = h * 0.5f, r = std::min(w, h) * 0.3f;
    struct Vertex {
        float x, y, z, rhw;
        DWORD colour;
        float u, v;
    };
    Vertex v[4];
    for (int i = 0; i < 4; ++i) {
        // Corners a quarter turn apart make a square turned by m_fAngle. Its texture coordinates
        // run (0,0), (1,0), (1,1), (0,1) around it.
        const float a = m_fAngle + i * 1.5707964f;
        v[i] = {cx + r * std::cos(a), cy + r * std::sin(a), 0.5f, 1.0f, 0xFFFFFFFF, (i == 1 || i == 2) ? 1.0f : 0.0f,
                i >= 2 ? 1.0f : 0.0f};
    }
    // With lighting off and a white vertex colour, modulate leaves the texture's own colour. Depth
    // and culling are off, so neither can hide the flat quad.
    rs->SetRenderState(D3DRS_ZENABLE, FALSE);
    rs->SetRenderState(D3DRS_LIGHTING, FALSE);
    rs->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    rs->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rs->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rs->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    rs->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    rs->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    rs->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rs->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rs->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_pd3dDevice->SetTexture(0, m_pTexture);
    // Shaders are cleared so that the pretransformed FVF vertices use the fixed pipeline. The fan
    // of 4 vertices makes 2 triangles.
    m_pd3dDevice->SetVertexShader(nullptr);
    m_pd3dDevice->SetPixelShader(nullptr);
    m_pd3dDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    m_pd3dDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, v, sizeof(Vertex));
    m_pd3dDevice->SetTexture(0, nullptr);
}
