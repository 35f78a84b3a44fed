#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>

namespace {

std::string ResourceText(LPCSTR name, LPCSTR type)
{
    // A null module means the running program.
    HRSRC res = FindResourceA(nullptr, name, type);
    if (!res)
        return "<none>";
    HGLOBAL data = LoadResource(nullptr, res);
    const char* bytes = static_cast<const char*>(LockResource(data));
    // The byte count comes from SizeofResource, so the text may hold zeros and needs no
    // terminator.
    return std::string(bytes, SizeofResource(nullptr, res));
}

BOOL CALLBACK CollectType(HMODULE, LPSTR type, LONG_PTR param)
{
    auto* out = reinterpret_cast<std::vector<std::string>*>(param);
    // IS_INTRESOURCE tells an integer id from a string pointer; ids print as # and the number, for
    // example #10 for RT_RCDATA.
    out->push_back(IS_INTRESOURCE(type) ? "#" + std::to_string((ULONG_PTR)type) : std::string(type));
    // Returning TRUE keeps the enumeration going.
    return TRUE;
}

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param)
{
    auto* out = reinterpret_cast<std::vector<std::string>*>(param);
    out->push_back(IS_INTRESOURCE(name) ? "#" + std::to_string((ULONG_PTR)name) : std::string(name));
    return TRUE;
}

} // namespace

TEST(Resources, FoundByTypeAndNameWithoutRegardToCase)
{
    EXPECT_EQ("units package", ResourceText("UNITS.SSS", RT_RCDATA));
    // MAKEINTRESOURCEA(10) is RT_RCDATA, and the lowercase name still matches.
    EXPECT_EQ("units package", ResourceText("units.sss", MAKEINTRESOURCEA(10)));
    EXPECT_EQ("<list>mixed</list>", ResourceText("OBJECTS.XML", RT_RCDATA));
    EXPECT_EQ("DDS fake", ResourceText("Grass.dds", "texture"));
    // The file made at build time, by numeric id, as "#108" and as MAKEINTRESOURCE.
    EXPECT_EQ("generated tuning text\n", ResourceText(MAKEINTRESOURCEA(108), "CONTROLFILE"));
    EXPECT_EQ("generated tuning text\n", ResourceText("#108", "ControlFile"));

    HRSRC res = FindResourceA(GetModuleHandleA(nullptr), "UNITS.SSS", RT_RCDATA);
    ASSERT_NE(nullptr, res);
    const void* bytes = LockResource(LoadResource(nullptr, res));
    // The locked bytes start on a 16-byte boundary.
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(bytes) % 16);
    // FreeResource returns FALSE here and leaves the resource usable.
    EXPECT_FALSE(FreeResource(LoadResource(nullptr, res)));
}

TEST(Resources, MissingOnesFailWithTheirCodes)
{
    EXPECT_EQ(nullptr, FindResourceA(nullptr, "NOPE.SSS", RT_RCDATA));
    EXPECT_EQ((DWORD)ERROR_RESOURCE_NAME_NOT_FOUND, GetLastError());
    EXPECT_EQ(nullptr, FindResourceA(nullptr, MAKEINTRESOURCEA(109), "CONTROLFILE"));
    EXPECT_EQ((DWORD)ERROR_RESOURCE_NAME_NOT_FOUND, GetLastError());
    EXPECT_EQ(nullptr, FindResourceA(nullptr, "UNITS.SSS", "NOSUCHTYPE"));
    EXPECT_EQ((DWORD)ERROR_RESOURCE_TYPE_NOT_FOUND, GetLastError());
    // A string type named like a standard one is a different type.
    EXPECT_EQ(nullptr, FindResourceA(nullptr, "UNITS.SSS", "RCDATA"));
    EXPECT_EQ(nullptr, LoadResource(nullptr, nullptr));
    // A handle that FindResourceA never returned gives size 0.
    EXPECT_EQ(0u, SizeofResource(nullptr, reinterpret_cast<HRSRC>(&errno)));
}

TEST(Resources, EnumerationListsStringsFirstThenIds)
{
    std::vector<std::string> types;
    ASSERT_TRUE(EnumResourceTypesA(nullptr, CollectType, reinterpret_cast<LONG_PTR>(&types)));
    // String types come first and in upper case, then integer types by value: #6 is RT_STRING, #10
    // is RT_RCDATA.
    EXPECT_EQ((std::vector<std::string>{"CONTROLFILE", "TEXTURE", "#6", "#10"}), types);

    std::vector<std::string> names;
    ASSERT_TRUE(EnumResourceNamesA(nullptr, RT_RCDATA, CollectName, reinterpret_cast<LONG_PTR>(&names)));
    EXPECT_EQ((std::vector<std::string>{"OBJECTS.XML", "UNITS.SSS"}), names);
    names.clear();
    // Type names match whatever their case.
    ASSERT_TRUE(EnumResourceNamesA(nullptr, "controlfile", CollectName, reinterpret_cast<LONG_PTR>(&names)));
    EXPECT_EQ((std::vector<std::string>{"#108"}), names);
    EXPECT_FALSE(EnumResourceNamesA(nullptr, "MISSING", CollectName, reinterpret_cast<LONG_PTR>(&names)));
    EXPECT_EQ((DWORD)ERROR_RESOURCE_TYPE_NOT_FOUND, GetLastError());
}

TEST(Resources, StringsLoadWithoutTheirLineEnd)
{
    char buf[64];
    EXPECT_EQ(19, LoadStringA(nullptr, 101, buf, sizeof(buf)));
    EXPECT_STREQ("Hello from a string", buf);
    // A 5-char buffer takes 4 characters plus the terminating zero; the return counts characters
    // without it.
    EXPECT_EQ(4, LoadStringA(nullptr, 101, buf, 5));
    EXPECT_STREQ("Hell", buf);
    // A missing string id returns 0 and leaves an empty string in the buffer.
    EXPECT_EQ(0, LoadStringA(nullptr, 102, buf, sizeof(buf)));
    EXPECT_STREQ("", buf);
}
