// The system report at the top of the log, and the format lists of the
// display-mode choice.
#include "Engine/SystemReport.h"

#include <powerbase.h>
#include <qf_system_api.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstdio>
#include <cstring>
#include <vector>

#include "Engine/D3DApplication.h"
#include "Engine/Log.h"
#include "Engine/SystemUtils.h"
#include "Engine/Timer.h"

namespace {

// The registers are zeroed first, so on builds for other processors every leaf reads as all zeros.
// The order is eax, ebx, ecx, edx.
void Cpuid(unsigned leaf, unsigned regs[4])
{
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
#if defined(__x86_64__) || defined(__i386__)
    __cpuid(leaf, regs[0], regs[1], regs[2], regs[3]);
#else
    (void)leaf;
#endif
}

// The answer is fixed at compile time, by the same architecture test that Cpuid uses.
bool HasCpuid()
{
#if defined(__x86_64__) || defined(__i386__)
    return true;
#else
    return false;
#endif
}

struct FormatName {
    D3DFORMAT format;
    const char* name;
};

// The macro pairs each enum value with its own spelled name, so the text always matches the
// constant. For example, QF_FMT(D16) gives {D3DFMT_D16, "D3DFMT_D16"}.
#define QF_FMT(f) {D3DFMT_##f, "D3DFMT_" #f}
const FormatName kFormatNames[] = {
    QF_FMT(UNKNOWN),      QF_FMT(R8G8B8),        QF_FMT(A8R8G8B8),      QF_FMT(X8R8G8B8),     QF_FMT(R5G6B5),
    QF_FMT(X1R5G5B5),     QF_FMT(A1R5G5B5),      QF_FMT(A4R4G4B4),      QF_FMT(R3G3B2),       QF_FMT(A8),
    QF_FMT(A8R3G3B2),     QF_FMT(X4R4G4B4),      QF_FMT(A8P8),          QF_FMT(P8),           QF_FMT(L8),
    QF_FMT(A8L8),         QF_FMT(A4L4),          QF_FMT(V8U8),          QF_FMT(L6V5U5),       QF_FMT(X8L8V8U8),
    QF_FMT(Q8W8V8U8),     QF_FMT(V16U16),        QF_FMT(D16_LOCKABLE),  QF_FMT(D32),          QF_FMT(D15S1),
    QF_FMT(D24S8),        QF_FMT(D24X8),         QF_FMT(D24X4S4),       QF_FMT(D16),          QF_FMT(L16),
    QF_FMT(D32_LOCKABLE), QF_FMT(S8_LOCKABLE),   QF_FMT(VERTEXDATA),    QF_FMT(INDEX16),      QF_FMT(INDEX32),
    QF_FMT(Q16W16V16U16), QF_FMT(R16F),          QF_FMT(G16R16F),       QF_FMT(A16B16G16R16F), QF_FMT(R32F),
    QF_FMT(G32R32F),      QF_FMT(A32B32G32R32F), QF_FMT(CxV8U8),        QF_FMT(MULTI2_ARGB8), QF_FMT(UYVY),
    QF_FMT(YUY2),         QF_FMT(DXT1),          QF_FMT(DXT2),          QF_FMT(DXT3),         QF_FMT(DXT4),
    QF_FMT(DXT5),
};
#undef QF_FMT

const D3DFORMAT kTextureFormats[] = {
    D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4,
    D3DFMT_R3G3B2,   D3DFMT_A8,       D3DFMT_A8R3G3B2, D3DFMT_X4R4G4B4, D3DFMT_A8P8,     D3DFMT_P8,       D3DFMT_L8,
    D3DFMT_A8L8,     D3DFMT_A4L4,     D3DFMT_V8U8,     D3DFMT_L6V5U5,   D3DFMT_X8L8V8U8, D3DFMT_Q8W8V8U8, D3DFMT_V16U16,
    D3DFMT_UYVY,     D3DFMT_YUY2,     D3DFMT_DXT1,     D3DFMT_DXT2,     D3DFMT_DXT3,     D3DFMT_DXT4,     D3DFMT_DXT5,
};

// The last two float depth formats are not in kFormatNames, so GetFormatName would return "UNKNOWN
// FORMAT" for them. That is why this list carries its own names.
const FormatName kDepthFormats[] = {
    {D3DFMT_D16_LOCKABLE, "D3DFMT_D16_LOCKABLE"}, {D3DFMT_D32, "D3DFMT_D32"},
    {D3DFMT_D15S1, "D3DFMT_D15S1"},               {D3DFMT_D24S8, "D3DFMT_D24S8"},
    {D3DFMT_D16, "D3DFMT_D16"},                   {D3DFMT_D24X8, "D3DFMT_D24X8"},
    {D3DFMT_D24X4S4, "D3DFMT_D24X4S4"},           {D3DFMT_D32F_LOCKABLE, "D3DFMT_D32F_LOCKABLE"},
    {D3DFMT_D24FS8, "D3DFMT_D24FS8"},
};

}  // namespace

