// Branches of the tuning tree: named groups of child branches and leaves,
// both kept in creation order.
#include <Engine/TuningControl.h>

#include <algorithm>
#include <cctype>
#include <climits>

using CBranch = TuningControl::CBranch;
using CLeaf = TuningControl::CLeaf;
using CRow = TuningControl::CRow;

// The root's empty path gives bare names; otherwise names join with dots, so "Camera" and "Speed"
// give "Camera.Speed".
std::string CBranch::ChildPath(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "." + name;
}

// Clears the auto-open flags that Filter sets, on this branch and on every branch below it.
void CBranch::ClearAutoOpenBelow() {
    m_AutoOpen = false;
    for (auto& child : m_Branches) child.second->ClearAutoOpenBelow();
}

bool CBranch::AnyAutoOpen() const {
    if (m_AutoOpen) return true;
    for (const auto& child : m_Branches) {
        if (child.second->AnyAutoOpen()) return true;
    }
    return false;
}

// A user toggle clears auto-open in the whole subtree, so branches opened by the filter close
// unless their own m_Expanded flag is set.
void CBranch::SetExpanded(bool expanded) {
    m_Expanded = expanded;
    ClearAutoOpenBelow();
}

// A branch shows as expanded when it was expanded explicitly or when any branch at or below it was
// opened by Filter.
bool CBranch::IsExpanded() const { return m_Expanded || AnyAutoOpen(); }

// Example: an expanded visible branch with two one-row leaves takes 1 + 1 + 1 = 3 rows. A
// collapsed branch takes one row and an invisible one takes none.
int CBranch::GetRowCount() const {
    if (!IsVisible()) return 0;
    int rows = 1;
    if (IsExpanded()) {
        for (const auto& child : m_Branches) rows += child.second->GetRowCount();
        for (const auto& leaf : m_Leaves) rows += leaf.second->GetRowCount();
    }
    return rows;
}

// Row 0 is this branch. Later rows run through the child branches and then the leaves, in creation
// order, each child taking GetRowCount rows. A negative or too-large row gives a default CRow.
CRow CBranch::GetRow(int row, const std::string& path) {
    if (row == 0) {
        CRow result;
        result.node = this;
        result.valueIndex = -1;
        result.path = path;
        return result;
    }
    int rest = row - 1;
    if (rest >= 0 && IsExpanded()) {
        for (auto& child : m_Branches) {
            const int rows = child.second->GetRowCount();
            if (rest < rows) return child.second->GetRow(rest, ChildPath(path, child.first));
            rest -= rows;
        }
        for (auto& leaf : m_Leaves) {
            const int rows = leaf.second->GetRowCount();
            if (rest < rows) return leaf.second->GetRow(rest, ChildPath(path, leaf.first));
            rest -= rows;
        }
    }
    return CRow();
}

void CBranch::WriteValues(std::string& out, const std::string& path) const {
    for (const auto& child : m_Branches) child.second->WriteValues(out, ChildPath(path, child.first));
    for (const auto& leaf : m_Leaves) leaf.second->WriteValues(out, ChildPath(path, leaf.first));
}

void CBranch::WriteState(std::string& out, const std::string& path) const {
    // Saves explicit expansion only, not the filter's auto-open. The root is skipped because its
    // path is empty.
    if (m_Expanded && !path.empty()) out += "%" + path + " \r\n";
    for (const auto& child : m_Branches) child.second->WriteState(out, ChildPath(path, child.first));
    for (const auto& leaf : m_Leaves) leaf.second->WriteState(out, ChildPath(path, leaf.first));
}

// A non-root branch is hidden only when every child is hidden, so an empty branch counts as
// hidden.
bool CBranch::IsHidden() const {
    if (m_Root) return false;
    for (const auto& child : m_Branches) {
        if (!child.second->IsHidden()) return false;
    }
    for (const auto& leaf : m_Leaves) {
        if (!leaf.second->IsHidden()) return false;
    }
    return true;
}

// A non-root branch with no visible leaf anywhere below it is invisible and takes no rows.
bool CBranch::IsVisible() const {
    if (m_Root) return true;
    for (const auto& child : m_Branches) {
        if (child.second->IsVisible()) return true;
    }
    for (const auto& leaf : m_Leaves) {
        if (leaf.second->IsVisible()) return true;
    }
    return false;
}

// Visibility flags live on leaves only; each branch works out its own visibility from them.
void CBranch::Hide() {
    for (auto& child : m_Branches) child.second->Hide();
    for (auto& leaf : m_Leaves) leaf.second->Hide();
}

void CBranch::SetVisible(bool visible) {
    for (auto& child : m_Branches) child.second->SetVisible(visible);
    for (auto& leaf : m_Leaves) leaf.second->SetVisible(visible);
}

CBranch* CBranch::GetChildBranch(const std::string& name) const {
    auto found = m_BranchIndex.find(name);
    return found == m_BranchIndex.end() ? nullptr : found->second;
}

CLeaf* CBranch::GetChildLeaf(const std::string& name) const {
    auto found = m_LeafIndex.find(name);
    return found == m_LeafIndex.end() ? nullptr : found->second;
}

// An empty list of parts returns this branch.
CBranch* CBranch::FindBranchByPath(const Parts& parts) {
    CBranch* branch = this;
    for (const auto& part : parts) {
        branch = branch->GetChildBranch(part);
        if (branch == nullptr) return nullptr;
    }
    return branch;
}

