// Screenshots of what a monitor shows, as JPEG files.
#include "Engine/Screenshot.h"

#include <d3dx9tex.h>
#include <shlobj.h>

#include <cstdio>
#include <stdexcept>

#include "Engine/Log.h"

namespace {

// Releases what it holds when a failure leaves by an exception.
template <class T>
struct Held {
    T* p = nullptr;
    ~Held()
    {
        if (p)
            p->Release();
    }
};

}  // namespace

std::string GetScreenshotFolder()
{
    // A home without a pictures folder is common on Linux (servers, fresh
    // accounts): the folder is made, as a file manager would. The root is no
    // place for the user's files, and a relative name would land wherever
    // the player happened to be started.
    char folder[MAX_PATH] = {};
    if (SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, TRUE) && folder[0] == '/' && folder[1])
        return std::string(folder) + "/";
    return GetDefaultLogFolder();
}

std::string MakeScreenshotFileName(const std::string& baseName)
{
    const std::string base = GetScreenshotFolder();
    std::string candidate;
    for (int n = 1; n <= 999; ++n) {
        char number[16];
        std::snprintf(number, sizeof(number), "%02i", n);
        candidate = base + baseName + " Screenshot " + number + ".jpg";
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA(candidate.c_str(), &found);
        if (h == INVALID_HANDLE_VALUE)
            return candidate;
        FindClose(h);
    }
    return candidate;
}

int TakeScreenshot(DWORD adapter, bool multiHead, IDirect3DDevice9* device, const std::string& baseName,
                   const char* path)
{
    if (!device)
        throw std::invalid_argument("Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.");
    const std::string file = path ? std::string(path) : MakeScreenshotFileName(baseName);
    D3DDISPLAYMODE mode = {};
    {
        Held<IDirect3D9> d3d;
        if (SUCCEEDED(device->GetDirect3D(&d3d.p)) && d3d.p)
            d3d.p->GetAdapterDisplayMode(adapter, &mode);
    }
    Held<IDirect3DSurface9> surface;
    if (FAILED(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH,
                                                   &surface.p, nullptr)))
        throw std::runtime_error("Function \"Screenshot\": IDirect3DDevice8::CreateOffscreenPlainSurface failed.");
    if (FAILED(device->GetFrontBufferData(multiHead ? adapter : 0, surface.p)))
        throw std::runtime_error("Function \"Screenshot\": IDirect3DDevice8::GetFrontBuffer failed.");
    if (FAILED(D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_JPG, surface.p, nullptr, nullptr))) {
        char text[MAX_PATH + 80];
        std::snprintf(text, sizeof(text), "Function \"Screenshot\": The file \"%s\" could not be created.",
                      file.c_str());
        throw std::runtime_error(text);
    }
    return 0;
}