// Leaf 0 gives the highest basic leaf and the vendor. Leaf 1 and the extended leaves are read only
// when the processor reports them. The fields of any leaf that is not read keep the default values
// of CpuIdentity.
CpuIdentity ReadCpuIdentity()
{
    CpuIdentity cpu;
    if (!HasCpuid())
        return cpu;
    unsigned r[4];
    Cpuid(0, r);
    cpu.maxBasicLeaf = r[0];
    // The vendor text is spread over ebx, edx and ecx in that order, hence the order r[1], r[3],
    // r[2].
    std::memcpy(cpu.vendor, &r[1], 4);
    std::memcpy(cpu.vendor + 4, &r[3], 4);
    std::memcpy(cpu.vendor + 8, &r[2], 4);
    if (cpu.maxBasicLeaf >= 1) {
        Cpuid(1, r);
        cpu.leaf1Ecx = r[2];
        cpu.leaf1Edx = r[3];
    }
    Cpuid(0x80000000u, r);
    cpu.maxExtendedLeaf = r[0];
    if (cpu.maxExtendedLeaf >= 0x80000001u) {
        Cpuid(0x80000001u, r);
        cpu.extended1Edx = r[3];
    }
    // Leaves 0x80000002 to 0x80000004 each give 16 brand bytes in eax to edx order, 48 in all. For
    // example, i = 1 fills bytes 16 to 31.
    if (cpu.maxExtendedLeaf >= 0x80000004u) {
        for (unsigned i = 0; i < 3; ++i) {
            Cpuid(0x80000002u + i, r);
            std::memcpy(cpu.brand + 16 * i, r, 16);
        }
    }
    return cpu;
}

std::string FormatCpuLines(const CpuIdentity& cpu)
{
    // The vendor field holds 12 bytes with no terminator. The zeroed 13-byte copy gives strcmp a
    // terminated string.
    char vendor[13] = {};
    std::memcpy(vendor, cpu.vendor, 12);
    const bool amd = std::strcmp(vendor, "AuthenticAMD") == 0;
    const bool intel = std::strcmp(vendor, "GenuineIntel") == 0;
    std::string out;
    if (cpu.maxExtendedLeaf < 0x80000004u) {
        out = std::string("CPU: ") + vendor + "\n";
    } else {
        // strnlen stops at 48 because the brand may lack a terminator. Trailing spaces are
        // trimmed, and leading ones are kept.
        std::string brand(cpu.brand, strnlen(cpu.brand, 48));
        while (!brand.empty() && brand.back() == ' ')
            brand.pop_back();
        out = "CPU: " + brand + " (" + vendor + ")\n";
    }
    // With no basic leaf above 0, leaf 1 was never read, so no feature list is printed.
    if (cpu.maxBasicLeaf == 0)
        return out;
    std::string words;
    auto add = [&](bool bit, const char* word) {
        if (bit)
            words += std::string(word) + " ";
    };
    // Each set bit adds its word and a space. For example, an edx with only bits 0 and 23 set
    // gives "FPU MMX ".
    add(cpu.leaf1Edx & (1u << 0), "FPU");
    add(cpu.leaf1Edx & (1u << 23), "MMX");
    add(cpu.leaf1Edx & (1u << 25), "SSE");
    add(cpu.leaf1Edx & (1u << 26), "SSE2");
    add(cpu.leaf1Ecx & (1u << 0), "SSE3");
    // SSSE3 and EST are tested only for the Intel vendor string. The 3DNow! bits are tested only
    // for AMD, and only when leaf 0x80000001 was read.
    if (intel) {
        add(cpu.leaf1Ecx & (1u << 9), "SSSE3");
        add(cpu.leaf1Ecx & (1u << 7), "EST");
    }
    add(cpu.leaf1Edx & (1u << 28), "HTT");
    if (amd && cpu.maxExtendedLeaf >= 0x80000001u) {
        add(cpu.extended1Edx & (1u << 31), "3DNow!");
        add(cpu.extended1Edx & (1u << 30), "Ex3DNow!");
        add(cpu.extended1Edx & (1u << 22), "MmxExt");
    }
    if (!words.empty())
        out += " features: " + words + "\n";
    return out;
}

