#include "Engine/D3DHelpers.h"

HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* device, HICON icon)
{
    // The platform keeps no GDI icon bitmaps to read the masks from; without
    // them the conversion cannot start, which the caller takes as no device
    // cursor (the system pointer stays).
    if (!device || !icon)
        return E_FAIL;
    return E_FAIL;
}
