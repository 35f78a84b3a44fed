/*
 * Collects Windows helpers: registry reads and writes, bounded file reads, line splitting, an
 * admin check, a rough CPU clock estimate and adapter queries. Registry calls use the 64-bit view
 * only for a 32-bit process on 64-bit Windows, as IsWow64 reports. ReadStringList reads through
 * the main storage and splits with SplitLines. GetAdapterRamFromWmi gets the adapter id from
 * GetDeviceIdFromMonitor and looks it up among the listed adapters.
 */
#include "Engine/SystemUtils.h"

#include <qf_adapter_api.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "Engine/Log.h"
#include "Engine/Storage.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

// Looked-up calls go through void(*)(), the type the compiler accepts as a
// go-between for function pointers of different shapes.
template <typename Fn>
Fn LookUp(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// KEY_WOW64_64KEY only when asked for and the process runs under WOW64; otherwise the process's
// own view.
REGSAM ViewFlag(bool use64BitView) { return use64BitView && IsWow64() ? KEY_WOW64_64KEY : 0; }

uint64_t ReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    // Here the counter reads 0, so EstimateCpuClock gives 0.
    return 0;
#endif
}

// Counts of the time-stamp counter across the set-up of a wait and, when
// waiting, 50 ms on the performance counter.
int64_t MeasureTimeStamps(bool wait) {
    uint64_t start = ReadTimeStampCounter();
    LARGE_INTEGER frequency{};
    LARGE_INTEGER first{};
    LARGE_INTEGER now{};
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0) {
        // 50 ms in counter units: a frequency of 10,000,000 gives 500,000.
        int64_t target = frequency.QuadPart / 1000 * 50;
        QueryPerformanceCounter(&first);
        QueryPerformanceCounter(&now);
        while (wait && now.QuadPart - first.QuadPart < target) QueryPerformanceCounter(&now);
    }
    return static_cast<int64_t>(ReadTimeStampCounter() - start);
}

}  // namespace

bool IsWow64() {
    HMODULE kernel = GetModuleHandleA("kernel32");
    if (!kernel) return false;
    typedef VOID(WINAPI * NativeInfoFn)(LPSYSTEM_INFO);
    typedef BOOL(WINAPI * IsWow64Fn)(HANDLE, PBOOL);
    // Looked up at run time; if either export is missing, or the query fails, the answer is false.
    NativeInfoFn nativeInfo = LookUp<NativeInfoFn>(kernel, "GetNativeSystemInfo");
    if (!nativeInfo) return false;
    SYSTEM_INFO info;
    nativeInfo(&info);
    IsWow64Fn isWow64 = LookUp<IsWow64Fn>(kernel, "IsWow64Process");
    BOOL result = FALSE;
    if (isWow64 && isWow64(GetCurrentProcess(), &result)) return result != FALSE;
    return false;
}

HRESULT ReadRegistryDword(const char* subKey, const char* valueName, DWORD* destination) {
    if (!destination) return E_FAIL;
    HKEY key = nullptr;
    // Always reads HKEY_LOCAL_MACHINE, in the 64-bit view where that applies.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ | ViewFlag(true), &key) != ERROR_SUCCESS)
        return E_FAIL;
    DWORD type = 0;
    DWORD size = 0;
    HRESULT result = E_FAIL;
    // The first query only checks type and size; the value is read only if it is a REG_DWORD of
    // exactly four bytes.
    if (RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD value = 0;
        size = sizeof(value);
        if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && size == sizeof(DWORD)) {
            *destination = value;
            result = S_OK;
        }
    }
    // A failed close turns even a successful read into E_FAIL, though destination may already be
    // written.
    if (RegCloseKey(key) != ERROR_SUCCESS) return E_FAIL;
    return result;
}

