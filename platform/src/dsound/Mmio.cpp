// The multimedia file calls over a file (read through a buffer) or a block
// of memory. Only reading is offered: the engine reads RIFF files.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// MmioFile holds the state of one open handle, and the HMMIO handed out is this object's address.
// When memory is set, info.pchBuffer points at the caller's block and size is that block's length.
// Otherwise file is open for reading and buffer holds a window of it that starts at
// info.lBufOffset.
struct MmioFile {
    bool memory = false;
    FILE* file = nullptr;
    // Total readable length in bytes, clamped to fit a LONG. Valid positions run from 0 to size
    // inclusive, and size itself means end of data.
    LONG size = 0;
    std::vector<char> buffer;
    MMIOINFO info{};  // pchBuffer, pchNext, pchEndRead and lBufOffset describe the position

    // The absolute read offset is where the window starts plus how far pchNext has moved into it.
    // For example, lBufOffset 8192 with pchNext 100 bytes in gives 8292. For a memory block
    // lBufOffset stays 0, so this is just the offset into the block.
    LONG Position() const { return info.lBufOffset + static_cast<LONG>(info.pchNext - info.pchBuffer); }
};

// The handle is cast straight back to the object. Callers check only for null.
MmioFile* FromHandle(HMMIO h) { return reinterpret_cast<MmioFile*>(h); }

// Fills a file's buffer from the disk at `offset`.
bool Fill(MmioFile* f, LONG offset)
{
    // The window is first reset to empty at offset. If the read below fails or reads nothing, no
    // bytes are available, but Position() still reports offset.
    f->info.lBufOffset = offset;
    f->info.pchNext = f->info.pchBuffer;
    f->info.pchEndRead = f->info.pchBuffer;
    // Reading at or past the end gives an empty window, not an error. mmioRead then sees
    // pchEndRead equal to pchNext and stops.
    if (offset >= f->size)
        return true;
    if (std::fseek(f->file, offset, SEEK_SET) != 0)
        return false;
    // This asks for a whole buffer. A short read near the end of the file just leaves pchEndRead
    // earlier in the buffer.
    size_t n = std::fread(f->info.pchBuffer, 1, f->buffer.size(), f->file);
    f->info.pchEndRead = f->info.pchBuffer + n;
    f->info.lDiskOffset = offset + static_cast<LONG>(n);
    return true;
}

LONG SetPosition(MmioFile* f, LONG position)
{
    // Out-of-range targets return -1 before anything moves, so the old position is kept.
    if (position < 0 || position > f->size)
        return -1;
    if (f->memory) {
        // A memory block is one buffer that is already fully loaded, so the position is a direct
        // offset into it.
        f->info.pchNext = f->info.pchBuffer + position;
        return position;
    }
    const LONG filled = static_cast<LONG>(f->info.pchEndRead - f->info.pchBuffer);
    // A target inside the loaded window, including one past its last byte, only moves pchNext. For
    // example, with window 4096..8191 fully filled, position 8192 puts pchNext at pchEndRead, and
    // the next mmioRead then refills from 8192.
    if (position >= f->info.lBufOffset && position <= f->info.lBufOffset + filled)
        f->info.pchNext = f->info.pchBuffer + (position - f->info.lBufOffset);
    else if (!Fill(f, position))
        return -1;
    return position;
}

// Returns true only when all n bytes arrive. A short read near the end of data counts as failure.
bool ReadExact(MmioFile* f, void* out, LONG n) { return mmioRead(reinterpret_cast<HMMIO>(f), (HPSTR)out, n) == n; }

}  // namespace

