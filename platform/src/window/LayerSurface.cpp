// The wallpaper's surfaces on the compositor's bottom layer.
//
// Not the background layer: that is where the compositor's own picture
// client (swaybg under sway's default configuration) lives, and sway stacks
// a later background surface under the earlier ones, so the wallpaper would
// never show; KWin hides the background layer under its desktop shell.
// Bottom still lies below every window, panel and icon layer above it.
//
// SDL2 cannot give a window the layer-shell role, so the area keeps a Wayland
// connection of its own: one wl_surface with a zwlr_layer_surface_v1 per
// wallpaper window, and a wl_egl_window on it that the device draws into
// through an EGL context on this same connection. The window's SDL window
// stays hidden and only carries the window's size and place.
//
// Events of the connection's default queue (configure, closed, outputs) are
// handled whenever the device asks for the surface, once a frame, without
// waiting; EGL handles its own queue inside eglSwapBuffers.
// The Wayland headers come first: they name parameters "interface" and
// "namespace", which the Windows headers and C++ take as their own.
#include <wayland-client.h>
#include <wayland-egl.h>
#define namespace namespace_name
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

#include "window/LayerSurface.h"

#include <SDL.h>
#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "d3d9/GlContext.h"
#include "window/WindowState.h"

namespace qfwindow {

namespace {

struct Output {
    wl_output* output = nullptr;
    uint32_t name = 0;  // the registry's
    int x = 0, y = 0;
    std::string label;
};

struct Layer {
    SDL_Window* sdl = nullptr;
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    wl_egl_window* egl = nullptr;
    unsigned serial = 0;
    int width = 0, height = 0;
    bool shown = false;
    bool configured = false;
};

std::recursive_mutex g_lock;
bool g_tried = false;
bool g_broken = false;  // the connection failed: the compositor is gone
wl_display* g_display = nullptr;
wl_registry* g_registry = nullptr;
wl_compositor* g_compositor = nullptr;
zwlr_layer_shell_v1* g_shell = nullptr;
std::vector<Output> g_outputs;
std::vector<std::unique_ptr<Layer>> g_layers;
unsigned g_nextSerial = 1;

// The surfaces' namespace, which compositors show in their lists.
const char* kNamespace = "quillfern-wallpaper";

// ---- outputs ----

void OutputGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char* make,
                    const char* model, int32_t)
{
    auto* o = static_cast<Output*>(data);
    o->x = x;
    o->y = y;
    if (o->label.empty())
        o->label = std::string(make ? make : "") + " " + (model ? model : "");
}
void OutputMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void OutputDone(void*, wl_output*) {}
void OutputScale(void*, wl_output*, int32_t) {}
void OutputName(void* data, wl_output*, const char* name)
{
    if (name)
        static_cast<Output*>(data)->label = name;
}
void OutputDescription(void*, wl_output*, const char*) {}
const wl_output_listener kOutputListener = {OutputGeometry, OutputMode,      OutputDone,
                                            OutputScale,    OutputName,      OutputDescription};

// ---- registry ----

void Global(void*, wl_registry* registry, uint32_t name, const char* iface, uint32_t version)
{
    if (!std::strcmp(iface, wl_compositor_interface.name)) {
        g_compositor =
            static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
    } else if (!std::strcmp(iface, zwlr_layer_shell_v1_interface.name)) {
        g_shell = static_cast<zwlr_layer_shell_v1*>(
            wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, std::min(version, 3u)));
    } else if (!std::strcmp(iface, wl_output_interface.name)) {
        // Reserved first: the list's elements must not move once their
        // address is the listener's data.
        if (g_outputs.size() >= 64)
            return;
        g_outputs.reserve(64);
        g_outputs.push_back(Output());
        Output& o = g_outputs.back();
        o.name = name;
        o.output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u)));
        wl_output_add_listener(o.output, &kOutputListener, &o);
    }
}

void GlobalRemove(void*, wl_registry*, uint32_t name)
{
    // An output that goes closes the layer surfaces on it (the compositor
    // says so with "closed"); only the entry goes here.
    for (auto it = g_outputs.begin(); it != g_outputs.end(); ++it) {
        if (it->name == name) {
            wl_output_release(it->output);
            it->output = nullptr;
            it->label.clear();
        }
    }
}

