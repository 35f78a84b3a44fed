/*
 * Formats a printf-style message into a string and passes it to the program log. When a listener
 * is set, it also receives the message; there is one process-wide listener, which SetListener
 * swaps.
 */
#include "TuningControl/TuningLog.h"

#include <Engine/Log.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace TuningLog {

namespace {
Listener& GetListener() {
    static Listener listener;
    return listener;
}
}  // namespace

void Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The length is measured on a copy of the argument list because vsnprintf consumes the list. A
    // size of 0 or an error leaves the message empty.
    int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message;
    if (size > 0) {
        std::vector<char> buffer(static_cast<size_t>(size) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        message.assign(buffer.data(), static_cast<size_t>(size));
    }
    va_end(args);

    LogPrint("%s", message.c_str());
    if (GetListener()) GetListener()(message);
}

Listener SetListener(Listener listener) {
    Listener previous = std::move(GetListener());
    GetListener() = std::move(listener);
    return previous;
}

}  // namespace TuningLog
