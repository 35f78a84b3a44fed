// A light reader of HLSL / effect text: tokens and the top-level
// declarations, enough to learn what the real compiler does not tell us
// (explicit registers, declared bool types, sampler types by use) and to
// find the effect-only syntax (techniques, annotations, sampler_state).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace qf {
namespace hlsl {

struct Token {
    enum Kind { kIdent, kNumber, kString, kPunct };
    Kind kind = kPunct;
    std::string text;
    size_t offset = 0;  // byte offset in the text
    size_t length = 0;  // bytes the token takes in the text
    unsigned line = 1;  // 1-based
    unsigned col = 1;   // 1-based
};

// Splits text into tokens, skipping comments and preprocessor lines.
// False with a message on an unterminated comment or string.
bool Tokenize(const std::string& text, std::vector<Token>& out, std::string& error);

// Half-open token range [begin, end); begin == end means absent.
struct TokenRange {
    size_t begin = 0;
    size_t end = 0;
    bool Empty() const { return begin >= end; }
};

// One declared global (one declarator of a statement).
struct GlobalDecl {
    std::string type;        // type word as written ("float4x4", "sampler2D", "texture", ...)
    std::string name;
    unsigned arraySize = 0;  // 0: not an array
    std::string semantic;    // ": NAME" other than register(...)
    char regKind = 0;        // 'c', 's', 'b', 'i' from register(xN); 0 when none
    int regIndex = -1;
    bool isStatic = false;   // static or const-only: not a shader constant
    bool rowMajor = false;
    bool columnMajor = false;
    size_t typeToken = 0;        // index of the type token
    TokenRange statement;        // whole statement incl. ';'
    TokenRange semanticRange;    // ": NAME" or ": register(...)" tokens
    TokenRange annotations;      // "< ... >" incl. brackets
    TokenRange initializer;      // "= ..." incl. '=' up to ',' or ';'
};

// One state assignment of a pass or sampler_state block: Name[index] = value;
struct StateAssignment {
    std::string name;
    int index = -1;  // -1: no [index]
    TokenRange value;
    unsigned line = 0;
};

struct PassDecl {
    std::string name;
    TokenRange annotations;
    std::vector<StateAssignment> states;
};

struct TechniqueDecl {
    std::string name;
    TokenRange annotations;
    std::vector<PassDecl> passes;
    TokenRange range;  // the whole block
};

struct FunctionDecl {
    std::string name;
    TokenRange signature;  // from the return type to before '{'
    TokenRange params;     // inside the parentheses
};

struct ScanResult {
    std::vector<Token> tokens;
    std::vector<GlobalDecl> globals;
    std::vector<TechniqueDecl> techniques;
    std::vector<FunctionDecl> functions;
    // Sampler variables by the lookups made with them (tex2D*, texCUBE*, tex3D*).
    std::map<std::string, char> samplerUse;  // '2', 'C', '3'
};

// Reads the top level of a preprocessed text. False with "(line,col): message"
// on structure it cannot follow (unbalanced brackets, bad technique block).
bool Scan(const std::string& text, ScanResult& out, std::string& error);

// Text of a token range joined with single blanks.
std::string JoinTokens(const std::vector<Token>& tokens, TokenRange range);

// Case-insensitive comparison of ASCII words.
bool EqualsNoCase(const std::string& a, const char* b);

}  // namespace hlsl
}  // namespace qf
