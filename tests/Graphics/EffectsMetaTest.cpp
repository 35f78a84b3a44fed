// Lua meta texts, meta effects and the effect manager with its reload.
#include "GraphicsTestDevice.h"

#include "Engine/DiskStorage.h"
#include "Engine/EffectManager.h"
#include "Engine/ExitSteps.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <lua.hpp>

#include <cstdio>
#include <fstream>

namespace {

using graphics_test::LogMark;

// A scratch folder of effect and library files, and the manager over it.
class MetaFixture : public ::testing::Test {
protected:
    // Each test gets its own temporary folder, and the storage points the manager at it for both
    // effect and Lua library files.
    void SetUp() override
    {
        char pattern[] = "/tmp/qf_effects_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        storage.SetPath(folder.c_str());
    }
    void TearDown() override
    {
        // The manager singleton is released before the files go, so every test starts with a new
        // manager.
        EffectManager::ReleaseInstance();
        // Only the files recorded by Write are removed, and rmdir needs the folder empty, so every
        // file must be written through Write.
        for (const std::string& name : files)
            std::remove((folder + "/" + name).c_str());
        rmdir(folder.c_str());
    }
    // Sets the access and modification times to a given value, 1000 by default. A later write with
    // a larger time, such as 2000, lets a test present a changed file.
    void Write(const std::string& name, const std::string& text, time_t time = 1000)
    {
        std::ofstream(folder + "/" + name, std::ios::binary) << text;
        utimbuf times = {time, time};
        utime((folder + "/" + name).c_str(), &times);
        files.push_back(name);
    }
    // The first call creates the manager over this fixture's storage; later calls return the same
    // instance, as GetInstance(nullptr) shows.
    EffectManager* Manager() { return EffectManager::GetInstance(&storage); }

    // Expands a text in the manager's environment.
    std::string Expand(const std::string& text, const CLuaMetaText::VariableMap& values,
                       std::set<std::string>* missing = nullptr)
    {
        CLuaMetaText meta;
        meta.SetEnvironment(&Manager()->GetLuaEnvironment());
        meta.SetText(text.c_str(), text.size());
        meta.Parse();
        // Update returns the names the text asked for that the map lacks; the result is read only
        // after it.
        const std::set<std::string>& reported = meta.Update(values);
        if (missing)
            *missing = reported;
        return meta.GetResult();
    }

