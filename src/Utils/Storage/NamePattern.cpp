/*
 * Compiles a name pattern as a case-insensitive ECMAScript regular expression and tests whole
 * names against it.
 */
#include "Storage/NamePattern.h"

#include "Engine/Log.h"

namespace Storage {

CNamePattern::CNamePattern(const char* pattern) {
    try {
        m_Regex = std::regex(pattern ? pattern : "", std::regex::ECMAScript | std::regex::icase);
        m_Valid = true;
    } catch (const std::regex_error& error) {
        LogPrint("Error: bad file name pattern \"%s\": %s\n", pattern ? pattern : "", error.what());
    }
}

bool CNamePattern::Matches(const std::string& name) const {
    // regex_match needs the whole name to match: "a.*" matches "abc" but not "xabc".
    if (!m_Valid) return false;
    try {
        return std::regex_match(name, m_Regex);
    } catch (const std::regex_error&) {
        // Too complex for the matcher: counts as no match.
        return false;
    }
}

}  // namespace Storage
