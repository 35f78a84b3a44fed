// A question box with buttons of the caller's choosing, on SDL's message box
// (it needs no initialised video and no window of the program).
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qf_crash_api.h"

int QfChoiceBox(const char* caption, const char* text, const QfChoiceButton* buttons, int count, int defaultId,
                int escapeId)
{
    // The text also goes to stderr, so a box nobody sees leaves a trace.
    std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!x11 || !*x11) && (!wayland || !*wayland))
        return escapeId;
    if (!buttons || count <= 0)
        return escapeId;
    std::vector<SDL_MessageBoxButtonData> list;
    for (int i = 0; i < count; ++i) {
        SDL_MessageBoxButtonData b = {};
        b.buttonid = buttons[i].id;
        b.text = buttons[i].text;
        if (buttons[i].id == defaultId)
            b.flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        if (buttons[i].id == escapeId)
            b.flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        list.push_back(b);
    }
    SDL_MessageBoxData data = {};
    data.flags = SDL_MESSAGEBOX_ERROR;
    data.title = caption ? caption : "";
    data.message = text ? text : "";
    data.numbuttons = count;
    data.buttons = list.data();
    int chosen = -1;
    if (SDL_ShowMessageBox(&data, &chosen) != 0 || chosen < 0)
        return escapeId;
    return chosen;
}
