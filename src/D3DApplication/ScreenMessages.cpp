// The process-wide list of timed screen messages.
#include "Engine/ScreenMessages.h"

#include "Engine/BitmapFont.h"
#include "Engine/Timer.h"

// Keeps a process-wide list of text messages, each shown during a time window with a fade in and a
// fade out. AddScreenMessage stamps each message with a start time from the list's own clock.
// DrawScreenMessages, called each frame, drops expired messages and queues each live one twice
// into a CachedText: a black copy at its position and a coloured copy moved back by the shadow
// offset.
ScreenMessageList::ScreenMessageList() : clock(new CLocalTimer()), clockParent(GetGlobalTimer()) {}
ScreenMessageList::~ScreenMessageList() = default;

float ScreenMessageList::Now()
{
    // The list outlives an application object, which takes its global
    // timer with it; the clock follows the global timer in use.
    CTimer* global = GetGlobalTimer();
    if (global != clockParent) {
        clock.reset(new CLocalTimer(global));
        clockParent = global;
    }
    return static_cast<float>(clock->GetTime());
}

ScreenMessageList& GetScreenMessageList()
{
    static ScreenMessageList list;
    return list;
}

void AddScreenMessage(const std::string& text, float x, float y, const D3DXCOLOR& colour, float scale, float delay,
                      float duration)
{
    ScreenMessageList& list = GetScreenMessageList();
    ScreenMessage m;
    m.text = text;
    // A message added at time 10 with a delay of 2 and a duration of 3 shows from 12 to 15.
    m.startTime = list.Now() + delay;
    m.duration = duration;
    m.x = x;
    m.y = y;
    m.r = colour.r;
    m.g = colour.g;
    m.b = colour.b;
    m.a = colour.a;
    m.scale = scale;
    list.messages.push_back(m);
}

float ScreenMessageAlpha(const ScreenMessageList& list, const ScreenMessage& m, float t)
{
    if (!(t > 0.0f && t < m.duration))
        return 0.0f;
    float alpha = m.a;
    // With a fadeInTime of 0.5, a message 0.25 into its life shows at half its alpha; the fade-out
    // scales the alpha down the same way over the last fadeOutTime.
    if (t < list.fadeInTime)
        alpha = t / list.fadeInTime * alpha;
    if (t > m.duration - list.fadeOutTime)
        alpha *= (m.duration - t) / list.fadeOutTime;
    return alpha;
}

void DrawScreenMessages(CachedText& text)
{
    ScreenMessageList& list = GetScreenMessageList();
    if (list.messages.empty())
        return;
    const float now = list.Now();
    // The message that moves into an erased place is looked at next frame.
    for (size_t i = 0; i < list.messages.size(); ++i) {
        if (list.messages[i].duration < now - list.messages[i].startTime)
            list.messages.erase(list.messages.begin() + static_cast<long>(i));
    }
    for (ScreenMessage& m : list.messages) {
        const float t = now - m.startTime;
        if (!(t > 0.0f && t < m.duration))
            continue;
        const float alpha = ScreenMessageAlpha(list, m, t);
        // Stored as a value from 0 to 255.
        m.currentAlpha = static_cast<int>(alpha * 255.0f);
        text.AddText(m.text.c_str(), D3DXVECTOR2(m.x, m.y), D3DXCOLOR(0, 0, 0, alpha), m.scale);
        text.AddText(m.text.c_str(), D3DXVECTOR2(m.x - list.shadowOffsetX, m.y - list.shadowOffsetY),
                     D3DXCOLOR(m.r, m.g, m.b, alpha), m.scale);
    }
}
