// The GL context of a device: EGL surfaceless when there is no window, an SDL
// GL context when the device window is an SDL window, and an EGL context on a
// Wayland display when the window shows through a surface of the window
// area's own (the wallpaper's layer surface).
#pragma once

#include <windows.h>

struct SDL_Window;

namespace qf {
namespace d3d9 {

// The Win32 area tells the device which SDL window stands for an HWND.
// Without a resolver (or when it answers null) the device renders headless.
using WindowResolver = SDL_Window* (*)(HWND);
void SetWindowResolver(WindowResolver resolver);
SDL_Window* ResolveWindow(HWND hwnd);

// A window that shows through a Wayland surface instead of its SDL window.
struct NativeSurface {
    void* wlDisplay = nullptr;  // wl_display*
    void* eglWindow = nullptr;  // wl_egl_window*, null while nothing may be drawn
    unsigned serial = 0;        // changes whenever eglWindow is a new one
    int width = 0, height = 0;
};
// True when the window shows through such a surface; fills in its state now
// (the window area handles the surface's pending events on the way).
using NativeSurfaceResolver = bool (*)(SDL_Window*, NativeSurface*);
void SetNativeSurfaceResolver(NativeSurfaceResolver resolver);

class GlContext {
public:
    ~GlContext();
    // Null on failure (logged).
    static GlContext* Create(SDL_Window* window);

    bool MakeCurrent();
    // Makes the context current on another window for presenting to it;
    // null window = back to the context's own drawable.
    bool MakeCurrentOn(SDL_Window* window);
    void Swap(SDL_Window* window);
    // The size in pixels of what MakeCurrentOn(window) draws into.
    void DrawableSize(SDL_Window* window, int* w, int* h);
    SDL_Window* Window() const { return m_window; }
    bool IsNative() const { return m_native; }
    bool HasClipControl() const { return m_clipControl; }
    bool HasAnisotropy() const { return m_anisotropy; }
    bool HasMirrorClamp() const { return m_mirrorClamp; }
    // Textures bound to a unit without selecting it (glBindTextureUnit).
    bool HasDirectStateAccess() const { return m_dsa; }
    // Vertex formats apart from their buffers (glVertexAttribFormat, glBindVertexBuffer).
    bool HasVertexAttribBinding() const { return m_attribBinding; }
    // Float viewport origins (glViewportIndexedf).
    bool HasViewportArray() const { return m_viewportArray; }
    // Named debug groups (glPushDebugGroup, KHR_debug or GL 4.3).
    bool HasDebugGroups() const { return m_debugGroups; }
    // The context current on this thread through MakeCurrent or
    // MakeCurrentOn; null when none is.
    static GlContext* Current();

private:
    GlContext() = default;
    void QueryExtensions();
    bool CreateOnWayland(const NativeSurface& native);
    bool MakeCurrentOnNative(SDL_Window* window);

    SDL_Window* m_window = nullptr;
    void* m_sdlContext = nullptr;
    void* m_eglDisplay = nullptr;
    void* m_eglContext = nullptr;
    // Wayland: the config, and the window surface on the current wl_egl_window.
    bool m_native = false;
    void* m_eglConfig = nullptr;
    void* m_eglSurface = nullptr;
    unsigned m_surfaceSerial = 0;
    bool m_clipControl = false;
    bool m_anisotropy = false;
    bool m_mirrorClamp = false;
    bool m_dsa = false;
    bool m_attribBinding = false;
    bool m_viewportArray = false;
    bool m_debugGroups = false;
};

}  // namespace d3d9
}  // namespace qf
