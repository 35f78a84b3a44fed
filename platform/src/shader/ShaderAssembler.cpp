/*
 * Turns Direct3D 9 shader assembly text into a token stream in two passes. The Preprocessor reads
 * the text line by line: it strips comments, tracks #ifdef/#ifndef/#else/#endif, applies
 * #define/#undef, and expands object-like macros into one flat token vector, marking the first
 * token of each source line. The Assembler then reads the version statement and one statement per
 * line, checking registers, modifiers, operand counts and block nesting against the shader model,
 * and encodes each instruction into 32-bit words. Both passes report through the Preprocessor's
 * Error, which shares one message text and one counter. AssembleShaderText runs the Assembler only
 * when preprocessing counted no error.
 */
#include "shader/ShaderAssembler.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "shader/ShaderTokens.h"

namespace qf {
namespace shader {

namespace {

// Error numbers of the messages (the assembler's own range).
enum ErrorCode {
    // Each code appears in messages as "X" plus the number, for example "error X5002: invalid
    // register 'q0'".
    kErrSyntax = 5000,
    kErrUnknownInstruction = 5001,
    kErrBadRegister = 5002,
    kErrBadSwizzle = 5003,
    kErrWrongModel = 5004,
    kErrOperandCount = 5005,
    kErrVersion = 5006,
    kErrBadDef = 5007,
    kErrBlock = 5008,
    kErrBadModifier = 5009,
    kErrPreprocessor = 5010,
    kErrRegisterRange = 5011,
};

// Errors past this count are still counted but no longer written, so the text holds at most 32
// messages. The Assembler also stops parsing once its own failure count passes this bound.
constexpr size_t kMaxErrors = 32;
// Bounds both the depth of nested #ifdef/#ifndef levels and the number of if/rep/loop blocks open
// at once.
constexpr unsigned kMaxNesting = 64;
// A macro whose value names itself, as in "#define A A", stops here with an error instead of
// recursing without end.
constexpr unsigned kMaxMacroDepth = 16;

enum class Tok { Word, Number, Punct, End };

// The lexer produces no newline tokens. Line and col are 1-based, and lineStart is what lets the
// Assembler find where one statement ends and the next begins.
struct Token {
    Tok kind = Tok::End;
    std::string text;
    int line = 0;
    int col = 0;
    bool lineStart = false;  // first token of its source line
};

// The cast to unsigned char keeps bytes above 127 out of tolower's negative range. Register names,
// mnemonics and version words are all compared after this lowering, so "MOV R0" equals "mov r0".
std::string Lower(const std::string& s)
{
    std::string r = s;
    for (char& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// A word may hold underscores, so "mad_sat_pp" and "r0_bx2" each lex as a single word that the
// Assembler later splits.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------------------
// Lexer and preprocessor: comments (//, ;, /* */), #define/#undef, #ifdef/
// #ifndef/#else/#endif, and object-like macro substitution.
// ---------------------------------------------------------------------------
class Preprocessor {
public:
    // Holds references to the caller's token vector, error text and counter, so all three must
    // outlive the object. The Assembler later reports through the same Error, which puts both
    // passes under one count and one 32-message cap.
    Preprocessor(std::vector<Token>& out, std::string& errors, size_t& errorCount)
        : out_(out), errors_(errors), errorCount_(errorCount)
    {
    }

    // A later definition replaces an earlier one. The caller's macros are entered before Run, so
    // the text can test them with #ifdef or override them with #define.
    void Define(const std::string& name, const std::string& value) { macros_[name] = value; }

    void Run(const char* text, size_t length)
    {
        size_t pos = 0;
        int line = 1;
        bool inBlockComment = false;
        while (pos < length) {
            size_t end = pos;
            while (end < length && text[end] != '\n')
                ++end;
            ProcessLine(text + pos, end - pos, line, inBlockComment);
            pos = end + 1;
            ++line;
        }
        if (!skip_.empty())
            Error(line, 1, kErrPreprocessor, "unterminated #if block");
    }

    // Messages have the form "(line,col): error Xcode: message" plus a newline, for example
    // "(3,5): error X5002: invalid register 'q0'". head holds at most 63 characters, far more than
    // two ints and a code need.
    void Error(int line, int col, int code, const std::string& message)
    {
        ++errorCount_;
        if (errorCount_ > kMaxErrors)
            return;
        char head[64];
        std::snprintf(head, sizeof(head), "(%d,%d): error X%d: ", line, col, code);
        errors_ += head;
        errors_ += message;
        errors_ += "\n";
    }

private:
    // Any enclosing level that is skipping suppresses the line. An #else inside a skipped outer
    // block therefore only flips its own level and still drops its lines.
    bool Skipping() const
    {
        for (bool s : skip_) {
            if (s)
                return true;
        }
        return false;
    }

    // Splits one line into raw tokens (comments removed).
    void Lex(const char* s, size_t n, int line, bool& inBlockComment, std::vector<Token>& toks)
    {
        size_t i = 0;
        while (i < n) {
            char c = s[i];
            if (inBlockComment) {
                if (c == '*' && i + 1 < n && s[i + 1] == '/') {
                    inBlockComment = false;
                    i += 2;
                } else {
                    ++i;
                }
                continue;
            }
            if (c == '/' && i + 1 < n && s[i + 1] == '*') {
                inBlockComment = true;
                i += 2;
                continue;
            }
            // A ';' ends the line just as "//" does, so "mov r0, r1 ; copy" keeps only the
            // instruction.
            if (c == ';' || (c == '/' && i + 1 < n && s[i + 1] == '/'))
                break;
            // Zero bytes inside a line are treated like spaces. AssembleShaderText already cuts
            // the text at the first zero, so only macro values could still carry one.
            if (std::isspace(static_cast<unsigned char>(c)) || c == '\0') {
                ++i;
                continue;
            }
            Token t;
            t.line = line;
            t.col = static_cast<int>(i) + 1;
            if (IsIdentStart(c)) {
                size_t b = i;
                while (i < n && IsIdentChar(s[i]))
                    ++i;
                t.kind = Tok::Word;
                t.text.assign(s + b, i - b);
            } else if (IsDigit(c) || (c == '.' && i + 1 < n && IsDigit(s[i + 1]))) {
                // A number is digits, an optional fraction, an exponent only when digits follow
                // it, and an optional f. "1.5e-3f" is one token, but "2e" yields the number "2"
                // and then the word "e". A leading '.' is allowed before a digit, so ".5" is a
                // number too.
                size_t b = i;
                while (i < n && IsDigit(s[i]))
                    ++i;
                if (i < n && s[i] == '.') {
                    ++i;
                    while (i < n && IsDigit(s[i]))
                        ++i;
                }
                if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                    size_t e = i + 1;
                    if (e < n && (s[e] == '+' || s[e] == '-'))
                        ++e;
                    if (e < n && IsDigit(s[e])) {
                        i = e;
                        while (i < n && IsDigit(s[i]))
                            ++i;
                    }
                }
                if (i < n && (s[i] == 'f' || s[i] == 'F'))
                    ++i;
                t.kind = Tok::Number;
                // Hex integers: when the number read so far is exactly "0" and an x follows, the x
                // and the hex digits after it are added to the token. "0x1F" becomes one Number
                // token, while "10x" stays the number "10" followed by the word "x".
                t.text.assign(s + b, i - b);
                // "0x1F" style integers
                if (t.text == "0" && i < n && (s[i] == 'x' || s[i] == 'X')) {
                    ++i;
                    while (i < n && std::isxdigit(static_cast<unsigned char>(s[i])))
                        ++i;
                    t.text.assign(s + b, i - b);
                }
            } else {
                // Every other character becomes a one-character Punct token, such as ',', '.',
                // '[', '+', '(' or '#'.
                t.kind = Tok::Punct;
                t.text.assign(1, c);
                ++i;
            }
            toks.push_back(std::move(t));
        }
    }

    // A word with a definition is replaced by lexing its stored value and expanding each resulting
    // token again at depth + 1. Nested macros therefore resolve fully, up to kMaxMacroDepth
    // levels. Numbers and punctuation pass through unchanged.
    void Expand(const Token& t, unsigned depth, std::vector<Token>& dst)
    {
        auto it = t.kind == Tok::Word ? macros_.find(t.text) : macros_.end();
        if (it == macros_.end()) {
            dst.push_back(t);
            return;
        }
        if (depth >= kMaxMacroDepth) {
            Error(t.line, t.col, kErrPreprocessor, "macro '" + t.text + "' expands too deeply");
            return;
        }
        std::vector<Token> sub;
        // Macro values were stored from already-lexed tokens, so they hold no comments. The
        // block-comment flag is local and is thrown away.
        bool dummy = false;
        Lex(it->second.data(), it->second.size(), t.line, dummy, sub);
        for (Token& s : sub) {
            s.col = t.col;  // messages point at the macro's use
            Expand(s, depth + 1, dst);
        }
    }

    // A line is a directive only when '#' is its first token and the line did not begin inside a
    // block comment. Directives are handled before the skip check, so #ifdef nesting stays
    // balanced inside skipped regions.
    void ProcessLine(const char* s, size_t n, int line, bool& inBlockComment)
    {
        std::vector<Token> toks;
        bool startedInComment = inBlockComment;
        Lex(s, n, line, inBlockComment, toks);
        if (!startedInComment && !toks.empty() && toks[0].kind == Tok::Punct && toks[0].text == "#") {
            Directive(toks, line);
            return;
        }
        if (Skipping())
            return;
        bool first = true;
        for (const Token& t : toks) {
            size_t before = out_.size();
            Expand(t, 0, out_);
            // lineStart goes on the first token actually emitted. If the line's first word expands
            // to nothing, the next emitted token carries the mark. A line that emits nothing marks
            // nothing, and the statement before it simply continues to the next line's tokens.
            if (first && out_.size() > before) {
                out_[before].lineStart = true;
                first = false;
            }
        }
    }

    // Order matters here. #ifdef, #ifndef, #else and #endif are tracked even while skipping, so
    // nested levels pair correctly. #define, #undef and the rest are ignored inside skipped
    // regions.
    void Directive(const std::vector<Token>& toks, int line)
    {
        if (toks.size() < 2 || toks[1].kind != Tok::Word) {
            if (!Skipping())
                Error(line, toks[0].col, kErrPreprocessor, "invalid preprocessor directive");
            return;
        }
        const std::string& d = toks[1].text;
        if (d == "ifdef" || d == "ifndef") {
            // A malformed #ifdef, or one nested past kMaxNesting, still pushes a skipping level.
            // Its #endif then still pairs, and its body is dropped rather than assembled.
            if (skip_.size() >= kMaxNesting || toks.size() < 3 || toks[2].kind != Tok::Word) {
                Error(line, toks[1].col, kErrPreprocessor, "#" + d + " needs a macro name");
                skip_.push_back(true);
                return;
            }
            bool defined = macros_.count(toks[2].text) != 0;
            // For example, "#ifndef FOO" with FOO undefined pushes false, so the following lines
            // are kept.
            skip_.push_back(d == "ifdef" ? !defined : defined);
            return;
        }
        if (d == "else") {
            if (skip_.empty())
                Error(line, toks[1].col, kErrPreprocessor, "#else without #if");
            else
                skip_.back() = !skip_.back();
            return;
        }
        if (d == "endif") {
            if (skip_.empty())
                Error(line, toks[1].col, kErrPreprocessor, "#endif without #if");
            else
                skip_.pop_back();
            return;
        }
        if (Skipping())
            return;
        if (d == "define") {
            if (toks.size() < 3 || toks[2].kind != Tok::Word) {
                Error(line, toks[1].col, kErrPreprocessor, "#define needs a macro name");
                return;
            }
            // The value is rebuilt from the tokens after the name, joined by single spaces, with
            // comments already stripped. "#define SRC r0.x // note" stores "r0 . x", which lexes
            // back to the same three tokens when used.
            std::string value;
            for (size_t i = 3; i < toks.size(); ++i) {
                if (i > 3)
                    value += ' ';
                value += toks[i].text;
            }
            macros_[toks[2].text] = value;
            return;
        }
        if (d == "undef") {
            // An #undef without a name is accepted silently, and removing a name that was never
            // defined does nothing.
            if (toks.size() >= 3)
                macros_.erase(toks[2].text);
            return;
        }
        if (d == "line" || d == "pragma")
            return;
        // #include among them: no include handler is ever given.
        Error(line, toks[1].col, kErrPreprocessor, "unsupported preprocessor directive '#" + d + "'");
    }

    std::vector<Token>& out_;
    std::string& errors_;
    size_t& errorCount_;
    // Name to replacement text, filled by Define and #define. It is looked up only for Word
    // tokens.
    std::map<std::string, std::string> macros_;
    // One entry per open #ifdef/#ifndef level, true while that level's lines are dropped. #else
    // flips the innermost entry and #endif pops it.
    std::vector<bool> skip_;
};

// ---------------------------------------------------------------------------
// Parser and encoder.
// ---------------------------------------------------------------------------
struct RegLimit {
    uint32_t count;
};

// An operand as parsed, before encoding. mask defaults to all four components and swizzle to
// identity, so an operand written without a suffix encodes as full. relative and relToken are set
// only by a bracket index that names a0 or aL. hasSwizzle and hasMask record whether the text gave
// one.
struct Operand {
    uint32_t type = 0;
    uint32_t num = 0;
    bool relative = false;
    uint32_t relToken = 0;  // address token (models 2 and 3)
    uint32_t mask = 0xF;
    uint32_t swizzle = kIdentitySwizzle;
    uint32_t srcMod = SM_NONE;
    bool hasSwizzle = false;
    bool hasMask = false;
};

// One open if, rep or loop. Its position feeds the "unterminated" message, and sawElse rejects a
// second else in the same if.
struct Block {
    uint16_t opcode;  // opening instruction
    int line, col;
    bool sawElse;
};

class Assembler {
public:
    // Keeps references to the token vector and the Preprocessor, which must outlive Run. Errors go
    // through pp_ so they share its count.
    Assembler(const std::vector<Token>& toks, Preprocessor& pp) : t_(toks), pp_(pp) {}

    // The version comes first and decides every model check that follows. Statements are then
    // parsed until the tokens run out; the end token is appended and code_ is swapped into out
    // only when no error was counted.
    bool Run(std::vector<uint32_t>& out)
    {
        if (!ParseVersion())
            return false;
        while (pos_ < t_.size()) {
            size_t start = pos_;
            if (!Statement()) {
                if (failed_ > kMaxErrors)
                    break;
                // resume at the next line
                pos_ = std::max(pos_, start + 1);
                while (pos_ < t_.size() && !t_[pos_].lineStart)
                    ++pos_;
            }
        }
        // Every block still open at the end gets its own error at the line of its opening
        // instruction.
        for (const Block& b : blocks_)
            Error(b.line, b.col, kErrBlock, std::string("unterminated ") + BlockName(b.opcode) + " block");
        if (failed_)
            return false;
        code_.push_back(kEndToken);
        out.swap(code_);
        return true;
    }

private:
    // ---- helpers ----
    const Token& Peek(size_t ahead = 0) const
    {
        static const Token kEnd;
        return pos_ + ahead < t_.size() ? t_[pos_ + ahead] : kEnd;
    }
    bool IsPunct(const Token& t, char c) const { return t.kind == Tok::Punct && t.text.size() == 1 && t.text[0] == c; }
    int LastLine() const { return t_.empty() ? 1 : t_.back().line; }

    bool Error(const Token& at, int code, const std::string& message)
    {
        // The End token carries no position, so errors about missing text are placed at column 1
        // of the last source line.
        if (at.kind == Tok::End)
            return Error(LastLine(), 1, code, message);
        return Error(at.line, at.col, code, message);
    }
    // Every error raises failed_ and is forwarded to the shared message text. It always returns
    // false, so callers can write "return Error(...)".
    bool Error(int line, int col, int code, const std::string& message)
    {
        ++failed_;
        pp_.Error(line, col, code, message);
        return false;
    }

    // Anything other than if and rep is named "loop", which matches the four opcodes that Blocks
    // pushes.
    static const char* BlockName(uint16_t op)
    {
        switch (op) {
        case OP_IF:
        case OP_IFC:
            return "if";
        case OP_REP:
            return "rep";
        default:
            return "loop";
        }
    }

    bool Vs() const { return IsVertexVersion(version_); }
    unsigned Model() const { return ModelOf(version_); }
    // The model checks compare against values such as 0x104 for ps_1_4 and 0x300 for model 3, as
    // the error messages beside them show. Sm1 covers every model below 0x200.
    bool Sm1() const { return Model() < 0x200; }

    // ---- version ----
    bool ParseVersion()
    {
        if (t_.empty())
            return Error(1, 1, kErrVersion, "shader version expected (vs_1_1 .. vs_3_0, ps_1_1 .. ps_3_0)");
        const Token& w = Peek();
        std::string name = w.kind == Tok::Word ? Lower(w.text) : std::string();
        size_t used = 1;
        // "vs.1.1" spelling: word, '.', number
        // (the lexer reads ".1.1" as the numbers ".1" and ".1")
        if (name == "vs" || name == "ps") {
            std::string num;
            size_t k = 1;
            if (IsPunct(Peek(1), '.')) {
                num = ".";
                k = 2;
            }
            // Only numbers on the same line are collected, at most up to the fourth token.
            // "ps.1.4" lexes as the word "ps" and the numbers ".1" and ".4", giving ".1.4". "vs .
            // 1 . 1" also works, as '.', "1" and ".1".
            while (k < 4 && Peek(k).kind == Tok::Number && !Peek(k).lineStart)
                num += Peek(k++).text;
            // The text must be exactly '.', digit, '.', digit, so ".1.4" becomes "ps_1_4" with
            // used = 3. Two-digit parts such as ".1.10" do not match and fall through to the
            // error.
            if (num.size() == 4 && num[0] == '.' && num[2] == '.') {
                name += "_" + num.substr(1, 1) + "_" + num.substr(3, 1);
                used = k;
            }
        }
        static const struct {
            const char* name;
            uint32_t token;
        } kVersions[] = {
            {"vs_1_1", 0xFFFE0101u}, {"vs_2_0", 0xFFFE0200u}, {"vs_2_x", 0xFFFE0201u}, {"vs_3_0", 0xFFFE0300u},
            {"ps_1_1", 0xFFFF0101u}, {"ps_1_2", 0xFFFF0102u}, {"ps_1_3", 0xFFFF0103u}, {"ps_1_4", 0xFFFF0104u},
            {"ps_2_0", 0xFFFF0200u}, {"ps_2_x", 0xFFFF0201u}, {"ps_3_0", 0xFFFF0300u},
        };
        for (const auto& v : kVersions) {
            if (name == v.name) {
                version_ = v.token;
                code_.push_back(version_);
                pos_ += used;
                return true;
            }
        }
        // The two messages separate a version-like word that is not supported from text that is no
        // version at all.
        if (name.size() >= 2 && (name.compare(0, 3, "vs_") == 0 || name.compare(0, 3, "ps_") == 0))
            return Error(w, kErrVersion, "unsupported shader version '" + w.text + "'");
        return Error(w, kErrVersion, "shader version expected (vs_1_1 .. vs_3_0, ps_1_1 .. ps_3_0) before '" +
                                         w.text + "'");
    }

    // ---- registers ----
    uint32_t Limit(uint32_t type, const std::string& name) const
    {
        unsigned m = Model();
        if (Vs()) {
            switch (type) {
            case REG_TEMP: return m >= 0x201 ? 32 : 12;
            case REG_INPUT: return 16;
            case REG_CONST: return 256;
            case REG_ADDR: return 1;
            case REG_RASTOUT: return 3;
            case REG_ATTROUT: return 2;
            // The base name picks the bound: "o" in model 3 allows 12 registers, while the older
            // "oT" spelling allows 8.
            case REG_TEXCRDOUT: return m >= 0x300 && name == "o" ? 12 : 8;
            case REG_CONSTINT: case REG_CONSTBOOL: return 16;
            case REG_SAMPLER: return 4;
            case REG_LOOP: case REG_PREDICATE: return 1;
            case REG_LABEL: return 2048;
            default: return 0;
            }
        }
        switch (type) {
        case REG_TEMP: return m <= 0x103 ? 2 : m == 0x104 ? 6 : m == 0x200 ? 12 : 32;
        case REG_INPUT: return m >= 0x300 ? 10 : 2;
        case REG_CONST: return m < 0x200 ? 8 : m < 0x300 ? 32 : 224;
        case REG_TEXTURE: return m <= 0x103 ? 4 : m == 0x104 ? 6 : 8;
        case REG_SAMPLER: return 16;
        case REG_COLOROUT: return 4;
        case REG_DEPTHOUT: return 1;
        case REG_CONSTINT: case REG_CONSTBOOL: return 16;
        case REG_LOOP: case REG_PREDICATE: return 1;
        case REG_MISCTYPE: return 2;
        case REG_LABEL: return 2048;
        default: return 0;
        }
    }

    // Parses a register name like "r3", "oPos", "c", "vFace" into type and number.
    // `hasNumber` false for a bare "c"/"v"/"o" before a relative index.
    bool RegisterName(const Token& w, std::string& base, uint32_t& type, uint32_t& num, bool& hasNumber)
    {
        std::string s = Lower(w.text);
        num = 0;
        hasNumber = false;
        struct Fixed {
            const char* name;
            uint32_t type, num;
            bool vs, ps;
        };
        static const Fixed kFixed[] = {
            {"opos", REG_RASTOUT, 0, true, false},  {"ofog", REG_RASTOUT, 1, true, false},
            {"opts", REG_RASTOUT, 2, true, false},  {"odepth", REG_DEPTHOUT, 0, false, true},
            {"al", REG_LOOP, 0, true, true},        {"vpos", REG_MISCTYPE, 0, false, true},
            {"vface", REG_MISCTYPE, 1, false, true},
        };
        for (const Fixed& f : kFixed) {
            if (s == f.name && (Vs() ? f.vs : f.ps)) {
                base = s;
                type = f.type;
                num = f.num;
                hasNumber = true;
                // vPos and vFace, and aL in pixel shaders, need model 3. aL also needs at least
                // model 2 in vertex shaders.
                if ((type == REG_MISCTYPE || (type == REG_LOOP && !Vs())) && Model() < 0x300)
                    return Error(w, kErrBadRegister, "register '" + w.text + "' needs shader model 3");
                if (type == REG_LOOP && Model() < 0x200)
                    return Error(w, kErrBadRegister, "register '" + w.text + "' is not available in this model");
                return true;
            }
        }
        size_t d = 0;
        while (d < s.size() && !IsDigit(s[d]))
            ++d;
        base = s.substr(0, d);
        std::string digits = s.substr(d);
        for (char c : digits) {
            if (!IsDigit(c))
                return Error(w, kErrBadRegister, "invalid register '" + w.text + "'");
        }
        if (!digits.empty()) {
            // At most five digits keeps atoi inside int. "c99999" passes here and is then rejected
            // by the Limit check in ParseOperand.
            if (digits.size() > 5)
                return Error(w, kErrRegisterRange, "register index out of range in '" + w.text + "'");
            num = static_cast<uint32_t>(std::atoi(digits.c_str()));
            hasNumber = true;
        }
        unsigned m = Model();
        bool ok = true;
        if (base == "r") type = REG_TEMP;
        else if (base == "v") type = REG_INPUT;
        else if (base == "c") type = REG_CONST;
        else if (base == "i") { type = REG_CONSTINT; ok = m >= 0x200; }
        else if (base == "b") { type = REG_CONSTBOOL; ok = m >= 0x200; }
        else if (base == "p") { type = REG_PREDICATE; ok = m >= 0x201; }
        else if (base == "l") { type = REG_LABEL; ok = Vs() ? m >= 0x200 : m >= 0x201; }
        else if (base == "s") { type = REG_SAMPLER; ok = Vs() ? m >= 0x300 : m >= 0x200; }
        else if (Vs() && base == "a") type = REG_ADDR;
        else if (Vs() && base == "od") { type = REG_ATTROUT; ok = m < 0x300; }
        else if (Vs() && base == "ot") { type = REG_TEXCRDOUT; ok = m < 0x300; }
        else if (Vs() && base == "o") { type = REG_OUTPUT; ok = m >= 0x300; }
        else if (!Vs() && base == "t") { type = REG_TEXTURE; ok = m < 0x300; }
        else if (!Vs() && base == "oc") { type = REG_COLOROUT; ok = m >= 0x200; }
        else
            return Error(w, kErrBadRegister, "invalid register '" + w.text + "'");
        // The base was recognised but the model lacks it. For example, "p0" needs model 0x201 or
        // above, and "t0" in pixel shaders exists only below model 3.
        if (!ok)
            return Error(w, kErrBadRegister, "register '" + w.text + "' is not available in this shader model");
        return true;
    }

    // Parses ".xyzw"-style text into a write mask.
    static bool ParseMask(const std::string& s, uint32_t& mask)
    {
        static const char kXyzw[] = "xyzw";
        static const char kRgba[] = "rgba";
        mask = 0;
        int last = -1;
        if (s.empty() || s.size() > 4)
            return false;
        for (char c : s) {
            const char* p = std::strchr(kXyzw, c);
            int i = p ? static_cast<int>(p - kXyzw) : -1;
            if (i < 0) {
                p = std::strchr(kRgba, c);
                i = p ? static_cast<int>(p - kRgba) : -1;
            }
            // strchr finds the terminating zero when c is 0, which would give index 4, so that
            // case is rejected explicitly.
            if (c == '\0' || i < 0 || i <= last)
                return false;
            last = i;
            mask |= 1u << i;
        }
        return true;
    }

    // Each letter gives a 2-bit component index, in any order and with repeats allowed. With fewer
    // than four letters, the last one fills the rest. ".xy" gives 0,1,1,1, which is 0 | 1<<2 |
    // 1<<4 | 1<<6 = 0x54, and ".w" gives 0xFF.
    static bool ParseSwizzle(const std::string& s, uint32_t& swz)
    {
        static const char kXyzw[] = "xyzw";
        static const char kRgba[] = "rgba";
        if (s.empty() || s.size() > 4)
            return false;
        int comp[4];
        for (size_t k = 0; k < s.size(); ++k) {
            char c = s[k];
            const char* p = c ? std::strchr(kXyzw, c) : nullptr;
            int i = p ? static_cast<int>(p - kXyzw) : -1;
            if (i < 0) {
                p = c ? std::strchr(kRgba, c) : nullptr;
                i = p ? static_cast<int>(p - kRgba) : -1;
            }
            if (i < 0)
                return false;
            comp[k] = i;
        }
        for (size_t k = s.size(); k < 4; ++k)
            comp[k] = comp[s.size() - 1];
        swz = static_cast<uint32_t>(comp[0] | (comp[1] << 2) | (comp[2] << 4) | (comp[3] << 6));
        return true;
    }

    // Relative index "[a0.x + n]", "[aL]", "[n + a0.x]".
    bool RelativeIndex(Operand& op, bool& hasNumber)
    {
        const Token& open = Peek();
        ++pos_;
        bool haveAddr = false;
        long offset = 0;
        bool expectTerm = true;
        int sign = 1;
        while (true) {
            const Token& t = Peek();
            if (t.kind == Tok::End)
                return Error(open, kErrSyntax, "missing ']'");
            if (IsPunct(t, ']')) {
                if (expectTerm)
                    return Error(t, kErrSyntax, "syntax error: unexpected ']'");
                ++pos_;
                break;
            }
            if (!expectTerm) {
                if (IsPunct(t, '+') || IsPunct(t, '-')) {
                    sign = IsPunct(t, '-') ? -1 : 1;
                    expectTerm = true;
                    ++pos_;
                    continue;
                }
                return Error(t, kErrSyntax, "syntax error: unexpected '" + t.text + "' in relative address");
            }
            if (t.kind == Tok::Number) {
                char* end = nullptr;
                errno = 0;
                long v = std::strtol(t.text.c_str(), &end, 0);
                // Base 0 lets an offset be written in hex, so "[a0.x + 0x10]" adds 16. A single
                // term above 65535 is rejected before it is summed.
                if (errno || *end != '\0' || v > 65535)
                    return Error(t, kErrRegisterRange, "invalid register offset '" + t.text + "'");
                offset += sign * v;
                ++pos_;
            } else if (t.kind == Tok::Word && sign > 0 && !haveAddr) {
                std::string a = Lower(t.text);
                ++pos_;
                if (a == "a0") {
                    if (!Vs())
                        return Error(t, kErrBadRegister, "a0 is not available in pixel shaders");
                    uint32_t comp = 0;
                    if (IsPunct(Peek(), '.')) {
                        ++pos_;
                        const Token& c = Peek();
                        uint32_t swz;
                        if (c.kind != Tok::Word || c.text.size() != 1 || !ParseSwizzle(Lower(c.text), swz))
                            return Error(c, kErrBadSwizzle, "invalid address component");
                        // swz & 3 is the component of the single letter, so a0.y gives 1.
                        comp = swz & 3;
                        ++pos_;
                    } else if (Model() >= 0x200) {
                        return Error(t, kErrBadSwizzle, "relative address needs a component (a0.x)");
                    }
                    // In the model-1 checks, only a0.x may address relatively, and the component
                    // may be left out because it defaults to 0.
                    if (Sm1() && comp != 0)
                        return Error(t, kErrBadSwizzle, "vs_1_1 relative addressing uses a0.x only");
                    // The address token is a0 with its component copied into all four swizzle
                    // fields. comp * 0x55 puts comp into each 2-bit slot, so y (1) gives 0x55 and
                    // w (3) gives 0xFF.
                    op.relToken = MakeRegToken(REG_ADDR, 0) | ((comp * 0x55u) << kSwizzleShift);
                } else if (a == "al") {
                    if (Model() < 0x200 || (!Vs() && Model() < 0x300))
                        return Error(t, kErrBadRegister, "aL is not available in this shader model");
                    op.relToken = MakeRegToken(REG_LOOP, 0);
                } else {
                    return Error(t, kErrBadRegister, "relative address must be a0 or aL, not '" + t.text + "'");
                }
                haveAddr = true;
            } else {
                return Error(t, kErrSyntax, "syntax error: unexpected '" + t.text + "' in relative address");
            }
            expectTerm = false;
            sign = 1;
        }
        if (haveAddr) {
            op.relative = true;
        }
        // Base and offset are checked together. "c[a0.x - 1]" gives -1 and is rejected here, while
        // a base that is too large for its register type is caught later by Limit.
        long total = static_cast<long>(hasNumber ? op.num : 0) + offset;
        if (total < 0 || total > 2047)
            return Error(open, kErrRegisterRange, "register index out of range");
        op.num = static_cast<uint32_t>(total);
        hasNumber = true;
        return true;
    }

    // Splits "r0_bx2" into register text and modifier suffix.
    static std::string SplitModifier(std::string& word)
    {
        size_t u = word.find('_');
        if (u == std::string::npos)
            return std::string();
        std::string mod = Lower(word.substr(u + 1));
        word.resize(u);
        return mod;
    }

    // Combines the suffix with a leading minus into one source modifier, so "-r0_bx2" gives
    // SM_SIGNNEG. _dz/_db and _dw/_da have no negated form. _bias and _bx2 are only for pixel
    // shaders below model 2, _x2, _dz and _dw only for ps_1_4, and _abs needs model 0x201 or
    // above.
    bool ApplySuffixModifier(const Token& at, const std::string& mod, bool negate, Operand& op)
    {
        uint32_t m;
        if (mod == "bias") m = negate ? SM_BIASNEG : SM_BIAS;
        else if (mod == "bx2") m = negate ? SM_SIGNNEG : SM_SIGN;
        else if (mod == "x2") m = negate ? SM_X2NEG : SM_X2;
        else if (mod == "abs") m = negate ? SM_ABSNEG : SM_ABS;
        else if ((mod == "dz" || mod == "db") && !negate) m = SM_DZ;
        else if ((mod == "dw" || mod == "da") && !negate) m = SM_DW;
        else
            return Error(at, kErrBadModifier, "invalid source modifier '_" + mod + "'");
        bool ok = true;
        if (m == SM_BIAS || m == SM_BIASNEG || m == SM_SIGN || m == SM_SIGNNEG)
            ok = !Vs() && Model() < 0x200;
        else if (m == SM_X2 || m == SM_X2NEG || m == SM_DZ || m == SM_DW)
            ok = !Vs() && Model() == 0x104;
        else if (m == SM_ABS || m == SM_ABSNEG)
            ok = Model() >= 0x300 || (Model() >= 0x201);
        if (!ok)
            return Error(at, kErrBadModifier, "source modifier '_" + mod + "' is not allowed in this shader model");
        // A "1-" complement set earlier leaves no room for a second modifier.
        if (op.srcMod == SM_COMP)
            return Error(at, kErrBadModifier, "source modifiers cannot be combined");
        op.srcMod = m;
        return true;
    }

    // One operand. `dest` selects write-mask parsing.
    bool ParseOperand(Operand& op, bool dest)
    {
        bool negate = false, bang = false, comp = false;
        const Token& first = Peek();
        if (!dest) {
            if (IsPunct(Peek(), '-')) {
                negate = true;
                ++pos_;
            } else if (IsPunct(Peek(), '!')) {
                bang = true;
                ++pos_;
            } else if (Peek().kind == Tok::Number && Peek().text == "1" && IsPunct(Peek(1), '-')) {
                comp = true;
                pos_ += 2;
            }
        }
        const Token& w = Peek();
        if (w.kind != Tok::Word)
            return Error(w.kind == Tok::End ? first : w, kErrSyntax,
                         w.kind == Tok::End ? "operand expected" : "syntax error: unexpected '" + w.text + "'");
        ++pos_;
        std::string regText = w.text;
        std::string suffix = SplitModifier(regText);
        Token regTok = w;
        regTok.text = regText;
        std::string base;
        bool hasNumber = false;
        if (!RegisterName(regTok, base, op.type, op.num, hasNumber))
            return false;
        if (IsPunct(Peek(), '[')) {
            if (!RelativeIndex(op, hasNumber))
                return false;
        }
        if (!hasNumber)
            return Error(w, kErrBadRegister, "register '" + w.text + "' needs an index");
        // Relative addressing is always allowed on constants. In model 3 it is also allowed on
        // pixel inputs and on vertex o outputs used as destinations. A relatively addressed
        // destination must be an output.
        if (op.relative) {
            bool allowed = op.type == REG_CONST || (Model() >= 0x300 && ((!Vs() && op.type == REG_INPUT) ||
                                                                         (Vs() && op.type == REG_OUTPUT && dest)));
            if (!allowed)
                return Error(w, kErrBadRegister, "register '" + base + "' cannot be addressed relatively");
            if (dest && op.type != REG_OUTPUT)
                return Error(w, kErrBadRegister, "destination cannot be addressed relatively");
        }
        // The range check uses the index after any bracket offset. In a vertex shader, "c[a0.x +
        // 300]" gives 300, which is not below 256, so it fails.
        uint32_t limit = Limit(op.type, base);
        if (!op.relative && op.num >= limit)
            return Error(w, kErrRegisterRange, "register index out of range: '" + w.text + "'");
        if (op.relative && op.num >= limit)
            return Error(w, kErrRegisterRange, "relative register base out of range");
        // In model 1 the address register is implied, and PushSrc emits no address word there
        // anyway.
        if (Sm1() && op.relative && op.type == REG_CONST)
            op.relToken = 0;  // vs_1_1: a0.x implied, no address token
        // swizzle / mask, possibly followed by a suffix modifier ("r0.x_bias" is not legal; "r0_bias.x" is)
        if (IsPunct(Peek(), '.')) {
            ++pos_;
            const Token& s = Peek();
            if (s.kind != Tok::Word)
                return Error(s, kErrBadSwizzle, dest ? "invalid write mask" : "invalid swizzle");
            ++pos_;
            std::string text = s.text;
            std::string trailing = SplitModifier(text);
            std::string l = Lower(text);
            if (dest) {
                if (!ParseMask(l, op.mask))
                    return Error(s, kErrBadSwizzle, "invalid write mask '." + s.text + "'");
                op.hasMask = true;
            } else {
                if (!ParseSwizzle(l, op.swizzle))
                    return Error(s, kErrBadSwizzle, "invalid swizzle '." + s.text + "'");
                op.hasSwizzle = true;
            }
            if (!trailing.empty()) {
                if (!suffix.empty() || dest)
                    return Error(s, kErrBadModifier, "invalid modifier '_" + trailing + "'");
                suffix = trailing;
            }
        }
        if (dest) {
            if (!suffix.empty())
                return Error(w, kErrBadModifier, "destination registers take no modifier '_" + suffix + "'");
            return true;
        }
        // '!' becomes SM_NOT and "1-" becomes SM_COMP. A suffix applied after the complement then
        // fails the combination check in ApplySuffixModifier.
        if (bang) {
            if (op.type != REG_CONSTBOOL && op.type != REG_PREDICATE)
                return Error(w, kErrBadModifier, "'!' applies to boolean and predicate registers only");
            op.srcMod = SM_NOT;
        }
        if (comp) {
            if (Vs() || Model() >= 0x200)
                return Error(first, kErrBadModifier, "'1-' is allowed in ps_1_x only");
            op.srcMod = SM_COMP;
        }
        if (!suffix.empty()) {
            if (!ApplySuffixModifier(w, suffix, negate, op))
                return false;
        } else if (negate) {
            op.srcMod = SM_NEG;
        }
        return true;
    }

    // Packs register, write mask, result modifier and shift into one word. The shift is kept in
    // four bits, so d2, stored as 0xF, acts as -1.
    uint32_t DstToken(const Operand& op, uint32_t resultMod, uint32_t shift) const
    {
        uint32_t t = MakeRegToken(op.type, op.num) | (op.mask << kWriteMaskShift) | (resultMod << kResultModShift) |
                     ((shift & 0xF) << kDstShiftShift);
        if (op.relative)
            t |= kRelativeBit;
        return t;
    }
    uint32_t SrcToken(const Operand& op) const
    {
        uint32_t t = MakeRegToken(op.type, op.num) | (op.swizzle << kSwizzleShift) | (op.srcMod << kSrcModShift);
        if (op.relative)
            t |= kRelativeBit;
        return t;
    }
    // The address word follows its source only from model 2 on, matching the length field that
    // Emit writes there.
    void PushSrc(std::vector<uint32_t>& v, const Operand& op) const
    {
        v.push_back(SrcToken(op));
        if (op.relative && !Sm1())
            v.push_back(op.relToken);
    }

    // From model 2 on, the instruction word carries its parameter count in the length field.
    // Model-1 words carry none. For example, "add r0, r1, r2" in ps_2_0 writes an instruction word
    // with length 3, then three parameter words.
    void Emit(uint32_t instr, const std::vector<uint32_t>& params)
    {
        if (!Sm1())
            instr |= (static_cast<uint32_t>(params.size()) << kLengthShift) & kLengthMask;
        code_.push_back(instr);
        code_.insert(code_.end(), params.begin(), params.end());
    }

    // ---- numbers for def ----
    bool Float(float& f)
    {
        bool neg = false;
        const Token& at = Peek();
        if (IsPunct(Peek(), '-') || IsPunct(Peek(), '+')) {
            neg = IsPunct(Peek(), '-');
            ++pos_;
        }
        const Token& n = Peek();
        if (n.kind != Tok::Number)
            return Error(n.kind == Tok::End ? at : n, kErrBadDef, "number expected in def");
        std::string text = n.text;
        if (!text.empty() && (text.back() == 'f' || text.back() == 'F'))
            text.pop_back();
        char* end = nullptr;
        double v = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0')
            return Error(n, kErrBadDef, "invalid number '" + n.text + "'");
        ++pos_;
        f = static_cast<float>(neg ? -v : v);
        return true;
    }
    // strtoll with base 0 reads "0x10" as 16 and a leading zero as octal, so "010" is 8. Values
    // above 0x7FFFFFFF are rejected before the sign is applied, so the lowest value accepted is
    // -2147483647.
    bool Int(int32_t& v)
    {
        bool neg = false;
        const Token& at = Peek();
        if (IsPunct(Peek(), '-') || IsPunct(Peek(), '+')) {
            neg = IsPunct(Peek(), '-');
            ++pos_;
        }
        const Token& n = Peek();
        if (n.kind != Tok::Number)
            return Error(n.kind == Tok::End ? at : n, kErrBadDef, "integer expected in defi");
        char* end = nullptr;
        errno = 0;
        long long x = std::strtoll(n.text.c_str(), &end, 0);
        if (errno || *end != '\0' || x > 0x7FFFFFFFLL)
            return Error(n, kErrBadDef, "invalid integer '" + n.text + "'");
        ++pos_;
        v = static_cast<int32_t>(neg ? -x : x);
        return true;
    }
    bool Comma()
    {
        // At the end of the text, the error points at the last token, because the End token has no
        // position. Tokens always exist here, since an empty text fails in ParseVersion first.
        if (!IsPunct(Peek(), ','))
            return Error(Peek().kind == Tok::End ? t_.back() : Peek(), kErrSyntax, "',' expected");
        ++pos_;
        return true;
    }

    // "def c0, 1, 0, 0, 1" gives a destination word with full mask followed by four float bit
    // patterns. defi takes four integers, and defb takes one value: true, false, 0 or 1. The
    // register kind must match the opcode, and a write mask or a fifth value is an error.
    bool Def(const Token& at, uint16_t opcode)
    {
        Operand dst;
        if (!ParseOperand(dst, true))
            return false;
        uint32_t want = opcode == OP_DEF ? REG_CONST : opcode == OP_DEFI ? REG_CONSTINT : REG_CONSTBOOL;
        if (dst.type != want || dst.relative)
            return Error(at, kErrBadDef, std::string(opcode == OP_DEF ? "def" : opcode == OP_DEFI ? "defi" : "defb") +
                                             " needs a " + (want == REG_CONST ? "c" : want == REG_CONSTINT ? "i" : "b") +
                                             " register");
        if (dst.hasMask)
            return Error(at, kErrBadDef, "def takes no write mask");
        std::vector<uint32_t> p;
        // The mask is forced to all four components, whatever the operand default was.
        dst.mask = 0xF;
        p.push_back(DstToken(dst, 0, 0));
        if (opcode == OP_DEFB) {
            if (!Comma())
                return false;
            const Token& b = Peek();
            std::string l = Lower(b.text);
            if (b.kind == Tok::Word && (l == "true" || l == "false"))
                p.push_back(l == "true" ? 1u : 0u);
            else if (b.kind == Tok::Number && (b.text == "0" || b.text == "1"))
                p.push_back(b.text == "1" ? 1u : 0u);
            else
                return Error(b.kind == Tok::End ? at : b, kErrBadDef, "defb needs true or false");
            ++pos_;
        } else {
            for (int k = 0; k < 4; ++k) {
                if (!Comma())
                    return false;
                if (opcode == OP_DEF) {
                    float f;
                    if (!Float(f))
                        return false;
                    uint32_t bits;
                    // The float's bit pattern is stored, not its value converted to an integer.
                    // 1.0f gives 0x3F800000.
                    std::memcpy(&bits, &f, 4);
                    p.push_back(bits);
                } else {
                    int32_t v;
                    if (!Int(v))
                        return false;
                    p.push_back(static_cast<uint32_t>(v));
                }
            }
        }
        if (IsPunct(Peek(), ','))
            return Error(Peek(), kErrOperandCount, "too many values in def");
        Emit(opcode, p);
        return true;
    }

    // Each part after "dcl" is a usage with an optional index, a sampler type, or pp/centroid.
    // "dcl_texcoord3 v1" finds "texcoord" at position 5 of kUsages and ORs in 5 | 3 <<
    // kDclIndexShift. "dcl_2d s0" sets the sampler type instead. Which register may be declared
    // depends on the model, as checked below.
    bool Dcl(const Token& at, const std::vector<std::string>& parts)
    {
        static const char* kUsages[] = {"position", "blendweight", "blendindices", "normal", "psize",
                                        "texcoord", "tangent", "binormal", "tessfactor", "positiont",
                                        "color", "fog", "depth", "sample"};
        uint32_t dclToken = kParamBit;
        bool isSampler = false, hasUsage = false;
        uint32_t resultMod = 0;
        for (size_t k = 1; k < parts.size(); ++k) {
            const std::string& p = parts[k];
            if (p == "pp") { resultMod |= kModPartial; continue; }
            if (p == "centroid") { resultMod |= kModCentroid; continue; }
            if (p == "2d" || p == "cube" || p == "volume") {
                if (isSampler || hasUsage)
                    return Error(at, kErrSyntax, "invalid dcl");
                isSampler = true;
                dclToken |= static_cast<uint32_t>(p == "2d" ? TEX_2D : p == "cube" ? TEX_CUBE : TEX_VOLUME)
                            << kSamplerTypeShift;
                continue;
            }
            size_t d = p.size();
            // Digits are trimmed from the end to find the usage index. "texcoord12" gives index
            // 12, while a three-digit or above-15 index is rejected.
            while (d > 0 && IsDigit(p[d - 1]))
                --d;
            std::string u = p.substr(0, d);
            bool found = false;
            for (uint32_t i = 0; i < sizeof(kUsages) / sizeof(kUsages[0]); ++i) {
                if (u == kUsages[i]) {
                    if (hasUsage || isSampler)
                        return Error(at, kErrSyntax, "invalid dcl");
                    uint32_t index = d < p.size() ? static_cast<uint32_t>(std::atoi(p.c_str() + d)) : 0;
                    if (p.size() - d > 2 || index > 15)
                        return Error(at, kErrRegisterRange, "usage index out of range in '" + p + "'");
                    dclToken |= i | (index << kDclIndexShift);
                    hasUsage = true;
                    found = true;
                }
            }
            if (!found)
                return Error(at, kErrSyntax, "unknown declaration '_" + p + "'");
        }
        Operand dst;
        if (!ParseOperand(dst, true))
            return false;
        unsigned m = Model();
        bool ok;
        // A sampler needs a texture type and no usage, and a texture type on any other register
        // fails. Vertex shaders declare inputs, or model-3 outputs, only with a usage. Model-3
        // pixel shaders declare inputs with a usage and vPos/vFace without one. Older pixel
        // shaders declare v and t registers without a usage.
        if (dst.type == REG_SAMPLER) {
            ok = isSampler && !hasUsage;
        } else if (isSampler) {
            ok = false;
        } else if (Vs()) {
            ok = (dst.type == REG_INPUT && hasUsage) || (m >= 0x300 && dst.type == REG_OUTPUT && hasUsage);
        } else if (m >= 0x300) {
            ok = (dst.type == REG_INPUT && hasUsage) || (dst.type == REG_MISCTYPE && !hasUsage);
        } else {
            ok = (dst.type == REG_INPUT || dst.type == REG_TEXTURE) && !hasUsage;
        }
        if (!ok)
            return Error(at, kErrBadRegister, "invalid declaration of this register");
        if (dst.relative)
            return Error(at, kErrBadRegister, "declared registers cannot be addressed relatively");
        std::vector<uint32_t> p{dclToken, DstToken(dst, resultMod, 0)};
        Emit(OP_DCL, p);
        return true;
    }

    // Writable and Readable give defaults by register type. CheckOperands then overrides them
    // opcode by opcode.
    static bool Writable(bool vs, unsigned model, uint32_t type)
    {
        switch (type) {
        case REG_TEMP: return true;
        case REG_ADDR: return vs;  // ps: t registers
        case REG_RASTOUT: case REG_ATTROUT: case REG_TEXCRDOUT: return vs;
        case REG_COLOROUT: case REG_DEPTHOUT: return !vs;
        case REG_PREDICATE: return true;
        default: (void)model; return false;
        }
    }
    static bool Readable(bool vs, unsigned model, uint32_t type)
    {
        switch (type) {
        case REG_RASTOUT: case REG_ATTROUT: case REG_COLOROUT: case REG_DEPTHOUT: return false;
        case REG_TEXCRDOUT: return false;  // vs outputs are write-only
        case REG_ADDR: return vs ? model >= 0x101 : true;
        default: return true;
        }
    }

    // ---- one statement ----
    bool Statement()
    {
        const Token& head = Peek();
        uint32_t coissue = 0;
        uint32_t predicated = 0;
        Operand pred;
        bool hasPred = false;
        if (IsPunct(head, '+')) {
            if (Vs() || Model() >= 0x200)
                return Error(head, kErrSyntax, "co-issue '+' is allowed in ps_1_x only");
            coissue = kCoissueBit;
            ++pos_;
        } else if (IsPunct(head, '(')) {
            if (Model() < 0x201)
                return Error(head, kErrWrongModel, "predication needs shader model 2_x or 3_0");
            ++pos_;
            if (!ParseOperand(pred, false))
                return false;
            if (pred.type != REG_PREDICATE || (pred.srcMod != SM_NONE && pred.srcMod != SM_NOT))
                return Error(head, kErrBadRegister, "predicate register p0 expected");
            if (!IsPunct(Peek(), ')'))
                return Error(Peek().kind == Tok::End ? head : Peek(), kErrSyntax, "')' expected");
            ++pos_;
            hasPred = true;
            predicated = kPredicatedBit;
        }
        const Token& name = Peek();
        if (name.kind != Tok::Word) {
            if (name.kind == Tok::End)
                return Error(head, kErrSyntax, "instruction expected");
            return Error(name, kErrSyntax, "syntax error: unexpected '" + name.text + "'");
        }
        ++pos_;
        std::string full = Lower(name.text);
        std::vector<std::string> parts;
        {
            size_t b = 0;
            while (true) {
                size_t u = full.find('_', b);
                parts.push_back(full.substr(b, u == std::string::npos ? std::string::npos : u - b));
                if (u == std::string::npos)
                    break;
                b = u + 1;
            }
        }
        std::string mnemonic = parts[0];
        // A word beginning with '_' leaves the first part empty, so "_sat" is reported as an
        // unknown instruction.
        if (mnemonic.empty())
            return Error(name, kErrUnknownInstruction, "unknown instruction '" + name.text + "'");

        // Version token again in the middle of the text.
        if ((mnemonic == "vs" || mnemonic == "ps") && parts.size() >= 2)
            return Error(name, kErrVersion, "shader version may appear only once, at the start");

        uint32_t control = 0;
        uint16_t opcode;
        const OpInfo* info = nullptr;
        std::string lookup = mnemonic;
        bool pixel = !Vs();
        unsigned m = Model();
        // Aliases map onto shared table entries. "tex" in ps_1_1 to ps_1_3, and texldp/texldb with
        // their control bits, all look up "texld". "texcrd" in ps_1_4 looks up "texcoord".
        if (mnemonic == "tex") {
            if (!pixel || m > 0x103)
                return Error(name, kErrWrongModel, "'tex' is ps_1_1 .. ps_1_3 only (texld elsewhere)");
            lookup = "texld";
        } else if (mnemonic == "texld" || mnemonic == "texldp" || mnemonic == "texldb") {
            if (pixel && m <= 0x103)
                return Error(name, kErrWrongModel, "'" + mnemonic + "' is not available in ps_1_1 .. ps_1_3");
            if (mnemonic != "texld" && (!pixel || m < 0x200))
                return Error(name, kErrWrongModel, "'" + mnemonic + "' needs ps_2_0 or higher");
            if (!pixel)
                return Error(name, kErrWrongModel, "'" + mnemonic + "' is not available in vertex shaders");
            control = mnemonic == "texldp" ? kTexldProject : mnemonic == "texldb" ? kTexldBias : 0;
            lookup = "texld";
        } else if (mnemonic == "texcrd") {
            if (!pixel || m != 0x104)
                return Error(name, kErrWrongModel, "'texcrd' is ps_1_4 only");
            lookup = "texcoord";
        } else if (mnemonic == "texcoord") {
            if (pixel && m == 0x104)
                return Error(name, kErrWrongModel, "'texcoord' is not available in ps_1_4 (texcrd)");
        }
        info = FindMnemonic(lookup.data(), lookup.size());
        if (!info)
            return Error(name, kErrUnknownInstruction, "unknown instruction '" + name.text + "'");
        opcode = info->opcode;

        // Suffixes: comparisons, result modifiers, shifts.
        uint32_t resultMod = 0, shift = 0;
        uint32_t cmp = 0;
        if (opcode != OP_DCL) {
            for (size_t k = 1; k < parts.size(); ++k) {
                const std::string& p = parts[k];
                // The comparison's position in this list, 1 to 6, goes into the control field, so
                // "setp_ge" stores 3. A comparison turns if into ifc and break into breakc, and
                // setp must have one.
                static const char* kCmp[] = {"", "gt", "eq", "ge", "lt", "ne", "le"};
                bool isCmp = false;
                for (uint32_t c = 1; c < 7; ++c) {
                    if (p == kCmp[c]) {
                        isCmp = true;
                        if (cmp)
                            return Error(name, kErrBadModifier, "more than one comparison");
                        cmp = c;
                    }
                }
                if (isCmp)
                    continue;
                if (p == "sat") resultMod |= kModSaturate;
                else if (p == "pp") resultMod |= kModPartial;
                else if (p == "centroid") resultMod |= kModCentroid;
                else if (p == "x2" || p == "x4" || p == "x8" || p == "d2" || p == "d4" || p == "d8") {
                    if (!pixel || m >= 0x200)
                        return Error(name, kErrBadModifier, "instruction modifier '_" + p + "' is ps_1_x only");
                    if ((p == "x8" || p == "d4" || p == "d8") && m != 0x104)
                        return Error(name, kErrBadModifier, "instruction modifier '_" + p + "' needs ps_1_4");
                    if (shift)
                        return Error(name, kErrBadModifier, "more than one shift modifier");
                    // The shift nibble is 1, 2 and 3 for x2, x4 and x8, and 0xF, 0xE and 0xD for
                    // d2, d4 and d8, that is -1 to -3 in four bits.
                    shift = p == "x2" ? 1 : p == "x4" ? 2 : p == "x8" ? 3 : p == "d2" ? 0xF : p == "d4" ? 0xE : 0xD;
                } else {
                    return Error(name, kErrBadModifier, "invalid instruction modifier '_" + p + "'");
                }
            }
            if (cmp) {
                if (opcode == OP_IF) opcode = OP_IFC;
                else if (opcode == OP_BREAK) opcode = OP_BREAKC;
                else if (opcode != OP_SETP)
                    return Error(name, kErrBadModifier, "comparison on an instruction that takes none");
                info = FindOpcode(opcode);
                control |= cmp << kControlShift;
            } else if (opcode == OP_SETP) {
                return Error(name, kErrBadModifier, "setp needs a comparison (setp_gt ...)");
            }
            if ((resultMod & kModSaturate) && (Vs() && m < 0x300))
                return Error(name, kErrBadModifier, "_sat is not available in this vertex shader model");
            if ((resultMod & (kModPartial | kModCentroid)) && (Vs() || m < 0x200))
                return Error(name, kErrBadModifier, "_pp/_centroid need ps_2_0 or higher");
        }
        // info may now describe the comparison form found by FindOpcode, so the model check
        // applies to the opcode that will actually be written.
        if (!info || !OpcodeInModel(*info, version_))
            return Error(name, kErrWrongModel, "instruction '" + name.text + "' is not supported in this shader model");
        if (coissue && (opcode == OP_DEF || opcode == OP_DEFI || opcode == OP_DEFB || opcode == OP_DCL ||
                        opcode == kPhaseOpcode))
            return Error(head, kErrSyntax, "co-issue of this instruction is not allowed");
        if (hasPred && (opcode == OP_DEF || opcode == OP_DEFI || opcode == OP_DEFB || opcode == OP_DCL))
            return Error(head, kErrSyntax, "declarations cannot be predicated");

        if (opcode == OP_DEF || opcode == OP_DEFI || opcode == OP_DEFB) {
            if (parts.size() > 1)
                return Error(name, kErrBadModifier, "def takes no modifier");
            return Def(name, opcode);
        }
        if (opcode == OP_DCL)
            return Dcl(name, parts);
        // phase is written as one bare word, with no length field and no parameters, and may
        // appear only once.
        if (opcode == kPhaseOpcode) {
            if (sawPhase_)
                return Error(name, kErrSyntax, "phase may appear only once");
            sawPhase_ = true;
            code_.push_back(kPhaseOpcode);
            return true;
        }

        // Operands.
        unsigned nd = DestCount(*info, version_);
        unsigned ns = SourceCount(*info, version_);
        std::vector<Operand> ops;
        if (nd + ns > 0) {
            for (unsigned k = 0; k < nd + ns; ++k) {
                if (k > 0 && !Comma())
                    return false;
                Operand op;
                if (!ParseOperand(op, k < nd))
                    return false;
                ops.push_back(op);
            }
        }
        if (IsPunct(Peek(), ','))
            return Error(Peek(), kErrOperandCount,
                         "too many operands for '" + name.text + "' (" + std::to_string(nd + ns) + " expected)");
        // A statement must end with its line. The token after the last operand must be the End
        // token or marked lineStart, so "mov r0, r1 r2" fails.
        if (nd + ns > 0 && Peek().kind != Tok::End && !Peek().lineStart)
            return Error(Peek(), kErrSyntax, "syntax error: unexpected '" + Peek().text + "'");
        if (nd + ns == 0 && Peek().kind != Tok::End && !Peek().lineStart)
            return Error(Peek(), kErrOperandCount, "'" + name.text + "' takes no operands");

        if (!CheckOperands(name, opcode, ops, nd))
            return false;
        if (!Blocks(name, opcode))
            return false;

        std::vector<uint32_t> p;
        if (nd) {
            const Operand& d = ops[0];
            p.push_back(DstToken(d, resultMod, shift));
            if (d.relative)
                p.push_back(d.relToken);
        }
        if (hasPred)
            p.push_back(SrcToken(pred));
        for (size_t k = nd; k < ops.size(); ++k)
            PushSrc(p, ops[k]);
        // The length field fits at most 15 parameter words, counting address and predicate words.
        if (!Sm1() && p.size() > 15)
            return Error(name, kErrOperandCount, "instruction too long");
        // Word order: the instruction word with its comparison or texld control, co-issue and
        // predicate bits, then the destination and its address word, the predicate, and the
        // sources.
        Emit(opcode | control | coissue | predicated, p);
        return true;
    }

    // Starts from the Writable/Readable defaults and applies opcode rules in sequence, where a
    // later rule overwrites an earlier one. For example, texkill's destination is decided by its
    // own line, whatever Writable said.
    bool CheckOperands(const Token& name, uint16_t opcode, const std::vector<Operand>& ops, unsigned nd)
    {
        bool vs = Vs();
        unsigned m = Model();
        if (nd) {
            const Operand& d = ops[0];
            bool ok = Writable(vs, m, d.type);
            if (!vs && d.type == REG_TEXTURE)
                ok = m < 0x200 || opcode == OP_TEXKILL;  // ps_1_x writes t registers
            if (d.type == REG_PREDICATE)
                ok = opcode == OP_SETP;
            else if (opcode == OP_SETP)
                ok = false;
            if (vs && d.type == REG_ADDR)
                ok = opcode == OP_MOVA || (m < 0x200 && opcode == OP_MOV);
            if (opcode == OP_MOVA && d.type != REG_ADDR)
                ok = false;
            if (opcode == OP_TEXKILL)
                ok = d.type == REG_TEMP || d.type == REG_TEXTURE;
            if (!vs && m < 0x104 && (opcode == OP_TEX || opcode == OP_TEXCOORD || (opcode >= OP_TEXBEM &&
                                                                                   opcode <= OP_TEXM3x3VSPEC)))
                ok = d.type == REG_TEXTURE;
            if (!vs && m == 0x104 && (opcode == OP_TEX || opcode == OP_TEXCOORD || opcode == OP_TEXDEPTH))
                ok = d.type == REG_TEMP;
            if (!ok)
                return Error(name, kErrBadRegister, "invalid destination register for '" + name.text + "'");
            if (opcode == OP_TEXKILL && d.hasMask)
                return Error(name, kErrBadSwizzle, "texkill takes no write mask");
        }
        for (size_t k = nd; k < ops.size(); ++k) {
            const Operand& s = ops[k];
            bool ok = Readable(vs, m, s.type);
            // Sampling forms take the sampler as the second source, as in "texld r0, t0, s0". A
            // sampler anywhere else fails, and so does anything else in that slot.
            bool samplerSlot = (opcode == OP_TEX || opcode == OP_TEXLDL || opcode == OP_TEXLDD) && k == nd + 1;
            if (s.type == REG_SAMPLER)
                ok = samplerSlot;
            else if (samplerSlot)
                ok = false;
            // A label register is accepted only as the first source of call, callnz or label, and
            // that slot accepts nothing else.
            if (s.type == REG_LABEL)
                ok = (opcode == OP_CALL || opcode == OP_CALLNZ || opcode == OP_LABEL) && k == nd;
            else if ((opcode == OP_CALL || opcode == OP_CALLNZ || opcode == OP_LABEL) && k == nd)
                ok = false;
            if (s.type == REG_PREDICATE)
                ok = opcode == OP_IF || opcode == OP_BREAKP || opcode == OP_CALLNZ;
            if (s.type == REG_CONSTBOOL)
                ok = opcode == OP_IF || opcode == OP_CALLNZ;
            if (s.type == REG_CONSTINT)
                ok = opcode == OP_REP || (opcode == OP_LOOP && k == nd + 1);
            if (opcode == OP_IF && s.type != REG_CONSTBOOL && s.type != REG_PREDICATE)
                ok = false;
            if (opcode == OP_REP && s.type != REG_CONSTINT)
                ok = false;
            if (opcode == OP_LOOP)
                ok = k == nd ? s.type == REG_LOOP : s.type == REG_CONSTINT;
            else if (s.type == REG_LOOP && !vs)
                ok = false;
            if (opcode == OP_BREAKP && s.type != REG_PREDICATE)
                ok = false;
            if (opcode == OP_CALLNZ && k == nd + 1 && s.type != REG_CONSTBOOL && s.type != REG_PREDICATE)
                ok = false;
            // In ps_1_4, t registers may be read only by texld and texcrd, which by now carry the
            // tex and texcoord opcodes.
            if (s.type == REG_TEXTURE && !vs && m == 0x104)
                ok = opcode == OP_TEX || opcode == OP_TEXCOORD;
            if (!ok)
                return Error(name, kErrBadRegister,
                             "invalid source register for '" + name.text + "' (operand " + std::to_string(k + 1) + ")");
            if (s.srcMod == SM_NOT && s.type != REG_CONSTBOOL && s.type != REG_PREDICATE)
                return Error(name, kErrBadModifier, "'!' applies to boolean and predicate registers only");
        }
        return true;
    }

    // Keeps the stack of open blocks. else and endif pair with the innermost if, and endrep and
    // endloop with the innermost rep or loop. A break needs some enclosing loop, not necessarily
    // the innermost block. A label may appear only outside every block.
    bool Blocks(const Token& name, uint16_t opcode)
    {
        switch (opcode) {
        case OP_IF:
        case OP_IFC:
        case OP_REP:
        case OP_LOOP:
            if (blocks_.size() >= kMaxNesting)
                return Error(name, kErrBlock, "blocks nested too deeply");
            blocks_.push_back({opcode, name.line, name.col, false});
            return true;
        case OP_ELSE:
            if (blocks_.empty() || (blocks_.back().opcode != OP_IF && blocks_.back().opcode != OP_IFC))
                return Error(name, kErrBlock, "else without if");
            if (blocks_.back().sawElse)
                return Error(name, kErrBlock, "second else in one if block");
            blocks_.back().sawElse = true;
            return true;
        case OP_ENDIF:
            if (blocks_.empty() || (blocks_.back().opcode != OP_IF && blocks_.back().opcode != OP_IFC))
                return Error(name, kErrBlock, "endif without if");
            blocks_.pop_back();
            return true;
        case OP_ENDREP:
        case OP_ENDLOOP: {
            uint16_t open = opcode == OP_ENDREP ? OP_REP : OP_LOOP;
            if (blocks_.empty() || blocks_.back().opcode != open)
                return Error(name, kErrBlock, std::string(opcode == OP_ENDREP ? "endrep without rep" : "endloop without loop"));
            blocks_.pop_back();
            return true;
        }
        case OP_BREAK:
        case OP_BREAKC:
        case OP_BREAKP: {
            bool inLoop = false;
            for (const Block& b : blocks_) {
                if (b.opcode == OP_REP || b.opcode == OP_LOOP)
                    inLoop = true;
            }
            if (!inLoop)
                return Error(name, kErrBlock, "break outside of a loop");
            return true;
        }
        case OP_LABEL:
            if (!blocks_.empty())
                return Error(name, kErrBlock, "label inside a block");
            return true;
        default:
            return true;
        }
    }

    const std::vector<Token>& t_;
    Preprocessor& pp_;
    size_t pos_ = 0;
    // Counts the Assembler's own errors. Run stops parsing once it passes kMaxErrors, and any
    // nonzero value fails the result.
    size_t failed_ = 0;
    uint32_t version_ = 0;
    bool sawPhase_ = false;
    // Starts with the version token. Receives each statement's words in source order, and finally
    // the end token.
    std::vector<uint32_t> code_;
    std::vector<Block> blocks_;
};

}  // namespace

// Clears both outputs, defines the caller's macros (entries with an empty name are skipped), then
// preprocesses and assembles. A null text is treated as empty and fails with a "shader version
// expected" message. On failure, tokens stays empty and errors holds at least one line.
bool AssembleShaderText(const char* text, size_t length, const std::vector<AsmMacro>& macros,
                        std::vector<uint32_t>& tokens, std::string& errors)
{
    tokens.clear();
    errors.clear();
    size_t errorCount = 0;
    std::vector<Token> toks;
    Preprocessor pp(toks, errors, errorCount);
    for (const AsmMacro& m : macros) {
        if (!m.name.empty())
            pp.Define(m.name, m.value);
    }
    if (!text)
        length = 0;
    // The text ends at its first zero byte, as for any C string.
    size_t n = 0;
    // "vs_1_1\0mov ..." assembles only the part before the zero byte, even when length covers
    // more.
    while (n < length && text[n] != '\0')
        ++n;
    pp.Run(text, n);
    // Preprocessing errors stop before assembly, so one bad directive does not also produce
    // assembler errors.
    if (errorCount) {
        return false;
    }
    Assembler as(toks, pp);
    std::vector<uint32_t> out;
    if (!as.Run(out) || errorCount) {
        // This fallback keeps a failure from ever returning empty error text.
        if (errors.empty())
            errors = "(1,1): error X5000: assembly failed\n";
        return false;
    }
    tokens.swap(out);
    return true;
}

}  // namespace shader
}  // namespace qf
