// The GUIDs of the COM base that every interface shares.
#include <windows.h>

// {00000000-0000-0000-C000-000000000046}
extern "C" const IID IID_IUnknown = {0x00000000u, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
