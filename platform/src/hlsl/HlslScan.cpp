/*
 * Builds a ScanResult from preprocessed HLSL. Tokenize splits the text into identifier, number,
 * string and one-character punctuation tokens with line, column and offset. Scan then records
 * which texture lookup each sampler name is first passed to, and the Scanner walks the token list
 * once. Scanner builds no parse tree: it matches brackets to find statement ends, records global
 * declarations, function definitions and technique blocks as index ranges into the tokens, and
 * stops at the first structural error with a "(line,col): text" message. Declarations it cannot
 * read are skipped without error.
 */
#include "hlsl/HlslScan.h"

#include <cctype>
#include <cstdlib>

namespace qf {
namespace hlsl {

namespace {

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// This "(line,col)" prefix is what Translate splits off at the first colon when it rewrites scan
// errors.
std::string Where(const Token& t)
{
    return "(" + std::to_string(t.line) + "," + std::to_string(t.col) + ")";
}

// Punctuation tokens are always one character, so "<=" or "==" arrive as two tokens and are
// checked one at a time.
bool IsPunct(const Token& t, char c) { return t.kind == Token::kPunct && t.text.size() == 1 && t.text[0] == c; }

// Case-sensitive prefix test, so suffixed lookups such as tex2Dlod or texCUBEbias count as their
// base kind.
bool StartsWith(const std::string& s, const char* prefix)
{
    size_t n = 0;
    while (prefix[n] != 0) {
        if (n >= s.size() || s[n] != prefix[n])
            return false;
        ++n;
    }
    return true;
}

// Holds references to the token list and the result; Run parses the whole token range as top
// level, outside any constant buffer.
class Scanner {
public:
    Scanner(std::vector<Token>& tokens, ScanResult& out) : t_(tokens), out_(out) {}

    bool Run(std::string& error)
    {
        size_t i = 0;
        return ParseStatements(i, t_.size(), false, error);
    }

private:
    std::vector<Token>& t_;
    ScanResult& out_;

    // Index of the bracket closing the one at `open`, or npos.
    size_t Match(size_t open, size_t end, char o, char c) const
    {
        int depth = 0;
        for (size_t i = open; i < end; ++i) {
            if (IsPunct(t_[i], o))
                ++depth;
            else if (IsPunct(t_[i], c) && --depth == 0)
                return i;
        }
        return std::string::npos;
    }

    // Points at the offending token, else at the last token when at is past the end, else at (1,1)
    // for empty input. It always returns false so callers can write return Fail(...).
    bool Fail(size_t at, const std::string& what, std::string& error) const
    {
        if (at < t_.size())
            error = Where(t_[at]) + ": " + what;
        else if (!t_.empty())
            error = Where(t_.back()) + ": " + what;
        else
            error = "(1,1): " + what;
        return false;
    }

    // Stray ';' are skipped, which also absorbs the optional ';' after a constant buffer or
    // technique. Techniques and buffers are recognized only at top level; inside a buffer the same
    // words go through ParseStatement.
    bool ParseStatements(size_t& i, size_t end, bool inBuffer, std::string& error)
    {
        while (i < end) {
            const Token& tk = t_[i];
            if (IsPunct(tk, ';')) {
                ++i;
                continue;
            }
            if (!inBuffer && tk.kind == Token::kIdent &&
                (EqualsNoCase(tk.text, "technique") || EqualsNoCase(tk.text, "technique9"))) {
                if (!ParseTechnique(i, end, error))
                    return false;
                continue;
            }
            if (!inBuffer && tk.kind == Token::kIdent && (tk.text == "cbuffer" || tk.text == "tbuffer")) {
                // Whatever lies between the keyword and '{' (name, register) is skipped. Without
                // any '{' j reaches end, Match gives npos and the buffer is reported unbalanced.
                size_t j = i;
                while (j < end && !IsPunct(t_[j], '{'))
                    ++j;
                size_t close = Match(j, end, '{', '}');
                if (close == std::string::npos)
                    return Fail(i, "unbalanced braces in constant buffer", error);
                size_t inner = j + 1;
                // The body is parsed with inBuffer set, so its declarations are recorded as
                // globals like top-level ones.
                if (!ParseStatements(inner, close, true, error))
                    return false;
                i = close + 1;
                continue;
            }
            if (!ParseStatement(i, end, error))
                return false;
        }
        return true;
    }

