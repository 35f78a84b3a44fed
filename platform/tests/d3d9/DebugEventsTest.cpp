// The named events of D3DPERF_BeginEvent / D3DPERF_EndEvent as GL debug
// groups, seen through the context's own debug messages.
#include <d3d9.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "d3d9/Gl.h"
#include "support/HeadlessDevice.h"

namespace {

struct GroupMessage {
    GLenum type;
    GLuint id;
    std::string name;
};

// Keeps only the application's own push and pop group messages and drops everything else the
// driver reports. A negative length means the message is null-terminated.
void GLAPIENTRY Collect(GLenum source, GLenum type, GLuint id, GLenum, GLsizei length, const GLchar* message,
                        const void* user)
{
    if (source != GL_DEBUG_SOURCE_APPLICATION ||
        (type != GL_DEBUG_TYPE_PUSH_GROUP && type != GL_DEBUG_TYPE_POP_GROUP))
        return;
    // user is the fixture's messages vector, registered in SetUp.
    auto* out = static_cast<std::vector<GroupMessage>*>(const_cast<void*>(user));
    out->push_back({type, id, length >= 0 ? std::string(message, static_cast<size_t>(length)) : message});
}

class DebugEvents : public qftest::HeadlessDeviceTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OpenDevice(8, 8));
        // Any call puts the device's context on this thread.
        ASSERT_EQ(D3D_OK, dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0));
        glEnable(GL_DEBUG_OUTPUT);
        // Synchronous output runs the callback inside the GL call, so the messages are complete
        // and in order by the time each D3DPERF call returns.
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(&Collect, &messages);
    }
    void TearDown() override
    {
        // The callback is removed before the base TearDown, so it can no longer write into
        // messages.
        glDebugMessageCallback(nullptr, nullptr);
        glDisable(GL_DEBUG_OUTPUT);
        HeadlessDeviceTest::TearDown();
    }
    GLint GroupDepth()
    {
        GLint depth = 0;
        glGetIntegerv(GL_DEBUG_GROUP_STACK_DEPTH, &depth);
        return depth;
    }
    std::vector<GroupMessage> messages;
};

}  // namespace

TEST_F(DebugEvents, NestedEventsAreNamedGroups)
{
    // BeginEvent returns the level the new event opens at, starting from 0. EndEvent returns the
    // level it closes, or -1 when no event is open.
    EXPECT_EQ(0, D3DPERF_BeginEvent(0xFFFFFFFF, L"Render_water"));
    EXPECT_EQ(1, D3DPERF_BeginEvent(0xFF00FF00, L"Render_water_depth_texture"));
    // GL's stack depth counts its default group, so it starts at 1.
    EXPECT_EQ(3, GroupDepth());  // the default group and the two events
    EXPECT_EQ(1, D3DPERF_EndEvent());
    EXPECT_EQ(0, D3DPERF_EndEvent());
    EXPECT_EQ(-1, D3DPERF_EndEvent()) << "no event is open";
    EXPECT_EQ(1, GroupDepth());
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());

    ASSERT_EQ(4u, messages.size());
    // The colour argument comes back as the group id, and each pop repeats the name of the group
    // it closes.
    const GroupMessage want[] = {{GL_DEBUG_TYPE_PUSH_GROUP, 0xFFFFFFFF, "Render_water"},
                                 {GL_DEBUG_TYPE_PUSH_GROUP, 0xFF00FF00, "Render_water_depth_texture"},
                                 {GL_DEBUG_TYPE_POP_GROUP, 0xFF00FF00, "Render_water_depth_texture"},
                                 {GL_DEBUG_TYPE_POP_GROUP, 0xFFFFFFFF, "Render_water"}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(want[i].type, messages[i].type) << i;
        EXPECT_EQ(want[i].id, messages[i].id) << i;
        EXPECT_EQ(want[i].name, messages[i].name) << i;
    }
}

TEST_F(DebugEvents, NamesAreUtf8AndEventsBeyondTheStackOnlyCount)
{
    D3DPERF_BeginEvent(0, L"Wasser \u00fcber \U0001F30A");
    D3DPERF_EndEvent();
    ASSERT_EQ(2u, messages.size());
    // The literal is split so that "ber" is not read as more hex digits of \xbc. The wave
    // character becomes four UTF-8 bytes.
    EXPECT_EQ("Wasser \xc3\xbc" "ber \xf0\x9f\x8c\x8a", messages[0].name);

    // Deeper than GL's stack: the context never overflows, and every level
    // still answers in order.
    GLint most = 0;
    glGetIntegerv(GL_MAX_DEBUG_GROUP_STACK_DEPTH, &most);
    // Ten more than GL allows: if most is 64, the last 10 of 74 events are only counted.
    const int n = most + 10;
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(i, D3DPERF_BeginEvent(0, L"deep"));
    // The GL stack is capped at its maximum while the returned levels keep rising.
    EXPECT_LE(GroupDepth(), most);
    for (int i = n - 1; i >= 0; --i)
        ASSERT_EQ(i, D3DPERF_EndEvent());
    EXPECT_EQ(1, GroupDepth());
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
}

// A thread without a current context: the events count and draw nothing.
TEST(DebugEventsWithoutContext, OnlyCount)
{
    // A new thread has no current GL context. A null name is also accepted there.
    std::thread([] {
        EXPECT_EQ(0, D3DPERF_BeginEvent(0xFFFFFFFF, L"Render_water"));
        EXPECT_EQ(1, D3DPERF_BeginEvent(0xFFFFFFFF, nullptr));
        EXPECT_EQ(1, D3DPERF_EndEvent());
        EXPECT_EQ(0, D3DPERF_EndEvent());
        EXPECT_EQ(-1, D3DPERF_EndEvent());
    }).join();
}
