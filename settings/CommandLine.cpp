#include "CommandLine.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// The C library's atoi rules, without its undefined overflow: optional
// blanks and sign, then digits; a value beyond int saturates.
long ReadDecimal(const std::string& text, size_t at)
{
    long value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        value = value * 10 + (text[at] - '0');
        if (value > INT_MAX)
            return INT_MAX;
        ++at;
    }
    return value;
}

}  // namespace

ScreensaverCommand ParseScreensaverCommandLine(const std::string& text)
{
    ScreensaverCommand result;
    size_t i = 0;
    if (!text.empty() && text[0] == '"') {
        size_t close = text.find('"', 1);
        i = close == std::string::npos ? text.size() : close + 1;
    } else {
        size_t space = text.find(' ');
        i = space == std::string::npos ? text.size() : space + 1;
    }
    size_t sw = text.find_first_of("/-", i);
    if (sw == std::string::npos)
        return result;  // no switch: the settings
    const char letter = sw + 1 < text.size() ? static_cast<char>(std::tolower(static_cast<unsigned char>(text[sw + 1])))
                                             : '\0';
    switch (letter) {
    case 'a':
    case 'c':
    case 'p': {
        result.mode = letter == 'a'   ? ScreensaverMode::ChangePassword
                      : letter == 'c' ? ScreensaverMode::Configure
                                      : ScreensaverMode::Preview;
        size_t digit = sw + 2;
        while (digit < text.size() && !std::isdigit(static_cast<unsigned char>(text[digit])))
            ++digit;
        if (digit < text.size())
            result.window = static_cast<unsigned long>(ReadDecimal(text, digit));
        break;
    }
    case 't': result.mode = ScreensaverMode::Test; break;
    default: result.mode = ScreensaverMode::Run; break;
    }
    return result;
}

unsigned long ParseWindowId(const std::string& text)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])))
        return 0;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || !end || *end != '\0' || v > 0xFFFFFFFFull)
        return 0;
    return static_cast<unsigned long>(v);
}

ScreensaverCommand ParseScreensaverArguments(const std::vector<std::string>& args, const char* hostWindow)
{
    ScreensaverCommand result;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--window-id" || args[i] == "-window-id") {
            result.mode = ScreensaverMode::Preview;
            result.window = i + 1 < args.size() ? ParseWindowId(args[i + 1]) : 0;
            return result;
        }
    }
    bool root = false;
    for (const std::string& a : args)
        root = root || a == "--root" || a == "-root";
    // The program name is quoted, so nothing in its path can be read as a
    // switch.
    std::string line = "\"\"";
    for (const std::string& a : args)
        line += " " + a;
    // A switch given on the command line wins over a host window that the
    // environment merely passed down.
    const bool hasSwitch = line.find_first_of("/-", 2) != std::string::npos;
    if (root || (!hasSwitch && hostWindow && *hostWindow)) {
        result.mode = ScreensaverMode::Run;
        result.window = hostWindow ? ParseWindowId(hostWindow) : 0;
        // A host window that is no window id: the player's own window, as for
        // /s, unless the host asked for the root window.
        result.root = root && result.window == 0;
        return result;
    }
    ScreensaverCommand parsed = ParseScreensaverCommandLine(line);
    // A run inside a host still draws into the host's window.
    if (parsed.mode == ScreensaverMode::Run && hostWindow && *hostWindow)
        parsed.window = ParseWindowId(hostWindow);
    return parsed;
}
