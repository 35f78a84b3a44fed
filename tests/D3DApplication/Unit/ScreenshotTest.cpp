// Screenshots: the numbered names in the Pictures folder, and the front
// buffer of a headless device written as a JPEG that shows the frame.
#include <gtest/gtest.h>

#include <d3d9.h>
#include <d3dx9tex.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "Engine/Log.h"
#include "Engine/Screenshot.h"

namespace {

class ScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A home of the test's own, so the Pictures folder is a scratch one.
        const std::string state = GetDefaultLogFolder();
        ASSERT_FALSE(state.empty());
        m_home = state + "home";
        m_pictures = m_home + "/Pictures/";
        mkdir(m_home.c_str(), 0700);
        setenv("HOME", m_home.c_str(), 1);
        // A home without a Pictures folder, as many are.
        struct stat st;
        ASSERT_NE(0, stat(m_pictures.c_str(), &st));
    }
    void Touch(const std::string& name) { std::ofstream(m_pictures + name) << "x"; }
    std::string m_home, m_pictures;
};

std::string Expect(const std::string& folder, const char* number)
{
    return folder + "Quillfern Screenshot " + number + ".jpg";
}

// A written shot as it stands in the file, pixel for pixel (null when it
// cannot be read).
IDirect3DTexture9* LoadShot(IDirect3DDevice9* dev, const std::string& file)
{
    IDirect3DTexture9* tex = nullptr;
    if (D3DXCreateTextureFromFileExA(dev, file.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                     D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0,
                                     nullptr, nullptr, &tex) != D3D_OK)
        return nullptr;
    return tex;
}

std::string Native(std::string path)
{
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

}  // namespace

// The pictures folder is made when it is missing: $HOME/Pictures, or the one
// user-dirs names; where neither can be made, the player's state folder,
// never the root.
TEST_F(ScreenshotTest, AMissingPicturesFolderIsMade)
{
    struct stat st;
    EXPECT_EQ(Expect(m_pictures, "01"), Native(MakeScreenshotFileName("Quillfern")));
    EXPECT_EQ(0, stat(m_pictures.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));

    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(config && config[0] == '/');
    mkdir(config, 0700);
    const std::string dirs = std::string(config) + "/user-dirs.dirs";
    const struct {
        const char* entry;
        std::string folder;
    } cases[] = {
        {"XDG_PICTURES_DIR=\"$HOME/Bilder/Neu\"", m_home + "/Bilder/Neu/"},
        {"XDG_PICTURES_DIR=\"/\"", m_pictures},
        {"XDG_PICTURES_DIR=\"/proc/no-such-folder\"", GetDefaultLogFolder()},
    };
    for (const auto& c : cases) {
        std::ofstream(dirs) << "# written by the test\n" << c.entry << "\n";
        EXPECT_EQ(c.folder, GetScreenshotFolder()) << c.entry;
        EXPECT_EQ(Expect(c.folder, "01"), Native(MakeScreenshotFileName("Quillfern"))) << c.entry;
        EXPECT_EQ(0, stat(c.folder.c_str(), &st)) << c.entry;
    }
    std::remove(dirs.c_str());
}

TEST_F(ScreenshotTest, NextFreeNumberFromOneTo999)
{
    EXPECT_EQ(Expect(m_pictures, "01"), Native(MakeScreenshotFileName("Quillfern")));
    Touch("Quillfern Screenshot 01.jpg");
    Touch("Quillfern Screenshot 03.jpg");
    EXPECT_EQ(Expect(m_pictures, "02"), Native(MakeScreenshotFileName("Quillfern")));
    for (int n = 1; n <= 999; ++n) {
        char name[64];
        std::snprintf(name, sizeof(name), "Quillfern Screenshot %02i.jpg", n);
        Touch(name);
        if (n == 120) {
            EXPECT_EQ(Expect(m_pictures, "121"), Native(MakeScreenshotFileName("Quillfern")));
        }
    }
    EXPECT_EQ(Expect(m_pictures, "999"), Native(MakeScreenshotFileName("Quillfern")));
    // The base name is text, never a format.
    EXPECT_EQ(m_pictures + "%s%n Screenshot 01.jpg", Native(MakeScreenshotFileName("%s%n")));
}

