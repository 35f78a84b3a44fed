/*
 * Provides a storage backed by a disk folder. Names are checked to stay inside the folder, then
 * opened as read-only binary streams wrapped in CDiskFile, listed with the Windows find API and
 * dated by their last write time. CDiskFile answers size, position and reads straight from its
 * stream, and can hand out a copy of the next bytes without moving the position.
 */
#include "Engine/DiskStorage.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "Storage/NamePattern.h"

namespace Storage {

namespace {
// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
const uint64_t kFileTimeTo1970 = 116444736000000000ULL;
}  // namespace

// ---- CDiskFile ----

CDiskFile::CDiskFile(FILE* file) : m_File(file) {}

CDiskFile::~CDiskFile() {
    if (m_File) std::fclose(m_File);
    delete[] m_Data;
}

// Saves the position, seeks to the end to read the size and seeks back; a failure or a size over
// 2^31 - 1 gives 0.
int CDiskFile::Size() {
    long position = std::ftell(m_File);
    if (position < 0 || std::fseek(m_File, 0, SEEK_END) != 0) return 0;
    long size = std::ftell(m_File);
    std::fseek(m_File, position, SEEK_SET);
    if (size < 0 || size > 0x7FFFFFFFL) return 0;
    return static_cast<int>(size);
}

int CDiskFile::Read(void* destination, int count) {
    if (!destination || count <= 0) return 0;
    return static_cast<int>(std::fread(destination, 1, static_cast<size_t>(count), m_File));
}

int CDiskFile::Tell() {
    long position = std::ftell(m_File);
    return position < 0 || position > 0x7FFFFFFFL ? 0 : static_cast<int>(position);
}

// Positions past the end are clamped to the size; negative ones are ignored.
void CDiskFile::Seek(int position) {
    if (position < 0) return;
    int size = Size();
    std::fseek(m_File, position > size ? size : position, SEEK_SET);
}

// Copies the next count bytes into a buffer the file owns and seeks back, so the position is
// unchanged. Each call frees the previous buffer, so a returned pointer lasts until the next
// GetData, ReleaseData or destruction; count 0 still yields a non-null one-byte buffer.
const void* CDiskFile::GetData(int count) {
    delete[] m_Data;
    m_Data = nullptr;
    int position = Tell();
    if (count < 0 || count > Size() - position) return nullptr;
    m_Data = new char[count > 0 ? count : 1];
    size_t got = std::fread(m_Data, 1, static_cast<size_t>(count), m_File);
    std::fseek(m_File, position, SEEK_SET);
    if (got != static_cast<size_t>(count)) {
        delete[] m_Data;
        m_Data = nullptr;
    }
    return m_Data;
}

void CDiskFile::ReleaseData() {
    delete[] m_Data;
    m_Data = nullptr;
}

// ---- CDiskStorage ----

void CDiskStorage::SetPath(const char* folder) {
    m_Folder = folder ? folder : "";
    // An empty folder stays empty, so names then resolve against the current directory.
    if (!m_Folder.empty() && m_Folder.back() != '\\' && m_Folder.back() != '/') m_Folder += '\\';
}

bool CDiskStorage::IsSafeName(const char* name) {
    if (!name || !*name) return false;
    // Absolute paths: a leading separator or a drive prefix.
    if (name[0] == '/' || name[0] == '\\') return false;
    // Any colon anywhere is refused, not only one in a drive prefix.
    if (std::strchr(name, ':')) return false;
    // Any ".." component climbs out of the folder.
    const char* component = name;
    // Example: "a/../b" is refused at its second component; "a..b" and "..." pass, since only a
    // component of exactly two dots counts.
    for (const char* p = name;; ++p) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            if (p - component == 2 && component[0] == '.' && component[1] == '.') return false;
            if (*p == '\0') break;
            component = p + 1;
        }
    }
    return true;
}

IStorageFile* CDiskStorage::Open(const char* name) {
    if (!IsSafeName(name)) return nullptr;
    std::string path = m_Folder + name;
    // A folder opens as a stream on Linux; it is not a file of this storage.
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return nullptr;
    FILE* file = QfFopen(path.c_str(), "rb");
    if (!file) return nullptr;
    return new CDiskFile(file);
}

void CDiskStorage::Close(IStorageFile* file) { delete file; }

bool CDiskStorage::List(const char* pattern, std::vector<std::string>* names) {
    WIN32_FIND_DATAA data;
    std::string search = m_Folder + "*";
    HANDLE find = FindFirstFileA(search.c_str(), &data);
    // False only when the folder cannot be enumerated; a folder with no matching name still
    // returns true. Every entry the find returns is matched, folders included.
    if (find == INVALID_HANDLE_VALUE) return false;
    CNamePattern matcher(pattern);
    do {
        if (names && matcher.Matches(data.cFileName)) names->push_back(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return true;
}

uint64_t CDiskStorage::GetFileTime(const char* name) {
    if (!IsSafeName(name)) return 0;
    WIN32_FILE_ATTRIBUTE_DATA data;
    std::string path = m_Folder + name;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    uint64_t ticks = (static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
    // Converts to whole seconds since 1970: kFileTimeTo1970 + 10,000,000 ticks give 1. Times at or
    // before 1970 give 0, the same value as a failure.
    return ticks > kFileTimeTo1970 ? (ticks - kFileTimeTo1970) / 10000000ULL : 0;
}

}  // namespace Storage
