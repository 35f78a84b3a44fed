// A small scene application for the player until the landscape application
// exists: a sky-coloured clear and a slowly turning textured quad.
#pragma once

#include "Engine/ScreensaverApp.h"

class CPlayerApp : public CScreensaverApp {
public:
    explicit CPlayerApp(const std::string& commandLine);
    ~CPlayerApp() override;

    HRESULT UpdateFrame() override;
    HRESULT LoadScene() override;
    void DeleteScene() override;
    void RenderScene() override;

private:
    IDirect3DTexture9* m_pTexture = nullptr;
    float m_fAngle = 0.0f;
};
