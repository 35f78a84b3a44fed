// Windows of other processes of the same user: listing, finding and messages.
//
// Every process that makes a top-level window listens on a sequenced-packet
// socket "<pid>.sock" in the folder "quillfern-windows" of the runtime folder
// (a folder only this user can enter). Another process lists windows, reads
// class and title, and posts or sends messages through it. Peers of another
// user are refused on both ends.
//
// A window of another process is named by the handle (pid << 32) | handle in
// its own process. Handles of this process stay below 2^32, so the two never
// meet; the handles above 2^32 that Windows reserves (HWND_TOPMOST and its
// kin) are never read as remote.
//
// Only integers cross: messages whose parameters are pointers by definition
// (text, structures, a timer procedure) are refused, as Windows refuses to
// post them between processes.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// PostMessageA's error for a message that cannot cross (Windows' own code).
#ifndef ERROR_MESSAGE_SYNC_ONLY
#define ERROR_MESSAGE_SYNC_ONLY 1159L
#endif

namespace qfwindow {

struct RemoteWindow {
    HWND handle = nullptr;  // remote form
    std::string className;
    std::string title;
    bool visible = false;
};

bool IsRemoteHandle(HWND hwnd);

// Starts the listener of this process once (after its first top-level window).
void EnsureWindowListener();

// The top-level windows of every other process, newest process first.
std::vector<RemoteWindow> ListRemoteWindows();
// Class, title and visibility of one remote window; false when it is gone.
bool QueryRemoteWindow(HWND hwnd, RemoteWindow& out);
// PostMessageA to a remote window. False with the Win32 error on failure.
bool PostRemote(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// SendMessageTimeoutA to a remote window (the result comes back).
bool SendRemote(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT timeoutMs, LRESULT* result);
// Posts to every top-level window of every other process.
void BroadcastRemote(UINT msg, WPARAM wParam, LPARAM lParam);

// Whether a message may cross processes (its parameters hold no pointers).
bool CrossesProcesses(UINT msg);

} // namespace qfwindow
