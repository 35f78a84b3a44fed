// The graphics adapters as the system describes them: PCI ids, a
// plug-and-play style device id and the adapter's own memory. The answers come
// from the kernel's DRM devices in sysfs, completed by what the GL context of
// a Direct3D device reports. Nothing is guessed: whatever the system does not
// tell stays 0 (or empty), and callers turn that into their API's failure.
#pragma once

#include <windows.h>

// At most this many adapters are listed.
#define QF_MAX_ADAPTERS 16

typedef struct QF_ADAPTER_INFO {
    CHAR CardName[16];           // "card0"
    DWORD VendorId;              // PCI vendor, 0 when unknown
    DWORD DeviceId;              // PCI device, 0 when unknown
    DWORD SubSysId;              // subsystem device << 16 | subsystem vendor, as Direct3D reports it
    DWORD Revision;
    BOOL BootDisplay;            // the adapter the firmware showed the console on
    CHAR PnpDeviceId[128];       // "PCI\VEN_1002&DEV_73BF&SUBSYS_0E3A1002&REV_C1"; empty without PCI ids
    ULONGLONG VideoMemoryBytes;  // dedicated memory, 0 when unknown
} QF_ADAPTER_INFO;

// Lists the display adapters below <sysfsRoot>/class/drm (the cardN entries,
// not their connectors or render nodes): the boot display first, then by card
// number. Returns how many were written (at most max).
UINT QfReadDrmAdapters(const char* sysfsRoot, QF_ADAPTER_INFO* adapters, UINT max);

// The adapters of this machine. The first one is the adapter the player
// renders with; when sysfs tells no memory for it, the memory that a device's
// GL context reported stands in.
UINT QfGetAdapters(QF_ADAPTER_INFO* adapters, UINT max);

// The first adapter of QfGetAdapters; FALSE (info zeroed) when there is none.
BOOL QfGetPrimaryAdapter(QF_ADAPTER_INFO* info);

// The total video memory of the rendering adapter as DirectDraw would give it
// (clamped to 32 bits): S_OK, or E_FAIL with *total = 0 when it is unknown.
HRESULT QfGetAvailableVidMem(DWORD* total);

// What a GL driver tells about the adapter it renders with.
typedef struct QF_GL_RENDERER_FACTS {
    const char* Renderer;           // GL_RENDERER (or the driver's device name); null when not told
    int Accelerated;                // GLX_RENDERER_ACCELERATED_MESA: 1, 0, or -1 when not told
    ULONGLONG DedicatedBytes;       // GL_NVX_gpu_memory_info's dedicated memory; 0 when not told
    ULONGLONG RendererMemoryBytes;  // GLX_RENDERER_VIDEO_MEMORY_MESA; 0 when not told
} QF_GL_RENDERER_FACTS;

// A software rasteriser (llvmpipe, softpipe, swrast, ...): the driver says it
// is not accelerated, or its renderer name is one of Mesa's CPU renderers.
BOOL QfIsSoftwareRenderer(const QF_GL_RENDERER_FACTS* facts);

// The adapter's video memory from what the driver tells: 0 for a software
// rasteriser (it has none; the share of system memory it reports is not
// video memory); else the dedicated memory where told, else the memory
// Mesa's driver reports, which for an integrated adapter is the share of
// system memory it may use (unified memory counts as memory).
ULONGLONG QfGlVideoMemoryFromFacts(const QF_GL_RENDERER_FACTS* facts);

// What a device's GL context reported once it was current: the adapter's
// dedicated memory, and the free texture memory where only that is told
// (bytes, 0 = not reported).
void QfNoteGlVideoMemory(ULONGLONG totalBytes, ULONGLONG freeTextureBytes);
// The GL context renders in software: the adapter has no video memory,
// whatever sysfs tells of the cards in the machine.
void QfNoteGlSoftwareRenderer(BOOL software);
// What a device's GL context names as its renderer and version.
void QfNoteGlRenderer(const char* renderer, const char* version);
// The renderer and version last noted; FALSE (buffers untouched) before any
// GL context was current.
BOOL QfGetGlRenderer(char* renderer, size_t rendererSize, char* version, size_t versionSize);
// The free texture memory last reported by GL, 0 when none.
ULONGLONG QfGetGlFreeTextureMemory();

// The adapter's memory before any device or window exists: when neither
// sysfs nor a device's GL context has told it, the X server's GL driver is
// asked (GLX_MESA_query_renderer needs no context) where there is a display,
// else a headless GL context is made once, on a thread of its own, and asked
// as a device's context would be.
// Direct3DCreate9 calls it, so the memory is known as early as the adapter's
// ids.
void QfProbeGlVideoMemory();
// For tests: what the early query hears instead of asking the driver
// (bytes; null: ask the driver again). Either way the query runs anew.
void QfSetGlProbeAnswerForTesting(const ULONGLONG* bytes);
// For tests: the driver's answers the early query hears (copied, the
// renderer name included; null: ask the driver again).
void QfSetGlProbeFactsForTesting(const QF_GL_RENDERER_FACTS* facts);

// For tests: read sysfs below another folder (null: the real /sys) and forget
// what GL reported.
void QfSetSysfsRootForTesting(const char* root);
