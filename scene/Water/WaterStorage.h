// Reads a whole file of the main storage for the water's effect programs.
#pragma once

#include <vector>

// True with the bytes of the named file; false when the storage has no such
// file or it is empty or larger than any effect program could be.
bool ReadWaterStorageFile(const char* name, std::vector<char>* bytes);
