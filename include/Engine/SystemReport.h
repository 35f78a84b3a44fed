// The description of the machine at the top of the log: date and time,
// processor, clocks, operating system, rights and screensaver state; and the
// device format lists of the display-mode choice.
#pragma once

#include <d3d9.h>

#include <string>

class CD3DApplication;

// The processor as CPUID tells it.
struct CpuIdentity {
    unsigned maxBasicLeaf = 0;
    char vendor[13] = {};
    unsigned leaf1Ecx = 0, leaf1Edx = 0;
    unsigned maxExtendedLeaf = 0;
    unsigned extended1Edx = 0;
    char brand[49] = {};
};
// This machine's processor; all zero where CPUID does not exist.
CpuIdentity ReadCpuIdentity();
// The "CPU: ..." line and, when any feature is found, the " features: ..."
// line, each ending in a line feed.
std::string FormatCpuLines(const CpuIdentity& cpu);

// Writes the report to the log.
void LogSystemReport();
// The operating system's name and version, the kernel and the word size.
std::string GetWindowsVersionName();

// "D3DFMT_" and the format's enumerator name; "UNKNOWN FORMAT" for others.
const char* GetFormatName(D3DFORMAT format);
// Logs each texture format (usage 0 or D3DUSAGE_RENDERTARGET) that the
// default adapter accepts with the adapter format; returns how many.
int LogSupportedTextureFormats(CD3DApplication* app, DWORD usage, D3DFORMAT adapterFormat);
// The same for depth/stencil formats.
int LogSupportedDepthFormats(CD3DApplication* app, D3DFORMAT adapterFormat);
