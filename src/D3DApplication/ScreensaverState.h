// The screensaver application's state kept across calls of the loading
// screen and of the frame drawing.
#pragma once

#include <d3d9.h>

#include <memory>

#include "Engine/ScreensaverApp.h"
#include "Engine/Timer.h"

struct CScreensaverApp::LoadingState {
    bool coloursRead = false;
    D3DCOLOR help = 0, progressText = 0, lineBackground = 0, lineForeground = 0;
    double lastDraw = -1.0;
    bool lastDrawSet = false;
    unsigned lastPercent = 255;
    bool logoLoaded = false;
    // This is a raw COM pointer, and the struct has no destructor, so its owner must release the
    // texture.
    IDirect3DTexture9* logo = nullptr;
    RECT logoRect = {0, 0, 0, 0};
    float logoLimit = -1.0f;
};

struct CScreensaverApp::FrameState {
    bool firstFrame = true;
    bool firstMeasured = true;
    bool editorDraw = false;
    bool editorControl = false;
    float shadowX = 0.0f, shadowY = 0.0f;
    D3DCOLOR overlay = 0xFF000000;
    // Each FrameState creates its own timer. The unique_ptr makes FrameState movable but not
    // copyable.
    std::unique_ptr<CLocalTimer> helpTimer{new CLocalTimer()};
    bool helpFirstUse = true;
    float helpStart = 0.0f;
    // helpDuration is 7.0 units of the help timer, measured from helpStart.
    float helpDuration = 7.0f;
};

