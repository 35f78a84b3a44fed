// scenepack: looks into scene files.
//   scenepack dump FILE    counts, names and the object tree
//   scenepack check FILE   every rule of the scene format, one line per rule broken
#include <cstdio>
#include <cstring>
#include <string>

#include "SceneCheck.h"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "dump") != 0 && std::strcmp(argv[1], "check") != 0)) {
        std::fprintf(stderr, "usage: scenepack dump FILE | scenepack check FILE\n");
        return 2;
    }
    std::string path = argv[2];
    if (std::strcmp(argv[1], "dump") == 0) {
        std::string text;
        if (!SceneCheck::Dump(path, &text)) {
            std::fprintf(stderr, "scenepack: cannot read %s as a scene file\n", path.c_str());
            return 1;
        }
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    std::vector<std::string> problems = SceneCheck::CheckFile(path);
    for (const std::string& problem : problems) std::printf("%s: %s\n", path.c_str(), problem.c_str());
    if (problems.empty()) std::printf("%s: OK\n", path.c_str());
    return problems.empty() ? 0 : 1;
}
