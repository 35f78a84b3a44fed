// The desktop window manager's composition state (platform/src/window).
//
// Composition is on while a compositing manager owns the selection
// _NET_WM_CM_S<screen> of the X display; when its owner changes, every
// top-level window of the process receives WM_DWMCOMPOSITIONCHANGED (looked
// at about once a second while messages are read). A program cannot switch a
// compositing manager on or off: DwmEnableComposition does nothing and
// succeeds, as it does on the later systems of the platform.
#pragma once

#include "windows.h"

HRESULT WINAPI DwmIsCompositionEnabled(BOOL* pfEnabled);
HRESULT WINAPI DwmEnableComposition(UINT uCompositionAction);

#define DWM_EC_DISABLECOMPOSITION 0
#define DWM_EC_ENABLECOMPOSITION 1
