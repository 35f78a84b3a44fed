// The tuning control: construction, access by dotted name and change handlers.
#include <Engine/TuningControl.h>

#include <functional>

#include "TuningControl/TuningLog.h"
#include "TuningControl/TuningStructLoader.h"
#include "TuningControl/TuningVisibleFilter.h"

// The loader and the filter keep the address of m_Root, which lives as long as this control.
TuningControl::TuningControl()
    : m_Loader(std::make_unique<CStructLoader>(&m_Root)),
      m_Filter(std::make_unique<CVisibleFilter>(&m_Root)) {}

TuningControl::~TuningControl() = default;

std::vector<std::string> TuningControl::SplitPath(const std::string& name) {
    // Empty parts stay: "A..B" is A, "" and B; "" is one empty part.
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos) {
            parts.push_back(name.substr(start));
            return parts;
        }
        parts.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
}

// ---- access ----

namespace {

// The tree is built, walked and freed recursively, so a name from data may
// not make it deeper than the text loader allows: the names past the limit
// stay together, dots and all, as the name of the last level.
std::vector<std::string> BoundedPath(const std::string& name, size_t* count = nullptr) {
    std::vector<std::string> parts = TuningControl::SplitPath(name);
    if (count) *count = parts.size();
    const size_t limit = TuningControl::CStructLoader::kMaxPathParts;
    if (parts.size() <= limit) return parts;
    // With a limit of three, "A.B.C.D.E" gives A, B and "C.D.E", while count still reports five.
    std::string tail = parts[limit - 1];
    for (size_t i = limit; i < parts.size(); ++i) tail += "." + parts[i];
    parts.resize(limit);
    parts.back() = std::move(tail);
    return parts;
}

}  // namespace

// An existing leaf is returned as it is and the vector flag is ignored. Otherwise a leaf with one
// value of 0 is created under the path, which may have been shortened, so even a name that is too
// deep still gets a leaf.
TuningControl::CLeaf* TuningControl::GetLeaf(const std::string& name, bool vector) {
    size_t count = 0;
    const std::vector<std::string> parts = BoundedPath(name, &count);
    if (CLeaf* leaf = m_Root.FindLeafByPath(parts)) return leaf;
    if (count > parts.size())
        TuningLog::Print("Error: tuning parameter path of %u names is too deep\n", static_cast<unsigned>(count));
    CFormat format;
    format.vector = vector;
    return m_Root.AddLeaf(parts, format, std::vector<float>(1, 0.0f));
}

TuningControl::CLeaf* TuningControl::FindLeaf(const std::string& name) {
    return m_Root.FindLeafByPath(BoundedPath(name));
}

// A missing leaf is created first, so the reference always refers to a leaf.
float& TuningControl::GetValueRef(const std::string& name) { return GetLeaf(name)->GetValueRef(); }

float& TuningControl::GetValueRefWithDefault(const std::string& name, float defaultValue) {
    return GetValueWithDefault(name, defaultValue).GetRef();
}

TuningControl::CValue& TuningControl::GetValueWithDefault(const std::string& name, float defaultValue) {
    CLeaf* leaf = FindLeaf(name);
    if (leaf == nullptr) {
        leaf = GetLeaf(name);
        // Only the current value: the stored 0 marks the default as a change.
        leaf->GetFirstValue().m_Current = defaultValue;
    }
    // An existing leaf keeps its value and the default is ignored; either way the value is marked
    // used on every call.
    CValue& value = leaf->GetFirstValue();
    value.MarkUsed();
    return value;
}

std::vector<float> TuningControl::GetValueList(const std::string& name) {
    // The vector flag applies only when the leaf is created here.
    return GetLeaf(name, true)->GetValueList();
}

// ---- change handlers ----

float TuningControl::ReadForHandler(const std::string& name) { return GetValueRef(name); }

TuningControl::HandlerId TuningControl::Register(const std::vector<std::string>& names,
                                                 std::function<void(const float*)> call) {
    // One shared entry goes into the table for its name count, once per name, so a change to any
    // of its names finds it. Handlers with n names go in m_Tables[n - 1].
    auto entry = std::make_shared<CHandlerEntry>();
    entry->id = m_NextHandlerId++;
    entry->names = names;
    entry->call = std::move(call);
    HandlerTable& table = m_Tables[names.size() - 1];
    for (const auto& name : names) table.emplace(name, entry);
    // Missing leaves are made from the last name to the first.
    for (auto name = names.rbegin(); name != names.rend(); ++name) GetLeaf(*name);
    // The handler runs once right away with the current values, which creates any missing leaves
    // through GetLeaf.
    CallEntry(*entry);
    return entry->id;
}

void TuningControl::CallEntry(const CHandlerEntry& entry) {
    // Unused slots stay 0, and names beyond kTableCount are never read.
    float values[kTableCount] = {};
    for (size_t i = 0; i < entry.names.size() && i < static_cast<size_t>(kTableCount); ++i)
        values[i] = ReadForHandler(entry.names[i]);
    entry.call(values);
}

