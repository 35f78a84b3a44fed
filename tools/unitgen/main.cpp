// Generates the villagers' scene files into the folder given as argument.
#include "People.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qf_unitgen <output folder>\n");
        return 2;
    }
    std::string error;
    if (!unitgen::WriteUnits(argv[1], &error)) {
        std::fprintf(stderr, "qf_unitgen: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
