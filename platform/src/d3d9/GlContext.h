// The GL context of a device: EGL surfaceless when there is no window, an SDL
// GL context when the device window is an SDL window.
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
    SDL_Window* Window() const { return m_window; }
    bool HasClipControl() const { return m_clipControl; }
    bool HasAnisotropy() const { return m_anisotropy; }
    bool HasMirrorClamp() const { return m_mirrorClamp; }
    // Float viewport origins (glViewportIndexedf).
    bool HasViewportArray() const { return m_viewportArray; }

private:
    GlContext() = default;
    void QueryExtensions();

    SDL_Window* m_window = nullptr;
    void* m_sdlContext = nullptr;
    void* m_eglDisplay = nullptr;
    void* m_eglContext = nullptr;
    bool m_clipControl = false;
    bool m_anisotropy = false;
    bool m_mirrorClamp = false;
    bool m_viewportArray = false;
};

}  // namespace d3d9
}  // namespace qf
