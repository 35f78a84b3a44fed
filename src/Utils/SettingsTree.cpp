/*
 * Keeps settings as a tree of named items reached by '/'-separated paths, where each item is
 * unset, a float, an int, a string or a nested tree. GetItem creates whatever is missing, while
 * HasItem only looks. Save writes each tree as a registry key and each value as REG_SZ text made
 * of a kind digit, ": " and the value, using the 64-bit view when IsWow64 returned true at
 * construction. Load merges such keys back into the tree and skips entries whose stored kind
 * conflicts with the declared one.
 */
#include "Engine/SettingsTree.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Engine/Log.h"
#include "Engine/SystemUtils.h"

namespace {

// Longest value name and value data Load takes; longer ones are skipped.
const DWORD kMaxNameLength = 2047;
const DWORD kMaxDataSize = 2048;

}  // namespace

// ---- CSettingsItem ----

CSettingsItem::CSettingsItem(CSettingsTree* child) : m_Child(child), m_Kind(KIND_TREE) {}

// The child tree is copied deeply, so the copy never shares nested items with the source.
CSettingsItem::CSettingsItem(const CSettingsItem& other)
    : m_Child(other.m_Child ? new CSettingsTree(*other.m_Child) : nullptr),
      m_Float(other.m_Float),
      m_Int(other.m_Int),
      m_String(other.m_String),
      m_Kind(other.m_Kind) {}

CSettingsItem::CSettingsItem(CSettingsItem&& other) noexcept = default;

// Copies first and then moves in, so self-assignment or a throwing deep copy leaves this item
// unchanged.
CSettingsItem& CSettingsItem::operator=(const CSettingsItem& other) {
    if (this != &other) {
        CSettingsItem copy(other);
        *this = std::move(copy);
    }
    return *this;
}

CSettingsItem& CSettingsItem::operator=(CSettingsItem&& other) noexcept = default;

CSettingsItem::~CSettingsItem() = default;

// ---- CSettingsTree ----

CSettingsTree::CSettingsTree() : m_Use64BitView(IsWow64()) {}

// Example on an empty tree: "a/b/c" creates sub-trees a and b and returns a new unset item c,
// while "a/" returns item a itself. Throws Node::KeyNotFound when a part before the last names an
// existing item that is not a tree.
CSettingsItem& CSettingsTree::GetItem(const std::string& path) {
    CSettingsTree* level = this;
    std::string rest = path;
    for (;;) {
        size_t slash = rest.find('/');
        std::string head = rest.substr(0, slash);
        std::string tail = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        auto it = level->m_Items.find(head);
        if (it != level->m_Items.end()) {
            if (tail.empty()) return it->second;
            if (it->second.GetKind() != CSettingsItem::KIND_TREE) throw Node::KeyNotFound(path);
            level = it->second.GetChild();
        } else {
            if (tail.empty()) return level->m_Items[head];
            CSettingsTree* child = new CSettingsTree();
            level->m_Items.emplace(head, CSettingsItem(child));
            level = child;
        }
        rest = tail;
    }
}

// Both lookups go through GetItem, so the primary path exists as an unset item even when the
// fallback is returned.
CSettingsItem& CSettingsTree::GetItemWithFallback(const std::string& path, const std::string& fallback) {
    CSettingsItem& item = GetItem(path);
    if (item.GetKind() != CSettingsItem::KIND_UNSET) return item;
    return GetItem(fallback);
}

// Never creates anything. A missing part, or a non-tree part on the way, gives false, and the last
// part must have exactly the given kind.
bool CSettingsTree::HasItem(const std::string& path, int kind) const {
    const CSettingsTree* level = this;
    std::string rest = path;
    for (;;) {
        size_t slash = rest.find('/');
        std::string head = rest.substr(0, slash);
        auto it = level->m_Items.find(head);
        if (it == level->m_Items.end()) return false;
        if (slash == std::string::npos || slash + 1 == rest.size()) return it->second.GetKind() == kind;
        if (it->second.GetKind() != CSettingsItem::KIND_TREE) return false;
        level = it->second.GetChild();
        rest = rest.substr(slash + 1);
    }
}

// An int 42 becomes "2: 42" and a float 0.5 becomes "1: 0.500000"; trees and unset items give an
// empty string.
std::string CSettingsTree::FormatValue(const CSettingsItem& item) {
    char text[64];
    switch (item.GetKind()) {
        case CSettingsItem::KIND_FLOAT:
            std::snprintf(text, sizeof(text), "%u: %f", 1u, static_cast<double>(item.GetFloat()));
            return text;
        case CSettingsItem::KIND_INT:
            std::snprintf(text, sizeof(text), "%u: %i", 2u, item.GetInt());
            return text;
        case CSettingsItem::KIND_STRING:
            return "3: " + item.GetString();
        default:
            return std::string();
    }
}

