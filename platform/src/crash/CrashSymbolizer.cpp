// Names for the raw addresses of a crash report, found in a healthy process
// with elfutils: each mapped program or library of the report is loaded at
// the address it had, and every frame is looked up in its symbols and line
// tables.
#include <elfutils/libdwfl.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qf_crash_api.h"

namespace {

// Reports over 4 MiB (4 << 20 bytes) are refused whole by ReadReport, so an oversized report is
// neither parsed nor appended to.
const size_t kMaxReportBytes = 4u << 20;
// Header of the appended section; once a report contains it, another call on the same file returns
// true without doing anything.
const char kSection[] = "Symbolized backtrace:\n";

// One line of a Linux /proc/<pid>/maps listing: the address range, the file offset at the range's
// start, and the mapped file.
struct Mapping {
    uint64_t start, end, offset;
    std::string path;
};

// Reads the whole file in one go; fails if the file cannot be opened, tellg gives no size, the
// size exceeds kMaxReportBytes, or the read comes up short.
bool ReadReport(const char* path, std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > kMaxReportBytes)
        return false;
    in.seekg(0);
    text.assign(static_cast<size_t>(size), '\0');
    return static_cast<bool>(in.read(&text[0], size));
}

}  // namespace

bool QfSymbolizeCrashReport(const char* reportPath)
{
    std::string text;
    if (!reportPath || !ReadReport(reportPath, text))
        return false;
    if (text.find(kSection) != std::string::npos)
        return true;
    std::vector<std::pair<std::string, uint64_t>> frames;
    std::vector<Mapping> maps;
    std::istringstream lines(text);
    std::string line;
    // Each line is read according to the last section header seen; anything before both headers is
    // ignored.
    enum { kHead, kFrames, kMaps } part = kHead;
    while (std::getline(lines, line)) {
        if (line == "Backtrace:") {
            part = kFrames;
            continue;
        }
        if (line == "Maps:") {
            part = kMaps;
            continue;
        }
        // A frame is a '#' label, one blank, then a hex address, which strtoull also accepts with
        // a 0x prefix, so "#3 0x7f12a0" gives label "#3" and address 0x7f12a0.
        if (part == kFrames && line.size() > 4 && line[0] == '#') {
            const size_t blank = line.find(' ');
            if (blank == std::string::npos)
                continue;
            frames.emplace_back(line.substr(0, blank), std::strtoull(line.c_str() + blank + 1, nullptr, 16));
        } else if (part == kMaps) {
            Mapping m;
            char perms[8] = {}, dev[16] = {};
            unsigned long inode = 0;
            int pathAt = 0;
            // %n adds nothing to the count, so six conversions mean a full line, and pathAt lands
            // after the blanks that follow the inode; only paths starting with '/' are kept, so
            // anonymous and bracketed mappings are skipped.
            if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %7s %" SCNx64 " %15s %lu %n", &m.start, &m.end,
                            perms, &m.offset, dev, &inode, &pathAt) >= 6 &&
                pathAt > 0 && line[static_cast<size_t>(pathAt)] == '/') {
                m.path = line.substr(static_cast<size_t>(pathAt));
                maps.push_back(m);
            }
        }
    }
    // With no frames the report is left unchanged and the call fails.
    if (frames.empty())
        return false;

    static const Dwfl_Callbacks callbacks = {dwfl_build_id_find_elf, dwfl_standard_find_debuginfo,
                                             dwfl_offline_section_address, nullptr};
    Dwfl* dwfl = dwfl_begin(&callbacks);
    if (!dwfl)
        return false;
    dwfl_report_begin(dwfl);
    // A file's load base is the start of its mapping at file offset 0.
    std::map<std::string, uint64_t> bases;
    // The first offset-zero range of each path becomes its load base. A library whose offset-0
    // range starts at 0x7f0000400000 is reported there, and its later ranges are ignored.
    for (const Mapping& m : maps)
        if (m.offset == 0 && !bases.count(m.path))
            bases[m.path] = m.start;
    for (const auto& b : bases)
        dwfl_report_elf(dwfl, b.first.c_str(), b.first.c_str(), -1, b.second, false);
    dwfl_report_end(dwfl, nullptr, nullptr);

    std::string out = kSection;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Return addresses point after the call; the call itself is one
        // byte before, except for the faulting frame.
        const uint64_t ip = frames[i].second;
        const uint64_t look = i == 0 ? ip : ip - 1;
        char head[64];
        std::snprintf(head, sizeof(head), "%s 0x%016" PRIx64, frames[i].first.c_str(), ip);
        out += head;
        // An address outside every reported module keeps only its label and raw address.
        Dwfl_Module* module = dwfl_addrmodule(dwfl, look);
        if (module) {
            const char* name = dwfl_module_addrname(module, look);
            out += " ";
            out += name ? name : "??";
            Dwfl_Line* src = dwfl_module_getsrc(module, look);
            int lineNo = 0;
            const char* file = src ? dwfl_lineinfo(src, nullptr, &lineNo, nullptr, nullptr, nullptr) : nullptr;
            if (file) {
                out += " (";
                out += file;
                out += ":" + std::to_string(lineNo) + ")";
            }
            const char* moduleName = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr);
            if (moduleName) {
                out += " in ";
                out += moduleName;
            }
        }
        out += "\n";
    }
    dwfl_end(dwfl);

    // Append mode keeps the report's text and adds the section after it, so the next call finds
    // kSection and stops.
    FILE* f = std::fopen(reportPath, "ab");
    if (!f)
        return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // Success needs a complete write and a clean close, because buffered bytes may only fail to
    // reach the file when fclose runs.
    return std::fclose(f) == 0 && ok;
}
