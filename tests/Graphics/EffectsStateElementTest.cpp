// Render-state, stage, sampler and transform elements read into a pass.
#include "Engine/EffectFileLoader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Loaded {
    Effect effect;
    std::vector<std::string> messages;
    const EffectPass& Pass() const { return effect.GetTechnique(0).GetPass(0); }
};

// One effect whose only pass holds the given elements.
Loaded LoadPass(const std::string& elements)
{
    // Every test pass is wrapped in the same minimal effect named "Fx". VariableReferences later
    // sees that name as the owner of the pass's variables.
    const std::string text = "<Effect><Name>Fx</Name><Technique><Pass>" + elements + "</Pass></Technique></Effect>";
    Loaded loaded;
    EffectFileLoader loader;
    // EXPECT rather than ASSERT, so the messages are still gathered if loading fails. The tests
    // expect Load to succeed even when single elements are refused; a refusal shows only as a
    // message.
    EXPECT_TRUE(loader.Load(text.c_str(), text.size(), &loaded.effect));
    loader.GetMessages(loaded.messages);
    EXPECT_EQ(loaded.effect.GetTechniqueCount(), 1);
    return loaded;
}

// Float-valued states are expected to hold the raw IEEE bit pattern of the float in their DWORD.
// memcpy copies those bits without a numeric conversion, so FloatBits(-0.5f) equals what the
// loader should store for "-0.5".
DWORD FloatBits(float f)
{
    DWORD bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// A non-zero number means the element must be accepted as that state, with expected as its value.
// A zero number means it must be refused with exactly one message. A null error together with a
// zero number leaves the message text unchecked, as for SrcBlend/BlendFactor.
struct StateCase {
    const char* state;
    const char* value;
    DWORD number;
    DWORD expected;     // when accepted
    const char* error;  // the message when refused, else null
};

TEST(RenderStateElements, NamesAndValues)
{
    // State names and enum values match without regard to case ("ALPHABLENDENABLE", "fAlSe",
    // "usew"). Enum states refuse digits and list their legal names. Numeric states take decimal,
    // 0x hex and leading-zero octal ("010" gives 8), and stop at the first non-digit ("12abc"
    // gives 12). Float states store the bits from FloatBits.
    const StateCase cases[] = {
        {"AlphaBlendEnable", "True", 27, 1, nullptr},
        {"ALPHABLENDENABLE", "fAlSe", 27, 0, nullptr},
        {"AlphaBlendEnable", "1", 0, 0, "Error: Find: 1; expected: TRUE or FALSE."},
        {"ZEnable", "usew", 7, 2, nullptr},
        {"ZEnable", "1", 0, 0, "Error: Find: 1; expected: FALSE, TRUE, USEW."},
        {"CullMode", "CCW", 22, 3, nullptr},
        {"CullMode", "2", 0, 0, "Error: Find: 2; expected: CCW, CW, NONE."},
        {"AlphaRef", "100", 24, 100, nullptr},
        {"AlphaRef", "0xFF", 24, 255, nullptr},
        {"TextureFactor", "0xFFFFFFFF", 60, 0xFFFFFFFF, nullptr},
        {"AlphaRef", "12abc", 24, 12, nullptr},
        {"AlphaRef", "010", 24, 8, nullptr},
        {"AlphaRef", "many", 0, 0, "Error: Find: many; expected: dec or hex number."},
        {"DepthBias", "-0.0001", 195, FloatBits(-0.0001f), nullptr},
        {"FogStart", "x", 0, 0, "Error: Find: x; expected: float number."},
        {"SrcBlend", "BlendFactor", 0, 0, nullptr},
        {"BlendOp", "RevSubtract", 171, 3, nullptr},
        {"VertexBlend", "Tweening", 151, 255, nullptr},
    };
    for (const StateCase& c : cases) {
        Loaded loaded = LoadPass(std::string("<RenderState State=\"") + c.state + "\" Value=\"" + c.value + "\"/>");
        const auto& states = loaded.Pass().GetRenderStates();
        // Branch on whether the case is meant to be accepted or refused.
        if (c.number) {
            ASSERT_EQ(states.size(), 1u) << c.state << " " << c.value;
            EXPECT_EQ(states[0].state, static_cast<D3DRENDERSTATETYPE>(c.number));
            EXPECT_EQ(states[0].variable->GetDword(), c.expected) << c.state << " " << c.value;
            // An accepted literal is stored behind a private variable named "LocalRenderState", so
            // every render state is read through a variable pointer.
            EXPECT_EQ(states[0].variable->GetName(), "LocalRenderState");
            EXPECT_TRUE(loaded.messages.empty());
        } else {
            EXPECT_TRUE(states.empty()) << c.state << " " << c.value;
            // A refused element leaves no render state and exactly one message behind.
            ASSERT_EQ(loaded.messages.size(), 1u);
            if (c.error) {
                EXPECT_EQ(loaded.messages[0], c.error);
            }
        }
    }
}

TEST(RenderStateElements, UnknownNamesListTheTable)
{
    // The first element names a state missing from the table. The second, with a lower-case tag
    // and a leading space in its state name, gives the second message. Only the third is accepted.
    Loaded loaded = LoadPass("<RenderState State=\"ColorWriteEnable1\" Value=\"1\"/>"
                             "<renderstate State=\" Lighting\" Value=\"True\"/>"
                             "<RenderState State=\"Lighting\" Value=\"False\"/>");
    ASSERT_EQ(loaded.messages.size(), 2u);
    const std::string& m = loaded.messages[0];
    // rfind(prefix, 0) == 0 tests that the message starts with the prefix: the refusal lists the
    // whole table in upper case and alphabetical order.
    EXPECT_EQ(m.rfind("Error: Find: ColorWriteEnable1; expected: ALPHABLENDENABLE, ALPHAFUNC, ", 0), 0u);
    // The last 20 characters are exactly "ZFUNC, ZWRITEENABLE.", so the list ends with those two
    // names and a full stop.
    EXPECT_EQ(m.substr(m.size() - 20), "ZFUNC, ZWRITEENABLE.");
    // Counts the names as one more than the number of ", " separators after "expected: "; the
    // search restarts at i + 1 so each separator is counted once. 69 names means 68 separators.
    size_t names = 1;
    for (size_t i = m.find("expected: "); (i = m.find(", ", i + 1)) != std::string::npos;)
        ++names;
    EXPECT_EQ(names, 69u);
    // Refused elements do not stop reading; the later Lighting element is still kept.
    EXPECT_EQ(loaded.Pass().GetRenderStates().size(), 1u); // reading goes on
}

TEST(RenderStateElements, VariableReferences)
{
    // The "Variable:" prefix matches in any case. Everything after the colon is taken as the name
    // exactly as written, even when it is empty or starts with a space, and the state then points
    // at the technique's variable of that name.
    Loaded loaded = LoadPass("<RenderState State=\"TextureFactor\" Value=\"VARIABLE:TextureFactor\"/>"
                             "<RenderState State=\"AlphaRef\" Value=\"Variable:\"/>"
                             "<RenderState State=\"FogColor\" Value=\"Variable: Fog\"/>");
    const Technique& technique = loaded.effect.GetTechnique(0);
    const auto& states = loaded.Pass().GetRenderStates();
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0].variable, technique.FindVariable("TextureFactor"));
    EXPECT_EQ(states[0].variable->GetOwnerName(), "Fx");
    EXPECT_TRUE(technique.IsVariableUsedInPass("TextureFactor", 0));
    EXPECT_EQ(states[1].variable, technique.FindVariable(""));
    EXPECT_EQ(states[2].variable, technique.FindVariable(" Fog"));
}