    bool ParseStatement(size_t& i, size_t end, std::string& error)
    {
        // Reads tokens up to a ';' at depth zero. '(' and '[' share one depth counter, and
        // firstParen keeps the first '(' at depth zero to tell function definitions from other
        // statements.
        size_t start = i;
        int paren = 0;
        size_t firstParen = std::string::npos;
        bool seenAssign = false;
        for (; i < end; ++i) {
            const Token& tk = t_[i];
            if (IsPunct(tk, '(') || IsPunct(tk, '[')) {
                if (paren == 0 && firstParen == std::string::npos && IsPunct(tk, '('))
                    firstParen = i;
                ++paren;
            } else if (IsPunct(tk, ')') || IsPunct(tk, ']')) {
                if (--paren < 0)
                    return Fail(i, "unbalanced ')'", error);
            } else if (paren == 0 && IsPunct(tk, '<') && !seenAssign) {
                // Annotations (and vector<float, 4>): their ';' do not end the statement.
                size_t close = i;
                // The skip ends at the first '>', so nested angle brackets are not counted. A '<'
                // after '=' is taken as a comparison and left alone.
                while (close < end && !IsPunct(t_[close], '>'))
                    ++close;
                if (close >= end)
                    return Fail(i, "missing '>'", error);
                i = close;
            } else if (IsPunct(tk, '=')) {
                seenAssign = true;
            } else if (IsPunct(tk, '}')) {
                // A '}' reached here has no '{' in this statement, because bodies at depth zero
                // are skipped whole through Match.
                return Fail(i, "unexpected '}'", error);
            } else if (paren == 0 && IsPunct(tk, '{')) {
                // A '{' at depth zero opens a struct body, an initializer list or a function body;
                // the first two are skipped and the statement goes on to its ';'.
                size_t close = Match(i, end, '{', '}');
                if (close == std::string::npos)
                    return Fail(i, "missing '}'", error);
                bool isStruct = t_[start].kind == Token::kIdent && t_[start].text == "struct";
                bool isInit = false;
                for (size_t k = start; k < i; ++k)
                    if (IsPunct(t_[k], '='))
                        isInit = true;
                // Example: "float4 main(float2 uv : TEXCOORD0) : COLOR { ... }" gives name main, a
                // signature up to the '{' and params covering the tokens between the parentheses.
                if (!isStruct && !isInit && firstParen != std::string::npos) {
                    // A function definition: no ';' follows.
                    FunctionDecl f;
                    // The name is left empty when the token before '(' is not an identifier.
                    if (firstParen > start && t_[firstParen - 1].kind == Token::kIdent)
                        f.name = t_[firstParen - 1].text;
                    f.signature = {start, i};
                    size_t closeParen = Match(firstParen, i, '(', ')');
                    if (closeParen != std::string::npos)
                        f.params = {firstParen + 1, closeParen};
                    out_.functions.push_back(f);
                    i = close + 1;
                    return true;
                }
                i = close;  // skip the braces and go on to the ';'
            } else if (paren == 0 && IsPunct(tk, ';')) {
                // The range passed on includes the ';'.
                AnalyseDeclaration(start, i + 1);
                ++i;
                return true;
            }
        }
        // The end of the range was reached without a ';' at depth zero.
        if (paren != 0)
            return Fail(start, "unbalanced parentheses", error);
        return Fail(start, "missing ';' after declaration", error);
    }

