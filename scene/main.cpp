#include <cstdio>

int main()
{
    std::printf("Quillfern 3D Screensaver\n");
    return 0;
}
