#include "Engine/Playlist.h"

#include <windows.h>

#include <cstdio>

#include "Engine/Log.h"

namespace {

// Lines longer than this end the reading of a playlist file.
const size_t kMaxLineLength = 2022;

bool PathExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// More text than any list of music files needs; reading stops here.
const size_t kMaxPlaylistBytes = 16u << 20;

// The text of a playlist file as the line reader sees it: CR LF read as LF,
// every line followed by "\n", and reading stopped at the first line longer
// than the reader takes (that line and everything after it are dropped). Read
// line by line, so neither a long line nor a huge file is held in memory.
std::string ReadPlaylistText(FILE* file, const char* path) {
    std::string text;
    std::string line;
    bool complete = true;  // false once a line is too long
    for (int c; (c = std::getc(file)) != EOF;) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            text += line;
            text += '\n';
            line.clear();
            if (text.size() > kMaxPlaylistBytes) {
                LogPrint("Error: playlist \"%s\" is longer than %zu bytes; the rest is not read\n", path,
                         kMaxPlaylistBytes);
                return text;
            }
            continue;
        }
        line += static_cast<char>(c);
        // One more than the limit: a CR before the LF is not counted.
        if (line.size() > kMaxLineLength + 1) {
            complete = false;
            break;
        }
    }
    if (complete && !line.empty() && line.size() <= kMaxLineLength) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace

bool CPlaylist::SetFromString(const std::string& folder, const std::string& text, int maxEntries) {
    size_t start = 0;
    const size_t first = m_Entries.size();
    for (;;) {
        if (maxEntries >= 0 && m_Entries.size() - first >= static_cast<size_t>(maxEntries)) break;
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

bool CPlaylist::LoadFile(const char* path, int maxEntries) {
    std::string text;
    std::string folder;
    if (path) {
        std::string name = path;
        // Both separators end the folder: native paths here use "/".
        size_t slash = name.find_last_of("\\/");
        if (slash != std::string::npos) folder = name.substr(0, slash + 1);
        if (FILE* file = QfFopen(path, "rb")) {
            text = ReadPlaylistText(file, path);
            std::fclose(file);
        }
    }
    return SetFromString(folder, text, maxEntries);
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