TEST(RenderStateElements, OverlongMessageBecomesEmpty)
{
    // A 5000-character state name makes the table-listing message very long. The test expects it
    // to come back as one empty string rather than being cut short.
    Loaded loaded = LoadPass("<RenderState State=\"" + std::string(5000, 'Q') + "\" Value=\"1\"/>");
    ASSERT_EQ(loaded.messages.size(), 1u);
    EXPECT_EQ(loaded.messages[0], "");
}

TEST(StageElements, NumberingAndChildren)
{
    // Stages are numbered by counting Stage elements only: the RenderState between them does not
    // count, and the empty <Stage/> still takes index 1, so the third Stage is stage 2. The
    // SamplerState after <Disabled/> in that stage is expected to add no sampler state.
    Loaded loaded = LoadPass("<Stage><TextureStageState State=\"ColorOp\" Value=\"Modulate2X\"/></Stage>"
                             "<RenderState State=\"Lighting\" Value=\"False\"/>"
                             "<Stage/>"
                             "<Stage><TextureStageState State=\"colorop\" Value=\"mODULATE2x\"/><Disabled/>"
                             "<SamplerState State=\"AddressU\" Value=\"Clamp\"/></Stage>");
    const auto& stages = loaded.Pass().GetTextureStageStates();
    ASSERT_EQ(stages.size(), 2u);
    EXPECT_EQ(stages[0].stage, 0u);
    EXPECT_EQ(stages[1].stage, 2u);
    EXPECT_EQ(stages[1].type, D3DTSS_COLOROP);
    // Modulate2X, written in either case, is expected to store 5.
    EXPECT_EQ(stages[1].variable->GetDword(), 5u);
    EXPECT_TRUE(loaded.Pass().GetSamplerStates().empty());
}

