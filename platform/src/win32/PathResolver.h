// Windows-style names to native paths (see QfResolvePathA in <windows.h>).
#pragma once

#include <string>

namespace qfwin32 {

// "\" to "/", drive prefix to "/", then each component matched without regard
// to case where it does not exist as written.
std::string ResolvePath(const std::string& windowsPath);
// Only the lexical part: separators and drive prefix.
std::string NormalizeSeparators(const std::string& windowsPath);

} // namespace qfwin32