    // [start, end) is one statement ending with ';'.
    void AnalyseDeclaration(size_t start, size_t end)
    {
        // Leading qualifiers are consumed first. struct and typedef statements, and anything else
        // this reader does not follow, return without a record and without an error.
        size_t i = start;
        GlobalDecl base;
        base.statement = {start, end};
        for (; i < end && t_[i].kind == Token::kIdent; ++i) {
            const std::string& w = t_[i].text;
            if (w == "static") {
                base.isStatic = true;
            } else if (w == "row_major") {
                base.rowMajor = true;
            } else if (w == "column_major") {
                base.columnMajor = true;
            } else if (w == "uniform" || w == "const" || w == "extern" || w == "shared" || w == "volatile" ||
                       w == "inline" || w == "precise" || w == "nointerpolation" || w == "groupshared") {
            } else {
                break;
            }
        }
        if (i >= end || t_[i].kind != Token::kIdent || t_[i].text == "struct" || t_[i].text == "typedef")
            return;
        base.type = t_[i].text;
        base.typeToken = i;
        ++i;
        if (i < end && IsPunct(t_[i], '<')) {  // vector<float, 4>, matrix<float, 4, 4>
            base.type.clear();
            size_t j = i;
            while (j < end && !IsPunct(t_[j], '>'))
                ++j;
            // Example: "vector<float, 4> v;" gives type "vector< float , 4 >" through JoinTokens,
            // and the name is read after the '>'.
            base.type = t_[base.typeToken].text + JoinTokens(t_, {i, j + 1});
            i = j + 1;
        }
        while (i < end) {
            if (t_[i].kind != Token::kIdent)
                return;
            // Each declarator of a comma list starts from the shared qualifiers and type, so
            // "float a, b;" records two globals.
            GlobalDecl d = base;
            d.name = t_[i].text;
            ++i;
            // A prototype ends the statement here; declarators already recorded before a comma are
            // kept.
            if (i < end && IsPunct(t_[i], '('))
                return;  // a function prototype
            if (i < end && IsPunct(t_[i], '[')) {
                size_t close = Match(i, end, '[', ']');
                if (close == std::string::npos)
                    return;
                // Example: "[8]" gives 8, and strtoul with base 0 reads "0x10" as 16. Any other
                // size, such as "[N]" or "[2*4]", records 1.
                if (close == i + 2 && t_[i + 1].kind == Token::kNumber)
                    d.arraySize = static_cast<unsigned>(std::strtoul(t_[i + 1].text.c_str(), nullptr, 0));
                else
                    d.arraySize = 1;
                i = close + 1;
            }
            size_t semBegin = i;
            while (i < end && IsPunct(t_[i], ':')) {
                ++i;
                if (i >= end || t_[i].kind != Token::kIdent)
                    return;
                // For register(c4) the last token inside the parentheses gives kind 'c' and index
                // 4, and "C4" is lowered to 'c'. packoffset is skipped without effect, and with
                // several semantics the last one wins.
                if (t_[i].text == "register" || t_[i].text == "packoffset") {
                    size_t close = Match(i + 1, end, '(', ')');
                    if (close == std::string::npos || !IsPunct(t_[i + 1], '('))
                        return;
                    if (t_[i].text == "register" && close > i + 2) {
                        const std::string& r = t_[close - 1].text;
                        if (r.size() >= 2 && std::isdigit(static_cast<unsigned char>(r[1]))) {
                            d.regKind = static_cast<char>(std::tolower(static_cast<unsigned char>(r[0])));
                            d.regIndex = std::atoi(r.c_str() + 1);
                        }
                    }
                    i = close + 1;
                } else {
                    d.semantic = t_[i].text;
                    ++i;
                }
            }
            d.semanticRange = {semBegin, i};
            // Annotations run to the first '>'; the range includes both angle brackets.
            if (i < end && IsPunct(t_[i], '<')) {
                size_t j = i;
                while (j < end && !IsPunct(t_[j], '>'))
                    ++j;
                if (j >= end)
                    return;
                d.annotations = {i, j + 1};
                i = j + 1;
            }
            // The initializer range starts at the '=' token and stops at a ',' or ';' at depth
            // zero. For "float a = f(1, 2), b;" it covers "= f ( 1 , 2 )" and b is read next.
            if (i < end && IsPunct(t_[i], '=')) {
                size_t j = i;
                int depth = 0;
                for (; j < end; ++j) {
                    if (IsPunct(t_[j], '(') || IsPunct(t_[j], '{') || IsPunct(t_[j], '['))
                        ++depth;
                    else if (IsPunct(t_[j], ')') || IsPunct(t_[j], '}') || IsPunct(t_[j], ']'))
                        --depth;
                    else if (depth == 0 && (IsPunct(t_[j], ',') || IsPunct(t_[j], ';')))
                        break;
                }
                d.initializer = {i, j};
                i = j;
            }
            out_.globals.push_back(d);
            if (i < end && IsPunct(t_[i], ',')) {
                ++i;
                continue;
            }
            return;
        }
    }

    bool ParseAnnotations(size_t& i, size_t end, TokenRange& range, std::string& error)
    {
        // Annotations are optional; without a '<' the range is left as it was and the call
        // succeeds.
        if (i < end && IsPunct(t_[i], '<')) {
            size_t j = i;
            while (j < end && !IsPunct(t_[j], '>'))
                ++j;
            if (j >= end)
                return Fail(i, "missing '>' after annotations", error);
            range = {i, j + 1};
            i = j + 1;
        }
        return true;
    }

