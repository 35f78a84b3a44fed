// Every message of the tuning tree goes through here to the program-wide log.
// A listener may watch the messages as well (tests check the exact texts).
#pragma once

#include <functional>
#include <string>

namespace TuningLog {

using Listener = std::function<void(const std::string& message)>;

// printf-style; the message goes to LogPrint unchanged and to the listener.
void Print(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Replaces the listener; an empty one removes it. Returns the previous one.
Listener SetListener(Listener listener);

}  // namespace TuningLog
