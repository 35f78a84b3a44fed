// The user camera: keys and stored views, the states file and its checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "Engine/ControlledCamera.h"
#include "SceneTestSupport.h"
#include "SceneWriter.h"
#include "ScenePack/Scene.pb.h"

namespace {

// Key table read by FakeKeyState: a key not in the map reads as 0 (up), Press stores 0x8000 (the
// high bit, held down), and Caps Lock is given 1 (the low, toggled bit). It is file-scope, so
// SetUp clears it before each test.
std::map<int, SHORT> g_Keys;
// Cumulative mouse totals that FakeMouse copies out. SetUp zeroes them, so no test here turns the
// camera by mouse.
long g_Mouse[3] = {0, 0, 0};

SHORT FakeKeyState(int key) {
    auto it = g_Keys.find(key);
    return it == g_Keys.end() ? 0 : it->second;
}
void FakeMouse(long totals[3]) {
    for (int i = 0; i < 3; ++i) totals[i] = g_Mouse[i];
}
// Always reports the cursor at (10, 10) and success.
BOOL FakeCursor(POINT* p) {
    p->x = p->y = 10;
    return TRUE;
}
// Ignores the requested position and reports success, so nothing moves the real cursor.
BOOL FakeSetCursor(int, int) {
    return TRUE;
}

class ControlledCameraTest : public ::testing::Test {
protected:
    // Installs the fakes before any GetInstance call, so the camera never reads real input. It
    // also points the states file at the test's own folder.
    void SetUp() override {
        g_Keys.clear();
        std::memset(g_Mouse, 0, sizeof(g_Mouse));
        CControlledCamera::InputSource input;
        input.getKeyState = &FakeKeyState;
        input.pollMouseTotals = &FakeMouse;
        input.getCursorPos = &FakeCursor;
        input.setCursorPos = &FakeSetCursor;
        CControlledCamera::SetInputSource(input);
        CControlledCamera::SetStatesFolder(folder.folder);
    }
    // The instance is destroyed while the fakes and folder are still set, since destroying it can
    // write the states file (the round-trip test relies on that). Only then are the default input
    // and an empty folder put back.
    void TearDown() override {
        CControlledCamera::DestroyInstance();
        CControlledCamera::SetInputSource(CControlledCamera::InputSource());
        CControlledCamera::SetStatesFolder("");
    }
    static void Press(int key) { g_Keys[key] = SHORT(0x8000); }
    scene_test::SceneFolder folder;
};

}  // namespace

TEST_F(ControlledCameraTest, MovesAndStoresViews) {
    CControlledCamera* camera = CControlledCamera::GetInstance(nullptr);
    EXPECT_EQ(camera->name, "ControlledCamera");
    EXPECT_FLOAT_EQ(camera->moveSpeed, 40);
    // Up moves along the view (+z of the camera's frame); Caps Lock slows.
    Press(VK_UP);
    // Caps Lock toggled: one frame of Up moves 8 instead of the full moveSpeed of 40, a fifth.
    g_Keys[VK_CAPITAL] = 1;
    camera->ProcessInput();
    EXPECT_NEAR(camera->position[2], 8, 1e-4);
    g_Keys.clear();
    // Left and Right together move left.
    Press(VK_LEFT);
    Press(VK_RIGHT);
    camera->ProcessInput();
    EXPECT_NEAR(camera->position[0], -40, 1e-4);
    g_Keys.clear();
    // Ctrl+3 stores, 3 recalls.
    Press(VK_CONTROL);
    Press('3');
    camera->ProcessInput();
    g_Keys.clear();
    // End raises y by 40, so the recall below has something to undo.
    Press(VK_END);
    camera->ProcessInput();
    EXPECT_NEAR(camera->position[1], 40, 1e-4);
    g_Keys.clear();
    // The digit without Ctrl recalls slot 3, putting x back to -40 and y back to 0.
    Press('3');
    camera->ProcessInput();
    EXPECT_NEAR(camera->position[0], -40, 1e-4);
    EXPECT_NEAR(camera->position[1], 0, 1e-4);
    EXPECT_TRUE(camera->savedStates[3].valid);
}

TEST_F(ControlledCameraTest, StatesFileRoundTripAndRefusesNonFiniteViews) {
    CControlledCamera* camera = CControlledCamera::GetInstance(nullptr);
    camera->position[0] = 7;
    Press(VK_CONTROL);
    Press('1');
    camera->ProcessInput();
    g_Keys.clear();
    CControlledCamera::DestroyInstance();  // writes the file

    FILE* file = std::fopen(CControlledCamera::GetStatesFileName().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 0, SEEK_END);
    // The file has a fixed size however many slots are valid. The second half of this test writes
    // the same size as a raw array of ten SavedState records.
    EXPECT_EQ(std::ftell(file), 1280);
    std::fclose(file);

    camera = CControlledCamera::GetInstance(nullptr);
    EXPECT_FLOAT_EQ(camera->position[0], 7);
    // A camera restored from the file gets its speed from its far plane, not the default 40.
    EXPECT_FLOAT_EQ(camera->moveSpeed, camera->farPlane * 0.0025f);
    // Stops this destroy and TearDown's from overwriting the file that the next step writes by
    // hand.
    camera->saveStatesOnExit = false;
    CControlledCamera::DestroyInstance();

    // A stored view with a NaN is dropped on reading.
    CControlledCamera::SavedState states[10];
    // Zeroed slots count as invalid. Slot 1 gets sane planes, so the NaN position is the only
    // thing that can make it fail the check.
    std::memset(states, 0, sizeof(states));
    states[1].valid = 1;
    states[1].position[0] = std::numeric_limits<float>::quiet_NaN();
    states[1].nearPlane = 1;
    states[1].farPlane = 100;
    file = std::fopen(CControlledCamera::GetStatesFileName().c_str(), "wb");
    std::fwrite(states, sizeof(states), 1, file);
    std::fclose(file);
    camera = CControlledCamera::GetInstance(nullptr);
    EXPECT_FALSE(camera->savedStates[1].valid);
    EXPECT_TRUE(std::isfinite(camera->position[0]));
    camera->saveStatesOnExit = false;
}

TEST_F(ControlledCameraTest, StartsFromTheSceneCamera) {
    ScenePack::Camera record;
    record.mutable_object()->set_name("Camera01");
    SceneWriter::SetMatrix(record.mutable_object()->add_matrixframe()->mutable_matrix(),
                           SceneWriter::Translation(1, 2, 3));
    // The scene camera sits at (1, 2, 3) with near plane 5 and far plane 15000.
    SceneWriter::SetMatrix(record.mutable_projectionmatrix(), SceneWriter::PerspectiveFovLH(0.8f, 1.6f, 5, 15000));
    Camera scene(record);
    // No node update ran, so the world matrix is copied by hand for GetInstance to read.
    scene.worldMatrix = scene.localMatrix;
    CControlledCamera* camera = CControlledCamera::GetInstance(&scene);
    // A scene camera with far plane 15000 gives a speed of 75.
    EXPECT_NEAR(camera->moveSpeed, 75, 0.01);
    // Scene position (1, 2, 3) becomes camera y = 3, z = 2.
    EXPECT_FLOAT_EQ(camera->position[1], 3);  // height and depth exchanged
    EXPECT_FLOAT_EQ(camera->position[2], 2);
    camera->saveStatesOnExit = false;
}
