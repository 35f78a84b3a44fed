// The operating system's name from os-release and the kernel from uname.
#include <sys/utsname.h>

#include <fstream>
#include <string>

#include "qf_system_api.h"

namespace {

// A value of os-release: quotes removed, control characters and anything
// beyond 200 characters dropped (the file is the system's, the log is ours).
std::string Clean(std::string value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    std::string out;
    for (char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\')
            continue;
        out += c;
        if (out.size() >= 200)
            break;
    }
    return out;
}

}  // namespace

std::string QfGetOperatingSystemName(const char* root)
{
    const std::string base = root ? root : "";
    std::string pretty, name, version;
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(base + file);
        if (!in)
            continue;
        std::string line;
        for (int lines = 0; lines < 200 && std::getline(in, line); ++lines) {
            if (line.size() > 1024)
                continue;
            const size_t eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = line.substr(0, eq), value = Clean(line.substr(eq + 1));
            if (key == "PRETTY_NAME")
                pretty = value;
            else if (key == "NAME")
                name = value;
            else if (key == "VERSION")
                version = value;
        }
        break;
    }
    std::string text = !pretty.empty() ? pretty : (!name.empty() ? name + (version.empty() ? "" : " " + version) : "Linux");
    utsname u;
    if (uname(&u) == 0)
        text += std::string(" (kernel ") + u.release + ")";
    return text;
}
