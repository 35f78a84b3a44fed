// The name patterns of Storage::IStorage::List: regular expressions that must
// match a whole name, without regard to case.
#pragma once

#include <string>

#include "Engine/PatternMatch.h"

namespace Storage {

class CNamePattern {
public:
    // A pattern that does not compile is logged and matches nothing.
    explicit CNamePattern(const char* pattern) : m_Matcher(pattern ? pattern : "", true) {}
    bool IsValid() const { return m_Matcher.IsValid(); }
    bool Matches(const std::string& name) const { return m_Matcher.Matches(name); }

private:
    Utils::CPatternMatcher m_Matcher;
};

}  // namespace Storage
