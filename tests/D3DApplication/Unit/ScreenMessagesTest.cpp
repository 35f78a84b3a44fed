// Screen messages: fades, delays, expiry, and the paused clock.
#include <gtest/gtest.h>

#include "Engine/BitmapFont.h"
#include "Engine/ScreenMessages.h"
#include "Engine/Timer.h"

#include <windows.h>

TEST(ScreenMessages, FadeInAndOut)
{
    ScreenMessageList list;
    ScreenMessage m;
    m.duration = 2.0f;
    m.a = 1.0f;
    EXPECT_FLOAT_EQ(0.0f, ScreenMessageAlpha(list, m, 0.0f));
    EXPECT_FLOAT_EQ(0.5f, ScreenMessageAlpha(list, m, 0.125f));
    EXPECT_FLOAT_EQ(1.0f, ScreenMessageAlpha(list, m, 1.0f));
    EXPECT_FLOAT_EQ(0.5f, ScreenMessageAlpha(list, m, 1.875f));
    EXPECT_FLOAT_EQ(0.0f, ScreenMessageAlpha(list, m, 2.0f));
    // Shorter than both fades: both apply, full alpha is never reached.
    m.duration = 0.4f;
    EXPECT_LT(ScreenMessageAlpha(list, m, 0.2f), 1.0f);
}

TEST(ScreenMessages, DelayExpiryAndPausedClock)
{
    CTimer* global = GetGlobalTimer();
    ScreenMessageList& list = GetScreenMessageList();
    list.messages.clear();
    CachedText text;
    AddScreenMessage("later", 1, 2, D3DXCOLOR(1, 1, 1, 1), 1.0f, 100.0f, 1.0f);
    AddScreenMessage("gone", 1, 2, D3DXCOLOR(1, 1, 1, 1), 1.0f, -10.0f, 1.0f);
    AddScreenMessage("gone too", 1, 2, D3DXCOLOR(1, 1, 1, 1), 1.0f, -10.0f, 1.0f);
    AddScreenMessage("now", 1, 2, D3DXCOLOR(1, 1, 1, 1), 1.0f, -0.5f, 10.0f);
    DrawScreenMessages(text);
    // The first finished one goes this frame; the one that moved into its
    // place goes the next.
    ASSERT_EQ(3u, list.messages.size());
    EXPECT_EQ("gone too", list.messages[1].text);
    ASSERT_EQ(2u, text.GetTexts().size());  // "now": shadow and text
    EXPECT_EQ("now", text.GetTexts()[0].text);
    EXPECT_FLOAT_EQ(0.0f, text.GetTexts()[0].colour.r);
    EXPECT_FLOAT_EQ(1.0f, text.GetTexts()[1].colour.r);
    text.Clear();
    DrawScreenMessages(text);
    EXPECT_EQ(2u, list.messages.size());
    // While the global timer stands still, messages neither advance nor go.
    global->Pause();
    const float before = list.Now();
    Sleep(5);
    global->Update();
    EXPECT_FLOAT_EQ(before, list.Now());
    global->Resume();
    list.messages.clear();
}
