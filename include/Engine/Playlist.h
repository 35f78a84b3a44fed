// The list of the user's music files and its one text form: every entry
// followed by one line feed. The same class reads the registry text and the
// playlist files (M3U and the like) the user adds.
#pragma once

#include <string>
#include <vector>

class CPlaylist {
public:
    // Reads a playlist file and adds its entries, paths relative to the
    // playlist's folder first and as written second. The result is that of
    // SetFromString; nothing is reported for an unreadable file.
    // At most maxEntries entries are added (no limit when negative).
    bool LoadFile(const char* path, int maxEntries = -1);

    // Adds the pieces of a text cut at "\n" that name an existing file or
    // folder (folder + piece first, the piece alone second); skips empty
    // pieces and pieces starting with "#". True when the list holds at least
    // one entry afterwards. Appends: nothing is emptied first.
    bool SetFromString(const std::string& folder, const std::string& text, int maxEntries = -1);
    bool SetFromString(const std::string& text) { return SetFromString(std::string(), text); }

    // Appends every entry followed by "\n" to out.
    void ToString(std::string& out) const;
    std::string ToString() const;

    void Add(const std::string& path) { m_Entries.push_back(path); }
    // Out-of-range indices are ignored.
    void Remove(int index);
    int GetCount() const { return static_cast<int>(m_Entries.size()); }
    // A copy of the entry; empty for an index out of range.
    std::string GetItem(int index) const;

private:
    std::vector<std::string> m_Entries;
};