// Opens a read-only handle over a named file, or over the caller's memory block when fccIOProc is
// FOURCC_MEM. On failure it returns null and, if info was given, puts the reason in
// info->wErrorRet.
HMMIO WINAPI mmioOpenA(LPSTR name, LPMMIOINFO info, DWORD flags)
{
    if (info)
        info->wErrorRet = 0;
    // Write access is refused for files. A memory block is accepted with write flags but is still
    // only read.
    if (flags & (MMIO_WRITE | MMIO_READWRITE)) {
        // Memory opened for read and write is still only read by the engine.
        if (!(info && info->fccIOProc == FOURCC_MEM)) {
            if (info)
                info->wErrorRet = MMIOERR_CANNOTWRITE;
            return nullptr;
        }
    }
    auto* f = new MmioFile();
    if (info && info->fccIOProc == FOURCC_MEM) {
        // A null block or a negative length is reported as MMIOERR_OUTOFMEMORY.
        if (!info->pchBuffer || info->cchBuffer < 0) {
            info->wErrorRet = MMIOERR_OUTOFMEMORY;
            delete f;
            return nullptr;
        }
        f->memory = true;
        f->size = info->cchBuffer;
        f->info.pchBuffer = info->pchBuffer;
        f->info.cchBuffer = info->cchBuffer;
        f->info.pchNext = info->pchBuffer;
        // The whole block counts as already read, so pchEndRead marks its end and every byte is
        // available at once. pchEndWrite is set to the same point.
        f->info.pchEndRead = info->pchBuffer + info->cchBuffer;
        f->info.pchEndWrite = f->info.pchEndRead;
        f->info.fccIOProc = FOURCC_MEM;
    } else {
        f->file = name ? QfFopen(name, "rb") : nullptr;
        if (!f->file) {
            if (info)
                info->wErrorRet = MMIOERR_FILENOTFOUND;
            delete f;
            return nullptr;
        }
        std::fseek(f->file, 0, SEEK_END);
        // If ftell fails, size becomes 0 and every read returns nothing. Lengths above 0x7fffffff
        // are clamped so positions fit a LONG.
        long end = std::ftell(f->file);
        f->size = end < 0 ? 0 : static_cast<LONG>(std::min<long>(end, 0x7fffffffL));
        f->buffer.resize(MMIO_DEFAULTBUFFER);
        f->info.pchBuffer = f->buffer.data();
        f->info.cchBuffer = MMIO_DEFAULTBUFFER;
        f->info.fccIOProc = FOURCC_DOS;
        // Loads the first window. If this fails the window stays empty, and the next mmioRead
        // calls Fill again at the same position.
        Fill(f, 0);
    }
    f->info.dwFlags = flags;
    // hmmio points back at the same object, so a copy taken by mmioGetInfo still carries the
    // handle.
    f->info.hmmio = reinterpret_cast<HMMIO>(f);
    return reinterpret_cast<HMMIO>(f);
}

// Closes the file, if one is open, and frees the object. The flags argument is ignored, and the
// handle must not be used afterwards.
MMRESULT WINAPI mmioClose(HMMIO h, UINT)
{
    MmioFile* f = FromHandle(h);
    if (!f)
        return MMSYSERR_ERROR;
    if (f->file)
        std::fclose(f->file);
    delete f;
    return 0;
}

// Copies from the window and refills it from Position() each time it runs dry. It returns the
// number of bytes copied, which falls short of count at end of data or when a refill fails. For
// example, with an 8192-byte buffer, count 10000 from offset 0 copies 8192, refills at 8192, then
// copies the remaining 1808.
LONG WINAPI mmioRead(HMMIO h, HPSTR out, LONG count)
{
    MmioFile* f = FromHandle(h);
    if (!f || !out || count < 0)
        return -1;
    LONG done = 0;
    while (done < count) {
        LONG available = static_cast<LONG>(f->info.pchEndRead - f->info.pchNext);
        if (available <= 0) {
            // A memory block cannot refill. A file stops when Fill fails or when the refill brings
            // in nothing, which is end of data.
            if (f->memory || !Fill(f, f->Position()) || f->info.pchEndRead == f->info.pchNext)
                break;
            continue;
        }
        LONG n = std::min(available, count - done);
        std::memcpy(out + done, f->info.pchNext, static_cast<size_t>(n));
        f->info.pchNext += n;
        done += n;
    }
    return done;
}

// The position is worked out in 64 bits, so base plus offset cannot overflow a LONG. An unknown
// origin, or a target outside 0..size, returns -1 and leaves the position unchanged. Otherwise it
// returns the new absolute position.
LONG WINAPI mmioSeek(HMMIO h, LONG offset, int origin)
{
    MmioFile* f = FromHandle(h);
    if (!f)
        return -1;
    int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? f->Position() : origin == SEEK_END ? f->size : -1;
    if (base < 0)
        return -1;
    int64_t target = base + offset;
    if (target < 0 || target > f->size)
        return -1;
    return SetPosition(f, static_cast<LONG>(target));
}

