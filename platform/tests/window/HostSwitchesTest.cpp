// The screensaver hosts' switches: which host, which window, and what is
// left for the program's own command line.
#include <gtest/gtest.h>
#include <qf_host_api.h>

#include <string>
#include <vector>

namespace {

// One command line: the switches after the program name, the environment value handed to
// QfTakeHostSwitches (null when absent), and the expected kind, window and leftover arguments.
struct Case {
    std::vector<std::string> args;
    const char* environment;
    int kind;
    unsigned long window;
    std::vector<std::string> rest;
};

TEST(HostSwitches, TableOfCommandLines)
{
    const Case cases[] = {
        {{}, nullptr, QF_HOST_NONE, 0, {}},
        {{"/s"}, nullptr, QF_HOST_NONE, 0, {"/s"}},
        {{"--root"}, nullptr, QF_HOST_RUN, 0, {}},                // the root window
        {{"-root"}, "0x1a00007", QF_HOST_RUN, 0x1a00007, {}},     // the host's window
        {{}, "27262983", QF_HOST_RUN, 27262983, {}},              // decimal, no switch
        {{"--window-id", "0x2c0000a"}, nullptr, QF_HOST_PREVIEW, 0x2c0000a, {}},
        {{"/x", "-window-id", "4242", "/y"}, "0x99", QF_HOST_PREVIEW, 4242, {"/x", "/y"}},
        {{"--window-id", "0x"}, nullptr, QF_HOST_NONE, 0, {}},    // no number
        {{"--window-id", "12ab"}, nullptr, QF_HOST_NONE, 0, {}},  // trailing junk
        {{"--window-id", "-5"}, nullptr, QF_HOST_NONE, 0, {}},
        {{"--window-id", "0"}, nullptr, QF_HOST_NONE, 0, {}},
        {{"--window-id"}, nullptr, QF_HOST_NONE, 0, {}},          // the value is missing
        {{"--window-id", "junk", "--root"}, nullptr, QF_HOST_RUN, 0, {}},
        {{"/w"}, "not a window", QF_HOST_NONE, 0, {"/w"}},
        {{}, "0xffffffffffffffffffffff", QF_HOST_NONE, 0, {}},  // out of range
    };
    for (const Case& c : cases) {
        // argv[0] is a program name, as on a real command line, so the switches start at argv[1].
        std::vector<std::string> storage = {"quillfern"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back(&s[0]);
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());
        // A non-zero start value shows that every case writes window, including the QF_HOST_NONE
        // cases that expect 0.
        unsigned long window = 12345;
        int kind = QfTakeHostSwitches(&argc, argv.data(), c.environment, &window);
        std::string label = c.args.empty() ? std::string("(none)") : c.args[0];
        EXPECT_EQ(kind, c.kind) << label;
        EXPECT_EQ(window, c.window) << label;
        // The arguments left from argv[1] up to the new argc must be exactly the non-host ones in
        // their order, and argv[argc] must still be null.
        std::vector<std::string> rest(argv.begin() + 1, argv.begin() + argc);
        EXPECT_EQ(rest, c.rest) << label;
        EXPECT_EQ(argv[argc], nullptr) << label;
    }
}

} // namespace