    std::string folder;
    std::vector<std::string> files;
    Storage::CDiskStorage storage;
};

// Only lowercase lua tags form blocks, and the first closing tag ends a block, so an inner opening
// tag stays part of the code. An unclosed tag leaves the text plain, empty plain parts are not
// kept, and line breaks inside a block are kept as written.
TEST(LuaMetaTextParse, PlainPartsAndBlocks)
{
    struct Case {
        const char* text;
        std::vector<std::string> plain;
        std::vector<std::string> blocks;
    } cases[] = {
        {"", {}, {}},
        {"no blocks <LUA>x</LUA>", {"no blocks <LUA>x</LUA>"}, {}},
        {"<lua>a</lua><lua>b</lua>tail", {"tail"}, {"a", "b"}},
        {"x<lua>a<lua>b</lua>y</lua>", {"x", "y</lua>"}, {"a<lua>b"}},
        {"open <lua> only", {"open <lua> only"}, {}},
        {"<lua>\nmulti\r\nline</lua>", {}, {"\nmulti\r\nline"}},
    };
    for (const Case& c : cases) {
        CLuaMetaText meta;
        meta.SetText(c.text, std::strlen(c.text));
        meta.Parse();
        EXPECT_EQ(meta.GetPlainParts(), c.plain) << c.text;
        ASSERT_EQ(meta.GetBlockCount(), c.blocks.size()) << c.text;
        for (size_t i = 0; i < c.blocks.size(); ++i)
            EXPECT_EQ(meta.GetBlockCode(i), c.blocks[i]);
        EXPECT_EQ(meta.HasBlocks(), !c.blocks.empty());
    }
}

// Print joins its arguments with no separator. A lone printed newline comes out as "\r\n", while a
// printed "\r\n" stays as it is. SpecularPow prints -3, and both the null entry and the absent
// Other print 0, giving "-300". The global x set in one block is still 7 in the next.
TEST_F(MetaFixture, ExpansionPrintsVariablesAndGlobals)
{
    const int32_t minusThree = -3;
    CLuaMetaText::VariableMap values;
    values["SpecularPow"] = &minusThree;
    values["Null"] = nullptr;
    std::set<std::string> missing;
    EXPECT_EQ(Expand("[<lua>print('a') print('b\\n', 1)</lua>|<lua>print(Variable.SpecularPow, Variable.Null, "
                     "Variable.Other) x = 7</lua>|<lua>print(x, '\\r\\n')</lua>]",
                     values, &missing),
              "[ab\r\n1|-300|7\r\n]");
    // Only Other is reported missing: Null is in the map even though its pointer is null.
    EXPECT_EQ(missing, std::set<std::string>({"Other"}));
    // Nothing survives into the next expansion.
    EXPECT_EQ(Expand("<lua>print(tostring(x))</lua>", values), "nil");
    // Without blocks the text comes back as it is.
    EXPECT_EQ(Expand("plain", values, &missing), "plain");
    EXPECT_TRUE(missing.empty());
}

// A block that fails keeps what it printed before the error, and a block that does not compile
// prints nothing. The blocks after them still run. The log shows a header, the failing block's
// code and the Lua error.
TEST_F(MetaFixture, FailingBlocksAreLoggedAndTheRestRuns)
{
    LogMark mark;
    EXPECT_EQ(Expand("<lua>print('before') print({})</lua>|<lua>syntax error here</lua>|<lua>print('ok')</lua>", {}),
              "before||ok");
    const std::string log = mark.Since();
    EXPECT_NE(log.find("Error CLuaMetaText::Update in block:\n"), std::string::npos);
    EXPECT_NE(log.find("print('before') print({})\n"), std::string::npos);
    EXPECT_NE(log.find("incorrect argument"), std::string::npos);
}

TEST_F(MetaFixture, SandboxOffersNoFilesOrProcess)
{
    const std::string probe = "<lua>print(type(os), type(io), type(dofile), type(loadfile), type(loadstring), "
                              "type(package), type(debug), type(string.dump), type(math.sin))</lua>";
    // Every file, process, loading and debug entry is nil, while math.sin shows the ordinary
    // libraries are still present.
    EXPECT_EQ(Expand(probe, {}), "nilnilnilnilnilnilnilnilfunction");
    // Binary chunks are refused even where a text chunk would run: real
    // bytecode of "print('bytecode')", dumped by a state of the test's own.
    lua_State* L = luaL_newstate();
    // The separate state has no libraries opened; it is used only to compile and dump the chunk.
    ASSERT_EQ(luaL_loadstring(L, "print('bytecode')"), 0);
    std::string bytecode;
    lua_dump(
        L,
        [](lua_State*, const void* data, size_t size, void* out) {
            // The writer appends each piece of the dump to the string; returning 0 lets the dump
            // go on.
            static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
            return 0;
        },
        &bytecode);
    lua_close(L);
    ASSERT_GT(bytecode.size(), 8u);
    // The bytecode must not contain the closing tag, or the block parser would cut the chunk
    // short.
    ASSERT_EQ(bytecode.find("</lua>"), std::string::npos);
    LogMark mark;
    EXPECT_EQ(Expand("<lua>" + bytecode + "</lua>", {}), "");
    EXPECT_NE(mark.Since().find("attempt to load chunk with wrong mode"), std::string::npos) << mark.Since();
}

// Each case starts a block that hits one bound, followed by a block that would print "after". The
// bound ends the whole expansion, so only the "|" between the blocks remains, and the log names
// the bound.
TEST_F(MetaFixture, EveryExpansionIsBounded)
{
    struct Case {
        const char* code;
        const char* logged;
    } cases[] = {
        // The instruction count ends it, or on a very slow machine the deadline.
        {"while true do end", "Error message: "},
        // The memory cap, reached in a few steps of 8 MB each and by one
        // request beyond it: far from the instruction count and the
        // deadline, however slow or busy the machine.
        {"local s, t = string.rep('x', 8388608), {} for i = 1, 1e9 do t[i] = s .. i end", "not enough memory"},
        {"local s = string.rep('x', 104857600)", "not enough memory"},
        {"local s = string.rep('x', 1048576) for i = 1, 1000 do print(s) end", "printed text longer than"},
        {"print(string.find(string.rep('a', 40), '.-.-.-.-.-.-.-.-.-b'))", "too costly"},
        {"print(string.gsub(string.rep('a', 100000), 'a-a-b', 'x', 5))", "too costly"},
    };
    for (const Case& c : cases) {
        LogMark mark;
        // The bound ends the expansion: later blocks print nothing.
        const std::string result = Expand(std::string("<lua>") + c.code + "</lua>|<lua>print('after')</lua>", {});
        // Only the first 100 characters are compared, which keeps the failure output short if a
        // bound does not trigger.
        EXPECT_EQ(result.substr(0, 100), "|") << c.code;
        const std::string log = mark.Since();
        EXPECT_NE(log.find("Error CLuaMetaText::Update in block:\n"), std::string::npos) << c.code;
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.code << "\n" << log.substr(0, 300);
    }
    {
        LogMark mark;
        Expand("<lua>while true do end</lua>", {});
        const std::string log = mark.Since();
        EXPECT_TRUE(log.find("more than 20000000 instructions") != std::string::npos ||
                    log.find("expansion ran longer than 2000 ms") != std::string::npos)
            << log.substr(0, 300);
    }
    // Ordinary work within the bounds is untouched, and a new expansion
    // starts with full bounds.
    EXPECT_EQ(Expand("<lua>local n = 0 for i = 1, 100000 do n = n + i end print(n, string.find('a=b', '(%w+)=(%w+)'))"
                     " print(string.find(string.rep('a', 100000) .. '.-.-b', '.-.-b', 1, true))</lua>",
                     {}),
              "500005000013ab100001100005");

    // What the Lua text prints goes through the effect loader's depth check.
    Effect meta;
    meta.GetMetaText().SetEnvironment(&Manager()->GetLuaEnvironment());
    const std::string text = "<Effect><Name>Deep</Name><lua>for i = 1, 100000 do print('<a>') end</lua></Effect>";
    ASSERT_TRUE(meta.SetText(text.c_str(), text.size()));
    LogMark mark;
    // The Lua output of 100000 nested tags is loaded as the effect text and refused for depth, so
    // no technique is added.
    MakeMetaEffectWithoutStaticVariables(&meta, nullptr);
    EXPECT_NE(mark.Since().find("deeper than"), std::string::npos);
    EXPECT_EQ(meta.GetTechniqueCount(), 0);
}

// Require finds BUMPPS.LUA from 'BumpPS' and runs it only once, so count stays 1. A name that
// already ends in .lua also works. The broken file is logged, while a pattern, a non-Lua file and
// a path leaving the folder print nothing.
TEST_F(MetaFixture, RequireRunsLibrariesByExactName)
{
    Write("BUMPPS.LUA", "function Shade() return 'shaded' end\ncount = (count or 0) + 1\n");
    Write("PhotoshopMathFP.lua", "function Blend() return 'blend' end\n");
    Write("BROKEN.LUA", "this is not lua\n");
    Write("SECRET.TXT", "print('never')\n");
    LogMark mark;
    EXPECT_EQ(Expand("<lua>require('BumpPS') require('BumpPS') print(Shade(), count)</lua>"
                     "<lua>require('PhotoshopMathFP.lua') print(Blend())</lua>"
                     "<lua>require('Broken') require('.*') require('SECRET.TXT') require('../x')</lua>",
                     {}),
              "shaded1blend");
    EXPECT_NE(mark.Since().find("Error LoadLuaLibraries in file 'Broken.lua' = 1 \n"), std::string::npos);
    // A call with a non-string argument prints nothing.
    EXPECT_EQ(Expand("<lua>require(1, {})</lua>", {}), "");
}

TEST_F(MetaFixture, PrintToLogNamesTheTextAndBlock)
{
    // The name set here prefixes every PrintToLog line of later expansions.
    SetCurrentMetaTextName("FX.XML");
    LogMark mark;
    Expand("<lua></lua><lua>PrintToLog('one', 2)</lua>", {});
    const std::string log = mark.Since();
    // Each argument goes on its own log line, with a trailing space. The number in parentheses is
    // 1 for the second block here, after an empty first block.
    EXPECT_NE(log.find("FX.XML(1) - one \n"), std::string::npos);
    EXPECT_NE(log.find("FX.XML(1) - 2 \n"), std::string::npos);
}

// The technique name is produced by Lua from Variable.Level, and the second Condition block is
// there to test the header reading.
const char* const kMetaEffect = "<Effect>\n"
                                "  <Name>MetaFx</Name>\n"
                                "  <Condition><Texture>Diffuse</Texture></Condition>\n"
                                "  <Condition><Texture>Second</Texture></Condition>\n"
                                "  <Technique><Name><lua>print('T', Variable.Level)</lua></Name><Pass/></Technique>\n"
                                "</Effect>\n";

// SetText reads only a meta effect's header: the name and the first Condition, with the second
// Condition logged as an error. The compile with Level 4 reads the whole text, giving the
// technique name T4 and both conditions.
TEST_F(MetaFixture, MetaEffectsReadTheirHeaderAndCompile)
{
    Effect effect;
    effect.GetMetaText().SetEnvironment(&Manager()->GetLuaEnvironment());
    LogMark mark;
    ASSERT_TRUE(effect.SetText(kMetaEffect, std::strlen(kMetaEffect)));
    EXPECT_TRUE(effect.IsMeta());
    EXPECT_EQ(effect.GetName(), "MetaFx");
    ASSERT_EQ(effect.GetConditions().size(), 1u);
    EXPECT_EQ(effect.GetConditions()[0].first, "Diffuse");
    EXPECT_NE(mark.Since().find("Error: second Condition block in meta effect \n"), std::string::npos);

    const int32_t level = 4;
    CLuaMetaText::VariableMap values;
    values["Level"] = &level;
    MakeMetaEffectWithoutStaticVariables(&effect, &values);
    EXPECT_TRUE(effect.IsCompiled());
    ASSERT_EQ(effect.GetTechniqueCount(), 1);
    EXPECT_EQ(effect.GetTechnique(0).GetTechniqueName(), "T4");
    EXPECT_EQ(effect.GetConditions().size(), 2u);

    Effect plain;
    const std::string text = "<Effect><Name>P</Name></Effect>";
    // A text without Lua is not a meta effect: SetText fails, no name is read, and the compile
    // leaves it uncompiled.
    EXPECT_FALSE(plain.SetText(text.c_str(), text.size()));
    EXPECT_EQ(plain.GetName(), "");
    MakeMetaEffectWithoutStaticVariables(&plain, nullptr);
    EXPECT_FALSE(plain.IsCompiled());

    // A name whose text starts after a line break is not taken from the header; only the compile
    // supplies it.
    const std::string split = "<Effect><Name>\nSplit</Name><lua></lua><Technique/></Effect>";
    Effect late;
    ASSERT_TRUE(late.SetText(split.c_str(), split.size()));
    EXPECT_EQ(late.GetName(), "");
    MakeMetaEffectWithoutStaticVariables(&late, nullptr);
    EXPECT_EQ(late.GetName(), "Split");
}

TEST_F(MetaFixture, ManagerFindsByHeaderAndCaches)
{
    Write("A.XML", "<Effect><Name>BasicDiffuse</Name><Condition><Texture>Diffuse</Texture></Condition>"
                   "<Technique><Pass/></Technique></Effect>");
    Write("B.xml", "<Effect><Name>BasicDiffuseLight</Name><Condition><Texture>Light</Texture>"
                   "<Texture>Diffuse</Texture></Condition><Technique><Pass/></Technique></Effect>");
    Write("C.XML", "<Effect><Name>BasicDiffuseBump</Name><Condition><Texture>Diffuse</Texture><Texture>Bump</Texture>"
                   "</Condition><Technique><Pass><RenderState State=\"Nope\" Value=\"1\"/></Pass></Technique></Effect>");
    Write("D.XML", "<Effect><Name>BasicEmpty</Name><Condition/><lua>print('')</lua></Effect>");
    // Names from files are matched in time linear in their length.
    const std::string longName = "Long" + std::string(100000, 'x');
    Write("E.XML", "<Effect><Name>" + longName + "</Name><Condition><Texture>Sky</Texture></Condition>"
                   "<Technique><Pass/></Technique></Effect>");
    EffectManager* manager = Manager();
    EXPECT_EQ(EffectManager::GetInstance(nullptr), manager);

    struct Case {
        std::vector<std::string> maps;
        const char* pattern;
        const char* found; // null: none
    } cases[] = {
        {{"Diffuse"}, "Basic.*", "BasicDiffuse"},
        {{"Diffuse"}, "Basic", nullptr},
        {{"Diffuse", "Light"}, "Basic.*", "BasicDiffuseLight"},
        {{"Diffuse", "Diffuse"}, ".*", "BasicDiffuseLight"},
        {{"Diffuse", "Light", "Alpha"}, ".*", nullptr},
        {{}, "Basic.*", "BasicEmpty"},
        {{"Diffuse"}, "(", nullptr},
    };
    for (const Case& c : cases) {
        Effect* effect = manager->FindEffect(c.maps, c.pattern);
        if (c.found) {
            ASSERT_NE(effect, nullptr) << c.pattern;
            EXPECT_EQ(effect->GetName(), c.found);
        } else {
            EXPECT_EQ(effect, nullptr) << c.pattern;
        }
    }
    // With 100000 x's in the name, the nested pattern "(x+x+)+y" would take exponential time in a
    // backtracking matcher; here it simply reports no match.
    Effect* longest = manager->FindEffect({"Sky"}, "Long(x|y)*");
    ASSERT_NE(longest, nullptr);
    EXPECT_EQ(longest->GetName(), longName);
    EXPECT_EQ(manager->FindEffect({"Sky"}, "(x+x+)+y"), nullptr);
    // GetEffect compares names with case, so the lowercase name is not found.
    EXPECT_EQ(manager->GetEffect("basicdiffuse"), nullptr);
    EXPECT_EQ(manager->GetEffect("BasicDiffuse"), manager->FindEffect({"Diffuse"}, "Basic.*"));
    EXPECT_TRUE(manager->GetEffect("BasicEmpty")->IsMeta());

    LogMark mark;
    // The log line appears during this call, so C.XML is fully loaded on demand. Its unknown
    // render state produces messages headed by the file name.
    Effect* bump = manager->GetEffect("BasicDiffuseBump");
    ASSERT_NE(bump, nullptr);
    EXPECT_NE(mark.Since().find("Messages on load effect file C.XML:\n"), std::string::npos);

    // Compiled meta effects are cached per file and per set of variable values, so the same file
    // with SpecularPow 4 misses.
    std::map<std::string, int32_t> key = {{"SpecularPow", 3}};
    EXPECT_EQ(manager->FindCompiledMetaEffect("D.XML", key), nullptr);
    manager->AddCompiledMetaEffect("D.XML", key, *bump);
    ASSERT_NE(manager->FindCompiledMetaEffect("D.XML", key), nullptr);
    EXPECT_EQ(manager->FindCompiledMetaEffect("D.XML", {{"SpecularPow", 4}}), nullptr);
}

TEST_F(MetaFixture, EffectFilesLargerThanAnyEffectAreNotRead)
{
    Write("A.XML", "<Effect><Name>Small</Name><Condition/><Technique><Pass/></Technique></Effect>");
    Write("HUGE.XML", "");
    // 17 << 20 makes a 17 MB file of zeros without writing it. The manager skips it with a log
    // line and still finds the small effect.
    ASSERT_EQ(truncate((folder + "/HUGE.XML").c_str(), 17 << 20), 0);
    LogMark mark;
    EffectManager* manager = Manager();
    EXPECT_NE(manager->FindEffect({}, "Small"), nullptr);
    EXPECT_NE(mark.Since().find("\"HUGE.XML\" is larger than"), std::string::npos);
}

class CountingObserver : public EffectUpdateObserver {
public:
    explicit CountingObserver(std::vector<std::string>* log, const char* id) : m_Log(log), m_Id(id) {}
    // lock gives null once the effect is gone, and that case is logged as "?".
    void OnEffectUpdate(std::weak_ptr<Effect> effect) override
    {
        std::shared_ptr<Effect> loaded = effect.lock();
        m_Log->push_back(m_Id + ":" + (loaded ? loaded->GetName() : std::string("?")));
    }

private:
    std::vector<std::string>* m_Log;
    std::string m_Id;
};

// Releasing and creating the manager three times must leave the number of pending exit steps
// unchanged: every new manager reuses one registered step.
TEST_F(MetaFixture, ManagersMadeAgainShareOneExitStep)
{
    Manager();
    const size_t pending = GetExitSteps().GetPendingCount();
    for (int i = 0; i < 3; ++i) {
        EffectManager::ReleaseInstance();
        EXPECT_EQ(EffectManager::PeekInstance(), nullptr);
        Manager();
    }
    EXPECT_EQ(GetExitSteps().GetPendingCount(), pending);
}

TEST_F(MetaFixture, ReloadsChangedFilesAndTellsObserversInOrder)
{
    Write("W.XML", "<Effect><Name>Water</Name><Technique><Name>Old</Name></Technique></Effect>");
    Write("S.XML", "<Effect><Name>Sky</Name><Technique/></Effect>");
    EffectManager* manager = Manager();
    std::vector<std::string> log;
    {
        CountingObserver first(&log, "1");
        CountingObserver second(&log, "2");
        // Adding first twice makes it notified twice, and removing second before it was added has
        // no effect.
        manager->AddObserver(&first); // registered twice: told twice
        manager->RemoveObserver(&second);
        manager->AddObserver(&second);
        ASSERT_NE(manager->GetEffect("Water"), nullptr);
        // A compiled meta entry is cached only to show that the reload clears the cache.
        manager->AddCompiledMetaEffect("S.XML", {}, Effect());

        EXPECT_EQ(manager->UpdateEffectFile(), 0);
        Write("W.XML", "<Effect><Name>River</Name><Technique><Name>New</Name></Technique></Effect>", 2000);
        LogMark mark;
        // UpdateEffectFile returns the number of files reloaded. The newer time written to W.XML
        // makes that 1; it was 0 before the rewrite. Observers are told in the order they were
        // added, and the log still uses the old name.
        EXPECT_EQ(manager->UpdateEffectFile(), 1);
        EXPECT_NE(mark.Since().find("Update effect file: Water\n"), std::string::npos);
        EXPECT_EQ(log, std::vector<std::string>({"1:River", "1:River", "2:River"}));
        EXPECT_EQ(manager->GetCompiledMetaEffectCount(), 0u);
        Effect* river = manager->GetEffect("River");
        ASSERT_NE(river, nullptr);
        EXPECT_EQ(river->GetTechnique(0).GetTechniqueName(), "New");
        EXPECT_EQ(manager->GetEffect("Water"), nullptr);
        // A removed file keeps the effect it has.
        std::remove((folder + "/W.XML").c_str());
        // A file that disappears is not reloaded, and the effect already loaded stays at the same
        // address.
        EXPECT_EQ(manager->UpdateEffectFile(), 0);
        EXPECT_EQ(manager->GetEffect("River"), river);
    }
    // Destroying the two observers at the end of the scope removes their registrations, so the
    // count drops to 0.
    EXPECT_EQ(manager->GetObserverCount(), 0u);
    // An observer outliving the manager finds a fresh one.
    auto* late = new CountingObserver(&log, "late");
    EffectManager::ReleaseInstance();
    delete late;
    EXPECT_NE(EffectManager::PeekInstance(), nullptr);
    EXPECT_EQ(EffectManager::PeekInstance()->GetObserverCount(), 0u);
}

} // namespace