    // Example: "VertexShader = compile vs_2_0 main();" gives name VertexShader and a value
    // covering "compile vs_2_0 main ( )"; "Texture[0] = ..." also sets index 0. Braced values such
    // as "{1, 2}" stay whole.
    bool ParseAssignments(size_t& i, size_t close, std::vector<StateAssignment>& states, std::string& error)
    {
        while (i < close) {
            if (IsPunct(t_[i], ';')) {
                ++i;
                continue;
            }
            if (t_[i].kind != Token::kIdent)
                return Fail(i, "state name expected", error);
            StateAssignment s;
            s.name = t_[i].text;
            s.line = t_[i].line;
            ++i;
            if (i < close && IsPunct(t_[i], '[')) {
                if (i + 2 >= close || t_[i + 1].kind != Token::kNumber || !IsPunct(t_[i + 2], ']'))
                    return Fail(i, "state index must be a number", error);
                s.index = std::atoi(t_[i + 1].text.c_str());
                i += 3;
            }
            if (i >= close || !IsPunct(t_[i], '='))
                return Fail(i, "'=' expected after state '" + s.name + "'", error);
            ++i;
            size_t vb = i;
            int depth = 0;
            for (; i < close; ++i) {
                if (IsPunct(t_[i], '(') || IsPunct(t_[i], '{'))
                    ++depth;
                else if (IsPunct(t_[i], ')') || IsPunct(t_[i], '}'))
                    --depth;
                else if (depth == 0 && IsPunct(t_[i], ';'))
                    break;
            }
            if (i >= close)
                return Fail(vb, "missing ';' after state '" + s.name + "'", error);
            if (vb == i)
                return Fail(vb, "state '" + s.name + "' has no value", error);
            s.value = {vb, i};
            ++i;
            states.push_back(s);
        }
        return true;
    }

    bool ParseTechnique(size_t& i, size_t end, std::string& error)
    {
        TechniqueDecl tech;
        // The keyword is matched case-insensitively by the caller. The range runs from it to just
        // past the closing brace, and a name token is optional.
        size_t start = i++;
        if (i < end && t_[i].kind == Token::kIdent)
            tech.name = t_[i++].text;
        if (!ParseAnnotations(i, end, tech.annotations, error))
            return false;
        if (i >= end || !IsPunct(t_[i], '{'))
            return Fail(i, "'{' expected after technique", error);
        size_t close = Match(i, end, '{', '}');
        if (close == std::string::npos)
            return Fail(i, "missing '}' of technique", error);
        ++i;
        while (i < close) {
            if (IsPunct(t_[i], ';')) {
                ++i;
                continue;
            }
            // Only pass blocks may appear in a technique, and each must have braces; any other
            // token fails the whole scan.
            if (t_[i].kind != Token::kIdent || !EqualsNoCase(t_[i].text, "pass"))
                return Fail(i, "'pass' expected in technique", error);
            PassDecl pass;
            ++i;
            if (i < close && t_[i].kind == Token::kIdent)
                pass.name = t_[i++].text;
            if (!ParseAnnotations(i, close, pass.annotations, error))
                return false;
            if (i >= close || !IsPunct(t_[i], '{'))
                return Fail(i, "'{' expected after pass", error);
            size_t passClose = Match(i, close, '{', '}');
            if (passClose == std::string::npos)
                return Fail(i, "missing '}' of pass", error);
            ++i;
            if (!ParseAssignments(i, passClose, pass.states, error))
                return false;
            i = passClose + 1;
            tech.passes.push_back(pass);
        }
        i = close + 1;
        tech.range = {start, i};
        out_.techniques.push_back(tech);
        return true;
    }
};

}  // namespace

// Whole-string, case-insensitive comparison: "Pass" equals "pass", while "passes" fails because n
// stops short of its size.
bool EqualsNoCase(const std::string& a, const char* b)
{
    size_t n = 0;
    for (; b[n] != 0; ++n) {
        if (n >= a.size() ||
            std::tolower(static_cast<unsigned char>(a[n])) != std::tolower(static_cast<unsigned char>(b[n])))
            return false;
    }
    return n == a.size();
}

bool Tokenize(const std::string& text, std::vector<Token>& out, std::string& error)
{
    out.clear();
    size_t i = 0;
    // line and lineStart give one-based columns: a token at offset 10 on a line starting at offset
    // 6 has column 5.
    unsigned line = 1;
    size_t lineStart = 0;
    bool lineHasToken = false;
    const size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == '\n') {
            ++line;
            lineStart = ++i;
            lineHasToken = false;
            continue;
        }
        // NUL bytes are skipped like spaces.
        if (std::isspace(static_cast<unsigned char>(c)) || c == '\0') {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            size_t close = text.find("*/", i + 2);
            if (close == std::string::npos) {
                error = "(" + std::to_string(line) + "," + std::to_string(i - lineStart + 1) +
                        "): unterminated comment";
                return false;
            }
            // Newlines inside a block comment still advance the line count, so later tokens keep
            // their source positions.
            for (size_t k = i; k < close; ++k)
                if (text[k] == '\n') {
                    ++line;
                    lineStart = k + 1;
                }
            i = close + 2;
            continue;
        }
        // A '#' counts as a directive only before any token on its line; the whole line is
        // skipped, with backslash continuations, because the preprocessor already handled it.
        if (c == '#' && !lineHasToken) {  // preprocessor line (#line, #pragma): not ours
            while (i < n && text[i] != '\n') {
                if (text[i] == '\\' && i + 1 < n && text[i + 1] == '\n') {
                    ++line;
                    lineStart = i + 2;
                    ++i;
                }
                ++i;
            }
            continue;
        }
        Token t;
        t.offset = i;
        t.line = line;
        t.col = static_cast<unsigned>(i - lineStart + 1);
        lineHasToken = true;
        if (IsIdentStart(c)) {
            size_t j = i;
            while (j < n && IsIdentChar(text[j]))
                ++j;
            t.kind = Token::kIdent;
            t.text = text.substr(i, j - i);
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
            // Numbers take identifier characters and dots, so suffixes like "1.0f" stay in one
            // token. A sign joins only after e or E outside hex: "1e-3" is one token, "0x1e-3" is
            // "0x1e", "-", "3".
            size_t j = i;
            while (j < n) {
                char d = text[j];
                if (IsIdentChar(d) || d == '.') {
                    ++j;
                } else if ((d == '+' || d == '-') && (text[j - 1] == 'e' || text[j - 1] == 'E') &&
                           !(j >= i + 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))) {
                    ++j;
                } else {
                    break;
                }
            }
            t.kind = Token::kNumber;
            t.text = text.substr(i, j - i);
            i = j;
        } else if (c == '"') {
            // Strings end at a quote or a line break. \n and \t are decoded, any other escaped
            // character is kept as written, and the bell character left by the compiler's quote
            // protection becomes a quote again.
            size_t j = i + 1;
            std::string value;
            while (j < n && text[j] != '"' && text[j] != '\n') {
                if (text[j] == '\\' && j + 1 < n) {
                    ++j;
                    value += text[j] == 'n' ? '\n' : text[j] == 't' ? '\t' : text[j];
                } else if (text[j] == '\a') {
                    value += '"';  // an escaped quote through the preprocessor
                } else {
                    value += text[j];
                }
                ++j;
            }
            if (j >= n || text[j] != '"') {
                error = "(" + std::to_string(t.line) + "," + std::to_string(t.col) + "): unterminated string";
                return false;
            }
            t.kind = Token::kString;
            // text holds the decoded value without quotes, while offset and length still cover the
            // source characters.
            t.text = value;
            i = j + 1;
        } else {
            t.kind = Token::kPunct;
            t.text = std::string(1, c);
            ++i;
        }
        t.length = i - t.offset;
        out.push_back(std::move(t));
    }
    return true;
}

