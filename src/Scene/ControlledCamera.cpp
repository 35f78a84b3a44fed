/*
 * A single free-flying camera driven by keyboard and mouse, with ten stored views. GetInstance
 * creates it once. It starts from stored slot 1, or else from the scene camera it is given, or
 * else from wide defaults. It then starts a 20 ms timer that runs ProcessInput. The view comes
 * from its own position and orientation matrix, not from worldMatrix. position holds the world
 * translation with its second and third components swapped. Input passes through hooks in g_Input,
 * and each missing hook falls back to Win32. Digit keys restore the ten slots, and Ctrl with a
 * digit stores one. The slots are read from and written to a binary file in the states folder.
 */
#include "Engine/ControlledCamera.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "Engine/CRenderStateManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Log.h"
#include "Engine/ObjectInspector.h"
#include "Engine/SystemUtils.h"
#include "Engine/Storage.h"

namespace {

// Holds the single instance and its timer id, shared between GetInstance, DestroyInstance, the
// destructor and OnTimer.
CControlledCamera* g_Camera = nullptr;
UINT_PTR g_Timer = 0;
std::string g_StatesFolder;
CControlledCamera::InputSource g_Input;

const float kPi = 3.14159265f;

SHORT KeyState(int key) {
    return g_Input.getKeyState ? g_Input.getKeyState(key) : GetKeyState(key);
}

bool Held(int key) {
    // GetKeyState sets the high bit while a key is down, and this mask tests that bit.
    return (KeyState(key) & 0xF000) != 0;
}

// Without a hook the totals stay as they were, so ProcessInput sees zero mouse movement.
void PollMouse(long totals[3]) {
    if (g_Input.pollMouseTotals) g_Input.pollMouseTotals(totals);
}

BOOL CursorPos(POINT* p) {
    return g_Input.getCursorPos ? g_Input.getCursorPos(p) : GetCursorPos(p);
}

BOOL MoveCursor(int x, int y) {
    return g_Input.setCursorPos ? g_Input.setCursorPos(x, y) : SetCursorPos(x, y);
}

void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (g_Camera) g_Camera->ProcessInput();
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v) {
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

bool Finite(const float* values, int count) {
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

}  // namespace

CControlledCamera::CControlledCamera() : Camera("ControlledCamera") {
    D3DXMatrixIdentity(&orientation);
    std::memset(savedStates, 0, sizeof(savedStates));
    // The field of view is pi/3 (60 degrees).
    fieldOfView = 1.0471976f;
    aspectRatio = 1.3333334f;
    nearPlane = 2.0f;
    farPlane = 70000.0f;
    UpdateProjection();
}

void CControlledCamera::SetInputSource(const InputSource& source) {
    g_Input = source;
}

void CControlledCamera::SetStatesFolder(const std::string& folder) {
    g_StatesFolder = folder;
}

std::string CControlledCamera::GetStatesFileName() {
    // The state folder rather than the current directory, which may not be
    // writable (and is not the user's).
    std::string folder = g_StatesFolder.empty() ? GetDefaultLogFolder() : g_StatesFolder;
    // A '/' is added when missing. If both folders are empty, the result is a bare file name.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + "ControlledCameraStates.bin";
}

CControlledCamera* CControlledCamera::PeekInstance() {
    return g_Camera;
}

CControlledCamera* CControlledCamera::GetInstance(Camera* current) {
    if (g_Camera) return g_Camera;
    CControlledCamera* camera = new CControlledCamera();
    camera->ReadStates();
    // Slot 1, the view of the '1' key, is the start view.
    const SavedState& first = camera->savedStates[1];
    if (first.valid) {
        std::memcpy(&camera->orientation, first.orientation, sizeof(first.orientation));
        camera->Camera::UpdateViewMatrix();
        std::memcpy(camera->position, first.position, sizeof(first.position));
        camera->nearPlane = first.nearPlane;
        camera->UpdateProjection();
        camera->farPlane = first.farPlane;
        camera->UpdateProjection();
        // Movement per tick is scaled to the scene's depth, so a far plane of 70000 gives a speed
        // of 175.
        camera->moveSpeed = camera->farPlane * 0.0025f;
    } else if (!current) {
        camera->nearPlane = 100.0f;
        camera->UpdateProjection();
        camera->farPlane = 260000.0f;
        camera->UpdateProjection();
    } else {
        current->UpdateViewMatrix();
        camera->projection = current->projection;
        const D3DXMATRIX& w = current->worldMatrix;
        camera->position[0] = w._41;
        camera->position[1] = w._43;
        camera->position[2] = w._42;
        // The angles come from the world rotation. When _13 is 1 or -1 the second angle is
        // undefined, so it is set to 0 and only the first is recovered.
        if (w._13 >= 1) {
            camera->angles[0] = std::atan2(w._21, w._22) + kPi / 2;
            camera->angles[1] = 0;
        } else if (w._13 > -1) {
            camera->angles[0] = std::atan2(-w._23, w._33) + kPi / 2;
            camera->angles[1] = std::atan2(-w._12, w._11);
        } else {
            camera->angles[0] = -std::atan2(w._21, w._22) + kPi / 2;
            camera->angles[1] = 0;
        }
        camera->UpdateViewMatrix();
        const D3DXMATRIX& p = camera->projection;
        // This solves the perspective entries _33 = f/(f-n) and _43 = -nf/(f-n), first for n and
        // then for f.
        camera->nearPlane = -p._43 / p._33;
        camera->farPlane = p._33 * camera->nearPlane / (p._33 - 1);
        camera->moveSpeed = camera->farPlane * 0.005f;
    }
    g_Camera = camera;
    // A timer with no window runs OnTimer through the calling thread's message loop every 20 ms.
    g_Timer = SetTimer(nullptr, 0, 20, &OnTimer);
    return camera;
}

void CControlledCamera::DestroyInstance() {
    if (g_Timer) KillTimer(nullptr, g_Timer);
    g_Timer = 0;
    delete g_Camera;
    g_Camera = nullptr;
}

CControlledCamera::~CControlledCamera() {
    // Stores the slots only when saveStatesOnExit is set.
    if (saveStatesOnExit) WriteStates();
    if (g_Camera == this) g_Camera = nullptr;
}

void CControlledCamera::ReadStates() {
    FILE* file = QfFopen(GetStatesFileName().c_str(), "rb");
    if (!file) return;
    SavedState read[10];
    std::memset(read, 0, sizeof(read));
    // Only whole records are counted, so a trailing partial record is dropped. Slots past the
    // count keep their earlier contents.
    size_t count = std::fread(read, sizeof(SavedState), 10, file);
    std::fclose(file);
    for (size_t i = 0; i < count; ++i) {
        SavedState& s = read[i];
        // A view with a non-finite number would poison every later frame.
        bool sound = Finite(s.position, 3) && Finite(s.orientation, 16) && std::isfinite(s.farPlane) &&
                     std::isfinite(s.nearPlane) && std::isfinite(s.fieldOfView) && s.nearPlane > 0 &&
                     s.farPlane > s.nearPlane;
        if (s.valid && !sound) {
            LogPrint("ERROR: stored camera view %u is not usable and is ignored\n", static_cast<unsigned>(i));
            s.valid = 0;
        }
        // Rejected records are still copied, but with valid cleared, so their digit key does
        // nothing.
        savedStates[i] = s;
    }
}

void CControlledCamera::WriteStates() {
    FILE* file = QfFopen(GetStatesFileName().c_str(), "wb");
    if (!file) return;
    // All ten slots are written, including empty ones.
    std::fwrite(savedStates, sizeof(SavedState), 10, file);
    std::fclose(file);
}

// Only the fields are set. The view picks them up at the next UpdateViewMatrix.
void CControlledCamera::SetPosition(float x, float y, float z) {
    position[0] = x;
    position[1] = y;
    position[2] = z;
}

void CControlledCamera::Apply(IDirect3DDevice9* device) {
    Camera::Apply(device);
}

void CControlledCamera::UpdateViewMatrix() {
    D3DXMATRIX e, t, m;
    // e is a -90 degree X rotation with its third column negated. It turns the camera's y-up frame
    // into the scene's axes.
    D3DXMatrixRotationX(&e, -kPi / 2);
    e._13 = -e._13;
    e._23 = -e._23;
    e._33 = -e._33;
    e._43 = -e._43;
    D3DXMatrixTranslation(&t, position[0], position[1], position[2]);
    // view = inverse(orientation * translation * e).
    D3DXMatrixMultiply(&m, &orientation, &t);
    D3DXMatrixMultiply(&m, &m, &e);
    D3DXMatrixInverse(&view, nullptr, &m);
    if (reflected) {
        D3DXMATRIX r;
        D3DXMatrixMultiply(&r, &reflection, &view);
        D3DXMatrixMultiply(&view, &r, &mirrorScale);
    }
    D3DXVECTOR3 u(view._12, view._22, view._32), r(view._11, view._21, view._31);
    D3DXVec3Normalize(&up, &u);
    D3DXVec3Normalize(&right, &r);
    // worldMatrix gets only the translation, swapped back to scene order, so code that reads it
    // sees the position but no rotation.
    D3DXMatrixTranslation(&worldMatrix, position[0], position[2], position[1]);
}

bool CControlledCamera::IsControlKey(int code) {
    // These are Win32 virtual-key codes for the mouse buttons, Shift, Ctrl, Caps Lock, End, the
    // arrow keys and Insert. The digit keys 0 to 9 also count.
    switch (code) {
    case 1:
    case 2:
    case 4:
    case 16:
    case 17:
    case 20:
    case 35:
    case 37:
    case 38:
    case 39:
    case 40:
    case 45:
    case 255:
        return true;
    default:
        return code >= '0' && code <= '9';
    }
}

void CControlledCamera::ProcessInput() {
    POINT cursor = {0, 0};
    CursorPos(&cursor);
    RECT rect;
    // totals start at the reference, so without a mouse hook every delta is zero.
    long totals[3] = {mouseReference[0], mouseReference[1], mouseReference[2]};
    // Without a window the whole screen counts as inside.
    if (window && GetWindowRect(window, &rect) &&
        (cursor.x < rect.left || cursor.x > rect.right || cursor.y < rect.top || cursor.y > rect.bottom)) {
        // Outside the window, mouse movement is still taken in, so the camera does not jump when
        // the cursor comes back. No key is acted on.
        PollMouse(totals);
        for (int i = 0; i < 3; ++i) mouseReference[i] = totals[i];
        return;
    }
    bool left = Held(VK_LEFT), rightKey = Held(VK_RIGHT), upKey = Held(VK_UP), down = Held(VK_DOWN);
    bool end = Held(VK_END), insert = Held(VK_INSERT);
    float speed = moveSpeed;
    // The low bits hold Caps Lock's toggle state. While it is on, the speed drops to 20%.
    if (KeyState(VK_CAPITAL) & 0x000F) speed *= 0.2f;
    PollMouse(totals);
    float dx = float(totals[0] - mouseReference[0]);
    float dy = float(totals[1] - mouseReference[1]);
    float dz = float(totals[2] - mouseReference[2]);
    for (int i = 0; i < 3; ++i) mouseReference[i] = totals[i];

    auto forward = [this]() {
        D3DXVECTOR3 f(0, 0, 1), out;
        D3DXVec3TransformNormal(&out, &f, &orientation);
        return out;
    };
    bool lButton = Held(VK_LBUTTON), mButton = Held(VK_MBUTTON), rButton = Held(VK_RBUTTON);
    if (lButton || mButton) {
        // Rotation is 0.002 radians per mouse unit, so 100 units of drag turn the camera 0.2
        // radians.
        float yaw = 0.002f * dx, pitch = 0.002f * dy;
        D3DXVECTOR3 g = Normalized(forward());
        float a = std::acos(std::max(-1.0f, std::min(1.0f, g.y)));
        // a is the angle between forward and +Y. A pitch is dropped if it would bring forward
        // within 0.01 radians of straight up or straight down (3.1315928 is pi minus 0.01).
        if (a + pitch < 0.01f || a + pitch > 3.1315928f) pitch = 0;
        // The pitch axis is the horizontal line at right angles to forward.
        D3DXVECTOR3 axis = Normalized(D3DXVECTOR3(g.z, 0, -g.x));
        D3DXMATRIX rAxis, rY, r;
        D3DXMatrixRotationAxis(&rAxis, &axis, pitch);
        D3DXMatrixRotationY(&rY, yaw);
        D3DXMatrixMultiply(&r, &rAxis, &rY);
        D3DXMatrixMultiply(&orientation, &orientation, &r);
        // The middle button also orbits the position around the inspector's selected object, or
        // around the origin when nothing is selected. The object's position is swapped into this
        // camera's axis order.
        if (mButton) {
            D3DXVECTOR3 pivot(0, 0, 0);
            ObjectInspector* inspector = PeekObjectInspector();
            if (inspector && inspector->selectedObject) {
                const float* p = inspector->selectedObject->GetPosition();
                pivot = D3DXVECTOR3(p[0], p[2], p[1]);
            }
            D3DXVECTOR3 rel(position[0] - pivot.x, position[1] - pivot.y, position[2] - pivot.z), moved;
            D3DXVec3TransformNormal(&moved, &rel, &r);
            position[0] = moved.x + pivot.x;
            position[1] = moved.y + pivot.y;
            position[2] = moved.z + pivot.z;
        }
        // The cursor is pinned where the drag began and put back there each tick. After release it
        // is put back one last time.
        if (!cursorPinned) {
            cursorPinned = true;
            pinnedCursor = cursor;
        }
        MoveCursor(pinnedCursor.x, pinnedCursor.y);
    } else if (cursorPinned) {
        cursorPinned = false;
        MoveCursor(pinnedCursor.x, pinnedCursor.y);
    }
    D3DXVECTOR3 f = forward();
    D3DXVECTOR3 r = Normalized(D3DXVECTOR3(f.z, 0, -f.x));
    auto move = [this](const D3DXVECTOR3& v) {
        position[0] += v.x;
        position[1] += v.y;
        position[2] += v.z;
    };
    // The right button pans along the horizontal right axis and the screen's up axis, at 0.3 *
    // speed per mouse unit.
    if (rButton) {
        D3DXVECTOR3 u;
        D3DXVec3Cross(&u, &r, &f);
        u = Normalized(u);
        move(r * (speed * dx * 0.3f) + u * (speed * dy * 0.3f));
    }
    // Left and right are exclusive, and left wins.
    if (left)
        move(r * -speed);
    else if (rightKey)
        move(r * speed);
    // Wheel movement, at 0.05 * speed per unit, takes priority over the up and down keys, and up
    // wins over down.
    if (upKey || down || dz != 0) {
        D3DXVECTOR3 h = Normalized(f);
        if (dz != 0)
            move(h * (speed * dz * 0.05f));
        else
            move(h * (upKey ? speed : -speed));
    }
    // End raises the second position component and Insert lowers it, so pressing both leaves it
    // unchanged.
    if (end) position[1] += speed;
    if (insert) position[1] -= speed;
    bool ctrl = Held(VK_CONTROL);
    // Digits are checked every tick, so holding a key stores or restores a slot again on each tick
    // while it is held.
    for (int d = 0; d < 10; ++d) {
        if (!Held('0' + d)) continue;
        SavedState& s = savedStates[d];
        if (ctrl) {
            std::memcpy(s.orientation, &orientation, sizeof(s.orientation));
            s.nearPlane = nearPlane;
            s.farPlane = farPlane;
            std::memcpy(s.position, position, sizeof(s.position));
            s.fieldOfView = fieldOfView;
            s.valid = 1;
        } else if (s.valid) {
            std::memcpy(&orientation, s.orientation, sizeof(s.orientation));
            nearPlane = s.nearPlane;
            farPlane = s.farPlane;
            std::memcpy(position, s.position, sizeof(s.position));
            // A slot with a field of view of 0 or less keeps the current one.
            if (s.fieldOfView > 0) fieldOfView = s.fieldOfView;
        }
    }
}
