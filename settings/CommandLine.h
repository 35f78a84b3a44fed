// The screensaver entry's command line: the Windows switches (/s, /c, /p, /a,
// /t and their forms) and the forms Linux screensaver hosts use.
#pragma once

#include <string>
#include <vector>

enum class ScreensaverMode { Configure, Preview, Run, Test, ChangePassword };

struct ScreensaverCommand {
    ScreensaverMode mode = ScreensaverMode::Configure;
    // The window the mode works in or for: the dialog's owner, the preview's
    // host, the host the player draws into; 0 when none was given.
    unsigned long window = 0;
    // Run into the root window (a host's "--root" without a window of its own).
    bool root = false;
};

// The whole Windows command line, program name included: the first switch
// after the program name decides.
ScreensaverCommand ParseScreensaverCommandLine(const std::string& commandLine);

// The program's arguments (without the program name) and the host's window
// from the environment (XSCREENSAVER_WINDOW; null when unset). The hosts'
// forms come first: "--window-id <id>" previews into that window; "--root", or
// a host window in the environment when no switch is given, runs the player
// there; anything else is read as the Windows command line.
ScreensaverCommand ParseScreensaverArguments(const std::vector<std::string>& args, const char* hostWindow);

// A window id in decimal or hexadecimal ("0x..."); 0 for anything else.
unsigned long ParseWindowId(const std::string& text);
