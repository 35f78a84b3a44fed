// Wide strings of the Windows calls (UTF-32 wchar_t here) as UTF-8.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace qf {

// The text in UTF-8, cut at a whole character within maxBytes; a value that
// is no character (a lone surrogate, past U+10FFFF) becomes '?'.
std::string WideToUtf8(LPCWSTR text, size_t maxBytes = std::string::npos);

}  // namespace qf