// Relies on KIND_FLOAT, KIND_INT and KIND_STRING equalling the digits 1, 2 and 3 that FormatValue
// writes. On failure, item is left untouched.
bool CSettingsTree::ParseValue(const char* data, size_t size, CSettingsItem& item) {
    if (!data || size < 3 || data[1] != ':' || data[2] != ' ' || data[0] < '1' || data[0] > '3') return false;
    int kind = data[0] - '0';
    // The blank after the colon takes any run of white space; the text ends
    // at the first tab.
    size_t start = 3;
    while (start < size && std::isspace(static_cast<unsigned char>(data[start]))) ++start;
    // A NUL stored with the value also ends the text.
    size_t end = start;
    while (end < size && data[end] != '\t' && data[end] != '\0') ++end;
    std::string text(data + start, end - start);

    if (kind == CSettingsItem::KIND_STRING) {
        item = CSettingsItem(text);
        return true;
    }
    // An empty text is a valid string value but not a valid number.
    if (text.empty()) return false;
    char* stop = nullptr;
    errno = 0;
    if (kind == CSettingsItem::KIND_FLOAT) {
        float value = std::strtof(text.c_str(), &stop);
        // Fails only when no number starts the text; characters after the number are ignored.
        if (stop == text.c_str()) return false;
        item = CSettingsItem(value);
        return true;
    }
    // Base 0: a leading 0 reads octal and 0x hexadecimal, as "%i" does.
    long long value = std::strtoll(text.c_str(), &stop, 0);
    // Values up to UINT_MAX pass and are converted to int, so "4294967295" reads as -1.
    if (stop == text.c_str() || errno == ERANGE || value < INT_MIN ||
        value > static_cast<long long>(UINT_MAX))
        return false;
    item = CSettingsItem(static_cast<int>(value));
    return true;
}

// Opens or creates this level's key under root and recurses with that key as the root for
// sub-trees. The first failure closes the key and returns false, keeping whatever was already
// written.
bool CSettingsTree::Save(HKEY root, const char* name) const {
    HKEY key = nullptr;
    char emptyClass[] = "";
    REGSAM view = m_Use64BitView ? KEY_WOW64_64KEY : 0;
    if (RegCreateKeyExA(root, name, 0, emptyClass, REG_OPTION_NON_VOLATILE, KEY_WRITE | view, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    for (const auto& entry : m_Items) {
        const CSettingsItem& item = entry.second;
        int kind = item.GetKind();
        if (kind == CSettingsItem::KIND_TREE) {
            if (!item.GetChild()->Save(key, entry.first.c_str())) {
                RegCloseKey(key);
                return false;
            }
            continue;
        }
        // An empty string is not written, so an older stored value survives.
        if (kind == CSettingsItem::KIND_UNSET ||
            (kind == CSettingsItem::KIND_STRING && item.GetString().empty()))
            continue;
        std::string text = FormatValue(item);
        // The size leaves out any terminating NUL, so Load reads back exactly the formatted text.
        if (RegSetValueExA(key, entry.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<DWORD>(text.size())) != ERROR_SUCCESS) {
            RegCloseKey(key);
            return false;
        }
    }
    RegFlushKey(key);
    RegCloseKey(key);
    return true;
}

// Stored items overwrite declared ones or are added, and declared items with nothing stored keep
// their values. Returns false if the key cannot be opened or queried, or if a sub-key fails to
// load.
bool CSettingsTree::Load(HKEY root, const char* name) {
    HKEY key = nullptr;
    REGSAM view = m_Use64BitView ? KEY_WOW64_64KEY : 0;
    if (RegOpenKeyExA(root, name, 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
    DWORD subKeyCount = 0;
    DWORD valueCount = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeyCount, nullptr, nullptr, &valueCount, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return false;
    }

    std::vector<char> keyName(kMaxNameLength + 1);
    for (DWORD index = 0;; ++index) {
        // Enumeration stops at the first failure, including ERROR_NO_MORE_ITEMS after the last
        // sub-key.
        DWORD length = kMaxNameLength + 1;
        if (RegEnumKeyExA(key, index, keyName.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        std::string childName(keyName.data(), length < kMaxNameLength ? length : kMaxNameLength);
        auto it = m_Items.find(childName);
        // An unset item under this name is turned into an empty tree to load into.
        if (it == m_Items.end() || it->second.GetKind() == CSettingsItem::KIND_UNSET) {
            m_Items[childName] = CSettingsItem(new CSettingsTree());
            it = m_Items.find(childName);
        } else if (it->second.GetKind() != CSettingsItem::KIND_TREE) {
            // A key where a value is declared: taking it would lose the value
            // and make lookups through it fail.
            LogPrint("Warning: settings key \"%s\" is stored where a value is expected; skipped\n",
                     childName.c_str());
            continue;
        }
        if (!it->second.GetChild()->Load(key, childName.c_str())) {
            RegCloseKey(key);
            return false;
        }
    }

    std::vector<char> valueName(kMaxNameLength + 1);
    std::vector<char> data(kMaxDataSize + 1);
    for (DWORD index = 0; index < valueCount; ++index) {
        DWORD nameLength = kMaxNameLength + 1;
        // A value larger than this buffer returns an error status and is skipped, as is a value
        // that does not parse.
        DWORD dataSize = kMaxDataSize;
        DWORD type = 0;
        LSTATUS status = RegEnumValueA(key, index, valueName.data(), &nameLength, nullptr, &type,
                                       reinterpret_cast<LPBYTE>(data.data()), &dataSize);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS || dataSize > kMaxDataSize) continue;
        std::string itemName(valueName.data(), nameLength < kMaxNameLength ? nameLength : kMaxNameLength);
        CSettingsItem parsed;
        if (!ParseValue(data.data(), dataSize, parsed)) continue;
        auto it = m_Items.find(itemName);
        if (it != m_Items.end() && it->second.GetKind() == CSettingsItem::KIND_TREE) {
            // A value where a sub-tree is declared: the sub-tree keeps its items.
            LogPrint("Warning: settings value \"%s\" is stored where a key is expected; skipped\n",
                     itemName.c_str());
            continue;
        }
        // For values, the stored kind replaces the declared one.
        m_Items[itemName] = std::move(parsed);
    }
    RegCloseKey(key);
    return true;
}
