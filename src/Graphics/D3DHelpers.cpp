#include "Engine/D3DHelpers.h"

HRESULT GetAdapterRamFromWmi(HMONITOR, UINT* out)
{
    // There is no WMI here: the answer is the documented failure, and the
    // framework falls back to its other memory query.
    if (out)
        *out = 0;
    return E_FAIL;
}

HRESULT SetDeviceCursorFromIcon(IDirect3DDevice9* device, HICON icon)
{
    // The platform keeps no GDI icon bitmaps to read the masks from; without
    // them the conversion cannot start, which the caller takes as no device
    // cursor (the system pointer stays).
    if (!device || !icon)
        return E_FAIL;
    return E_FAIL;
}
