// The wallpaper on Wayland compositors that offer the layer shell: the
// window's frames show on a surface of the compositor's bottom layer (below
// all windows, above the compositor's own background picture) instead of the
// window's own SDL window (LayerSurface.cpp).
#pragma once

struct SDL_Window;

namespace qf {
namespace d3d9 {
struct NativeSurface;
}
}  // namespace qf

namespace qfwindow {

// True when a Wayland display is reachable and its compositor offers
// zwlr_layer_shell_v1 (asked once; the connection stays open for the
// surfaces).
bool LayerShellOffered();
// Gives the window a layer surface (bottom layer, anchored to every edge
// of the output at the window's place, no exclusive zone, no input); its
// SDL window is never shown from now on. False, logged, when it cannot, and
// for a second window (the device draws on one layer surface only).
bool MakeLayerSurface(SDL_Window* sdl);
bool IsLayerWindow(SDL_Window* sdl);
// Shown: the surface is mapped and the next present draws on it; hidden:
// the surface goes away and the desktop shows what lies behind it.
void ShowLayerSurface(SDL_Window* sdl, bool show);
// The window is going.
void ForgetLayerSurface(SDL_Window* sdl);
// The device's view of the window's surface (handles pending events first).
bool LayerSurfaceState(SDL_Window* sdl, qf::d3d9::NativeSurface* out);

} // namespace qfwindow
