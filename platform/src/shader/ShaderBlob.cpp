// Token-stream framing shared by the device and the HLSL path: measuring a
// stream, and carrying a finished GLSL stage inside comment blocks.
#include "shader/ShaderBlob.h"

#include <algorithm>
#include <cstring>

#include "shader/ShaderPack.h"
#include "shader/ShaderTokens.h"

namespace qf {
namespace shader {

namespace {

// Payload layout (little-endian DWORDs, after the tag of each comment block):
//   format, flags, float/int/bool constant counts, input count, inputs,
//   sampler count, samplers, GLSL byte count, GLSL bytes (zero padded).
constexpr uint32_t kPackFormat = 1;
// Bits of the flags word; UnpackTranslatedStage reads the same bits back, so both functions must
// change together.
constexpr uint32_t kFlagPixel = 1, kFlagDepth = 2, kFlagPointSize = 4;
// Comment blocks hold at most 0x7FFF DWORDs; one of them is the tag.
constexpr size_t kChunkWords = 0x7FFF - 1;

}  // namespace

// Steps over each comment block by its length field so that text inside a comment is never taken
// for the end token. Example: {version, comment of length 2, a, b, end} jumps from 1 to 4 and
// returns 5.
size_t MeasureTokens(const uint32_t* tokens, size_t maxTokens)
{
    if (!tokens || maxTokens < 2 || !IsSupportedVersion(tokens[0]))
        return 0;
    size_t pos = 1;
    while (pos < maxTokens) {
        uint32_t t = tokens[pos];
        if (t == kEndToken)
            return pos + 1;
        if ((t & kOpcodeMask) == kCommentOpcode) {
            pos += 1 + ((t >> 16) & 0x7FFFu);  // comment text may contain anything
            continue;
        }
        ++pos;
    }
    // Reached when no end token appears before maxTokens, including when a comment length jumps
    // past it.
    return 0;
}

std::string PackTranslatedStage(const TranslatedStage& stage)
{
    uint32_t version = stage.version;
    // A version of neither kind is replaced by the 3_0 token of the stage's kind, e.g. 0xFFFF0300
    // for a pixel stage.
    if (!IsVertexVersion(version) && !IsPixelVersion(version))
        version = stage.pixel ? 0xFFFF0300u : 0xFFFE0300u;
    std::vector<uint32_t> payload;
    payload.push_back(kPackFormat);
    payload.push_back((stage.pixel ? kFlagPixel : 0) | (stage.iface.writesDepth ? kFlagDepth : 0) |
                      (stage.iface.writesPointSize ? kFlagPointSize : 0));
    payload.push_back(stage.iface.floatConstants);
    payload.push_back(stage.iface.intConstants);
    payload.push_back(stage.iface.boolConstants);
    payload.push_back(static_cast<uint32_t>(stage.iface.inputs.size()));
    for (const shaderlink::VertexInput& in : stage.iface.inputs)
        payload.push_back(static_cast<uint32_t>(in.usage) | (static_cast<uint32_t>(in.index) << 8));
    payload.push_back(static_cast<uint32_t>(stage.iface.samplers.size()));
    for (const shaderlink::SamplerBinding& s : stage.iface.samplers)
        payload.push_back(s.reg | (static_cast<uint32_t>(s.type) << 8) | (s.vertexStage ? 0x10000u : 0u));
    payload.push_back(static_cast<uint32_t>(stage.glsl.size()));
    // Text is rounded up to whole DWORDs and zero padded, e.g. 10 bytes take 3 words; the exact
    // byte count written before it lets the reader drop the padding.
    size_t textWords = (stage.glsl.size() + 3) / 4;
    size_t at = payload.size();
    payload.resize(at + textWords, 0);
    if (!stage.glsl.empty())
        std::memcpy(&payload[at], stage.glsl.data(), stage.glsl.size());

    std::vector<uint32_t> out;
    out.push_back(version);
    // Splits the payload into blocks of at most kChunkWords; e.g. 40000 words become blocks of
    // 32766 and 7234, whose headers count n + 1 to include the tag.
    for (size_t off = 0; off < payload.size(); off += kChunkWords) {
        size_t n = std::min(kChunkWords, payload.size() - off);
        out.push_back(kCommentOpcode | (static_cast<uint32_t>(n + 1) << 16));
        out.push_back(kGlslTag);
        out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(off),
                   payload.begin() + static_cast<std::ptrdiff_t>(off + n));
    }
    out.push_back(kEndToken);
    std::string bytes(out.size() * 4, '\0');
    std::memcpy(&bytes[0], out.data(), bytes.size());
    return bytes;
}

// Reads fields in the order PackTranslatedStage writes them, checks each count against the words
// left before reading, and assigns `out` only after every check passes, so a failure leaves it
// unchanged.
bool UnpackTranslatedStage(const std::vector<uint32_t>& payload, uint32_t version, TranslatedStage& out,
                           std::string& error)
{
    size_t pos = 0;
    auto next = [&](uint32_t& v) {
        if (pos >= payload.size())
            return false;
        v = payload[pos++];
        return true;
    };
    uint32_t format, flags, count;
    TranslatedStage st;
    st.version = version;
    if (!next(format) || format != kPackFormat || !next(flags) || !next(st.iface.floatConstants) ||
        !next(st.iface.intConstants) || !next(st.iface.boolConstants) || !next(count)) {
        error = "malformed GLSL block";
        return false;
    }
    // pos cannot exceed payload.size() here, so the subtraction does not wrap, and the loop below
    // may read without next().
    if (count > payload.size() - pos) {
        error = "malformed GLSL block (inputs)";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = payload[pos++];
        st.iface.inputs.push_back({static_cast<shaderlink::Usage>(v & 0xFF), static_cast<uint8_t>(v >> 8)});
    }
    if (!next(count) || count > payload.size() - pos) {
        error = "malformed GLSL block (samplers)";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = payload[pos++];
        uint32_t type = (v >> 8) & 0xFF;
        // Only types 0..2 are accepted before the cast to shaderlink::SamplerType.
        if (type > 2) {
            error = "malformed GLSL block (sampler type)";
            return false;
        }
        st.iface.samplers.push_back({static_cast<uint8_t>(v & 0xFF), static_cast<shaderlink::SamplerType>(type),
                                     (v & 0x10000u) != 0});
    }
    uint32_t bytes;
    // The byte count must fit within the remaining words times four.
    if (!next(bytes) || bytes > (payload.size() - pos) * 4) {
        error = "malformed GLSL block (text)";
        return false;
    }
    st.glsl.assign(reinterpret_cast<const char*>(payload.data() + pos), bytes);
    st.pixel = (flags & kFlagPixel) != 0;
    st.iface.writesDepth = (flags & kFlagDepth) != 0;
    st.iface.writesPointSize = (flags & kFlagPointSize) != 0;
    // A pixel payload inside a vertex stream, or the reverse, is refused.
    if (st.pixel != IsPixelVersion(version)) {
        error = "GLSL block does not match the stream's stage";
        return false;
    }
    out = std::move(st);
    return true;
}

}  // namespace shader
}  // namespace qf
