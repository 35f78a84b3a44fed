// The engine's one way of matching names against regular expressions.
//
// Names and patterns come from data (scene files, the registry, the tuning
// text, effect files, Lua), so matching must stay linear in the length of the
// name and must never recurse per character. Patterns are compiled by RE2;
// the syntax is the common ECMAScript subset (no back-references or
// look-arounds). A pattern RE2 cannot take is logged once when it is compiled
// and then matches nothing.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace Utils {

class CPatternMatcher {
public:
    CPatternMatcher();
    // Compiles at once; see Compile.
    explicit CPatternMatcher(std::string_view pattern, bool ignoreCase = false);
    ~CPatternMatcher();
    CPatternMatcher(CPatternMatcher&&) noexcept;
    CPatternMatcher& operator=(CPatternMatcher&&) noexcept;
    CPatternMatcher(const CPatternMatcher& other);
    CPatternMatcher& operator=(const CPatternMatcher& other);

    // Returns false (after one log line) when the pattern does not compile.
    bool Compile(std::string_view pattern, bool ignoreCase = false);
    bool IsValid() const { return m_Regex != nullptr; }
    const std::string& GetPattern() const { return m_Pattern; }
    bool IgnoresCase() const { return m_IgnoreCase; }

    // True when the pattern matches the whole name.
    bool Matches(std::string_view name) const;
    // The same, filling groups with the whole match (element 0) and every
    // capturing group; groups that took part in no match are empty.
    bool Matches(std::string_view name, std::vector<std::string>& groups) const;
    // True when the pattern matches somewhere inside the text.
    bool Finds(std::string_view text) const;
    int GetGroupCount() const;

private:
    std::string m_Pattern;
    bool m_IgnoreCase = false;
    std::unique_ptr<re2::RE2> m_Regex;
};

// One-off whole-name match; a bad pattern is logged and matches nothing.
bool MatchesWholeName(std::string_view pattern, std::string_view name, bool ignoreCase = false);

// Escapes every character with a meaning in patterns, so that a literal name
// can be embedded in a pattern.
std::string QuotePattern(std::string_view literal);

}  // namespace Utils
