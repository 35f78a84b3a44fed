// Graphics adapters from the kernel's DRM devices in sysfs. A PCI display
// device tells its ids in device/vendor, device, subsystem_vendor,
// subsystem_device and revision (hexadecimal text); only drivers that manage
// dedicated memory tell its size (amdgpu: device/mem_info_vram_total, decimal
// bytes). The PCI resource sizes are address windows, not memory, and are not
// read.
#include <qf_adapter_api.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex g_lock;
std::string g_sysfsRoot = "/sys";
ULONGLONG g_glTotal = 0;
bool g_glSoftware = false;
std::string g_glRenderer;
std::string g_glVersion;
ULONGLONG g_glFree = 0;

// A sysfs attribute is one short line; anything longer is not one of the
// attributes read here.
bool ReadAttribute(const std::string& path, std::string& out)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[64];
    ssize_t n;
    do
        n = read(fd, buf, sizeof(buf) - 1);
    while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0)
        return false;
    buf[n] = 0;
    out.assign(buf, static_cast<size_t>(n));
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return !out.empty();
}

// Whole-text unsigned number in the given base; false for anything else.
bool ParseNumber(const std::string& text, int base, unsigned long long max, unsigned long long& value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || end == text.c_str() || *end != 0 || v > max)
        return false;
    value = v;
    return true;
}

bool ReadHex(const std::string& path, unsigned long long max, DWORD& value)
{
    std::string text;
    unsigned long long v = 0;
    if (!ReadAttribute(path, text) || !ParseNumber(text, 16, max, v))
        return false;
    value = static_cast<DWORD>(v);
    return true;
}

// "card" followed by one to four digits; connectors ("card0-HDMI-A-1"),
// render nodes and other entries are not adapters.
bool CardNumber(const char* name, int& number)
{
    if (std::strncmp(name, "card", 4) != 0)
        return false;
    const char* digits = name + 4;
    const size_t n = std::strlen(digits);
    if (n == 0 || n > 4 || std::strspn(digits, "0123456789") != n)
        return false;
    number = std::atoi(digits);
    return true;
}

void ReadCard(const std::string& cardPath, const char* name, QF_ADAPTER_INFO& info)
{
    std::memset(&info, 0, sizeof(info));
    std::snprintf(info.CardName, sizeof(info.CardName), "%s", name);
    const std::string dev = cardPath + "/device/";
    DWORD vendor = 0, device = 0, subVendor = 0, subDevice = 0, revision = 0;
    if (ReadHex(dev + "vendor", 0xFFFF, vendor) && ReadHex(dev + "device", 0xFFFF, device) && vendor != 0) {
        info.VendorId = vendor;
        info.DeviceId = device;
        const bool sub = ReadHex(dev + "subsystem_vendor", 0xFFFF, subVendor) &&
                         ReadHex(dev + "subsystem_device", 0xFFFF, subDevice);
        if (sub)
            info.SubSysId = (subDevice << 16) | subVendor;
        const bool rev = ReadHex(dev + "revision", 0xFF, revision);
        if (rev)
            info.Revision = revision;
        // The form Windows gives a PCI display adapter's device id; a part
        // the system does not tell is left out rather than written as zeros.
        int len = std::snprintf(info.PnpDeviceId, sizeof(info.PnpDeviceId), "PCI\\VEN_%04X&DEV_%04X", vendor, device);
        if (sub)
            len += std::snprintf(info.PnpDeviceId + len, sizeof(info.PnpDeviceId) - len, "&SUBSYS_%08X",
                                 info.SubSysId);
        if (rev)
            std::snprintf(info.PnpDeviceId + len, sizeof(info.PnpDeviceId) - len, "&REV_%02X", revision);
    }
    std::string text;
    unsigned long long bytes = 0;
    if (ReadAttribute(dev + "mem_info_vram_total", text) && ParseNumber(text, 10, ~0ull, bytes))
        info.VideoMemoryBytes = bytes;
    DWORD boot = 0;
    info.BootDisplay = ReadHex(dev + "boot_vga", 1, boot) && boot == 1;
}

}  // namespace