TEST_F(ScreenshotTest, FrontBufferBecomesAJpegOfTheFrame)
{
    EXPECT_THROW(
        {
            try {
                TakeScreenshot(0, false, nullptr, "Quillfern", nullptr);
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ("Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.", e.what());
                throw;
            }
        },
        std::invalid_argument);

    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(nullptr, d3d);
    D3DDISPLAYMODE mode;
    ASSERT_EQ(D3D_OK, d3d->GetAdapterDisplayMode(0, &mode));
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = mode.Width;
    pp.BackBufferHeight = mode.Height;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    IDirect3DDevice9* dev = nullptr;
    ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev));
    // Left half red, right half blue.
    D3DRECT left = {0, 0, static_cast<LONG>(mode.Width / 2), static_cast<LONG>(mode.Height)};
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    dev->Clear(1, &left, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    dev->Present(nullptr, nullptr, nullptr, nullptr);

    EXPECT_EQ(0, TakeScreenshot(0, false, dev, "Quillfern", nullptr));
    const std::string file = Expect(m_pictures, "01");
    IDirect3DTexture9* tex = LoadShot(dev, file);
    ASSERT_NE(nullptr, tex);
    D3DSURFACE_DESC desc;
    tex->GetLevelDesc(0, &desc);
    EXPECT_EQ(mode.Width, desc.Width);
    EXPECT_EQ(mode.Height, desc.Height);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(D3D_OK, tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY));
    auto at = [&](UINT x, UINT y) {
        return *reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + y * lr.Pitch + x * 4);
    };
    const DWORD red = at(mode.Width / 4, mode.Height / 2), blue = at(mode.Width * 3 / 4, mode.Height / 2);
    tex->UnlockRect(0);
    tex->Release();
    EXPECT_GT((red >> 16) & 0xFF, 230u) << std::hex << red;
    EXPECT_LT(red & 0xFF, 25u) << std::hex << red;
    EXPECT_GT(blue & 0xFF, 230u) << std::hex << blue;
    EXPECT_LT((blue >> 16) & 0xFF, 25u) << std::hex << blue;

    // The next shot takes the next number; a file that cannot be written is
    // an exception with the path.
    EXPECT_EQ(0, TakeScreenshot(0, false, dev, "Quillfern", nullptr));
    struct stat st;
    EXPECT_EQ(0, stat(Expect(m_pictures, "02").c_str(), &st));
    try {
        TakeScreenshot(0, false, dev, "", "/nonexistent-folder/shot.jpg");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Function \"Screenshot\": The file \"/nonexistent-folder/shot.jpg\" could not be created.",
                     e.what());
    }
    dev->Release();
    d3d->Release();
}

// Full screen at a mode other than the desktop's: the adapter reports the
// device's mode while the device lives, as after a mode switch, so the shot
// is the frame at that size; the desktop's mode comes back with the device
// gone.
TEST_F(ScreenshotTest, FullScreenAtAnotherModeShootsThatMode)
{
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(nullptr, d3d);
    D3DDISPLAYMODE desktop;
    ASSERT_EQ(D3D_OK, d3d->GetAdapterDisplayMode(0, &desktop));
    const UINT w = desktop.Width / 2, h = desktop.Height / 2;
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = w;
    pp.BackBufferHeight = h;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = FALSE;
    IDirect3DDevice9* dev = nullptr;
    ASSERT_EQ(D3D_OK, d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev));
    D3DDISPLAYMODE mode;
    ASSERT_EQ(D3D_OK, d3d->GetAdapterDisplayMode(0, &mode));
    EXPECT_EQ(w, mode.Width);
    EXPECT_EQ(h, mode.Height);
    EXPECT_EQ(D3DFMT_X8R8G8B8, mode.Format);
    ASSERT_EQ(D3D_OK, dev->GetDisplayMode(0, &mode));
    EXPECT_EQ(w, mode.Width);
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF20C040, 1.0f, 0);
    dev->Present(nullptr, nullptr, nullptr, nullptr);

    const std::string file = m_home + "/shot.jpg";
    ASSERT_NO_THROW(TakeScreenshot(0, false, dev, "", file.c_str()));
    IDirect3DTexture9* tex = LoadShot(dev, file);
    ASSERT_NE(nullptr, tex);
    D3DSURFACE_DESC desc;
    tex->GetLevelDesc(0, &desc);
    EXPECT_EQ(w, desc.Width);
    EXPECT_EQ(h, desc.Height);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(D3D_OK, tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY));
    const DWORD middle =
        *reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(lr.pBits) + (h / 2) * lr.Pitch + (w / 2) * 4);
    tex->UnlockRect(0);
    tex->Release();
    EXPECT_NEAR(static_cast<int>((middle >> 8) & 0xFF), 0xC0, 12) << std::hex << middle;
    EXPECT_LT((middle >> 16) & 0xFF, 0x40u) << std::hex << middle;

    dev->Release();
    ASSERT_EQ(D3D_OK, d3d->GetAdapterDisplayMode(0, &mode));
    EXPECT_EQ(desktop.Width, mode.Width);
    EXPECT_EQ(desktop.Height, mode.Height);
    d3d->Release();
}
