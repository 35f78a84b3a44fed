// Loading the tuning text: from the built-in resource, from a disk file with
// the resource as fallback, or from a disk file with every failed line reported.
#include <Engine/TuningControl.h>
#include <windows.h>

#include <cstdio>

#include "TuningControl/TuningLog.h"
#include "TuningControl/TuningStructLoader.h"

namespace {

const char* const kResourceType = "CONTROLFILE";
// Lines of a disk file come in pieces of at most this many bytes.
const size_t kFileLineBytes = 1023;
// Lines of the fallback resource longer than this end its reading.
const size_t kResourceLineBytes = 1022;

// The bytes of a "CONTROLFILE" resource of the program's own module.
bool ReadResource(uint16_t id, std::string& text) {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(id), kResourceType);
    if (info == nullptr) return false;
    HGLOBAL handle = LoadResource(module, info);
    if (handle == nullptr) return false;
    const void* data = LockResource(handle);
    const DWORD size = SizeofResource(module, info);
    if (data == nullptr && size != 0) {
        FreeResource(handle);
        return false;
    }
    text.assign(static_cast<const char*>(data), size);
    FreeResource(handle);
    return true;
}

// One line of at most maxBytes bytes, its LF included when it fits (as fgets
// reads it); embedded zero bytes are kept. False at the end of the file.
bool ReadFileLine(FILE* file, std::string& line, size_t maxBytes) {
    line.clear();
    while (line.size() < maxBytes) {
        int c = std::fgetc(file);
        if (c == EOF) break;
        line += static_cast<char>(c);
        if (c == '\n') break;
    }
    return !line.empty();
}

}  // namespace

bool TuningControl::ParseLines(const std::vector<std::string>& lines, int mode) {
    // The first failing line ends the parsing; the lines before it stay loaded.
    bool result = true;
    for (const auto& line : lines) {
        if (!result) break;
        result = m_Loader->ParseLine(line, mode);
    }
    return result;
}

void TuningControl::PostLoad() {
    m_Root.SetExpanded(true);
    SelectPath(m_Loader->GetPendingSelection(), -1);
}

bool TuningControl::LoadFromText(const std::string& text) {
    // Pieces between LFs; a CR of a CR LF end stays with its piece and reads
    // as white space.
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t lf = text.find('\n', start);
        if (lf == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    const bool result = ParseLines(lines, LOAD_HIDE_COMMENTED);
    PostLoad();
    return result;
}

bool TuningControl::LoadFromResource() {
    std::string text;
    if (!ReadResource(kResourceId, text)) {
        PostLoad();
        return false;
    }
    return LoadFromText(text);
}

bool TuningControl::Load(const std::string& fileName, uint16_t resourceId, int mode) {
    bool result = true;
    FILE* file = QfFopen(fileName.c_str(), "rb");
    if (file != nullptr) {
        std::string line;
        while (ReadFileLine(file, line, kFileLineBytes)) {
            if (result) result = m_Loader->ParseLine(line, mode);
        }
        std::fclose(file);
    } else {
        std::string text;
        if (ReadResource(resourceId, text)) {
            size_t start = 0;
            while (start < text.size()) {
                size_t lf = text.find('\n', start);
                const size_t end = lf == std::string::npos ? text.size() : lf;
                if (end - start > kResourceLineBytes) break;
                if (result) result = m_Loader->ParseLine(text.substr(start, end - start), mode);
                start = end + 1;
            }
        }
    }
    PostLoad();
    return result;
}

bool TuningControl::LoadChecked(const std::string& fileName, int mode) {
    FILE* file = QfFopen(fileName.c_str(), "rb");
    if (file == nullptr) {
        PostLoad();
        return false;
    }
    bool result = true;
    int counter = 0;
    std::string line;
    while (ReadFileLine(file, line, kFileLineBytes)) {
        ++counter;
        if (!m_Loader->ParseLine(line, mode)) {
            TuningLog::Print("ошибка описания параметра в строке %i '%s'\n", counter, line.c_str());
            result = false;
        }
    }
    std::fclose(file);
    PostLoad();
    return result;
}