TEST(StageElements, StateValues)
{
    // TexCoordIndex takes a number or one of three camera-space names. CAMERASPACEPOSITION is
    // 0x20000 in d3d9. TextureTransformFlags joins names with '|', so COUNT3|PROJECTED is 3 | 256
    // = 259. "Constant" is refused, with its message left unchecked.
    const StateCase cases[] = {
        {"ColorArg1", "Texture", 2, 2, nullptr},
        {"ColorArg1", "2", 0, 0,
         "Error: Find: 2; expected: CURRENT, DIFFUSE, SELECTMASK, SPECULAR, TEMP, TEXTURE, TFACTOR."},
        {"TexCoordIndex", "1", 11, 1, nullptr},
        {"TexCoordIndex", "CameraSpacePosition", 11, 0x20000, nullptr},
        {"TexCoordIndex", "SphereMap", 0, 0,
         "Error: Find: SphereMap; expected: Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION, "
         "CAMERASPACEREFLECTIONVECTOR."},
        {"TextureTransformFlags", "Count2", 24, 2, nullptr},
        {"TextureTransformFlags", "COUNT3|PROJECTED", 24, 259, nullptr},
        {"BUMPENVMAT00", "0.3", 7, FloatBits(0.3f), nullptr},
        {"Constant", "1", 0, 0, nullptr},
    };
    for (const StateCase& c : cases) {
        // Each case sits in its own single Stage, so its entry is on stage 0.
        Loaded loaded = LoadPass(std::string("<Stage><TextureStageState State=\"") + c.state + "\" Value=\"" +
                                 c.value + "\"/></Stage>");
        const auto& states = loaded.Pass().GetTextureStageStates();
        if (c.number) {
            ASSERT_EQ(states.size(), 1u) << c.state << " " << c.value;
            EXPECT_EQ(states[0].type, static_cast<D3DTEXTURESTAGESTATETYPE>(c.number));
            EXPECT_EQ(states[0].variable->GetDword(), c.expected) << c.state << " " << c.value;
        } else {
            EXPECT_TRUE(states.empty()) << c.state;
            ASSERT_EQ(loaded.messages.size(), 1u);
            if (c.error) {
                EXPECT_EQ(loaded.messages[0], c.error);
            }
        }
    }
}