UINT QfReadDrmAdapters(const char* sysfsRoot, QF_ADAPTER_INFO* adapters, UINT max)
{
    if (!sysfsRoot || !adapters || max == 0)
        return 0;
    const std::string drm = std::string(sysfsRoot) + "/class/drm";
    DIR* dir = opendir(drm.c_str());
    if (!dir)
        return 0;
    std::vector<std::pair<int, std::string>> cards;
    while (dirent* e = readdir(dir)) {
        int number = 0;
        if (CardNumber(e->d_name, number) && cards.size() < 64)
            cards.emplace_back(number, e->d_name);
    }
    closedir(dir);
    std::sort(cards.begin(), cards.end());
    std::vector<QF_ADAPTER_INFO> found(cards.size());
    for (size_t i = 0; i < cards.size(); ++i)
        ReadCard(drm + "/" + cards[i].second, cards[i].second.c_str(), found[i]);
    std::stable_sort(found.begin(), found.end(), [](const QF_ADAPTER_INFO& a, const QF_ADAPTER_INFO& b) {
        return a.BootDisplay && !b.BootDisplay;
    });
    const UINT n = static_cast<UINT>(std::min<size_t>(found.size(), max));
    std::copy(found.begin(), found.begin() + n, adapters);
    return n;
}

UINT QfGetAdapters(QF_ADAPTER_INFO* adapters, UINT max)
{
    std::string root;
    ULONGLONG glTotal;
    bool software;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        root = g_sysfsRoot;
        glTotal = g_glTotal;
        software = g_glSoftware;
    }
    const UINT n = QfReadDrmAdapters(root.c_str(), adapters, max);
    if (n > 0 && adapters[0].VideoMemoryBytes == 0)
        adapters[0].VideoMemoryBytes = glTotal;
    // Rendering in software uses no card's memory, whatever cards there are.
    if (n > 0 && software)
        adapters[0].VideoMemoryBytes = 0;
    return n;
}

BOOL QfGetPrimaryAdapter(QF_ADAPTER_INFO* info)
{
    if (!info)
        return FALSE;
    if (QfGetAdapters(info, 1) == 1)
        return TRUE;
    std::memset(info, 0, sizeof(*info));
    // Without a DRM device (a container, a software renderer) the device's
    // GL context may still have told the memory.
    std::lock_guard<std::mutex> lock(g_lock);
    info->VideoMemoryBytes = g_glSoftware ? 0 : g_glTotal;
    return FALSE;
}

HRESULT QfGetAvailableVidMem(DWORD* total)
{
    if (!total)
        return E_POINTER;
    QF_ADAPTER_INFO info;
    QfGetPrimaryAdapter(&info);
    *total = static_cast<DWORD>(std::min<ULONGLONG>(info.VideoMemoryBytes, 0xFFFFFFFFull));
    return info.VideoMemoryBytes ? S_OK : E_FAIL;
}

void QfNoteGlVideoMemory(ULONGLONG totalBytes, ULONGLONG freeTextureBytes)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (totalBytes)
        g_glTotal = totalBytes;
    if (freeTextureBytes)
        g_glFree = freeTextureBytes;
}

void QfNoteGlSoftwareRenderer(BOOL software)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_glSoftware = software != FALSE;
}

BOOL QfIsSoftwareRenderer(const QF_GL_RENDERER_FACTS* facts)
{
    if (!facts)
        return FALSE;
    if (facts->Accelerated == 0)
        return TRUE;
    if (!facts->Renderer)
        return FALSE;
    // Mesa's CPU renderers name themselves so in GL_RENDERER.
    std::string name(facts->Renderer, strnlen(facts->Renderer, 256));
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* cpu : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "lavapipe"})
        if (name.find(cpu) != std::string::npos)
            return TRUE;
    return FALSE;
}

ULONGLONG QfGlVideoMemoryFromFacts(const QF_GL_RENDERER_FACTS* facts)
{
    if (!facts || QfIsSoftwareRenderer(facts))
        return 0;
    return facts->DedicatedBytes ? facts->DedicatedBytes : facts->RendererMemoryBytes;
}

void QfNoteGlRenderer(const char* renderer, const char* version)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_glRenderer = renderer ? std::string(renderer).substr(0, 255) : std::string();
    g_glVersion = version ? std::string(version).substr(0, 255) : std::string();
}

BOOL QfGetGlRenderer(char* renderer, size_t rendererSize, char* version, size_t versionSize)
{
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_glRenderer.empty() || !renderer || !version || rendererSize == 0 || versionSize == 0)
        return FALSE;
    std::snprintf(renderer, rendererSize, "%s", g_glRenderer.c_str());
    std::snprintf(version, versionSize, "%s", g_glVersion.c_str());
    return TRUE;
}

ULONGLONG QfGetGlFreeTextureMemory()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_glFree;
}

void QfSetSysfsRootForTesting(const char* root)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_sysfsRoot = root ? root : "/sys";
    g_glTotal = 0;
    g_glSoftware = false;
    g_glFree = 0;
}
