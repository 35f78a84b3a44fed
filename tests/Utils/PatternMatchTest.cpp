#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/Log.h"
#include "Engine/PatternMatch.h"

using Utils::CPatternMatcher;

TEST(PatternMatch, WholeNameCaseAndGroups) {
    struct Case {
        const char* pattern;
        const char* name;
        bool ignoreCase;
        bool matches;
    } cases[] = {
        {"Camera\\d+_\\d+", "Camera12_30", false, true},
        {"Camera\\d+_\\d+", "xCamera12_30", false, false},  // whole name, not a search
        {"Camera\\d+_\\d+", "Camera12_30x", false, false},
        {"camera.*", "CAMERA01", true, true},
        {"camera.*", "CAMERA01", false, false},
        {"Wheel_side\\..*", "Wheel_side.01", false, true},
        {"a|ab", "ab", false, true},  // alternation must be tried to the end of the name
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CPatternMatcher(c.pattern, c.ignoreCase).Matches(c.name), c.matches) << c.pattern << " " << c.name;
        EXPECT_EQ(Utils::MatchesWholeName(c.pattern, c.name, c.ignoreCase), c.matches);
    }
    std::vector<std::string> groups;
    ASSERT_TRUE(CPatternMatcher("Camera(\\d)(s)?_(\\d+)").Matches("Camera3_45", groups));
    EXPECT_EQ(groups, (std::vector<std::string>{"Camera3_45", "3", "", "45"}));
    EXPECT_TRUE(CPatternMatcher("ill").Finds("Mill01"));
}

TEST(PatternMatch, BadPatternIsLoggedAndMatchesNothing) {
    const size_t before = g_Log.GetText().size();
    CPatternMatcher bad("(unclosed");
    EXPECT_FALSE(bad.IsValid());
    EXPECT_FALSE(bad.Matches("(unclosed"));
    EXPECT_NE(g_Log.GetText().find("bad name pattern", before), std::string::npos);
    // Back-references are outside the supported syntax: refused, not crashed.
    EXPECT_FALSE(CPatternMatcher("(a)\\1").IsValid());
}

TEST(PatternMatch, HostileSubjectsAndPatterns) {
    // A subject that makes a backtracking engine recurse per character.
    const std::string longName(1 << 20, 'a');
    EXPECT_TRUE(CPatternMatcher("(a|b)*").Matches(longName));
    EXPECT_FALSE(CPatternMatcher("(a*)*b").Matches(longName));
    // Names are bytes, not UTF-8: stray high bytes still match '.'.
    EXPECT_TRUE(CPatternMatcher("x.y").Matches(std::string("x\xff" "y")));
    // A pattern too large for the automaton budget is refused, not grown.
    EXPECT_FALSE(CPatternMatcher(std::string(70000, 'a')).IsValid());
    EXPECT_FALSE(CPatternMatcher("((((a{100}){100}){100}){100})").IsValid());
    EXPECT_EQ(Utils::QuotePattern("a.b*"), "a\\.b\\*");
    EXPECT_TRUE(CPatternMatcher(Utils::QuotePattern("bb_tree(1).x")).Matches("bb_tree(1).x"));
}
