#include "Engine/Playlist.h"

#include <windows.h>

#include <cstdio>

namespace {

// Lines longer than this end the reading of a playlist file.
const size_t kMaxLineLength = 2022;

bool PathExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The text of a playlist file as the line reader sees it: CR LF read as LF,
// every line followed by "\n", and reading stopped at the first line longer
// than the reader takes (that line and everything after it are dropped).
std::string PlaylistFileText(const std::string& raw) {
    std::string text;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\n', start);
        size_t stop = end == std::string::npos ? raw.size() : end;
        size_t length = stop - start;
        if (end != std::string::npos && length > 0 && raw[stop - 1] == '\r') --length;
        if (length > kMaxLineLength) break;
        text.append(raw, start, length);
        text += '\n';
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return text;
}

}  // namespace

bool CPlaylist::SetFromString(const std::string& folder, const std::string& text) {
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!piece.empty() && piece[0] != '#') {
            std::string joined = folder + piece;
            if (PathExists(joined))
                m_Entries.push_back(joined);
            else if (PathExists(piece))
                m_Entries.push_back(piece);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return !m_Entries.empty();
}

bool CPlaylist::LoadFile(const char* path) {
    std::string text;
    std::string folder;
    if (path) {
        std::string name = path;
        // Both separators end the folder: native paths here use "/".
        size_t slash = name.find_last_of("\\/");
        if (slash != std::string::npos) folder = name.substr(0, slash + 1);
        if (FILE* file = QfFopen(path, "rb")) {
            std::string raw;
            char block[4096];
            size_t got;
            while ((got = std::fread(block, 1, sizeof(block), file)) > 0) raw.append(block, got);
            std::fclose(file);
            text = PlaylistFileText(raw);
        }
    }
    return SetFromString(folder, text);
}

void CPlaylist::ToString(std::string& out) const {
    for (const std::string& entry : m_Entries) {
        out += entry;
        out += '\n';
    }
}

std::string CPlaylist::ToString() const {
    std::string out;
    ToString(out);
    return out;
}

void CPlaylist::Remove(int index) {
    if (index >= 0 && index < GetCount()) m_Entries.erase(m_Entries.begin() + index);
}

std::string CPlaylist::GetItem(int index) const {
    if (index < 0 || index >= GetCount()) return std::string();
    return m_Entries[static_cast<size_t>(index)];
}
