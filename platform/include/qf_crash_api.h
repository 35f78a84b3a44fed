// Crash handling on Linux: what an unhandled-exception filter with a dump
// writer does on Windows. A handler for the fatal signals runs on an
// alternate stack and writes a plain-text crash report with async-signal-safe
// calls only (signal, fault address, a libunwind backtrace of raw addresses,
// the memory map, the log file's location); the report is given names and
// source lines later, in a healthy process (QfSymbolizeCrashReport).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Called from the signal handler after the report is written. It runs in a
// crashed process: only async-signal-safe calls (the QfCrash* helpers below
// are). When it returns, the process ends with the signal's default action.
typedef void (*QfCrashCallback)();

// Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and
// SIGTRAP, with an alternate stack for the calling thread. The texts are
// copied now: the handler touches no heap. A second fault while the handler
// runs, or a handler that does not finish within two minutes, ends the
// process with the signal's default action. False when a path is too long or
// a handler cannot be installed.
bool QfInstallCrashHandler(const char* reportPath, const char* logPath, QfCrashCallback callback);

// Removes the handler again (tests; the program keeps it for its lifetime).
void QfRemoveCrashHandler();

// Today's local date as "ddMMyy" (7 bytes with the zero), async-signal-safe:
// the UTC offset is the one in force when the handler was installed.
void QfCrashTodayDdMMyy(char out[7]);

// Starts a program in a new process with the given arguments (argv[0] first,
// null-terminated) and the current environment, without waiting; async-
// signal-safe. False when the process cannot be made or the program cannot
// be run.
bool QfCrashSpawn(const char* path, const char* const* argv);

// Ends the process at once with the code, without exit handlers.
[[noreturn]] void QfCrashExit(int code);

// Adds a "Symbolized backtrace:" section to a report written by the handler:
// each raw address with its function, source file and line where the
// program's debug information tells them. Reports larger than 4 MB are left
// alone. False when the report cannot be read or has no backtrace; a report
// already symbolized is left as it is (true).
bool QfSymbolizeCrashReport(const char* reportPath);

// One button of a question box.
struct QfChoiceButton {
    int id;
    const char* text;
};

// A question box on the display (a GTK message dialog): returns the id of
// the button chosen. Return picks defaultId, Escape and the close box
// escapeId.
// Without a display nothing is asked: escapeId, with the text on stderr.
int QfChoiceBox(const char* caption, const char* text, const QfChoiceButton* buttons, int count, int defaultId,
                int escapeId);
