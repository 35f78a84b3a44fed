// The monitor's own name from its EDID, as the settings program lists it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "window/MonitorNames.h"

using qfwindow::MonitorNameFromEdid;

namespace {

// An EDID base block with the given 18-byte descriptors (up to four).
std::vector<uint8_t> Edid(const std::vector<std::vector<uint8_t>>& descriptors)
{
    std::vector<uint8_t> e(128, 0);
    const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(e.data(), header, sizeof(header));
    for (size_t d = 0; d < descriptors.size() && d < 4; ++d)
        std::memcpy(e.data() + 54 + 18 * d, descriptors[d].data(), std::min<size_t>(18, descriptors[d].size()));
    return e;
}

// A display descriptor with the tag and up to 13 bytes of text.
std::vector<uint8_t> Text(uint8_t tag, const std::string& text)
{
    std::vector<uint8_t> d(18, 0x20);
    d[0] = d[1] = d[2] = d[4] = 0;
    d[3] = tag;
    for (size_t i = 0; i < text.size() && i < 13; ++i)
        d[5 + i] = static_cast<uint8_t>(text[i]);
    if (text.size() < 13)
        d[5 + text.size()] = 0x0A;
    return d;
}

std::vector<uint8_t> Timing()
{
    // A detailed timing: non-zero pixel clock; its fourth byte happens to
    // look like the name tag.
    std::vector<uint8_t> d(18, 0x41);
    d[0] = 0x02;
    d[1] = 0x3A;
    d[3] = 0xFC;
    return d;
}

} // namespace

TEST(MonitorNames, ProductNameDescriptorOfTheEdid)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> edid;
        std::string expected;
    } cases[] = {
        {"a name after a timing and a serial number",
         Edid({Timing(), Text(0xFF, "SN12345"), Text(0xFC, "DELL U2415"), Text(0xFD, "")}), "DELL U2415"},
        {"a name filling its 13 bytes, no line end", Edid({Text(0xFC, "ABCDEFGHIJKLM")}), "ABCDEFGHIJKLM"},
        {"two name descriptors make one long name", Edid({Text(0xFC, "Quillfern Wid"), Text(0xFC, "e 34")}),
         "Quillfern Wide 34"},
        {"no name descriptor", Edid({Timing(), Text(0xFF, "SN1")}), ""},
        {"the tag in a timing descriptor is no name", Edid({Timing()}), ""},
        {"control characters are dropped", Edid({Text(0xFC, std::string("A\x01" "B\x7F" "C"))}), "ABC"},
        {"padding only", Edid({Text(0xFC, "   ")}), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MonitorNameFromEdid(c.edid.data(), c.edid.size()), c.expected) << c.what;

    std::vector<uint8_t> named = Edid({Text(0xFC, "Named")});
    EXPECT_EQ(MonitorNameFromEdid(named.data(), 127), "") << "shorter than a base block";
    EXPECT_EQ(MonitorNameFromEdid(nullptr, 128), "");
    named[1] = 0;
    EXPECT_EQ(MonitorNameFromEdid(named.data(), named.size()), "") << "not an EDID header";
}
