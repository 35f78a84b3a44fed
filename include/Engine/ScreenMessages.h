// Timed texts over the scene (the help lines among them) that fade in and
// out; drawn once per frame after the scene, each with a black shadow.
#pragma once

#include <d3dx9math.h>

#include <memory>
#include <string>
#include <vector>

class CachedText;
class CTimer;

struct ScreenMessage {
    std::string text;
    float startTime = 0.0f;
    float duration = 0.0f;
    float x = 0.0f, y = 0.0f;
    float r = 1.0f, g = 1.0f, b = 1.0f, a = 1.0f;
    float scale = 1.0f;
    int currentAlpha = 0;
};

struct ScreenMessageList {
    float fadeInTime = 0.25f;
    float fadeOutTime = 0.25f;
    float shadowOffsetX = 0.8f;
    float shadowOffsetY = 0.9f;
    // The messages' clock: a local timer on the global timer, so messages
    // stand still while the global timer is paused.
    std::unique_ptr<CTimer> clock;
    CTimer* clockParent = nullptr;
    std::vector<ScreenMessage> messages;

    ScreenMessageList();
    ~ScreenMessageList();
    float Now();
};

ScreenMessageList& GetScreenMessageList();
void AddScreenMessage(const std::string& text, float x, float y, const D3DXCOLOR& colour, float scale, float delay,
                      float duration);
// Removes finished messages and queues the others (shadow, then text).
void DrawScreenMessages(CachedText& text);
// The alpha of one message at time t since its start; 0 outside (0, duration).
float ScreenMessageAlpha(const ScreenMessageList& list, const ScreenMessage& message, float t);