TuningControl::HandlerId TuningControl::AddChangeHandler(const std::string& name, Handler1 handler) {
    // An empty handler throws before anything is registered.
    if (!handler) throw std::bad_function_call();
    // The lambda holds its own copy of the handler.
    return Register({name}, [handler](const float* v) { handler(v[0]); });
}

TuningControl::HandlerId TuningControl::AddChangeHandler2(const std::string& n1, const std::string& n2,
                                                          Handler2 handler) {
    if (!handler) throw std::bad_function_call();
    return Register({n1, n2}, [handler](const float* v) { handler(v[0], v[1]); });
}

TuningControl::HandlerId TuningControl::AddChangeHandler3(const std::string& n1, const std::string& n2,
                                                          const std::string& n3, Handler3 handler) {
    if (!handler) throw std::bad_function_call();
    return Register({n1, n2, n3}, [handler](const float* v) { handler(v[0], v[1], v[2]); });
}

TuningControl::HandlerId TuningControl::AddChangeHandler4(const std::string& n1, const std::string& n2,
                                                          const std::string& n3, const std::string& n4,
                                                          Handler4 handler) {
    if (!handler) throw std::bad_function_call();
    return Register({n1, n2, n3, n4}, [handler](const float* v) { handler(v[0], v[1], v[2], v[3]); });
}

TuningControl::HandlerId TuningControl::AddChangeHandler5(const std::string& n1, const std::string& n2,
                                                          const std::string& n3, const std::string& n4,
                                                          const std::string& n5, Handler5 handler) {
    if (!handler) throw std::bad_function_call();
    return Register({n1, n2, n3, n4, n5},
                    [handler](const float* v) { handler(v[0], v[1], v[2], v[3], v[4]); });
}

