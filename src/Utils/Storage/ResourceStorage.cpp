/*
 * Serves the module's RCDATA resources as read-only in-memory files. CMemoryFile reads, seeks and
 * hands out pointers over a byte range it does not own. CResourceFile points it at a locked
 * resource and frees that resource on destruction. Names for List come from one walk over every
 * resource type of the module, cached on first use.
 */
#include "Engine/ResourceStorage.h"

#include <cstring>

#include "Storage/NamePattern.h"

namespace Storage {

// ---- CMemoryFile ----

void CMemoryFile::SetBytes(const void* data, size_t size) {
    m_Data = static_cast<const unsigned char*>(data);
    // Sizes above 2^31 - 1 are clamped so int positions cannot overflow; the bytes are not copied
    // and must outlive the file.
    m_Size = size > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(size);
    m_Position = 0;
}

int CMemoryFile::Read(void* destination, int count) {
    if (!destination || count <= 0) return 0;
    const int left = m_Size - m_Position;
    // count is cut to what is left, so a read at the end returns 0.
    if (count > left) count = left;
    if (count > 0) std::memcpy(destination, m_Data + m_Position, static_cast<size_t>(count));
    m_Position += count;
    return count;
}

void CMemoryFile::Seek(int position) {
    if (position < 0) return;
    m_Position = position > m_Size ? m_Size : position;
}

// Returns a pointer into the bytes without copying or advancing the position; null when fewer than
// count bytes remain.
const void* CMemoryFile::GetData(int count) {
    if (count < 0 || count > m_Size - m_Position) return nullptr;
    return m_Data + m_Position;
}

// ---- CResourceFile ----

CResourceFile::CResourceFile(const void* data, uint32_t size, HGLOBAL resource) : m_Resource(resource) {
    SetBytes(data, size);
}

CResourceFile::~CResourceFile() {
    if (m_Resource) FreeResource(m_Resource);
}

// ---- CResourceStorage ----

IStorageFile* CResourceStorage::Open(const char* name) {
    if (!name || !*name) return nullptr;
    HRSRC info = FindResourceA(m_Module, name, RT_RCDATA);
    if (!info) return nullptr;
    HGLOBAL resource = LoadResource(m_Module, info);
    if (!resource) return nullptr;
    const void* data = LockResource(resource);
    DWORD size = SizeofResource(m_Module, info);
    if (!data && size != 0) {
        FreeResource(resource);
        return nullptr;
    }
    // A resource with no data and size 0 still gets a non-null pointer, to a static byte.
    static const unsigned char kEmpty = 0;
    return new CResourceFile(data ? data : &kEmpty, size, resource);
}

void CResourceStorage::Close(IStorageFile* file) { delete file; }

namespace {

std::string ResourceNameText(LPCSTR name) {
    // Integer resource ids become decimal text, so id 101 lists as "101".
    if (IS_INTRESOURCE(name)) return std::to_string(static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)));
    return name;
}

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
    reinterpret_cast<std::vector<std::string>*>(param)->push_back(ResourceNameText(name));
    return TRUE;
}

struct TTypeWalk {
    std::vector<std::string>* names;
};

BOOL CALLBACK CollectType(HMODULE module, LPSTR type, LONG_PTR param) {
    TTypeWalk* walk = reinterpret_cast<TTypeWalk*>(param);
    EnumResourceNamesA(module, type, CollectName, reinterpret_cast<LONG_PTR>(walk->names));
    return TRUE;
}

}  // namespace

// The walk runs once; later calls reuse m_Names.
void CResourceStorage::FillNameCache() {
    if (m_NamesRead) return;
    m_NamesRead = true;
    TTypeWalk walk{&m_Names};
    EnumResourceTypesA(m_Module, CollectType, reinterpret_cast<LONG_PTR>(&walk));
}

bool CResourceStorage::List(const char* pattern, std::vector<std::string>* names) {
    FillNameCache();
    CNamePattern matcher(pattern);
    bool found = false;
    for (const std::string& name : m_Names) {
        if (!matcher.Matches(name)) continue;
        found = true;
        // With no output list the call only asks whether anything matches, so the first match ends
        // it.
        if (!names) return true;
        names->push_back(name);
    }
    return found;
}

}  // namespace Storage
