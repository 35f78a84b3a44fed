// The free-flying camera the user steers with the arrow keys and the mouse,
// with ten stored views (digit keys; Ctrl and a digit stores) kept in
// "ControlledCameraStates.bin" in the program's state folder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "Engine/Camera.h"

class alignas(16) CControlledCamera : public Camera {
public:
#pragma pack(push, 1)
    struct SavedState {
        float position[3];
        uint8_t unused1[24];
        float orientation[16];
        uint8_t unused2[8];
        uint8_t valid;
        uint8_t padding[3];
        float farPlane;
        float nearPlane;
        float fieldOfView;
        uint8_t unused3[4];
    };
#pragma pack(pop)
    static_assert(sizeof(SavedState) == 128, "a stored view is 128 bytes in the file");

    // Where input comes from; the shell installs the mouse, tests feed all
    // three.
    struct InputSource {
        SHORT (*getKeyState)(int key) = nullptr;
        // Running totals of x, y and wheel; unchanged when there is no mouse.
        void (*pollMouseTotals)(long totals[3]) = nullptr;
        BOOL (*getCursorPos)(POINT* point) = nullptr;
        BOOL (*setCursorPos)(int x, int y) = nullptr;
    };

    // The user camera, made on first use from the given current camera.
    static CControlledCamera* GetInstance(Camera* current);
    static CControlledCamera* PeekInstance();
    // Destroys the camera (program exit), which writes the states file.
    static void DestroyInstance();
    static void SetInputSource(const InputSource& source);
    // The states file; a folder of its own for tests.
    static std::string GetStatesFileName();
    static void SetStatesFolder(const std::string& folder);

    ~CControlledCamera() override;

    const float* GetPosition() override { return position; }
    void Apply(IDirect3DDevice9* device) override;
    void SetPosition(float x, float y, float z) override;
    void UpdateViewMatrix() override;
    virtual void ProcessInput();
    virtual bool IsControlKey(int code);
    virtual const float* GetAngles() { return angles; }

    // The window whose rectangle bounds the input (the shell's window).
    void SetWindow(HWND hwnd) { window = hwnd; }

    float position[3] = {0, 0, 0};
    D3DXMATRIX orientation;
    float moveSpeed = 40.0f;
    SavedState savedStates[10];
    bool saveStatesOnExit = true;
    bool cursorPinned = false;
    POINT pinnedCursor = {0, 0};
    long mouseReference[4] = {0, 0, 0, 0};
    HWND window = nullptr;
    float angles[2] = {0, 0};

private:
    CControlledCamera();
    void ReadStates();
    void WriteStates();
};