// Drops every table item with this id and marks the entry removed, so a call loop that holds a
// copy skips it. An unknown id changes nothing.
void TuningControl::RemoveChangeHandler(HandlerId id) {
    for (auto& table : m_Tables) {
        for (auto it = table.begin(); it != table.end();) {
            if (it->second->id == id) {
                it->second->removed = true;
                it = table.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void TuningControl::RemoveChangeHandlers(const std::string& expression) {
    const Utils::CPatternMatcher pattern(expression);
    if (!pattern.IsValid()) {
        TuningLog::Print("Error: bad regular expression for change handlers '%s'\n", expression.c_str());
        return;
    }
    // Tables of one to four names only; five-name handlers stay. Only the
    // matching names lose the handler: one registered on names the pattern
    // does not match keeps being called for those.
    std::vector<EntryPtr> erased;
    for (int t = 0; t < 4; ++t) {
        HandlerTable& table = m_Tables[t];
        for (auto it = table.begin(); it != table.end();) {
            if (pattern.Matches(it->first)) {
                erased.push_back(it->second);
                it = table.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const EntryPtr& entry : erased) {
        const HandlerTable& table = m_Tables[entry->names.size() - 1];
        bool listed = false;
        for (const std::string& name : entry->names) {
            // Checks whether the entry is still filed under any of its names in its own table.
            auto range = table.equal_range(name);
            for (auto it = range.first; it != range.second && !listed; ++it) listed = it->second == entry;
        }
        // A call loop working on a copy must skip it only once it is gone everywhere.
        if (!listed) entry->removed = true;
    }
}

// Handlers may register, remove or look up others while they run: every call
// works on a copy of the entries it is about to call and skips removed ones.
void TuningControl::CallAllChangeHandlers() {
    // Each table is copied before any calls, so a handler removed during the loop is skipped.
    for (auto& table : m_Tables) {
        std::vector<EntryPtr> entries;
        entries.reserve(table.size());
        for (const auto& item : table) entries.push_back(item.second);
        for (const auto& entry : entries) {
            if (!entry->removed) CallEntry(*entry);
        }
    }
}

// Returns the number of calls made across all tables. Entries are copied first because handlers
// may change the tables.
size_t TuningControl::CallChangeHandlers(const std::string& name) {
    size_t called = 0;
    for (auto& table : m_Tables) {
        std::vector<EntryPtr> entries;
        auto range = table.equal_range(name);
        for (auto it = range.first; it != range.second; ++it) entries.push_back(it->second);
        for (const auto& entry : entries) {
            if (!entry->removed) {
                CallEntry(*entry);
                ++called;
            }
        }
    }
    return called;
}

void TuningControl::NotifyValueChanged(float value, const std::string& name) {
    // The outside listener is told first, before any registered handler runs.
    if (m_ChangeHandler != nullptr) m_ChangeHandler->OnValueChanged(name, value);

    std::vector<EntryPtr> single;
    auto range = m_Tables[0].equal_range(name);
    for (auto it = range.first; it != range.second; ++it) single.push_back(it->second);
    for (const auto& entry : single) {
        // Single-name handlers get the passed value directly rather than rereading the leaf.
        if (!entry->removed) entry->call(&value);
    }

    for (int t = 1; t < kTableCount; ++t) {
        std::vector<EntryPtr> entries;
        auto found = m_Tables[t].equal_range(name);
        for (auto it = found.first; it != found.second; ++it) entries.push_back(it->second);
        for (const auto& entry : entries) {
            // Handlers with several names reread all their values through CallEntry.
            if (!entry->removed) CallEntry(*entry);
        }
    }
}

// ---- rename rules ----

namespace {

// sed-style replacement: "&" the whole match, "\n" submatch n, "\c" the
// character c, a final lone backslash ends the text.
std::string ExpandFormat(const std::vector<std::string>& match, const std::string& format) {
    // Example: with match {"cam_speed", "cam", "speed"}, the format "\2.\1" gives "speed.cam". A
    // digit beyond the submatches adds nothing.
    std::string result;
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '&') {
            result += match[0];
        } else if (c == '\\') {
            if (i + 1 >= format.size()) break;
            const char next = format[++i];
            if (next >= '0' && next <= '9') {
                const size_t index = static_cast<size_t>(next - '0');
                if (index < match.size()) result += match[index];
            } else {
                result += next;
            }
        } else {
            result += c;
        }
    }
    return result;
}

}  // namespace

// The first matching rule, in the order added, wins. An empty result means no rule matched, so a
// rule that expands to empty text counts as no match.
std::string TuningControl::ApplyRenameRules(const std::string& name) const {
    for (const auto& rule : m_RenameRules) {
        std::vector<std::string> match;
        if (rule.first.Matches(name, match)) return ExpandFormat(match, rule.second);
    }
    return std::string();
}

void TuningControl::AddRenameRule(const std::string& expression, const std::string& format) {
    Utils::CPatternMatcher pattern(expression);
    if (!pattern.IsValid()) {
        TuningLog::Print("Error: bad regular expression for tuning names '%s'\n", expression.c_str());
        return;
    }
    m_RenameRules.emplace_back(std::move(pattern), format);

    // Every rule, not only the new one, is applied to the names of single-name handlers. Renames
    // are gathered before the table changes, so erase and emplace do not disturb this loop.
    std::vector<std::pair<std::string, std::string>> renames;
    std::set<std::string> newNames;
    for (const auto& item : m_Tables[0]) {
        std::string renamed = ApplyRenameRules(item.first);
        if (!renamed.empty()) {
            renames.emplace_back(item.first, renamed);
            newNames.insert(renamed);
        }
    }

    HandlerTable& table = m_Tables[0];
    for (const auto& rename : renames) {
        // A rule that gives a name back unchanged must not drop its handlers.
        if (rename.first != rename.second) {
            std::vector<EntryPtr> moved;
            auto range = table.equal_range(rename.first);
            for (auto it = range.first; it != range.second; ++it) moved.push_back(it->second);
            table.erase(rename.first);
            for (const auto& entry : moved) {
                // Rewrites the entry's name so that CallEntry reads the renamed leaf.
                entry->names[0] = rename.second;
                table.emplace(rename.second, entry);
            }
        }
        // The old leaf is hidden, and created first if it is missing. A name mapped to itself is
        // shown again below, because it is also one of the new names.
        GetLeaf(rename.first)->Hide();
    }

    // The set removes duplicates, so each new name runs its handlers once, with the new leaf's
    // value, even when several old names map to it.
    for (const auto& name : newNames) {
        CLeaf* leaf = GetLeaf(name);
        leaf->ClearHidden();
        leaf->GetFirstValue().MarkUsed();
        CallChangeHandlers(name);
    }
}

// ---- scoped registrations ----

TuningControl::CScopedHandler::CScopedHandler(TuningControl& control, HandlerId id)
    : m_Control(&control), m_Alive(control.GetAliveToken()), m_Id(id) {}

TuningControl::CScopedHandler::CScopedHandler(CScopedHandler&& other) noexcept
    : m_Control(other.m_Control), m_Alive(std::move(other.m_Alive)), m_Id(other.m_Id) {
    // The source is left with no control and id 0, so its Reset does nothing.
    other.m_Control = nullptr;
    other.m_Id = 0;
}

TuningControl::CScopedHandler& TuningControl::CScopedHandler::operator=(CScopedHandler&& other) noexcept {
    if (this != &other) {
        // Releases this object's own registration before taking over the other one's.
        Reset();
        m_Control = other.m_Control;
        m_Alive = std::move(other.m_Alive);
        m_Id = other.m_Id;
        other.m_Control = nullptr;
        other.m_Id = 0;
    }
    return *this;
}

void TuningControl::CScopedHandler::Reset() {
    // Removes the handler only while the control is still alive and the id is not 0; after the
    // control is destroyed, Reset just clears the fields.
    if (m_Control != nullptr && m_Id != 0 && !m_Alive.expired()) m_Control->RemoveChangeHandler(m_Id);
    m_Control = nullptr;
    m_Alive.reset();
    m_Id = 0;
}
