// The pieces of the start-up entry that its tests check one by one
// (Autostart.cpp).
#pragma once

#include <string>
#include <vector>

namespace qfdesktop {

// Arguments to an Exec value (quoting, %% and the desktop file's escapes).
std::string QuoteExec(const std::vector<std::string>& args);
// An Exec value to arguments; false when it cannot be read.
bool SplitExec(const std::string& value, std::vector<std::string>& args);
// A Run-style command line ("program" args) to arguments and back.
std::vector<std::string> SplitCommandLine(const std::string& line);
std::string JoinCommandLine(const std::vector<std::string>& args);
// The entry's text to the Run-style command line (empty when switched
// off); false when the text is no desktop entry.
bool ReadEntryText(const std::string& text, std::string& commandLine);
std::string EntryText(const std::string& title, const std::string& commandLine);
std::string EntryPath(const std::string& name);

} // namespace qfdesktop