CLeaf* CBranch::FindLeafByPath(const Parts& parts) {
    if (parts.empty()) return nullptr;
    CBranch* branch = this;
    // Every part except the last names a branch, and the last part names the leaf.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        branch = branch->GetChildBranch(parts[i]);
        if (branch == nullptr) return nullptr;
    }
    return branch->GetChildLeaf(parts.back());
}

// Creates any missing branches along the path. An existing leaf is kept and gets the new format
// and values. The ordered vector and the name index are updated together, and unique_ptr keeps
// each child at a fixed address, so the index pointers stay valid as the vectors grow.
CLeaf* CBranch::AddLeaf(const Parts& parts, const TuningControl::CFormat& format,
                        const std::vector<float>& values) {
    if (parts.empty()) return nullptr;
    CBranch* branch = this;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        CBranch* child = branch->GetChildBranch(parts[i]);
        if (child == nullptr) {
            branch->m_Branches.emplace_back(parts[i], std::make_unique<CBranch>());
            child = branch->m_Branches.back().second.get();
            branch->m_BranchIndex.emplace(parts[i], child);
        }
        branch = child;
    }
    CLeaf* leaf = branch->GetChildLeaf(parts.back());
    if (leaf == nullptr) {
        branch->m_Leaves.emplace_back(parts.back(), std::make_unique<CLeaf>());
        leaf = branch->m_Leaves.back().second.get();
        branch->m_LeafIndex.emplace(parts.back(), leaf);
    }
    leaf->Set(format, values);
    return leaf;
}

bool CBranch::IsModified() const {
    for (const auto& child : m_Branches) {
        if (child.second->IsModified()) return true;
    }
    for (const auto& leaf : m_Leaves) {
        if (leaf.second->IsModified()) return true;
    }
    return false;
}

// Sets the children's m_Expanded directly rather than through SetExpanded, so auto-open flags
// stay. This branch's own flag is left unchanged.
void CBranch::SetExpandedRecursive(bool expanded) {
    for (auto& child : m_Branches) {
        child.second->m_Expanded = expanded;
        child.second->SetExpandedRecursive(expanded);
    }
    for (auto& leaf : m_Leaves) leaf.second->SetExpanded(expanded);
}

// Expands the first count branches on the path and stops at the first missing name, leaving the
// branches before it expanded.
void CBranch::ExpandPath(const Parts& parts, size_t count) {
    CBranch* branch = this;
    for (size_t i = 0; i < count && i < parts.size(); ++i) {
        branch = branch->GetChildBranch(parts[i]);
        if (branch == nullptr) return;
        branch->SetExpanded(true);
    }
}

// Returns the row offset from this branch's own row, which is 0. A child branch sits at 1 plus the
// rows before it, plus its own offset. A scalar leaf sits at sum + 1, and value valueIndex of a
// vector leaf at sum + 2 + valueIndex, below its header row. INT_MIN marks a path through an
// invisible node. Example: after one collapsed visible branch, a scalar leaf is at 1 + 1 = 2.
long long CBranch::GetRowOfPath(const Parts& parts, size_t first, int valueIndex) const {
    if (first >= parts.size()) return 0;
    const std::string& name = parts[first];
    long long sum = 0;
    for (const auto& child : m_Branches) {
        if (child.first == name) {
            if (!child.second->IsVisible()) return INT_MIN;
            return 1 + sum + child.second->GetRowOfPath(parts, first + 1, valueIndex);
        }
        sum += child.second->GetRowCount();
    }
    // When more than one name is left and no branch matched, no leaf can match either.
    if (parts.size() - first > 1) return INT_MIN;
    for (const auto& leaf : m_Leaves) {
        if (leaf.first == name) {
            if (!leaf.second->IsVisible()) return INT_MIN;
            return leaf.second->IsVector() ? sum + 2 + valueIndex : sum + 1;
        }
        sum += leaf.second->GetRowCount();
    }
    // A name that is not found gives 0, the same as this branch's own row.
    return 0;
}

void CBranch::ClearSelection() {
    m_Selected = false;
    for (auto& child : m_Branches) child.second->ClearSelection();
    for (auto& leaf : m_Leaves) leaf.second->SetSelected(false);
}

// A branch whose name contains the current word uses that word up for its subtree; other branches
// pass the same word down. A leaf is shown only when exactly one word is left and its name
// contains it. Example: "CAM" and "SPEED" show leaf Speed under Camera and auto-open Camera.
void CBranch::Filter(const std::vector<std::string>& words, size_t first) {
    if (first >= words.size()) {
        SetVisible(true);
        return;
    }
    auto contains = [](const std::string& name, const std::string& word) {
        std::string upper(name);
        // Only the name is upper-cased, so a word matches only when its letters are already in
        // upper case.
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper.find(word) != std::string::npos;
    };
    for (auto& child : m_Branches) {
        if (contains(child.first, words[first])) {
            child.second->Filter(words, first + 1);
            // A branch that used up the last word shows everything in it, and this branch opens so
            // the branch can be seen.
            if (first + 1 >= words.size()) m_AutoOpen = true;
        } else {
            child.second->Filter(words, first);
        }
    }
    for (auto& leaf : m_Leaves) {
        const bool visible = words.size() - first == 1 && contains(leaf.first, words[first]);
        leaf.second->SetVisible(visible);
        if (visible) m_AutoOpen = true;
    }
}

// Gives the same result as ClearAutoOpenBelow, starting from this branch.
void CBranch::ClearAutoOpen() { ClearAutoOpenBelow(); }
