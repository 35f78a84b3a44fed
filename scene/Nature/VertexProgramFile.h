// A vertex program of the nature objects from its text file in the main
// storage: read, assembled and created on the render device. The callers log
// the failures in their own words; this says which step failed.
#pragma once

#include <d3d9.h>

#include <string>

enum class VertexProgramFailure {
    None,
    NoVertexPrograms,  // no device, or one without 1.1 vertex programs: not logged
    NoFile,
    Assemble,          // also a file too large to be a program
    Create,
};

struct VertexProgramLoad {
    IDirect3DVertexShader9* shader = nullptr;  // the caller's reference when loaded
    VertexProgramFailure failure = VertexProgramFailure::None;
    std::string message;  // the assembler's message on Assemble
};

// A program text is a few kilobytes; a file larger than this is refused
// unread.
constexpr int kMaxVertexProgramBytes = 1 << 20;

VertexProgramLoad LoadVertexProgramFile(const char* fileName);
