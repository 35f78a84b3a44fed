// The name patterns of Storage::IStorage::List: ECMAScript regular
// expressions that must match a whole name, without regard to case.
#pragma once

#include <regex>
#include <string>

namespace Storage {

class CNamePattern {
public:
    // A pattern that does not compile is logged and matches nothing.
    explicit CNamePattern(const char* pattern);
    bool IsValid() const { return m_Valid; }
    bool Matches(const std::string& name) const;

private:
    std::regex m_Regex;
    bool m_Valid = false;
};

}  // namespace Storage
