// Random GUIDs (RFC 4122 version 4) from the kernel's random source.
#include <objbase.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

// Fills all sixteen bytes from getrandom. A call cut short by a signal is retried, and a short
// read continues where it stopped. A failure or a zero-byte read returns E_FAIL and leaves the
// GUID unwritten.
HRESULT WINAPI CoCreateGuid(GUID* guid)
{
    if (!guid)
        return E_INVALIDARG;
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof(bytes)) {
        const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return E_FAIL;
        got += static_cast<size_t>(n);
    }
    // Sets the high nibble of byte 6 to 4 (version 4) and the top two bits of byte 8 to 10 (RFC
    // 4122 variant). For example, 0xE3 becomes 0x43 and 0x5C becomes 0x9C.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // Bytes 0 to 3 go into Data1 most significant first; Data2 and Data3 follow the same order.
    guid->Data1 = (static_cast<DWORD>(bytes[0]) << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
    guid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    guid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid->Data4, bytes + 8, 8);
    return S_OK;
}
