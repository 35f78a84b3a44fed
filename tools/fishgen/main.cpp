// qf_fishgen <output folder>: writes the fish scene file there.
#include <cstdio>
#include <string>

#include "Fish.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    std::string error;
    if (!fishgen::WriteFish(argv[1], &error)) {
        std::fprintf(stderr, "qf_fishgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
