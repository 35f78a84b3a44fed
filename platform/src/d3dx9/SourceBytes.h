// Whole files and program resources in memory, for the ...FromFile and
// ...FromResource forms of the D3DX loaders, compilers and assemblers. Each
// caller maps a false result to its own error code.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qfd3dx {

// The whole file through the layer's file API (Windows-style names resolved).
// False when the path is null, the file cannot be opened or read, or it holds
// more than limit bytes (checked before anything is read). An empty file is
// read as empty.
bool ReadFileBytes(LPCSTR path, std::string& out, size_t limit = SIZE_MAX);

// The bytes of an RCDATA resource of the module, in place: resources stay
// loaded for the life of the program. False when the name is null or the
// resource is missing or cannot be locked; an empty resource is found with
// size 0.
bool FindResourceBytes(HMODULE module, LPCSTR name, const char** data, DWORD* size);

}  // namespace qfd3dx
