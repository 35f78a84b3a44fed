// Icons from the program's resources (an icon file embedded as ICON or
// GROUP_ICON; images stored as PNG inside it), for window classes and
// windows.
#pragma once

#include "windows.h"

#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x00000000
#define LR_DEFAULTSIZE 0x00000040
#define LR_SHARED 0x00008000
#define ICON_SMALL 0
#define ICON_BIG 1

// The largest image of the icon resource. Null (ERROR_RESOURCE_NAME_NOT_FOUND)
// when the program has no such icon or its images are not PNG.
HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName);
// IMAGE_ICON from the resources only: the image nearest to cx x cy (the
// largest when both are 0). Other kinds and files fail.
HANDLE WINAPI LoadImageA(HINSTANCE hInst, LPCSTR name, UINT type, int cx, int cy, UINT fuLoad);
BOOL WINAPI DestroyIcon(HICON hIcon);

typedef struct _ICONINFO {
    BOOL fIcon;  // FALSE: a cursor
    DWORD xHotspot;
    DWORD yHotspot;
    HBITMAP hbmMask;  // without hbmColor: the AND mask above the XOR mask
    HBITMAP hbmColor;
} ICONINFO, *PICONINFO;

// New copies of the bitmaps of an icon or cursor (the standard arrow
// included); the caller deletes them.
BOOL WINAPI GetIconInfo(HICON hIcon, PICONINFO piconinfo);
// An icon or cursor from copies of the bitmaps; an icon's hot spot is its
// centre.
HICON WINAPI CreateIconIndirect(PICONINFO piconinfo);