const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

// ---- layer surfaces ----

void DropSurface(Layer& l)
{
    if (l.egl)
        wl_egl_window_destroy(l.egl);
    if (l.layer)
        zwlr_layer_surface_v1_destroy(l.layer);
    if (l.surface)
        wl_surface_destroy(l.surface);
    l.egl = nullptr;
    l.layer = nullptr;
    l.surface = nullptr;
    l.configured = false;
}

void Configure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t width, uint32_t height)
{
    auto* l = static_cast<Layer*>(data);
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    // Anchored to every edge, the compositor names the output's size; a
    // zero keeps the window's own.
    if (width > 0 && width <= 16384)
        l->width = static_cast<int>(width);
    if (height > 0 && height <= 16384)
        l->height = static_cast<int>(height);
    l->configured = true;
    if (l->egl) {
        wl_egl_window_resize(l->egl, l->width, l->height, 0, 0);
    } else {
        l->egl = wl_egl_window_create(l->surface, l->width, l->height);
        l->serial = g_nextSerial++;
    }
}

void Closed(void* data, zwlr_layer_surface_v1*)
{
    // The compositor took the surface away (its output went): nothing is
    // drawn until the window is shown again.
    auto* l = static_cast<Layer*>(data);
    Log("the compositor closed the wallpaper's layer surface");
    DropSurface(*l);
    l->shown = false;
}

const zwlr_layer_surface_v1_listener kLayerListener = {Configure, Closed};

Layer* Find(SDL_Window* sdl)
{
    for (auto& l : g_layers)
        if (l->sdl == sdl)
            return l.get();
    return nullptr;
}

bool ConnectionLost()
{
    if (g_broken)
        return true;
    if (g_display && wl_display_get_error(g_display) != 0) {
        g_broken = true;
        Log("the Wayland connection of the wallpaper failed (error %d): nothing more is drawn",
            wl_display_get_error(g_display));
        for (auto& l : g_layers) {
            // The objects die with the connection; only the client side goes.
            DropSurface(*l);
            l->shown = false;
        }
    }
    return g_broken;
}

// Handles what the compositor has sent, without waiting for more.
void DispatchNow()
{
    if (!g_display || ConnectionLost())
        return;
    while (wl_display_prepare_read(g_display) != 0) {
        if (wl_display_dispatch_pending(g_display) < 0)
            break;
    }
    wl_display_flush(g_display);
    pollfd p = {wl_display_get_fd(g_display), POLLIN, 0};
    if (poll(&p, 1, 0) > 0)
        wl_display_read_events(g_display);
    else
        wl_display_cancel_read(g_display);
    wl_display_dispatch_pending(g_display);
    ConnectionLost();
}

// The output at the window's place, or null (the compositor picks one).
wl_output* OutputAt(SDL_Window* sdl, std::string* label)
{
    int x = 0, y = 0;
    SDL_GetWindowPosition(sdl, &x, &y);
    for (const Output& o : g_outputs) {
        if (o.output && o.x == x && o.y == y) {
            *label = o.label;
            return o.output;
        }
    }
    *label = "chosen by the compositor";
    return nullptr;
}

