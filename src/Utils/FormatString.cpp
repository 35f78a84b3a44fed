/*
 * Formats printf-style text into a std::string through a 4096-byte stack buffer, and FormatString
 * wraps the va_list version. A null format, an encoding error or output longer than 4090
 * characters gives an empty string, never a cut one.
 */
#include "Engine/FormatString.h"

#include <cstdio>

namespace {
const size_t kBufferSize = 4096;
const int kMaxLength = 4090;
}  // namespace

std::string FormatStringV(const char* format, va_list args) {
    if (!format) return std::string();
    char buffer[kBufferSize] = {};
    int length = std::vsnprintf(buffer, kMaxLength + 1, format, args);
    if (length < 0 || length > kMaxLength) return std::string();
    return std::string(buffer, static_cast<size_t>(length));
}

std::string FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string result = FormatStringV(format, args);
    va_end(args);
    return result;
}