TEST(StageElements, SamplerValues)
{
    // BorderColor takes only numbers, MipFilter only its four names, and MipMapLodBias stores
    // float bits. SRGBTexture is refused, with its message left unchecked.
    const StateCase cases[] = {
        {"AddressU", "Clamp", 1, 3, nullptr},
        {"BorderColor", "0xFF00FF00", 4, 0xFF00FF00, nullptr},
        {"BorderColor", "Black", 0, 0, "Error: Find: Black; expected: dec or hex number."},
        {"MipFilter", "GaussianQuad", 0, 0, "Error: Find: GaussianQuad; expected: ANISOTROPIC, LINEAR, NONE, POINT."},
        {"MipMapLodBias", "-0.5", 8, FloatBits(-0.5f), nullptr},
        {"SRGBTexture", "1", 0, 0, nullptr},
    };
    for (const StateCase& c : cases) {
        Loaded loaded = LoadPass(std::string("<Stage/><Stage><SamplerState State=\"") + c.state + "\" Value=\"" +
                                 c.value + "\"/></Stage>");
        const auto& states = loaded.Pass().GetSamplerStates();
        if (c.number) {
            ASSERT_EQ(states.size(), 1u) << c.state << " " << c.value;
            EXPECT_EQ(states[0].sampler, 1u);
            EXPECT_EQ(states[0].type, static_cast<D3DSAMPLERSTATETYPE>(c.number));
            EXPECT_EQ(states[0].variable->GetDword(), c.expected);
        } else {
            EXPECT_TRUE(states.empty()) << c.state;
            ASSERT_EQ(loaded.messages.size(), 1u);
            if (c.error) {
                EXPECT_EQ(loaded.messages[0], c.error);
            }
        }
    }
}

TEST(StageElements, TexturesAndStagesBeyondTheTable)
{
    // Ten stages: stage 0 holds the literal "0", and stages 1 to 9 each reference Map1 to Map9.
    std::string stages = "<Stage><Texture Value=\"0\"/></Stage>";
    for (int i = 1; i < 10; ++i)
        stages += "<Stage><Texture Value=\"Variable:Map" + std::to_string(i) + "\"/></Stage>";
    Loaded loaded = LoadPass(stages);
    const auto& textures = loaded.Pass().GetTextures();
    // Stage 0's literal is only warned about and adds no texture. Stages 8 and 9 fall outside the
    // 8 stages and are dropped. That leaves the seven textures Map1 to Map7 on stages 1 to 7.
    ASSERT_EQ(textures.size(), 7u);
    EXPECT_EQ(textures[6].stage, 7u);
    EXPECT_EQ(textures[6].variable->GetName(), "Map7");
    ASSERT_EQ(loaded.messages.size(), 3u);
    EXPECT_EQ(loaded.messages[0], "Warning: Texture value is not a variable(\"0\").");
    EXPECT_EQ(loaded.messages[1], "Error: Stage 8 is beyond the 8 texture stages; it is left out.");
    EXPECT_NE(loaded.messages[2].find("Stage 9"), std::string::npos);
}

TEST(TransformElements, NamesAndValues)
{
    // Texture0 to Texture7 match in any case and map to the d3d9 values 16 to 23. World is not in
    // the transform table. A literal value is refused because a transform value must be a
    // variable.
    Loaded loaded = LoadPass("<Transform State=\"Texture0\" Value=\"Variable:T\"/>"
                             "<Transform State=\"texture7\" Value=\"Variable:T\"/>"
                             "<Transform State=\"View\" Value=\"Variable:V\"/>"
                             "<Transform State=\"World\" Value=\"Variable:W\"/>"
                             "<Transform State=\"View\" Value=\"1\"/>");
    const auto& transforms = loaded.Pass().GetTransforms();
    ASSERT_EQ(transforms.size(), 3u);
    EXPECT_EQ(transforms[0].type, static_cast<D3DTRANSFORMSTATETYPE>(16));
    EXPECT_EQ(transforms[1].type, static_cast<D3DTRANSFORMSTATETYPE>(23));
    // Both Texture transforms name variable T, so they share one variable pointer.
    EXPECT_EQ(transforms[0].variable, transforms[1].variable);
    EXPECT_EQ(transforms[2].type, D3DTS_VIEW);
    ASSERT_EQ(loaded.messages.size(), 2u);
    // These two messages are compared in full, including the capital "Expected", the missing colon
    // after "Find" and the trailing newline.
    EXPECT_EQ(loaded.messages[0], "Error: Find World; Expected: PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, "
                                  "TEXTURE4, TEXTURE5, TEXTURE6, TEXTURE7, VIEW\n");
    EXPECT_EQ(loaded.messages[1], "Transformation value must be variable\n");
}

} // namespace
