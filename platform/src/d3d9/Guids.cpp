// Interface identifiers of the layer's Direct3D 9 objects. They identify
// interfaces only within this process, so the layer uses its own values.
#include <d3d9.h>

#define QF_D3D9_IID(name, n) \
    extern "C" const IID name = {0x51460000u + (n), 0xd309, 0x4c9a, {0x9d, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, (n)}}

QF_D3D9_IID(IID_IDirect3D9, 1);
QF_D3D9_IID(IID_IDirect3DDevice9, 2);
QF_D3D9_IID(IID_IDirect3DSwapChain9, 3);
QF_D3D9_IID(IID_IDirect3DResource9, 4);
QF_D3D9_IID(IID_IDirect3DBaseTexture9, 5);
QF_D3D9_IID(IID_IDirect3DTexture9, 6);
QF_D3D9_IID(IID_IDirect3DVolumeTexture9, 7);
QF_D3D9_IID(IID_IDirect3DCubeTexture9, 8);
QF_D3D9_IID(IID_IDirect3DSurface9, 9);
QF_D3D9_IID(IID_IDirect3DVolume9, 10);
QF_D3D9_IID(IID_IDirect3DVertexBuffer9, 11);
QF_D3D9_IID(IID_IDirect3DIndexBuffer9, 12);
QF_D3D9_IID(IID_IDirect3DVertexDeclaration9, 13);
QF_D3D9_IID(IID_IDirect3DVertexShader9, 14);
QF_D3D9_IID(IID_IDirect3DPixelShader9, 15);
QF_D3D9_IID(IID_IDirect3DStateBlock9, 16);
QF_D3D9_IID(IID_IDirect3DQuery9, 17);

// IUnknown's identifier belongs to the Win32 area; this weak copy keeps the
// device usable in programs that link without it.
extern "C" __attribute__((weak)) const IID IID_IUnknown = {0x00000000u, 0x0000, 0x0000,
                                                           {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
