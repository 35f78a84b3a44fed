// The registry settings store: a tree of named items (sub-trees, floats,
// integers, strings) addressed by paths with "/" between the names, kept in
// the registry as typed text values ("%u: %f", "%u: %i", "%u: %s" with the
// kind number first). The text form is the contract between the player and
// the settings program.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

class CSettingsTree;

namespace Node {
// Thrown by a path lookup that leads through an item that is not a sub-tree.
class KeyNotFound : public std::runtime_error {
public:
    explicit KeyNotFound(const std::string& path) : std::runtime_error("settings key not found: " + path) {}
};
}  // namespace Node

class CSettingsItem {
public:
    enum EKind {
        KIND_TREE = 0,
        KIND_FLOAT = 1,
        KIND_INT = 2,
        KIND_STRING = 3,
        KIND_UNSET = 4,
    };

    CSettingsItem() = default;
    CSettingsItem(int value) : m_Int(value), m_Kind(KIND_INT) {}
    CSettingsItem(float value) : m_Float(value), m_Kind(KIND_FLOAT) {}
    CSettingsItem(const std::string& value) : m_String(value), m_Kind(KIND_STRING) {}
    CSettingsItem(const char* value) : m_String(value ? value : ""), m_Kind(KIND_STRING) {}
    // Takes ownership of the child.
    CSettingsItem(CSettingsTree* child);
    static CSettingsItem EmptyString() { return CSettingsItem(std::string()); }

    // A copy of a sub-tree item copies the sub-tree; replacing a sub-tree item
    // frees its sub-tree.
    CSettingsItem(const CSettingsItem& other);
    CSettingsItem(CSettingsItem&& other) noexcept;
    CSettingsItem& operator=(const CSettingsItem& other);
    CSettingsItem& operator=(CSettingsItem&& other) noexcept;
    ~CSettingsItem();

    int GetKind() const { return m_Kind; }
    int GetInt() const { return m_Kind == KIND_INT ? m_Int : 0; }
    unsigned GetUInt() const { return m_Kind == KIND_INT ? static_cast<unsigned>(m_Int) : 0u; }
    bool GetBool() const { return m_Kind == KIND_INT && m_Int != 0; }
    float GetFloat() const { return m_Kind == KIND_FLOAT ? m_Float : 0.0f; }
    std::string GetString() const { return m_Kind == KIND_STRING ? m_String : std::string(); }
    CSettingsTree* GetChild() const { return m_Kind == KIND_TREE ? m_Child.get() : nullptr; }

private:
    std::unique_ptr<CSettingsTree> m_Child;
    float m_Float = 0.0f;
    int m_Int = 0;
    std::string m_String;
    int m_Kind = KIND_UNSET;
};

namespace Node {
typedef CSettingsItem TValue;
}

class CSettingsTree {
public:
    typedef std::map<std::string, CSettingsItem> TItems;

    CSettingsTree();

    // The item at the path, creating missing sub-trees and the final item
    // (unset) on the way. Throws Node::KeyNotFound through a value item.
    CSettingsItem& GetItem(const std::string& path);
    // The item at path, or the item at fallback when that one is unset.
    CSettingsItem& GetItemWithFallback(const std::string& path, const std::string& fallback);
    // True when every component exists and the final item has that kind.
    bool HasItem(const std::string& path, int kind) const;

    // Writes every item under root\name; false when a key cannot be created
    // or a value cannot be written (what was written stays).
    bool Save(HKEY root, const char* name) const;
    // Merges root\name into the tree: values in the typed text form replace
    // items of the same name; sub-keys become sub-trees. Stored data never
    // replaces a sub-tree by a value or a declared value by a sub-tree: such
    // entries are skipped with a log line. False when the key cannot be read.
    bool Load(HKEY root, const char* name);

    const TItems& GetItems() const { return m_Items; }
    bool Uses64BitView() const { return m_Use64BitView; }

    // The registry text of a value item; empty for sub-trees and unset items.
    static std::string FormatValue(const CSettingsItem& item);
    // Parses a registry text; false (item untouched) when it is not in the
    // typed text form.
    static bool ParseValue(const char* data, size_t size, CSettingsItem& item);

private:
    TItems m_Items;
    bool m_Use64BitView;
};
