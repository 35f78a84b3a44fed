// Generates one of the landscape's sounds as an Ogg Vorbis file:
//   qf_soundgen <resource name> <output file> [soundfont]
// The same arguments always give the same bytes.
#include "Music.h"
#include "Nature.h"
#include "OggWriter.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    // Missing arguments exit with 2, the same code used for an unknown name. Rendering or writing
    // failures exit with 1.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <sound name> <output.ogg> [soundfont]\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    const std::string out = argv[2];
    sg::Signal mono, left, right;
    bool ok = true;
    if (name == "river_flow_mono.ogg") {
        mono = sg::RenderRiver();
    } else if (name == "Waterfall2020.ogg") {
        mono = sg::RenderWaterfall();
    } else if (name == "ambient_3.ogg") {
        sg::RenderAmbient(left, right);
    } else if (name == "Wood_cut03_mono.ogg") {
        mono = sg::RenderWoodChop();
    } else if (name.size() == 16 && name.compare(0, 10, "woodpecker") == 0 && name[10] == '0' &&
               name[11] >= '1' && name[11] <= '4') {
        mono = sg::RenderWoodpecker(name[11] - '0');
    } else if (name == "cuckoo01.ogg") {
        mono = sg::RenderCuckoo();
    } else if (name == "music01.ogg") {
        if (argc < 4) {
            std::fprintf(stderr, "music01.ogg needs the soundfont\n");
            return 2;
        }
        double seconds = 0;
        ok = sg::RenderMusic(argv[3], left, right, &seconds);
        if (!ok)
            std::fprintf(stderr, "cannot load the soundfont %s\n", argv[3]);
    } else {
        std::fprintf(stderr, "unknown sound %s\n", name.c_str());
        return 2;
    }
    // The mono renderers fill mono, while the ambient and music renderers leave it empty and fill
    // left and right. An empty mono therefore selects the two-channel write. Music is encoded at
    // quality 0.3 and everything else at 0.4.
    if (ok) {
        if (!mono.empty())
            ok = sg::WriteOgg(out, {&mono}, 0.4f);
        else
            ok = sg::WriteOgg(out, {&left, &right}, name == "music01.ogg" ? 0.3f : 0.4f);
        if (!ok)
            std::fprintf(stderr, "cannot write %s\n", out.c_str());
    }
    return ok ? 0 : 1;
}
