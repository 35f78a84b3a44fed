// The screensaver run: find the player, start it with the host's window
// handed over, wait for it, and pass the host's stop signals on.
#pragma once

#include <string>
#include <vector>

#include "CommandLine.h"

// The candidate paths of the player, in the order they are tried: next to
// this program, the installation the product key names, the install folders.
// The current folder is never a candidate: a program that happens to lie
// where the entry was started from must not be run.
std::vector<std::string> GetPlayerCandidates(const std::string& ownPath);
// The first candidate that is an executable file; empty when there is none.
std::string FindPlayer(const std::string& ownPath);
// The player's working folder: the product key's AppPath, else the
// installation folder of the uninstall entry, else the player's own folder.
std::string GetPlayerFolder(const std::string& playerPath);
// The player's arguments for the command: the host's window, the root
// window, or none (its own full-screen window).
std::vector<std::string> GetPlayerArguments(const ScreensaverCommand& command);

// Starts the player and waits for it, passing SIGTERM, SIGINT and SIGHUP on
// to it. A player that cannot be found or started gets its error box; the
// result is 0 in every case, as screensaver hosts expect of the entry.
int RunPlayer(const std::string& ownPath, const ScreensaverCommand& command,
              void (*showError)(const std::string& text, const std::string& caption));
