// The shell's special folders, mapped to the XDG folders of the user.
#pragma once

#include "windows.h"

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYDOCUMENTS CSIDL_PERSONAL
#define CSIDL_STARTUP 0x0007
#define CSIDL_MYMUSIC 0x000d
#define CSIDL_MYVIDEO 0x000e
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_FONTS 0x0014
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_MYPICTURES 0x0027
#define CSIDL_PROFILE 0x0028
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// Folders (native paths, no trailing "/"):
//   CSIDL_APPDATA           $XDG_CONFIG_HOME          (~/.config)
//   CSIDL_LOCAL_APPDATA,
//   CSIDL_COMMON_APPDATA    $XDG_DATA_HOME            (~/.local/share)
//   CSIDL_PERSONAL          XDG_DOCUMENTS_DIR         (~/Documents)
//   CSIDL_MYPICTURES        XDG_PICTURES_DIR          (~/Pictures)
//   CSIDL_MYMUSIC           XDG_MUSIC_DIR             (~/Music)
//   CSIDL_MYVIDEO           XDG_VIDEOS_DIR            (~/Videos)
//   CSIDL_DESKTOP(DIRECTORY) XDG_DESKTOP_DIR          (~/Desktop)
//   CSIDL_PROFILE           $HOME
//   CSIDL_STARTUP           $XDG_CONFIG_HOME/autostart
//   CSIDL_FONTS             $XDG_DATA_HOME/fonts
//   CSIDL_PROGRAM_FILES     the folder above the running program's folder
//   CSIDL_WINDOWS, CSIDL_SYSTEM   as GetWindowsDirectoryA
// The XDG_*_DIR folders are read from $XDG_CONFIG_HOME/user-dirs.dirs.
// A folder that does not exist fails (E_FAIL) unless CSIDL_FLAG_CREATE asks
// for it to be made. Other CSIDL values fail with E_INVALIDARG.
HRESULT WINAPI SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath);
BOOL WINAPI SHGetSpecialFolderPathA(HWND hwnd, LPSTR pszPath, int csidl, BOOL fCreate);
