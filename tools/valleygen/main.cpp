// valleygen: writes the landscape scene, the sky scene and the textures the
// engine loads by name into one folder.
//
//     qf_valleygen <output folder> [--small] [--verbose] [--preview <png folder>]
//                  [--still <camera> <jpeg file>]
//
// --small builds the same valley with small textures and light maps (for quick
// looks while working on it); --preview also ray-casts every camera's first
// frame into the PNG folder; --still ray-casts one camera's first frame at
// 152 x 112 into a JPEG file (the settings program's preview picture).
#include <cstdio>
#include <cstring>
#include <string>

#include "Preview.h"
#include "SceneExport.h"
#include "Valley.h"

namespace {
bool WriteFile(const std::string& path, const void* data, size_t size) {
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [--small] [--verbose]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    valley::ValleyOptions options;
    std::string previewDir, stillCamera, stillFile;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--small")) options.sizeDivisor = 8;
        else if (!std::strcmp(argv[i], "--verbose")) options.verbose = true;
        else if (!std::strcmp(argv[i], "--preview") && i + 1 < argc) previewDir = argv[++i];
        else if (!std::strcmp(argv[i], "--still") && i + 2 < argc) {
            stillCamera = argv[++i];
            stillFile = argv[++i];
        }
    }
    valley::Valley v = valley::BuildValley(options);
    struct Out {
        const char* name;
        const valley::Scene* scene;
    };
    for (const Out& o : {Out{"Quillfern.SSS", &v.landscape}, Out{"Skybox2048.sss", &v.sky}}) {
        std::string bytes, error;
        if (!valley::SerializeScene(*o.scene, &bytes, &error)) {
            std::fprintf(stderr, "valleygen: %s: %s\n", o.name, error.c_str());
            return 1;
        }
        if (!WriteFile(dir + "/" + o.name, bytes.data(), bytes.size())) {
            std::fprintf(stderr, "valleygen: cannot write %s/%s\n", dir.c_str(), o.name);
            return 1;
        }
        if (options.verbose) std::fprintf(stderr, "valleygen: %s %zu bytes\n", o.name, bytes.size());
    }
    for (const auto& f : v.loose)
        if (!WriteFile(dir + "/" + f.name, f.data.data(), f.data.size())) {
            std::fprintf(stderr, "valleygen: cannot write %s/%s\n", dir.c_str(), f.name.c_str());
            return 1;
        }
    if (!previewDir.empty()) {
        int n = valley::RenderPreviews(v, previewDir, 640, 480);
        if (options.verbose) std::fprintf(stderr, "valleygen: %d previews in %s\n", n, previewDir.c_str());
    }
    if (!stillFile.empty() && !valley::RenderStill(v, stillCamera, stillFile, 152, 112)) {
        std::fprintf(stderr, "valleygen: cannot write the still of %s to %s\n", stillCamera.c_str(), stillFile.c_str());
        return 1;
    }
    return 0;
}
