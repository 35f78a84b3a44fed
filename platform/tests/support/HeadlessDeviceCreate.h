// Creating a windowed device on the headless display; free of the test
// framework so that the demo program shares it.
#pragma once

#include <d3d9.h>

namespace qftest {

// depthFormat D3DFMT_UNKNOWN leaves the device without a depth buffer.
inline HRESULT CreateHeadlessDevice(IDirect3D9* d3d, UINT width, UINT height, D3DFORMAT format,
                                    D3DFORMAT depthFormat, IDirect3DDevice9** out)
{
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = format;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = depthFormat != D3DFMT_UNKNOWN;
    pp.AutoDepthStencilFormat = depthFormat;
    return d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                             out);
}

}  // namespace qftest
