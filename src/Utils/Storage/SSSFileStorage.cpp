/*
 * Mounts a package file opened through a parent storage and serves its entries as in-memory files.
 * Mount opens the package, and ReadIndex parses its index into m_Entries under keys built by
 * MakeKey. Open seeks to an entry's offset, reads a 32-bit length and copies that many bytes into
 * a CSSSFile that owns them. The package stays open through the parent until a remount or
 * destruction, so the parent must outlive this storage.
 */
#include "Engine/SSSFileStorage.h"

#include <cstring>

#include "Engine/Log.h"
#include "Storage/NamePattern.h"

namespace Storage {

// ---- CSSSFile ----

CSSSFile::CSSSFile(std::vector<unsigned char>&& data) : m_Data(std::move(data)) {
    // The memory view points into m_Data, which the file owns, so the bytes live as long as the
    // file.
    SetBytes(m_Data.data(), m_Data.size());
}

// ---- CSSSFileStorage ----

namespace {

// Little-endian readers over a block; each fails instead of reading past it.
class CBlockReader {
public:
    CBlockReader(const unsigned char* data, size_t size) : m_Data(data), m_Size(size) {}

    bool ReadU16(uint32_t& out) {
        // m_Pos never exceeds m_Size, so the subtraction cannot wrap. Bytes 0x34 0x12 read as
        // 0x1234.
        if (m_Size - m_Pos < 2) return false;
        out = m_Data[m_Pos] | (m_Data[m_Pos + 1] << 8);
        m_Pos += 2;
        return true;
    }
    bool ReadI64(int64_t& out) {
        if (m_Size - m_Pos < 8) return false;
        uint64_t v = 0;
        // Built from the highest byte down, so the first byte in the block is the least
        // significant.
        for (int i = 7; i >= 0; --i) v = (v << 8) | m_Data[m_Pos + i];
        out = static_cast<int64_t>(v);
        m_Pos += 8;
        return true;
    }
    bool ReadText(size_t length, std::string& out) {
        if (m_Size - m_Pos < length) return false;
        out.assign(reinterpret_cast<const char*>(m_Data + m_Pos), length);
        m_Pos += length;
        return true;
    }

private:
    const unsigned char* m_Data;
    size_t m_Size;
    size_t m_Pos = 0;
};

bool ReadU32(IStorageFile* file, uint32_t& out) {
    unsigned char b[4];
    if (file->Read(b, 4) != 4) return false;
    out = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    return true;
}

}  // namespace

CSSSFileStorage::~CSSSFileStorage() {
    if (m_Package && m_Parent) m_Parent->Close(m_Package);
}

// Known type codes add a word to the name: ("door", "GO") becomes "door+object". Any other type,
// such as "X", leaves just "door", so such entries can collide on the name alone.
std::string CSSSFileStorage::MakeKey(const std::string& name, const std::string& type) {
    static const struct {
        const char* code;
        const char* word;
    } kTypes[] = {
        {"GO", "object"}, {"C", "camera"}, {"L", "light"}, {"M", "material"}, {"Env", "environment"},
    };
    for (const auto& t : kTypes) {
        if (type == t.code) return name + "+" + t.word;
    }
    return name;
}

bool CSSSFileStorage::Mount(IStorage* parent, const char* packageName) {
    if (!parent) return false;
    // A previous package is closed through the parent that opened it, before the parent is
    // switched.
    if (m_Package && m_Parent) m_Parent->Close(m_Package);
    m_Package = nullptr;
    m_Entries.clear();
    m_Parent = parent;
    m_Package = parent->Open(packageName);
    if (!m_Package) return false;
    // Returns true once the package opens, even if the index is bad; m_Entries then holds only
    // what could be read.
    ReadIndex();
    return true;
}

// Layout as read here, all little-endian: a u32 index size, then the index block with a u16 entry
// count and, for each entry, a u16-prefixed name, a u16-prefixed type and an i64 offset. At each
// offset sit a u32 length and then the entry's bytes.
void CSSSFileStorage::ReadIndex() {
    m_Package->Seek(0);
    uint32_t indexSize = 0;
    if (!ReadU32(m_Package, indexSize)) {
        LogPrint("Error: package index is truncated\n");
        return;
    }
    // The index can be no longer than the file holds.
    int available = m_Package->Size() - m_Package->Tell();
    // A too-long index size is cut to what remains, and parsing goes on.
    if (available < 0 || indexSize > static_cast<uint32_t>(available)) {
        LogPrint("Error: package index size %u runs past the end of the package\n", indexSize);
        indexSize = available < 0 ? 0 : static_cast<uint32_t>(available);
    }
    std::vector<unsigned char> block(indexSize);
    if (indexSize &&
        m_Package->Read(block.data(), static_cast<int>(indexSize)) != static_cast<int>(indexSize)) {
        LogPrint("Error: package index is truncated\n");
        return;
    }
    CBlockReader reader(block.data(), block.size());
    uint32_t count = 0;
    if (!reader.ReadU16(count)) return;
    // The first entry that runs past the block stops parsing; entries before it are kept.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        TEntry entry;
        if (!reader.ReadU16(length) || !reader.ReadText(length, entry.name) || !reader.ReadU16(length) ||
            !reader.ReadText(length, entry.type) || !reader.ReadI64(entry.offset)) {
            LogPrint("Error: package index entry %u of %u runs past the index\n", i, count);
            return;
        }
        // A later entry with an equal key replaces the earlier one.
        m_Entries[MakeKey(entry.name, entry.type)] = entry;
    }
}

IStorageFile* CSSSFileStorage::Open(const char* name) {
    if (!m_Package || !name) return nullptr;
    // The name must equal a key exactly, suffix included.
    auto it = m_Entries.find(name);
    if (it == m_Entries.end()) return nullptr;
    // Only the low 32 bits of the offset are used for seeking.
    uint32_t offset = static_cast<uint32_t>(it->second.offset);
    int size = m_Package->Size();
    if (offset > static_cast<uint32_t>(size)) {
        LogPrint("Error: package entry \"%s\" lies beyond the end of the package\n", name);
        return nullptr;
    }
    // Reading moves the package's position; each read here seeks first.
    m_Package->Seek(static_cast<int>(offset));
    uint32_t length = 0;
    // The length must fit between the end of the length field and the end of the package.
    if (!ReadU32(m_Package, length) || length > static_cast<uint32_t>(size - m_Package->Tell())) {
        LogPrint("Error: package entry \"%s\" is truncated\n", name);
        return nullptr;
    }
    std::vector<unsigned char> data(length);
    if (length && m_Package->Read(data.data(), static_cast<int>(length)) != static_cast<int>(length)) {
        LogPrint("Error: package entry \"%s\" is truncated\n", name);
        return nullptr;
    }
    // The bytes are copied out, so the file stays valid after the package is closed.
    return new CSSSFile(std::move(data));
}

void CSSSFileStorage::Close(IStorageFile* file) { delete file; }

bool CSSSFileStorage::List(const char* pattern, std::vector<std::string>* names) {
    CNamePattern matcher(pattern);
    bool found = false;
    for (const auto& entry : m_Entries) {
        if (!matcher.Matches(entry.first)) continue;
        found = true;
        if (!names) return true;
        names->push_back(entry.first);
    }
    return found;
}

}  // namespace Storage