bool CreateSurface(Layer& l)
{
    std::string label;
    wl_output* output = OutputAt(l.sdl, &label);
    l.surface = wl_compositor_create_surface(g_compositor);
    if (!l.surface)
        return false;
    l.layer = zwlr_layer_shell_v1_get_layer_surface(g_shell, l.surface, output, ZWLR_LAYER_SHELL_V1_LAYER_BOTTOM,
                                                   kNamespace);
    if (!l.layer) {
        DropSurface(l);
        return false;
    }
    zwlr_layer_surface_v1_add_listener(l.layer, &kLayerListener, &l);
    zwlr_layer_surface_v1_set_size(l.layer, 0, 0);
    zwlr_layer_surface_v1_set_anchor(l.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                  ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                  ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // Covers the whole output, panels included, and moves nothing aside.
    zwlr_layer_surface_v1_set_exclusive_zone(l.layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(l.layer, 0);
    // Clicks reach the desktop: an empty input region.
    wl_region* none = wl_compositor_create_region(g_compositor);
    wl_surface_set_input_region(l.surface, none);
    wl_region_destroy(none);
    SDL_GetWindowSize(l.sdl, &l.width, &l.height);
    if (l.width <= 0 || l.height <= 0)
        l.width = l.height = 1;
    Log("wallpaper: a layer surface on the bottom layer of output %s", label.c_str());
    return true;
}

void Show(Layer& l)
{
    if (l.shown || ConnectionLost())
        return;
    if (!l.surface && !CreateSurface(l))
        return;
    l.shown = true;
    // The first commit carries no buffer: the compositor answers with the
    // size, and the frames come after the answer. A compositor that does
    // not answer within two round trips is answered on later frames.
    wl_surface_commit(l.surface);
    for (int i = 0; i < 2 && !l.configured && !ConnectionLost(); ++i)
        wl_display_roundtrip(g_display);
}

} // namespace

bool LayerShellOffered()
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    if (!g_tried) {
        g_tried = true;
        const char* name = std::getenv("WAYLAND_DISPLAY");
        const char* socket = std::getenv("WAYLAND_SOCKET");
        if ((!name || !*name) && (!socket || !*socket))
            return false;
        g_display = wl_display_connect(nullptr);
        if (!g_display) {
            Log("no Wayland display for the wallpaper (%s)", name ? name : "socket");
            return false;
        }
        g_registry = wl_display_get_registry(g_display);
        wl_registry_add_listener(g_registry, &kRegistryListener, nullptr);
        // Globals first, then the outputs' places.
        wl_display_roundtrip(g_display);
        wl_display_roundtrip(g_display);
        if (!g_shell || !g_compositor)
            Log("the Wayland compositor offers no layer shell: the wallpaper goes through X11");
    }
    return g_display && g_shell && g_compositor && !ConnectionLost();
}

bool MakeLayerSurface(SDL_Window* sdl)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    if (!sdl || !LayerShellOffered())
        return false;
    if (Find(sdl))
        return true;
    // The device draws on the layer surface of its own window only (one EGL
    // surface): a second window's surface would stay empty.
    if (!g_layers.empty()) {
        Log("the wallpaper shows on one output only: a layer surface exists already");
        return false;
    }
    auto l = std::make_unique<Layer>();
    l->sdl = sdl;
    if (!CreateSurface(*l)) {
        Log("no layer surface for the wallpaper");
        return false;
    }
    g_layers.push_back(std::move(l));
    return true;
}

bool IsLayerWindow(SDL_Window* sdl)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    return sdl && Find(sdl);
}

void ShowLayerSurface(SDL_Window* sdl, bool show)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Layer* l = Find(sdl);
    if (!l)
        return;
    if (show) {
        Show(*l);
    } else if (l->shown) {
        // A layer surface unmapped by a null buffer must start over with a
        // buffer-less commit; a new surface is the same and simpler.
        l->shown = false;
        if (!ConnectionLost()) {
            DropSurface(*l);
            wl_display_flush(g_display);
        }
    }
}

void ForgetLayerSurface(SDL_Window* sdl)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    auto it = std::find_if(g_layers.begin(), g_layers.end(), [&](const std::unique_ptr<Layer>& l) { return l->sdl == sdl; });
    if (it == g_layers.end())
        return;
    DropSurface(**it);
    if (!ConnectionLost())
        wl_display_flush(g_display);
    g_layers.erase(it);
}

bool LayerSurfaceState(SDL_Window* sdl, qf::d3d9::NativeSurface* out)
{
    std::lock_guard<std::recursive_mutex> g(g_lock);
    Layer* l = Find(sdl);
    if (!l)
        return false;
    DispatchNow();
    out->wlDisplay = g_display;
    const bool drawable = l->shown && l->configured && l->egl && !g_broken;
    out->eglWindow = drawable ? l->egl : nullptr;
    out->serial = l->serial;
    out->width = l->width;
    out->height = l->height;
    return true;
}

} // namespace qfwindow
