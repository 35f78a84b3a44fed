// The desktop session around the animated wallpaper: the start-up entry
// (platform/src/desktop).
#pragma once

#include "windows.h"

// The session's start-up entry $XDG_CONFIG_HOME/autostart/<name>.desktop,
// standing for a value of the Run key. Command lines are given and returned
// in the Run value's form: the program in double quotes, then its arguments.
//
// QfReadStartupEntry: FALSE when there is no readable entry. TRUE otherwise,
// with the command line of its Exec key, or with an empty text when the entry
// is switched off (Hidden=true, X-GNOME-Autostart-enabled=false) or its Exec
// key cannot be read. The text is cut to size - 1 characters.
BOOL QfReadStartupEntry(const char* name, char* commandLine, DWORD size);
// Writes the entry atomically: with a command line the session starts it;
// with an empty one the entry is kept switched off (Hidden=true, like a Run
// value set to the empty text). Name= is the title.
BOOL QfWriteStartupEntry(const char* name, const char* title, const char* commandLine);

// ---- the wallpaper on the desktop (platform/src/window/DesktopWindow.cpp) ----

#define QF_WALLPAPER_NONE 0    // neither a layer shell nor an X11 display: no way to reach the desktop
#define QF_WALLPAPER_WINDOW 1  // a window behind the icons: a layer surface or an X11 desktop-type window
#define QF_WALLPAPER_ROOT 2    // the root window's background picture (no such window manager)

// How the wallpaper reaches this desktop: a Wayland compositor that offers
// the layer shell takes it on its bottom layer, below all windows; on X11 a window manager
// that lists _NET_WM_WINDOW_TYPE_DESKTOP in _NET_SUPPORTED stacks desktop
// windows behind everything; without one the root window's background is
// the place.
int QfWallpaperTechnique(void);

// Makes a top-level window (before it is shown) a desktop window. With a
// layer shell: a surface on the bottom layer of the output at the window's
// place (above the compositor's own background picture), covering it whole, without input; the device draws there
// and the window itself is never shown. On X11: the desktop type, below all
// others, on every workspace, out of taskbar and pager, and click-through
// (an empty input shape).
BOOL QfMakeDesktopWindow(HWND hwnd);
// Stacks the desktop windows directly below the window that draws the
// desktop icons when that one is transparent (its icons stay visible above
// the wallpaper); directly above it when it is opaque, as the icon windows
// of Xfce, MATE, Cinnamon, LXDE and Plasma are (the wallpaper covers the
// icons but stays below every other window; one log line says so); without
// one at the bottom. The desktop host's refresh after showing or hiding;
// the place is kept afterwards (checked about once a second).
void QfRefreshDesktopWindows(void);

// The root background: the first call keeps the user's background picture
// (the root's _XROOTPMAP_ID), after repairing what a run that ended without
// restoring left (a name of a freed pixmap gets the picture from before that
// run back, or is cleared); each present draws a frame of X8R8G8B8 pixels
// (width x height, rows without gaps) as the root's background, once on each
// monitor; restore puts the user's picture back.
BOOL QfSaveRootBackground(void);
BOOL QfPresentRootBackground(const void* pixels, UINT width, UINT height);
BOOL QfRestoreRootBackground(void);

// A text that changes whenever the user picks another desktop picture: the
// GNOME/Cinnamon/MATE picture setting where its schema exists (the one of
// XDG_CURRENT_DESKTOP first), and the root's background picture id set by
// another program (this program's own background never counts). Empty when
// neither is known.
BOOL QfReadDesktopPicture(char* text, DWORD size);

// ---- the notification-area icon (platform/src/desktop/Tray.cpp) ----

// One menu entry: a command (its id comes back as WM_COMMAND), a check item,
// or a separator.
typedef struct QF_TRAY_ITEM {
    UINT id;
    const char* text;
    BOOL separator;
    BOOL enabled;
    BOOL checkable;
    BOOL checked;
} QF_TRAY_ITEM;

// Shows the icon (a StatusNotifierItem with the name id, the icon of the
// desktop's icon theme named iconName, and a title) on a GTK thread of its
// own. A chosen menu item posts WM_COMMAND (id, 0) to owner. FALSE, after a
// log line, without a display for GTK; without a notification area the icon
// waits for one to appear (and comes when the area restarts).
BOOL QfTrayAdd(HWND owner, const char* id, const char* iconName, const char* title);
// Replaces the menu (texts and states as they are now); at most 64 items.
BOOL QfTraySetMenu(const QF_TRAY_ITEM* items, UINT count);
// A desktop notification (the icon's balloon); FALSE without the icon.
BOOL QfTrayNotify(const char* title, const char* text, UINT timeoutMs);
// Removes the icon and ends the GTK thread.
void QfTrayRemove(void);

// Writes the icon's picture as a PNG file named <name>.png in the user's
// runtime folder (replacing an older one at once, never half written) and
// puts its full path into path: the form in which the notification area and
// the desktop's notifications take a program's own icon. FALSE when the
// icon has no picture or the file cannot be written.
BOOL QfWriteIconFile(HICON icon, const char* name, char* path, DWORD size);