HRESULT ReadRegistryString(HKEY root, const char* subKey, const char* valueName, std::string& destination,
                           bool use64BitView) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey, 0, KEY_READ | ViewFlag(use64BitView), &key) != ERROR_SUCCESS)
        return E_FAIL;
    DWORD type = 0;
    DWORD size = 0;
    std::vector<char> data;
    bool ok =
        RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ;
    if (ok) {
        // One extra zero byte ends the text even when the stored value lacks its own terminator.
        data.resize(size + 1, '\0');
        DWORD got = size;
        ok = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &got) ==
                 ERROR_SUCCESS &&
             type == REG_SZ && got <= size;
        size = got;
    }
    if (RegCloseKey(key) != ERROR_SUCCESS || !ok) return E_FAIL;
    // An empty value returns S_OK and leaves destination unchanged.
    if (size != 0) {
        // Stops at the first null, so text after an embedded null is dropped.
        size_t length = 0;
        while (length < size && data[length] != '\0') ++length;
        destination.assign(data.data(), length);
    }
    return S_OK;
}

HRESULT WriteRegistryString(HKEY root, const char* subKey, const char* valueName, const std::string& text,
                            bool use64BitView) {
    HKEY key = nullptr;
    char emptyClass[] = "";
    if (RegCreateKeyExA(root, subKey, 0, emptyClass, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | ViewFlag(use64BitView), nullptr, &key, nullptr) != ERROR_SUCCESS)
        return E_FAIL;
    LSTATUS status = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                                    static_cast<DWORD>(text.size()));
    // The key is flushed so the value reaches the registry's store before the call returns.
    RegFlushKey(key);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? S_OK : E_FAIL;
}

bool FileSizeWithin(const char* name, long long size, size_t maxBytes) {
    if (size <= static_cast<long long>(maxBytes)) return true;
    LogPrint("Error: file \"%s\" is larger than %zu bytes; not read\n", name ? name : "", maxBytes);
    return false;
}

bool ReadFileBounded(const char* path, size_t maxBytes, std::string& out) {
    out.clear();
    FILE* file = path ? QfFopen(path, "rb") : nullptr;
    if (!file) return false;
    // Read in blocks rather than trusting a size asked for up front: the
    // file may be a pipe, or grow while it is read.
    char block[65536];
    bool ok = true;
    // The check comes before appending, so out never grows past maxBytes; a file of exactly
    // maxBytes is accepted.
    for (size_t got; (got = std::fread(block, 1, sizeof(block), file)) > 0;) {
        if (out.size() + got > maxBytes) {
            LogPrint("Error: file \"%s\" is larger than %zu bytes; not read\n", path, maxBytes);
            ok = false;
            break;
        }
        out.append(block, got);
    }
    if (ok && std::ferror(file)) ok = false;
    std::fclose(file);
    // On any failure out is left empty.
    if (!ok) out.clear();
    return ok;
}

int EstimateCpuClock() {
    // The run without a wait measures only the set-up cost, which is subtracted. Counts per 50 ms
    // divided by 50,000 are counts per microsecond, that is MHz: 150,000,000 counts give 3000.
    int64_t withWait = MeasureTimeStamps(true);
    int64_t setUp = MeasureTimeStamps(false);
    return static_cast<int>((withWait - setUp) / 50000);
}

bool IsUserAdmin() {
    SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
    PSID group = nullptr;
    if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                  0, 0, 0, 0, &group))
        return false;
    BOOL member = FALSE;
    // A null token checks the calling thread's own token; a failed check counts as not admin.
    if (!CheckTokenMembership(nullptr, group, &member)) member = FALSE;
    FreeSid(group);
    return member != FALSE;
}

std::vector<std::string> SplitLines(const char* data, size_t size) {
    std::vector<std::string> pieces;
    size_t start = 0;
    size_t i = 0;
    // A run of CR and LF characters ends one piece, so blank lines inside vanish. The tail is
    // always added: "a\r\n\nb\n" gives "a", "b" and "", and empty input gives one empty string.
    while (i < size) {
        if (data[i] == '\r' || data[i] == '\n') {
            pieces.emplace_back(data + start, i - start);
            while (i < size && (data[i] == '\r' || data[i] == '\n')) ++i;
            start = i;
        } else {
            ++i;
        }
    }
    pieces.emplace_back(data + start, size - start);
    return pieces;
}

