// The effect file loader over small fixture files: document structure,
// shader constants with their registers, declarations, shaders, matches and
// links, and the compiler messages.
#include "GraphicsTestDevice.h"

#include "Engine/EffectFileLoader.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

using graphics_test::DeviceTest;
using graphics_test::LogMark;

// Reads a whole fixture from QF_TEST_DATA_DIR/effects in binary mode, so "\r\n" and other bytes
// reach the loader unchanged; a file that cannot be opened yields an empty string.
std::string Fixture(const char* name)
{
    std::ifstream file(std::string(QF_TEST_DATA_DIR) + "/effects/" + name, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from parsing as a function
    // declaration.
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Runs a fresh loader over the text and collects its messages whether or not the load succeeds, so
// tests can check the result and the messages together.
bool Load(const std::string& text, Effect& effect, std::vector<std::string>& messages)
{
    EffectFileLoader loader;
    // The size is passed with the pointer, so the loader reads exactly the string's bytes.
    const bool result = loader.Load(text.c_str(), text.size(), &effect);
    loader.GetMessages(messages);
    return result;
}

// Each case gives a text, whether Load succeeds and how many techniques survive. The cases cover
// an empty text, a Technique with no Effect root, an Effect with no technique, a lowercase root
// where the Disabled technique is skipped, two Effect roots whose techniques add up, and a text
// cut off inside a Pass.
TEST(EffectLoader, DocumentStructure)
{
    struct Case {
        const char* text;
        bool result;
        int techniques;
    } cases[] = {
        {"", false, 0},
        {"<Technique><Pass/></Technique>", false, 0},
        {"<Effect><Name>Only</Name></Effect>", true, 0},
        {"<effect><Technique><Disabled/><Pass/></Technique><Technique><Pass/></Technique></effect>", true, 1},
        {"<Effect><Technique/></Effect><Effect><Technique/></Effect>", true, 2},
        {"<Effect><Technique><Pass>", true, 1}, // cut off: what was read stays
    };
    // Every case gets a fresh Effect and message list, so counts never carry over between cases.
    for (const Case& c : cases) {
        Effect effect;
        std::vector<std::string> messages;
        EXPECT_EQ(Load(c.text, effect, messages), c.result) << c.text;
        EXPECT_EQ(effect.GetTechniqueCount(), c.techniques) << c.text;
        // None of these cases writes a message: the outcome shows only in the result and the
        // technique count.
        EXPECT_TRUE(messages.empty()) << c.text;
    }
}

// Joins count copies of piece; a count of zero or less gives an empty string.
std::string Repeat(const std::string& piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Texts nested past the loader's depth limit must fail and log "deeper than". Flat siblings,
// comments, CDATA and 200 levels of nesting must still load.
TEST(EffectLoader, DeepNestingNeverReachesTheParser)
{
    const std::string deep = Repeat("<a>", 100000);
    struct Case {
        std::string text;
        bool refused;
    } cases[] = {
        {"<Effect><Technique>" + deep + "</Technique></Effect>", true},
        {"<Effect>" + Repeat("<a x=\"/>\">", 100000) + "</Effect>", true}, // a "/>" inside a value closes nothing
        {"<Effect>" + Repeat("<a", 100000), true},                         // tags that never end
        {"<Effect>" + Repeat("<a/>", 100000) + "<Technique/></Effect>", false},
        {"<Effect><!--" + deep + "--><![CDATA[" + deep + "]]><Technique/></Effect>", false},
        {"<Effect><Technique/>" + Repeat("<a>", 200) + Repeat("</a>", 200) + "</Effect>", false},
    };
    for (const Case& c : cases) {
        // A mark per case makes Since() return only the log written for that case.
        LogMark mark;
        Effect effect;
        std::vector<std::string> messages;
        // The texts run to hundreds of kilobytes, so failure output shows only their first 40
        // characters.
        EXPECT_EQ(Load(c.text, effect, messages), !c.refused) << c.text.substr(0, 40);
        // A refusal is recognised by its log text and not by the result alone, so a failure for
        // another reason does not pass as a depth refusal.
        EXPECT_EQ(mark.Since().find("deeper than") != std::string::npos, c.refused) << c.text.substr(0, 40);
    }

}

// A file written as WATER.XML must be found when Water.xml is asked for, even on a case-sensitive
// file system.
TEST(EffectLoader, FilesOpenByWindowsNames)
{
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array, not
    // a string literal.
    char folder[] = "/tmp/qf-effect-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/WATER.XML";
    // The temporary stream closes at the end of this statement, so the text is flushed before
    // LoadFile reads it.
    std::ofstream(path) << "<Effect><Name>Water</Name><Technique/></Effect>";
    Effect effect;
    EXPECT_TRUE(effect.LoadFile((std::string(folder) + "/Water.xml").c_str()));
    EXPECT_EQ(effect.GetName(), "Water");
    EXPECT_EQ(effect.GetTechniqueCount(), 1);
    // The file goes first because rmdir only removes an empty folder.
    std::remove(path.c_str());
    rmdir(folder);
}

// Comments are skipped. A Texture with no text, or with only a comment, adds no condition, while
// the lowercase texture element still counts. The Type attribute becomes the condition's second
// part, and a Name after the technique still renames the effect.
TEST(EffectLoader, NamesConditionsAndDisabledPasses)
{
    Effect effect;
    std::vector<std::string> messages;
    ASSERT_TRUE(Load("<Effect><!-- c --><Condition><Texture Type=\"2D\">Light</Texture><Texture/>"
                     "<Texture><!-- x --></Texture><texture>Diffuse</texture></Condition>"
                     "<Technique><Name>T</Name><Pass><Disabled/></Pass><Pass/><Unknown><Pass/></Unknown></Technique>"
                     "<Name>Late</Name></Effect>",
                     effect, messages));
    EXPECT_EQ(effect.GetName(), "Late");
    ASSERT_EQ(effect.GetConditions().size(), 2u);
    EXPECT_EQ(effect.GetConditions()[0], std::make_pair(std::string("Light"), std::string("2D")));
    EXPECT_EQ(effect.GetConditions()[1], std::make_pair(std::string("Diffuse"), std::string()));
    // The map list matches although its order differs from the declared conditions; adding Alpha,
    // which no condition names, makes it fail.
    EXPECT_TRUE(effect.MatchesCondition({"Diffuse", "Light"}));
    EXPECT_FALSE(effect.MatchesCondition({"Diffuse", "Light", "Alpha"}));
    ASSERT_EQ(effect.GetTechniqueCount(), 1);
    // The technique took the effect's name when it was added, not the later one.
    EXPECT_EQ(effect.GetTechnique(0).GetName(), "");
    EXPECT_EQ(effect.GetTechnique(0).GetTechniqueName(), "T");
    // One pass is left: the Disabled pass is dropped, and the pass nested inside the unknown
    // element is not counted.
    EXPECT_EQ(effect.GetTechnique(0).GetPassCount(), 1);
}

TEST(EffectLoader, ConstantsTakeRegistersInOrder)
{
    Effect effect;
    std::vector<std::string> messages;
    ASSERT_TRUE(Load(Fixture("constants.xml"), effect, messages));
    ASSERT_EQ(effect.GetTechniqueCount(), 1);
    const Technique& technique = effect.GetTechnique(0);
    ASSERT_EQ(technique.GetPassCount(), 2);
    const auto& vertex = technique.GetPass(0).GetVertexShaderConstants();
    // These are the first registers of the seven accepted vertex constants, in the order the
    // fixture declares them.
    const DWORD registers[] = {0, 4, 8, 9, 15, 16, 20};
    ASSERT_EQ(vertex.size(), 7u);
    for (size_t i = 0; i < vertex.size(); ++i)
        EXPECT_EQ(vertex[i].firstRegister, registers[i]) << i;
    // The fourth constant holds an inline vector value, so its variable carries the value but has
    // no name.
    EXPECT_EQ(vertex[3].variable->GetType(), TVVector);
    EXPECT_EQ(vertex[3].variable->GetVector().w, 0.25f);
    EXPECT_EQ(vertex[3].variable->GetName(), "");
    // The 4x3 matrix array keeps its 24 entries both in the record and in the capacity of its
    // variable, which is stored as a vector array.
    EXPECT_EQ(vertex[6].kind, ECK_MatrixArray4x3);
    EXPECT_EQ(vertex[6].arraySize, 24u);
    EXPECT_EQ(vertex[6].variable->GetArrayCapacity(), 24u);
    EXPECT_EQ(vertex[6].variable->GetType(), TVVectorArray);

    const auto& pixel = technique.GetPass(0).GetPixelShaderConstants();
    ASSERT_EQ(pixel.size(), 2u);
    // Pixel constants number their registers apart from vertex constants, so the second pixel
    // constant starts at register 1.
    EXPECT_EQ(pixel[1].firstRegister, 1u);
    EXPECT_EQ(pixel[1].variable->GetType(), TVMatrixArray);

    // at() throws if no variable C was recorded, which fails the test instead of reading a missing
    // entry.
    const Technique::VariableRecord& c = technique.GetVariables().at("C");
    // Each component keeps its own tuning name: component 1 has TuneY, while components 0 and 3
    // carry Tune.
    EXPECT_EQ(c.tuningNames[0], "Tune");
    EXPECT_EQ(c.tuningNames[1], "TuneY");
    EXPECT_EQ(c.tuningNames[3], "Tune");
    // The dropped pass left its variable under the index the next pass took.
    EXPECT_TRUE(technique.IsVariableUsedInPass("Dropped", 1));

    // Rejected constants are reported in document order with the element path, the text found and
    // the accepted choices. In the last message a constant needing 7 registers from 250 would use
    // 250 to 256, one past the last register, 255.
    const std::vector<std::string> expected = {
        "Error in VertexShaderConstant->Type: Find Float3; Expected \"Matrix\", \"Float4\", \"MatrixArray\", "
        "\"MatrixArray4x3\" or \"Float4Array\"\n",
        "Error in VertexShaderConstant->Value: Find (1, 2, 3); Expected variable or vector\n",
        "Error in VertexShaderConstant->Register: Find many; Expected Integer\n",
        "Error in VertexShaderConstant->Register: registers 250 to 256 do not fit the 256 constant registers\n",
    };
    EXPECT_EQ(messages, expected);
}

TEST(EffectLoader, ShaderMessagesShowTheLine)
{
    const std::string source = "line one\r\nline two\n    bad line\n";
    EXPECT_EQ(FormatShaderMessages(source, "x.hlsl(3,5): error X1: oops\rnoise\n(9,1): far\n(0,2): zero"),
              "x.hlsl(3,5): error X1: oops\n    bad line\n     ^\n(9,1): far\n(0,2): zero\n");
    // A position not followed by a colon keeps nothing at all.
    EXPECT_EQ(FormatShaderMessages(source, "(1,1) no colon"), "");
    // The caret stands C blanks in, also past the end of a short line.
    EXPECT_EQ(FormatShaderMessages(source, "(2,12): end"), "(2,12): end\nline two\n            ^\n");
    // The caret padding is capped: column 99999999 gives the message and its line, then 65536
    // blanks, the caret and a newline, which is the 2 added.
    EXPECT_EQ(FormatShaderMessages(source, "(1,99999999): far out").size(),
              std::string("(1,99999999): far out\nline one\n").size() + 65536 + 2);
}

// A device fixture lets the loader create real shader and declaration objects.
class ShaderLoader : public DeviceTest {};

TEST_F(ShaderLoader, DeclarationsShadersMatchesAndLinks)
{
    Effect effect;
    std::vector<std::string> messages;
    ASSERT_TRUE(Load(Fixture("shaders.xml"), effect, messages));
    ASSERT_EQ(effect.GetTechniqueCount(), 2);
    const EffectPass& pass = effect.GetTechnique(0).GetPass(0);
    ASSERT_EQ(pass.GetVertexShaders().size(), 1u);
    EXPECT_NE(pass.GetVertexShaders()[0].shader.Get(), nullptr);
    EXPECT_NE(pass.GetVertexShaders()[0].declaration.Get(), nullptr);
    EXPECT_EQ(pass.GetVertexInputMask(), 31u); // "Fog" counts as Position

    // The first call with a null array only reports the element count; the second fills the vector
    // sized from it.
    UINT count = 0;
    ASSERT_EQ(pass.GetVertexShaders()[0].declaration.Get()->GetDeclaration(nullptr, &count), D3D_OK);
    std::vector<D3DVERTEXELEMENT9> elements(count);
    pass.GetVertexShaders()[0].declaration.Get()->GetDeclaration(elements.data(), &count);
    // Offsets add up inside each stream: three floats take 12 bytes, giving 0, 12 and 24, and four
    // floats take 16, giving 0, 16 and 32. The final entry is the stream 0xFF end marker, which
    // the count of 7 includes.
    const D3DVERTEXELEMENT9 expected[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, {1, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TANGENT, 0},
        {1, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_BINORMAL, 0}, {1, 32, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 2},
        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0},
    };
    ASSERT_EQ(count, 7u);
    for (UINT i = 0; i < count; ++i) {
        EXPECT_EQ(elements[i].Stream, expected[i].Stream) << i;
        EXPECT_EQ(elements[i].Offset, expected[i].Offset) << i;
        EXPECT_EQ(elements[i].Type, expected[i].Type) << i;
        EXPECT_EQ(elements[i].Usage, expected[i].Usage) << i;
        EXPECT_EQ(elements[i].UsageIndex, expected[i].UsageIndex) << i;
    }

    const auto& pixel = pass.GetPixelShaders();
    ASSERT_EQ(pixel.size(), 2u);
    // Both pixel entries share one compiled shader and are told apart only by the value of Select
    // they match, 1 or 2.
    EXPECT_EQ(pixel[0].matchValue, 1u);
    EXPECT_EQ(pixel[1].matchValue, 2u);
    EXPECT_EQ(pixel[0].shader.Get(), pixel[1].shader.Get());
    EXPECT_EQ(pixel[0].matchVariable, effect.GetTechnique(0).FindVariable("Select"));
    EXPECT_EQ(pixel[0].matchVariable->GetDword(), 1u); // the Default

    // The second technique refers by name to the first technique's shaders, so its pixel shader is
    // the same object, not a second compile.
    const EffectPass& linked = effect.GetTechnique(1).GetPass(0);
    ASSERT_EQ(linked.GetVertexShaders().size(), 1u);
    ASSERT_EQ(linked.GetPixelShaders().size(), 1u);
    EXPECT_EQ(linked.GetPixelShaders()[0].shader.Get(), pixel[0].shader.Get());
    EXPECT_TRUE(effect.GetTechnique(1).UsesTangents());

    // The ten messages come in document order: four declaration errors, two pixel shader compile
    // errors showing the source line with a caret, two unresolved links and two bad Match
    // attributes.
    ASSERT_EQ(messages.size(), 10u);
    EXPECT_EQ(messages[0], "Error in Declaration->Stream->Register->Type: Find Float5; Expected one of: COLOR, FLOAT1, "
                           "FLOAT2, FLOAT3, FLOAT4, SHORT2, SHORT4, UBYTE4\n");
    EXPECT_EQ(messages[1], "Error in Declaration->Stream->Register->Number: Find x; Expected Integer\n");
    EXPECT_EQ(messages[2], "Error in Declaration->Stream->Register->Semantics: empty value\n");
    EXPECT_EQ(messages[3], "Error in Declaration->Stream->Register->Semantic: Find Fog; Expected one of: BINORMAL, "
                           "BLENDINDICES, BLENDWEIGHT, COLOR, NORMAL, POSITION, TANGENT, TEXCOORD\n");
    EXPECT_EQ(messages[4].rfind("Error in pixel shader: \n", 0), 0u);
    EXPECT_NE(messages[4].find("    return undefinedThing;\n"), std::string::npos);
    EXPECT_NE(messages[4].find("^\n"), std::string::npos);
    EXPECT_EQ(messages[5].rfind("Error in pixel shader: \n", 0), 0u);
    EXPECT_EQ(messages[6], "Can't find link to pixel shader Nothing\n");
    EXPECT_EQ(messages[7], "Can't find link to vertex shader Red\n");
    EXPECT_EQ(messages[8], "Expected variable in 'Value' attribute\n");
    EXPECT_EQ(messages[9], "Expected integer in 'Equal' attribute\n");
}

// A vertex shader read before any Declaration is dropped with one message, and the load as a whole
// still succeeds.
TEST_F(ShaderLoader, VertexShaderWithoutDeclarationIsLeftOut)
{
    Effect effect;
    std::vector<std::string> messages;
    ASSERT_TRUE(Load("<Effect><Technique><Pass><VertexShader><Code>vs_2_0\nmov oPos, v0\n</Code></VertexShader>"
                     "</Pass></Technique></Effect>",
                     effect, messages));
    ASSERT_EQ(effect.GetTechniqueCount(), 1);
    EXPECT_TRUE(effect.GetTechnique(0).GetPass(0).GetVertexShaders().empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Error in vertex shader: no Declaration has been read for it\n");
}

// When a shader object cannot be created, the technique holding it is removed and the message
// names the effect. The other technique and the successful load remain.
TEST(EffectLoaderNoDevice, RefusedShaderDropsTheTechnique)
{
    // Without a device every shader object is refused.
    CRenderStateManager::GetInstance()->SetDevice(nullptr);
    Effect effect;
    std::vector<std::string> messages;
    ASSERT_TRUE(Load("<Effect><Name>Fx</Name><Technique><Pass><PixelShader><Code>ps_2_0\nmov oC0, c0\n</Code>"
                     "</PixelShader></Pass></Technique><Technique><Name>Kept</Name></Technique></Effect>",
                     effect, messages));
    ASSERT_EQ(effect.GetTechniqueCount(), 1);
    EXPECT_EQ(effect.GetTechnique(0).GetTechniqueName(), "Kept");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Effect Fx: Failed to create pixel shader: D3DERR_INVALIDCALL\n");
    // The instance is destroyed so that its null device does not carry into later tests.
    CRenderStateManager::DestroyInstance();
}

} // namespace