// Scans chunk headers forward from the current position until one matches the flags, and copies
// its header into ck. The type word of RIFF and LIST chunks is read as part of the header. With no
// find flag, the first chunk read matches.
MMRESULT WINAPI mmioDescend(HMMIO h, LPMMCKINFO ck, LPCMMCKINFO parent, UINT flags)
{
    MmioFile* f = FromHandle(h);
    if (!f || !ck)
        return MMSYSERR_ERROR;
    // The search never leaves the parent chunk, nor the data present.
    int64_t limit = f->size;
    if (parent)
        limit = std::min<int64_t>(limit, static_cast<int64_t>(parent->dwDataOffset) + parent->cksize);
    // The wanted id and type are saved before scanning. ck is overwritten only when a chunk
    // matches.
    const FOURCC wantId = ck->ckid;
    const FOURCC wantType = ck->fccType;
    for (;;) {
        const LONG start = f->Position();
        if (start + 8 > limit)
            return MMIOERR_CHUNKNOTFOUND;
        MMCKINFO found{};
        if (!ReadExact(f, &found.ckid, 4) || !ReadExact(f, &found.cksize, 4))
            return MMIOERR_CHUNKNOTFOUND;
        // Data begins right after the 8-byte id and size. For a container, the 4-byte type is the
        // first word of the data, so on a match the position ends up at dwDataOffset + 4.
        found.dwDataOffset = static_cast<DWORD>(start + 8);
        const bool container = found.ckid == FOURCC_RIFF || found.ckid == FOURCC_LIST;
        if (container) {
            if (start + 12 > limit || !ReadExact(f, &found.fccType, 4))
                return MMIOERR_CHUNKNOTFOUND;
        }
        bool match = true;
        if (flags & MMIO_FINDCHUNK)
            match = found.ckid == wantId;
        else if (flags & MMIO_FINDRIFF)
            match = found.ckid == FOURCC_RIFF && found.fccType == wantType;
        else if (flags & MMIO_FINDLIST)
            match = found.ckid == FOURCC_LIST && found.fccType == wantType;
        // On a match the position is left just after the header. The caller can read the data or
        // descend again into sub-chunks with ck as the parent.
        if (match) {
            *ck = found;
            return 0;
        }
        // Skip the chunk (sizes are padded to an even count).
        int64_t next = static_cast<int64_t>(found.dwDataOffset) + found.cksize + (found.cksize & 1);
        // The search fails if the next header lies past the limit, does not move forward, or
        // cannot be reached. The position is then left wherever the scan stopped.
        if (next > limit || next <= start || SetPosition(f, static_cast<LONG>(next)) < 0)
            return MMIOERR_CHUNKNOTFOUND;
    }
}

// Moves to the end of ck's data, padded to even and clamped to the end of data. For example,
// dwDataOffset 12 with cksize 5 moves to 18. Flags are ignored.
MMRESULT WINAPI mmioAscend(HMMIO h, LPMMCKINFO ck, UINT)
{
    MmioFile* f = FromHandle(h);
    if (!f || !ck)
        return MMSYSERR_ERROR;
    int64_t end = static_cast<int64_t>(ck->dwDataOffset) + ck->cksize + (ck->cksize & 1);
    if (end > f->size)
        end = f->size;
    return SetPosition(f, static_cast<LONG>(end)) < 0 ? MMIOERR_CANNOTSEEK : 0;
}

// Hands out the whole state. A caller may then read straight from pchNext to pchEndRead and hand
// the advanced pchNext back through mmioSetInfo.
MMRESULT WINAPI mmioGetInfo(HMMIO h, LPMMIOINFO info, UINT)
{
    MmioFile* f = FromHandle(h);
    if (!f || !info)
        return MMSYSERR_ERROR;
    *info = f->info;
    return 0;
}

// Any other field of info is ignored. If pchNext lies outside the loaded window, it too is
// ignored, and the call still returns 0.
MMRESULT WINAPI mmioSetInfo(HMMIO h, LPCMMIOINFO info, UINT)
{
    MmioFile* f = FromHandle(h);
    if (!f || !info)
        return MMSYSERR_ERROR;
    // Only the read position is taken back, and only inside the buffer.
    if (info->pchNext >= f->info.pchBuffer && info->pchNext <= f->info.pchEndRead)
        f->info.pchNext = info->pchNext;
    return 0;
}

// Only reading is supported. The caller's pchNext is taken back first, then the window is refilled
// from the resulting position, and the new state is copied back into info.
MMRESULT WINAPI mmioAdvance(HMMIO h, LPMMIOINFO info, UINT flags)
{
    MmioFile* f = FromHandle(h);
    if (!f)
        return MMSYSERR_ERROR;
    if (flags != MMIO_READ)
        return MMIOERR_CANNOTWRITE;
    if (info)
        mmioSetInfo(h, info, 0);
    // A memory file is one buffer: there is nothing more to read into it.
    if (!f->memory && !Fill(f, f->Position()))
        return MMIOERR_CANNOTREAD;
    if (info)
        *info = f->info;
    return 0;
}
