/*
 * Wraps RE2 to match names against patterns taken from data, with limits on pattern length,
 * automaton memory and capture groups. Compile stores the pattern and the case flag, then keeps
 * the regex only if every check passes; a failure is logged and leaves a matcher that matches
 * nothing. A matcher can test a whole name, return its captured groups, or search anywhere in a
 * text. Copies compile the pattern again.
 */
#include "Engine/PatternMatch.h"

#include "Engine/Log.h"

#include <re2/re2.h>

namespace Utils {

namespace {

// Patterns from data can be long; RE2 keeps its automata within this budget
// and refuses patterns that need more, instead of growing without bound.
const int64_t kMaxProgramMemory = 8 << 20;
const size_t kMaxPatternLength = 64 * 1024;
const int kMaxGroups = 64;

// Latin-1 treats each byte as one character. RE2's own error logging is turned off because Compile
// logs failures itself.
RE2::Options MakeOptions(bool ignoreCase)
{
    RE2::Options options;
    options.set_log_errors(false);
    options.set_case_sensitive(!ignoreCase);
    options.set_max_mem(kMaxProgramMemory);
    options.set_encoding(RE2::Options::EncodingLatin1);
    return options;
}

std::string Shorten(std::string_view text)
{
    const size_t kShown = 120;
    if (text.size() <= kShown) return std::string(text);
    return std::string(text.substr(0, kShown)) + "...";
}

}  // namespace

CPatternMatcher::CPatternMatcher() = default;

CPatternMatcher::CPatternMatcher(std::string_view pattern, bool ignoreCase)
{
    Compile(pattern, ignoreCase);
}

CPatternMatcher::~CPatternMatcher() = default;
CPatternMatcher::CPatternMatcher(CPatternMatcher&&) noexcept = default;
CPatternMatcher& CPatternMatcher::operator=(CPatternMatcher&&) noexcept = default;

// A source that failed to compile passes on only its pattern and flag, so the copy stays invalid
// without logging again.
CPatternMatcher::CPatternMatcher(const CPatternMatcher& other)
{
    if (other.IsValid())
        Compile(other.m_Pattern, other.m_IgnoreCase);
    else
        m_Pattern = other.m_Pattern, m_IgnoreCase = other.m_IgnoreCase;
}

CPatternMatcher& CPatternMatcher::operator=(const CPatternMatcher& other)
{
    if (this != &other) {
        CPatternMatcher copy(other);
        *this = std::move(copy);
    }
    return *this;
}

bool CPatternMatcher::Compile(std::string_view pattern, bool ignoreCase)
{
    m_Pattern.assign(pattern.data(), pattern.size());
    m_IgnoreCase = ignoreCase;
    // The old regex is dropped first, so a failed compile never leaves the previous pattern
    // matching.
    m_Regex.reset();
    if (pattern.size() > kMaxPatternLength) {
        LogPrint("ERROR: name pattern of %u characters is too long: %s\n", unsigned(pattern.size()),
                 Shorten(pattern).c_str());
        return false;
    }
    auto regex = std::make_unique<RE2>(re2::StringPiece(pattern.data(), pattern.size()), MakeOptions(ignoreCase));
    if (!regex->ok()) {
        LogPrint("ERROR: bad name pattern \"%s\": %s\n", Shorten(pattern).c_str(), regex->error().c_str());
        return false;
    }
    if (regex->NumberOfCapturingGroups() > kMaxGroups) {
        LogPrint("ERROR: name pattern \"%s\" has more than %d groups\n", Shorten(pattern).c_str(), kMaxGroups);
        return false;
    }
    m_Regex = std::move(regex);
    return true;
}

bool CPatternMatcher::Matches(std::string_view name) const
{
    if (!m_Regex) return false;
    return RE2::FullMatch(re2::StringPiece(name.data(), name.size()), *m_Regex);
}

// On success, groups[0] holds the whole name and each capture follows in order, and a group that
// took no part becomes an empty string. On failure, groups is left empty.
bool CPatternMatcher::Matches(std::string_view name, std::vector<std::string>& groups) const
{
    groups.clear();
    if (!m_Regex) return false;
    const int count = m_Regex->NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> pieces(count);
    re2::StringPiece subject(name.data(), name.size());
    if (!m_Regex->Match(subject, 0, subject.size(), RE2::ANCHOR_BOTH, pieces.data(), count)) return false;
    groups.reserve(count);
    for (const auto& piece : pieces) groups.emplace_back(piece.data() ? std::string(piece.data(), piece.size()) : "");
    return true;
}

// Unlike Matches, this succeeds when the pattern occurs anywhere in text.
bool CPatternMatcher::Finds(std::string_view text) const
{
    if (!m_Regex) return false;
    return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *m_Regex);
}

int CPatternMatcher::GetGroupCount() const
{
    return m_Regex ? m_Regex->NumberOfCapturingGroups() : 0;
}

// Compiles on every call, so a bad pattern is logged each time and gives false.
bool MatchesWholeName(std::string_view pattern, std::string_view name, bool ignoreCase)
{
    return CPatternMatcher(pattern, ignoreCase).Matches(name);
}

std::string QuotePattern(std::string_view literal)
{
    return RE2::QuoteMeta(re2::StringPiece(literal.data(), literal.size()));
}

}  // namespace Utils