void ReadStringList(const char* name, std::vector<std::string>& list) {
    Storage::CMainStorage* storage = GetMainStorage();
    Storage::IStorageFile* file = storage->Open(name);
    int size = file ? file->Size() : 0;
    if (!file || size <= 0) {
        LogPrint("Error: Failed to open strings file name \"%s\".\n", name ? name : "");
        if (file) storage->Close(file);
        return;
    }
    // 16 MiB, that is 16,777,216 bytes.
    const size_t kMaxListBytes = 16u << 20;
    if (!FileSizeWithin(name, size, kMaxListBytes)) {
        storage->Close(file);
        return;
    }
    std::vector<char> bytes(static_cast<size_t>(size));
    int got = file->Read(bytes.data(), size);
    storage->Close(file);
    // On any failure list is left untouched; on success it is replaced, using only the bytes
    // actually read.
    list = SplitLines(bytes.data(), static_cast<size_t>(got > 0 ? got : 0));
}

HRESULT GetDeviceIdFromMonitor(HMONITOR monitor, WCHAR* deviceId)
{
    if (!deviceId)
        return E_FAIL;
    MONITORINFO info;
    info.cbSize = sizeof(info);
    // The monitor is only checked to be valid; it plays no part in choosing the id.
    if (!monitor || !GetMonitorInfoA(monitor, &info))
        return E_FAIL;
    // Every monitor is shown by the adapter the player renders with.
    QF_ADAPTER_INFO adapter;
    if (!QfGetPrimaryAdapter(&adapter) || adapter.PnpDeviceId[0] == 0)
        return E_FAIL;
    const size_t kBufferChars = 512;
    size_t i = 0;
    // deviceId must hold at least 512 WCHARs; each byte of the id is widened as it is, and the
    // copy stops at 511 characters plus the terminator.
    for (; i + 1 < kBufferChars && adapter.PnpDeviceId[i]; ++i)
        deviceId[i] = static_cast<WCHAR>(static_cast<unsigned char>(adapter.PnpDeviceId[i]));
    deviceId[i] = 0;
    return S_OK;
}

HRESULT GetAdapterRamFromWmi(HMONITOR monitor, UINT* out)
{
    if (!out)
        return E_FAIL;
    *out = 0;
    WCHAR wanted[512];
    if (FAILED(GetDeviceIdFromMonitor(monitor, wanted)) || wanted[0] == 0)
        return E_FAIL;
    char id[512];
    size_t n = 0;
    // Narrowed back by dropping each character's high byte, at most 511 characters.
    for (; wanted[n] && n + 1 < sizeof(id); ++n)
        id[n] = static_cast<char>(wanted[n]);
    id[n] = 0;
    // The video controllers as the system lists them, at most ten; the first
    // whose device id contains the monitor's adapter id answers.
    QF_ADAPTER_INFO controllers[10];
    const UINT count = QfGetAdapters(controllers, 10);
    for (UINT i = 0; i < count; ++i) {
        // A substring match, so any controller id that contains the wanted id answers.
        if (!std::strstr(controllers[i].PnpDeviceId, id))
            continue;
        const ULONGLONG bytes = controllers[i].VideoMemoryBytes;
        // A matching controller that reports no memory fails the call rather than letting a later
        // one answer.
        if (bytes == 0)
            return E_FAIL;
        // The size is a 32-bit count. Larger adapters get the largest whole
        // megabyte rather than a wrapped value (8 GB would read as 0) or
        // 0xFFFFFFFF, which the framework's signed copy would take for "not
        // asked yet".
        *out = static_cast<UINT>(std::min<ULONGLONG>(bytes, 0xFFF00000ull));
        return S_OK;
    }
    return E_FAIL;
}