// Native system info reports the real architecture, so a 32-bit process on a 64-bit system still
// logs "64-bit". Other architectures add no suffix.
std::string GetWindowsVersionName()
{
    std::string text = QfGetOperatingSystemName();
    SYSTEM_INFO si = {};
    GetNativeSystemInfo(&si);
    if (si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64)
        text += ", 64-bit";
    else if (si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL)
        text += ", 32-bit";
    return text;
}

void LogSystemReport()
{
    // The clock estimate is taken up front but printed only when the per-core power query fails.
    const int mhz = EstimateCpuClock();
    SYSTEMTIME t;
    GetAppLocalTime(&t);
    // The date prints as day.month.year, then the day of the week as a number, then the time.
    LogPrint("Local date/time: %02u.%02u.%02u %02u %02u:%02u:%02u\n", t.wDay, t.wMonth, t.wYear, t.wDayOfWeek, t.wHour,
             t.wMinute, t.wSecond);
    SYSTEM_INFO si = {};
    GetSystemInfo(&si);
    LogPrint("%s", FormatCpuLines(ReadCpuIdentity()).c_str());

    const DWORD count = si.dwNumberOfProcessors;
    // A count of zero skips the per-core query, and the 4096 cap bounds the buffer. The byte size
    // passed is count times the entry size.
    if (count > 0 && count <= 4096) {
        std::vector<PROCESSOR_POWER_INFORMATION> info(count);
        const NTSTATUS status = CallNtPowerInformation(ProcessorInformation, nullptr, 0, info.data(),
                                                       static_cast<ULONG>(count * sizeof(info[0])));
        if (status == STATUS_SUCCESS) {
            for (DWORD i = 0; i < count; ++i)
                LogPrint(" core %i frequency: current %u Mhz, maximum %u Mhz\n", static_cast<int>(i),
                         info[i].CurrentMhz, info[i].MaxMhz);
        } else {
            LogPrint("CallNtPowerInformation call failed (error: %x).\n", static_cast<unsigned>(status));
            LogPrint("CPU ~ %i Mhz.\n", mhz);
        }
    }
    LogPrint("%s\n", GetWindowsVersionName().c_str());
    LogPrint("User has administrative rights: %s\n", IsUserAdmin() ? "yes" : "no");
    BOOL active = FALSE;
    if (SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0))
        LogPrint("Screensaver active: %s\n", active ? "yes" : "no");
    int timeout = 0;
    if (SystemParametersInfoA(SPI_GETSCREENSAVETIMEOUT, 0, &timeout, 0))
        LogPrint("Screensaver timeout: %i\n", timeout);
}

// A linear search over kFormatNames. Formats not in the table give "UNKNOWN FORMAT".
const char* GetFormatName(D3DFORMAT format)
{
    for (const FormatName& f : kFormatNames)
        if (f.format == format)
            return f.name;
    return "UNKNOWN FORMAT";
}

// Only adapter 0 with the HAL device is checked. The return value is the number of supported
// formats, and it is 0 with nothing logged when app or its Direct3D object is null.
int LogSupportedTextureFormats(CD3DApplication* app, DWORD usage, D3DFORMAT adapterFormat)
{
    if (!app || !app->m_pD3D)
        return 0;
    int n = 0;
    for (D3DFORMAT f : kTextureFormats) {
        if (SUCCEEDED(app->m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, usage, D3DRTYPE_TEXTURE, f))) {
            LogPrint("%s\n", GetFormatName(f));
            ++n;
        }
    }
    return n;
}

// Each candidate is tested as a depth-stencil surface against the given adapter format, and the
// supported ones are logged and counted.
int LogSupportedDepthFormats(CD3DApplication* app, D3DFORMAT adapterFormat)
{
    if (!app || !app->m_pD3D)
        return 0;
    int n = 0;
    for (const FormatName& f : kDepthFormats) {
        if (SUCCEEDED(app->m_pD3D->CheckDeviceFormat(0, D3DDEVTYPE_HAL, adapterFormat, D3DUSAGE_DEPTHSTENCIL,
                                                     D3DRTYPE_SURFACE, f.format))) {
            LogPrint("%s\n", f.name);
            ++n;
        }
    }
    return n;
}