bool Scan(const std::string& text, ScanResult& out, std::string& error)
{
    // out is reset, so a failed scan leaves no data from an earlier one.
    out = ScanResult();
    if (!Tokenize(text, out.tokens, error))
        return false;
    const std::vector<Token>& t = out.tokens;
    // Example: "tex2D(s, uv)" records samplerUse["s"] = '2'. emplace keeps the first lookup, so a
    // sampler first passed to tex3D stays '3'. Only an identifier directly after '(' is recorded.
    for (size_t i = 0; i + 2 < t.size(); ++i) {
        if (t[i].kind != Token::kIdent || !IsPunct(t[i + 1], '(') || t[i + 2].kind != Token::kIdent)
            continue;
        char kind = 0;
        if (StartsWith(t[i].text, "texCUBE"))
            kind = 'C';
        else if (StartsWith(t[i].text, "tex3D"))
            kind = '3';
        else if (StartsWith(t[i].text, "tex2D") || StartsWith(t[i].text, "tex1D"))
            kind = '2';
        if (kind != 0)
            out.samplerUse.emplace(t[i + 2].text, kind);
    }
    Scanner scanner(out.tokens, out);
    return scanner.Run(error);
}

// Tokens are joined with single spaces and strings are requoted without re-escaping. The range is
// clamped to the token count, and an empty range gives an empty string.
std::string JoinTokens(const std::vector<Token>& tokens, TokenRange range)
{
    std::string s;
    for (size_t i = range.begin; i < range.end && i < tokens.size(); ++i) {
        if (!s.empty())
            s += ' ';
        if (tokens[i].kind == Token::kString)
            s += '"' + tokens[i].text + '"';
        else
            s += tokens[i].text;
    }
    return s;
}

}  // namespace hlsl
}  // namespace qf
