// The start-up entry as an XDG autostart desktop file.
//
// The session starts $XDG_CONFIG_HOME/autostart/<name>.desktop unless it says
// Hidden=true (the entry then also hides a system-wide file of the same
// name) or, for GNOME's and MATE's sessions, X-GNOME-Autostart-enabled=false.
// The Exec key holds the command as arguments: quoted ones in double quotes
// with " ` $ \ escaped by a backslash, a literal % doubled, and the whole
// value escaped once more as a desktop-file string (\\ for a backslash).
#include <qf_desktop_api.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "desktop/Autostart.h"
#include "win32/Win32Internal.h"

namespace qfdesktop {

namespace {

const size_t kMaxFile = 64 * 1024;  // an entry is a few lines; anything larger is not one
const size_t kMaxArgs = 256;

bool NeedsQuotes(const std::string& a)
{
    if (a.empty())
        return true;
    for (char c : a)
        if (std::strchr(" \t\n\"'\\><~|&;$*?#()`", c))
            return true;
    return false;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

} // namespace

std::string QuoteExec(const std::vector<std::string>& args)
{
    std::string exec;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg;
        for (char c : args[i]) {
            if (c == '%')
                arg += "%%";
            else if (c == '"' || c == '`' || c == '$' || c == '\\')
                arg += std::string("\\") + c;
            else
                arg += c;
        }
        if (i > 0)
            exec += ' ';
        // The program is always quoted: its path may hold anything.
        exec += (i == 0 || NeedsQuotes(args[i])) ? "\"" + arg + "\"" : arg;
    }
    // The desktop file's own string escapes.
    std::string out;
    for (char c : exec) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

bool SplitExec(const std::string& value, std::vector<std::string>& args)
{
    args.clear();
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c != '\\' || i + 1 == value.size()) {
            text += c;
            continue;
        }
        char n = value[++i];
        switch (n) {
        case 's': text += ' '; break;
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case '\\': text += '\\'; break;
        default:  // not a string escape: kept for the quoting below
            text += '\\';
            text += n;
        }
    }
    std::string arg;
    bool inArg = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '\\' && i + 1 < text.size()) {
                arg += text[++i];
            } else if (c == '"') {
                quoted = false;
            } else if (c == '%' && i + 1 < text.size() && text[i + 1] == '%') {
                arg += '%';
                ++i;
            } else {
                arg += c;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inArg) {
                args.push_back(arg);
                arg.clear();
                inArg = false;
                if (args.size() > kMaxArgs)
                    return false;
            }
            continue;
        }
        if (c == '%' && i + 1 < text.size()) {
            // %% is a percent sign; the launcher's field codes (%f, %u, ...)
            // stand for nothing at start-up.
            if (text[++i] == '%') {
                arg += '%';
                inArg = true;
            }
            continue;
        }
        inArg = true;
        if (c == '"')
            quoted = true;
        else if (c == '\\' && i + 1 < text.size())
            arg += text[++i];
        else
            arg += c;
    }
    if (quoted)
        return false;  // an unterminated quote: the key is not readable
    if (inArg)
        args.push_back(arg);
    return !args.empty();
}

std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> args;
    size_t start = 0;
    if (!line.empty() && line[0] == '"') {
        // The program in quotes: it ends at the first quote followed by a
        // blank or the end, so a path holding a quote stays whole.
        size_t end = 1;
        while (end < line.size() && !(line[end] == '"' && (end + 1 == line.size() || line[end + 1] == ' ' ||
                                                           line[end + 1] == '\t')))
            ++end;
        args.push_back(line.substr(1, end - 1));
        start = end + 1;
    }
    std::string arg;
    bool inArg = false, quoted = false;
    for (char c : line.substr(std::min(start, line.size()))) {
        if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg)
                args.push_back(arg);
            arg.clear();
            inArg = false;
        } else {
            arg += c;
            inArg = true;
        }
    }
    if (inArg)
        args.push_back(arg);
    return args;
}

std::string JoinCommandLine(const std::vector<std::string>& args)
{
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0)
            line += ' ';
        bool quote = i == 0 || args[i].empty() || args[i].find_first_of(" \t") != std::string::npos;
        line += quote ? "\"" + args[i] + "\"" : args[i];
    }
    return line;
}

bool ReadEntryText(const std::string& text, std::string& commandLine)
{
    std::map<std::string, std::string> keys;
    bool inEntry = false, sawEntry = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            sawEntry = sawEntry || inEntry;
            continue;
        }
        size_t eq = line.find('=');
        if (!inEntry || eq == std::string::npos)
            continue;
        std::string key = Trim(line.substr(0, eq));
        if (!keys.count(key))  // the first of a repeated key counts
            keys[key] = Trim(line.substr(eq + 1));
    }
    if (!sawEntry)
        return false;
    commandLine.clear();
    if (keys["Hidden"] == "true" || keys["X-GNOME-Autostart-enabled"] == "false")
        return true;
    std::vector<std::string> args;
    if (keys.count("Exec") && SplitExec(keys["Exec"], args))
        commandLine = JoinCommandLine(args);
    return true;
}

std::string EntryText(const std::string& title, const std::string& commandLine)
{
    std::vector<std::string> args = SplitCommandLine(commandLine);
    std::string name;
    for (char c : title)
        name += (c == '\n' || c == '\r') ? ' ' : c;
    std::string text = "[Desktop Entry]\nType=Application\nName=" + name + "\n";
    if (!args.empty())
        text += "Exec=" + QuoteExec(args) + "\n";
    // The icon the installation puts into the desktop's icon theme.
    text += "Icon=quillfern\nTerminal=false\n";
    const bool on = !args.empty();
    text += std::string("X-GNOME-Autostart-enabled=") + (on ? "true" : "false") + "\n";
    text += std::string("Hidden=") + (on ? "false" : "true") + "\n";
    return text;
}

std::string EntryPath(const std::string& name)
{
    return qfwin32::XdgDir("XDG_CONFIG_HOME", "/.config") + "/autostart/" + name + ".desktop";
}

} // namespace qfdesktop

BOOL QfReadStartupEntry(const char* name, char* commandLine, DWORD size)
{
    if (!name || !*name || std::strchr(name, '/') || !commandLine || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::ifstream in(qfdesktop::EntryPath(name), std::ios::binary);
    if (!in) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string text(qfdesktop::kMaxFile + 1, '\0');
    in.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    std::string line;
    if (text.size() > qfdesktop::kMaxFile || !qfdesktop::ReadEntryText(text, line)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    size_t n = std::min<size_t>(line.size(), size - 1);
    std::memcpy(commandLine, line.data(), n);
    commandLine[n] = 0;
    return TRUE;
}

BOOL QfWriteStartupEntry(const char* name, const char* title, const char* commandLine)
{
    if (!name || !*name || std::strchr(name, '/')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string path = qfdesktop::EntryPath(name);
    if (!qfwin32::MakeFolders(path.substr(0, path.find_last_of('/')))) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::string text = qfdesktop::EntryText(title ? title : "", commandLine ? commandLine : "");
    if (!qfwin32::WriteFileAtomically(path, text, 0644)) {
        SetLastError(ERROR_CANTWRITE);
        return FALSE;
    }
    return TRUE;
}
