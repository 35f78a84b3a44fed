// printf-style formatting into a new string.
#pragma once

#include <cstdarg>
#include <string>

// Formats at most 4090 characters; a longer result, or a format that fails,
// gives the empty string rather than a cut one.
std::string FormatString(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

std::string FormatStringV(const char* format, va_list args);
