// Checks and describes scene files: every rule of the scene format, then a
// load with the player's own loader whose complaints are listed too.
#pragma once

#include <string>
#include <vector>

namespace SceneCheck {

// The rules the file breaks, one line each; empty for a good file. The file
// is read from disk; the load goes through the player's main storage with
// the file's folder mounted.
std::vector<std::string> CheckFile(const std::string& path);
// The same for bytes already in memory (no loader pass).
std::vector<std::string> CheckBytes(const std::string& bytes, const std::string& textureFolder = "");
// Counts, the object tree and the names of a scene file.
bool Dump(const std::string& path, std::string* text);

}  // namespace SceneCheck
