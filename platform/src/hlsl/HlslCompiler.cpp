/*
 * Turns a compile request into a cached CompileResult. Compile builds a key from every request
 * field and returns the stored result when there is one. Otherwise Translate checks the profile
 * and entry name, preprocesses with the macros, scans the preprocessed text, retypes plain
 * samplers, and runs glslang's HLSL parse, link and SPIR-V generation before EmitGlsl writes the
 * GLSL. Every glslang call runs under g_translateMutex after InitGlslang, while the cache has its
 * own mutex, so a cache lookup never waits on a translation.
 */
#include "hlsl/HlslCompiler.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>

#include "hlsl/GlslEmitter.h"
#include "hlsl/HlslScan.h"

namespace qf {
namespace hlsl {

namespace {

// The name glslang prints in front of line numbers; stripped again below.
const char* const kSourceName = "hlsl";

std::once_flag g_initOnce;
std::mutex g_translateMutex;  // glslang's front end is not used concurrently

std::mutex g_cacheMutex;
// Keyed by the string Compile builds; g_cacheOrder holds the same keys in insertion order, so the
// oldest entry is dropped first once the count passes kCacheLimit.
std::map<std::string, std::shared_ptr<const CompileResult>> g_cache;
std::deque<std::string> g_cacheOrder;
constexpr size_t kCacheLimit = 512;

void InitGlslang()
{
    // call_once runs the process-wide initialization a single time, even when Preprocess and
    // Translate start on several threads at once.
    std::call_once(g_initOnce, [] { glslang::InitializeProcess(); });
}

// One set of message flags for preprocessing, parsing and linking, so the preprocessor alone and
// the full compile read the source in the same HLSL dialect.
const EShMessages kMessages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl |
                                                       EShMsgHlslOffsets | EShMsgHlslDX9Compatible |
                                                       EShMsgHlslLegalization | EShMsgEnhanced);

// Accepts only an ASCII letter or underscore followed by letters, digits or underscores; the empty
// string fails. Used for macro names and for the entry point.
bool IsIdentifier(const std::string& s)
{
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

bool BuildPreamble(const std::vector<Macro>& macros, std::string& preamble, std::string& messages)
{
    preamble.clear();
    // Each macro becomes one #define line, in order, and the first invalid one stops the loop. The
    // DWORD default is appended after these lines, so a caller's own DWORD macro takes precedence
    // through the #ifndef.
    for (const Macro& m : macros) {
        if (!IsIdentifier(m.name)) {
            messages += "(1,1): error X1507: invalid macro name '" + m.name + "'\n";
            return false;
        }
        // A line break would end the #define early and leave the rest of the definition as
        // ordinary source text.
        if (m.definition.find_first_of("\r\n") != std::string::npos) {
            messages += "(1,1): error X1507: macro '" + m.name + "' has a line break in its definition\n";
            return false;
        }
        // Example: name "N" with definition "4" gives "#define N 4"; an empty definition still
        // defines the name.
        preamble += "#define " + m.name + " " + m.definition + "\n";
    }
    // Direct3D's compiler takes the Windows type name as well.
    preamble += "#ifndef DWORD\n#define DWORD dword\n#endif\n";
    return true;
}

// Escaped quotes inside string literals (annotation texts) as "\a": the
// preprocessor unescapes its strings, and a bare quote would end the string
// when the text is read again. The scanner turns the bell character back
// into a quote. Lines and columns stay as they were.
std::string ProtectEscapedQuotes(const std::string& source) {
    // Text with no backslash-quote pair is returned unchanged, without the walk below.
    if (source.find("\\\"") == std::string::npos) return source;
    std::string out = source;
    bool inString = false;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (c == '\n') {
            // String state never carries across a line break, so an unmatched quote affects only
            // its own line.
            inString = false;
        } else if (!inString && c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n') ++i;
            // Step back onto the newline so the loop's increment lands on it and the newline
            // branch resets the string state.
            --i;
        } else if (c == '"') {
            inString = !inString;
        } else if (inString && c == '\\' && i + 1 < out.size()) {
            if (out[i + 1] == '"') out[i + 1] = 'a';
            // Skip the escaped character, so an escaped backslash followed by a quote leaves that
            // quote as the end of the string.
            ++i;
        }
    }
    return out;
}

// Picks a Direct3D error code by substring of the message text; anything unmatched gets X3000.
const char* ErrorCode(const std::string& text)
{
    if (text.find("unknown variable") != std::string::npos || text.find("undeclared") != std::string::npos)
        return "X3004";
    if (text.find("Entry point not found") != std::string::npos)
        return "X3501";
    if (text.find("#include") != std::string::npos || text.find("include") != std::string::npos)
        return "X1507";
    return "X3000";
}

}  // namespace

// glslang reports "ERROR: hlsl:13: 'x' : message" and, in its enhanced mode,
// "hlsl(13): error at column 40, ..."; the Direct3D form is
// "(13,40): error X3000: 'x' : message".
std::string RewriteMessages(const std::string& log, const std::string& entry)
{
    static const std::regex located("^(ERROR|WARNING): [^:]*:(\\d+): (.*)$");
    static const std::regex column("^[^(]*\\((\\d+)\\): error at column (\\d+), (.*)$");
    static const std::regex unlocated("^(ERROR|WARNING): (.*)$");
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    // First pass: column lines are consumed into this map by line number, and emplace keeps the
    // first column seen for a line. All other lines are kept for the second pass.
    std::map<unsigned long, unsigned long> columns;
    while (std::getline(in, line)) {
        // Trailing CR and spaces are stripped because regex_match must match the whole line, which
        // would fail on Windows line ends.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        std::smatch m;
        if (std::regex_match(line, m, column)) {
            // At most nine digits are converted, so a very long number cannot make stoul throw
            // out_of_range.
            unsigned long l = std::stoul(m[1].str().substr(0, 9));
            columns.emplace(l, std::stoul(m[2].str().substr(0, 9)));
            continue;
        }
        lines.push_back(line);
    }
    std::string out;
    bool any = false;
    for (const std::string& l : lines) {
        std::smatch m;
        if (std::regex_match(l, m, located)) {
            unsigned long ln = std::stoul(m[2].str().substr(0, 9));
            auto c = columns.find(ln);
            std::string text = m[3].str();
            bool warning = m[1].str() == "WARNING";
            // Example: "ERROR: hlsl:13: 'x' : undeclared identifier" with a column line for 13 at
            // 40 becomes "(13,40): error X3004: 'x' : undeclared identifier". Without a column
            // line the column is 1.
            out += "(" + std::to_string(ln) + "," + std::to_string(c == columns.end() ? 1 : c->second) +
                   "): " + (warning ? "warning X3206: " : std::string("error ") + ErrorCode(text) + ": ") + text +
                   "\n";
            any = any || !warning;
        } else if (std::regex_match(l, m, unlocated)) {
            std::string text = m[2].str();
            // glslang's summary lines carry no message of their own and are dropped.
            if (text.find("compilation errors") != std::string::npos ||
                text.find("compilation terminated") != std::string::npos)
                continue;
            bool warning = m[1].str() == "WARNING";
            // The entry-point message gets the Direct3D wording with the requested name; a
            // "Linking ..." prefix is cut at its first ": ".
            if (text.find("Entry point not found") != std::string::npos)
                text = "'" + entry + "': entrypoint not found";
            else if (text.rfind("Linking ", 0) == 0 && text.find(": ") != std::string::npos)
                text = text.substr(text.find(": ") + 2);
            out += std::string("(1,1): ") + (warning ? "warning X3206: " : std::string("error ") +
                                                                           ErrorCode(text) + ": ") + text + "\n";
            any = any || !warning;
        }
    }
    // A log containing ERROR whose lines were all dropped or unmatched still yields one error
    // line, so the failure is not lost.
    if (!any && log.find("ERROR") != std::string::npos)
        out += "(1,1): error X3000: compilation failed\n";
    return out;
}

// The match is case-insensitive through EqualsNoCase, so "PS_3_0" is accepted. Each 1_x and 2_x
// name carries the same token as its stage's 2_0 entry.
bool ParseProfile(const std::string& profile, bool& pixel, uint32_t& version)
{
    static const struct {
        const char* name;
        bool pixel;
        uint32_t version;
    } kProfiles[] = {
        {"vs_1_1", false, 0xFFFE0200}, {"vs_2_0", false, 0xFFFE0200}, {"vs_2_a", false, 0xFFFE0200},
        {"vs_2_sw", false, 0xFFFE0200}, {"vs_3_0", false, 0xFFFE0300}, {"vs_3_sw", false, 0xFFFE0300},
        {"ps_1_1", true, 0xFFFF0200},  {"ps_1_2", true, 0xFFFF0200},  {"ps_1_3", true, 0xFFFF0200},
        {"ps_1_4", true, 0xFFFF0200},  {"ps_2_0", true, 0xFFFF0200},  {"ps_2_a", true, 0xFFFF0200},
        {"ps_2_b", true, 0xFFFF0200},  {"ps_2_sw", true, 0xFFFF0200}, {"ps_3_0", true, 0xFFFF0300},
        {"ps_3_sw", true, 0xFFFF0300},
    };
    for (const auto& p : kProfiles) {
        if (EqualsNoCase(profile, p.name)) {
            pixel = p.pixel;
            version = p.version;
            return true;
        }
    }
    return false;
}

bool Preprocess(const std::string& source, const std::vector<Macro>& macros, std::string& out,
                std::string& messages)
{
    // Builds the preamble before taking the lock, so invalid macros fail without touching glslang.
    // The stage is fixed to fragment whatever profile the caller later uses.
    InitGlslang();
    std::string preamble;
    if (!BuildPreamble(macros, preamble, messages))
        return false;
    std::lock_guard<std::mutex> lock(g_translateMutex);
    glslang::TShader shader(EShLangFragment);
    const std::string protectedSource = ProtectEscapedQuotes(source);
    const char* strings[] = {protectedSource.c_str()};
    const int lengths[] = {static_cast<int>(protectedSource.size())};
    const char* names[] = {kSourceName};
    shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
    shader.setPreamble(preamble.c_str());
    shader.setEnvInput(glslang::EShSourceHlsl, EShLangFragment, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    // ForbidIncluder makes any #include fail; the rewritten message then takes X1507 from
    // ErrorCode.
    glslang::TShader::ForbidIncluder includer;
    bool ok = shader.preprocess(GetDefaultResources(), 100, ENoProfile, false, false, kMessages, &out, includer);
    if (!ok)
        messages += RewriteMessages(shader.getInfoLog(), "");
    return ok;
}

namespace {

std::shared_ptr<CompileResult> Translate(const CompileRequest& req)
{
    // Every early return leaves ok at its default false, with messages describing the failure;
    // only the end of this function sets it to true.
    auto result = std::make_shared<CompileResult>();
    std::string entry = req.entry.empty() ? std::string("main") : req.entry;
    if (!ParseProfile(req.profile, result->pixel, result->version)) {
        result->messages = "(1,1): error X3523: invalid target '" + req.profile + "'\n";
        return result;
    }
    if (!IsIdentifier(entry)) {
        result->messages = "(1,1): error X3501: '" + entry + "': entrypoint not found\n";
        return result;
    }

    // Preprocess first: our own reading of the declarations (explicit
    // registers, sampler types by use) must see the text the compiler sees.
    std::string text;
    if (!Preprocess(req.source, req.macros, text, result->messages))
        return result;
    ScanResult scan;
    std::string scanError;
    if (!Scan(text, scan, scanError)) {
        // Example: scanner error "(3,5): missing ';' after declaration" becomes "(3,5): error
        // X3000: syntax error: missing ';' after declaration". With no colon, find gives npos,
        // npos + 1 wraps to 0, and the whole text follows the code.
        result->messages = scanError.substr(0, scanError.find(':') + 1) + " error X3000: syntax error:" +
                           scanError.substr(scanError.find(':') + 1) + "\n";
        return result;
    }
    bool entryFound = false;
    // Only function definitions are recorded by the scanner, so an entry that is only declared by
    // a prototype is reported as not found.
    for (const FunctionDecl& f : scan.functions)
        entryFound = entryFound || f.name == entry;
    if (!entryFound) {
        result->messages = "(1,1): error X3501: '" + entry + "': entrypoint not found\n";
        return result;
    }
    // A plain "sampler" takes its type from the lookups made with it, as in
    // shader model 2/3; glslang would take it as 2D.
    std::vector<std::pair<size_t, std::string>> edits;
    for (const GlobalDecl& g : scan.globals) {
        if (g.type != "sampler")
            continue;
        auto use = scan.samplerUse.find(g.name);
        // samplerUse holds the first lookup kind: 'C' for texCUBE, '3' for tex3D, '2' for tex1D
        // and tex2D. Samplers used as 2D or never used are left as written.
        if (use != scan.samplerUse.end() && use->second != '2')
            edits.emplace_back(scan.tokens[g.typeToken].offset, use->second == 'C' ? "samplerCUBE" : "sampler3D");
    }
    // Edits run from the last offset to the first, so replacing seven characters with a longer
    // name never shifts offsets still to be applied. The compare skips any offset not pointing at
    // "sampler".
    for (auto it = edits.rbegin(); it != edits.rend(); ++it) {
        if (text.compare(it->first, 7, "sampler") == 0)
            text.replace(it->first, 7, it->second);
    }
    if (req.packRowMajor)
        text = "#pragma pack_matrix(row_major)\n#line 1\n" + text;

    InitGlslang();
    std::vector<uint32_t> spirv;
    {
        std::lock_guard<std::mutex> lock(g_translateMutex);
        EShLanguage stage = result->pixel ? EShLangFragment : EShLangVertex;
        glslang::TShader shader(stage);
        const char* strings[] = {text.c_str()};
        const int lengths[] = {static_cast<int>(text.size())};
        const char* names[] = {kSourceName};
        shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
        shader.setEntryPoint(entry.c_str());
        shader.setSourceEntryPoint(entry.c_str());
        shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
        shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
        shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
        shader.setEnvTargetHlslFunctionality1();
        shader.setHlslIoMapping(true);
        shader.setAutoMapLocations(true);
        shader.setAutoMapBindings(false);
        glslang::TShader::ForbidIncluder includer;
        if (!shader.parse(GetDefaultResources(), 100, false, kMessages, includer)) {
            result->messages = RewriteMessages(shader.getInfoLog(), entry);
            return result;
        }
        glslang::TProgram program;
        program.addShader(&shader);
        // A link that succeeds without an intermediate for this stage also counts as a failure;
        // the shader and program logs are combined for the message.
        if (!program.link(kMessages) || !program.getIntermediate(stage)) {
            result->messages = RewriteMessages(std::string(shader.getInfoLog()) + program.getInfoLog(), entry);
            return result;
        }
        glslang::SpvOptions options;
        options.disableOptimizer = false;  // HLSL needs legalization (inlining of sampler arguments)
        options.validate = false;
        spv::SpvBuildLogger logger;
        glslang::GlslangToSpv(*program.getIntermediate(stage), spirv, &logger, &options);
        // On success the parse log is still rewritten, so warnings reach the caller. An empty
        // SPIR-V vector is the only generation failure checked here, and the builder log is
        // appended to its message.
        result->messages = RewriteMessages(shader.getInfoLog(), entry);
        std::string spvErrors = logger.getAllMessages();
        if (spirv.empty()) {
            result->messages += "(1,1): error X3000: code generation failed: " + spvErrors + "\n";
            return result;
        }
    }
    std::string error;
    if (!EmitGlsl(std::move(spirv), scan, *result, error)) {
        // The emitter starts a message with "(line,col): " when it knows the place.
        std::string at = "(1,1): ";
        // Example: "(12,3): unsupported type" gives "(12,3): error X3000: unsupported type".
        // Without a leading parenthesis or without "): ", the place defaults to (1,1).
        if (!error.empty() && error[0] == '(') {
            const size_t end = error.find("): ");
            if (end != std::string::npos) {
                at = error.substr(0, end + 3);
                error.erase(0, end + 3);
            }
        }
        result->messages += at + "error X3000: " + error + "\n";
        result->ok = false;
        return result;
    }
    result->ok = true;
    return result;
}

}  // namespace

std::shared_ptr<const CompileResult> Compile(const CompileRequest& req)
{
    // The key holds every request field, and the '\0' after the macro lines separates them from
    // the source. An empty entry and "main" give different keys even though both compile main.
    std::string key = req.profile + '\n' + req.entry + '\n' + (req.packRowMajor ? "R" : "C") + '\n';
    for (const Macro& m : req.macros)
        key += m.name + '=' + m.definition + '\n';
    key += '\0';
    key += req.source;
    {
        // Lookup and insert are under the lock, but translation runs outside it. Two threads
        // missing the same key both translate; emplace keeps the first stored result, and both
        // callers get that one.
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        auto it = g_cache.find(key);
        if (it != g_cache.end())
            return it->second;
    }
    std::shared_ptr<const CompileResult> result = Translate(req);
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    auto inserted = g_cache.emplace(key, result);
    if (inserted.second) {
        g_cacheOrder.push_back(key);
        // Eviction follows insertion order, not use; a cache hit does not move its key.
        while (g_cacheOrder.size() > kCacheLimit) {
            g_cache.erase(g_cacheOrder.front());
            g_cacheOrder.pop_front();
        }
    }
    return inserted.first->second;
}

size_t CacheSize()
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    return g_cache.size();
}

}  // namespace hlsl
}  // namespace qf
