// The C runtime's rand with the sequence of the Windows runtime, which stored
// content and reproducible runs depend on. Defined here so that the program's
// own definition takes the place of the C library's at link time; RAND_MAX is
// set to match by <windows.h>. Each thread has its own seed, starting at 1, as
// in the Windows runtime.
#include <windows.h>

namespace {
thread_local uint32_t t_seed = 1;
}

extern "C" void srand(unsigned int seed) { t_seed = seed; }

extern "C" int rand(void)
{
    t_seed = t_seed * 214013u + 2531011u;
    return (int)((t_seed >> 16) & 0x7fff);
}
