/*
 * Reads sound data for playback from WAV and Ogg Vorbis sources. SoundSource::Find looks in three
 * places in turn: an RCDATA resource in the executable, the main storage, then a full path on
 * disk. It leaves either a memory block (the resource itself or an owned copy) or an open FILE.
 * CWaveSoundRead parses the RIFF header with the Windows multimedia I/O calls and streams raw
 * bytes of the data chunk. COggSoundRead decodes through vorbisfile, feeding memory through its
 * own callbacks, and yields 16-bit PCM. Both readers run as Open, then GetFormat and GetSize, then
 * Read in a loop; Reset rewinds to the first sample, and Close (also run by Open and the
 * destructors) releases the source.
 */
#include "Engine/SoundRead.h"

#include "Engine/Log.h"
#include "Engine/Storage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// No single sound is decoded whole beyond this (a crafted length field would
// otherwise size one allocation).
const uint64_t kMaxPcmBytes = 0x0FFFFFFF;

// True for a name that starts with a slash or backslash, or with a letter and a colon such as
// "C:"; only such names reach the direct file open in Find. Null and empty names give false.
bool IsFullPath(const char* name)
{
    if (!name || !*name)
        return false;
    if (name[0] == '/' || name[0] == '\\')
        return true;
    return std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':';
}

}  // namespace

// Stops at the first hit. It tries an RCDATA resource (by number when resourceNumber is nonzero,
// else by name), then the main storage, then a full path opened from disk. A resource leaves data
// pointing into the module, storage leaves a copy in owned, and a path leaves only file set.
bool SoundSource::Find(UINT resourceNumber, const char* name)
{
    // Drops whatever an earlier call left, so the outcomes of two lookups never mix.
    Release();
    LPCSTR id = resourceNumber ? MAKEINTRESOURCEA(resourceNumber) : name;
    if (id && (resourceNumber || *name)) {
        if (HRSRC found = FindResourceA(nullptr, id, RT_RCDATA)) {
            HGLOBAL loaded = LoadResource(nullptr, found);
            data = static_cast<const BYTE*>(LockResource(loaded));
            size = SizeofResource(nullptr, found);
            resource = true;
            // A found resource ends the search: a failed lock returns false instead of falling
            // through to storage or disk.
            return data != nullptr;
        }
    }
    if (!name || !*name)
        return false;
    // The storage holds the built-in resources and the content folders the
    // program added; the current folder is never searched.
    Storage::CMainStorage* storage = GetMainStorage();
    if (Storage::IStorageFile* f = storage->Open(name)) {
        int n = f->Size();
        // A zero or negative size leaves the buffer empty and skips the Read call.
        owned.resize(n > 0 ? static_cast<size_t>(n) : 0);
        int got = owned.empty() ? 0 : f->Read(owned.data(), n);
        storage->Close(f);
        // Trims to the bytes actually read, so size never counts unread bytes; a short or failed
        // read still counts as found, with a shorter or empty block.
        owned.resize(got > 0 ? static_cast<size_t>(got) : 0);
        data = owned.data();
        size = owned.size();
        return true;
    }
    if (IsFullPath(name)) {
        file = QfFopen(name, "rb");
        return file != nullptr;
    }
    return false;
}

// Returns the source to its empty state: closes a still-open FILE, forgets data and size, and
// frees the owned copy (shrink_to_fit gives back the memory, not just the length). Resource data
// needs no release.
void SoundSource::Release()
{
    if (file)
        std::fclose(file);
    file = nullptr;
    data = nullptr;
    size = 0;
    owned.clear();
    owned.shrink_to_fit();
    resource = false;
}

// ---- WAV ----

CWaveSoundRead::~CWaveSoundRead() { Close(); }

// Leaves the reader at the first byte of the data chunk. A path goes to mmioOpenA by name; a
// memory block is wrapped as a FOURCC_MEM buffer. Any failure releases everything and returns an
// error.
HRESULT CWaveSoundRead::Open(UINT resourceNumber, const char* name)
{
    Close();
    m_Format.clear();
    HMMIO h = nullptr;
    if (m_Source.Find(resourceNumber, name)) {
        if (m_Source.file) {
            // A full path: the multimedia calls read the file themselves.
            m_Source.Release();
            h = mmioOpenA(const_cast<LPSTR>(name), nullptr, MMIO_ALLOCBUF | MMIO_READ);
        } else {
            MMIOINFO info = {};
            info.fccIOProc = FOURCC_MEM;
            info.pchBuffer = reinterpret_cast<HPSTR>(const_cast<BYTE*>(m_Source.data));
            // cchBuffer is a LONG, so the length is capped at the largest LONG.
            info.cchBuffer = static_cast<LONG>(std::min<size_t>(m_Source.size, 0x7fffffff));
            h = mmioOpenA(nullptr, &info, MMIO_READWRITE);
        }
    }
    if (!h) {
        LogPrint(&g_Log, "  WaveOpenFile error: mmioOpen returned NULL\n");
        m_Source.Release();
        return E_FAIL;
    }
    m_hmmio = h;
    HRESULT hr = ReadMMIO();
    if (FAILED(hr)) {
        Close();
        return hr;
    }
    // Reset finds the data chunk, so a successful Open is ready for Read.
    return Reset();
}

// Descends into the RIFF chunk (kept in m_ckRiff for Reset), finds "fmt ", and copies the format
// into m_Format, always at least a full WAVEFORMATEX. It then ascends out of fmt. Any failure
// returns E_FAIL.
HRESULT CWaveSoundRead::ReadMMIO()
{
    MMRESULT mr = mmioDescend(m_hmmio, &m_ckRiff, nullptr, 0);
    if (mr != 0) {
        LogPrint(&g_Log, "  ReadMMIO error: mmioDescend returned %x\n", mr);
        return E_FAIL;
    }
    if (m_ckRiff.ckid != FOURCC_RIFF || m_ckRiff.fccType != mmioFOURCC('W', 'A', 'V', 'E')) {
        LogPrint(&g_Log, "  ReadMMIO error: not RIFF/WAVE format\n");
        return E_FAIL;
    }
    MMCKINFO ckIn = {};
    ckIn.ckid = mmioFOURCC('f', 'm', 't', ' ');
    mr = mmioDescend(m_hmmio, &ckIn, &m_ckRiff, MMIO_FINDCHUNK);
    if (mr != 0) {
        LogPrint(&g_Log, "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned %x\n", mr);
        return E_FAIL;
    }
    if (ckIn.cksize < sizeof(PCMWAVEFORMAT)) {
        LogPrint(&g_Log, "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n");
        return E_FAIL;
    }
    PCMWAVEFORMAT pcm = {};
    if (mmioRead(m_hmmio, reinterpret_cast<HPSTR>(&pcm), sizeof(pcm)) != sizeof(pcm)) {
        LogPrint(&g_Log, "  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n");
        return E_FAIL;
    }
    if (pcm.wf.wFormatTag == WAVE_FORMAT_PCM) {
        // The PCMWAVEFORMAT fields go into a zeroed WAVEFORMATEX-sized block, so cbSize stays 0.
        m_Format.assign(sizeof(WAVEFORMATEX), 0);
        std::memcpy(m_Format.data(), &pcm, sizeof(pcm));
    } else {
        // For a non-PCM tag, the WORD after the PCM fields counts extra bytes, which are stored
        // after the header with cbSize set to match. Example: extra 32 gives a block of
        // sizeof(WAVEFORMATEX) + 32.
        WORD extra = 0;
        if (mmioRead(m_hmmio, reinterpret_cast<HPSTR>(&extra), sizeof(extra)) != sizeof(extra)) {
            LogPrint(&g_Log, "  ReadMMIO error: mmioRead returned != size of WORD\n");
            return E_FAIL;
        }
        m_Format.assign(sizeof(WAVEFORMATEX) + extra, 0);
        std::memcpy(m_Format.data(), &pcm, sizeof(pcm));
        reinterpret_cast<WAVEFORMATEX*>(m_Format.data())->cbSize = extra;
        if (mmioRead(m_hmmio, reinterpret_cast<HPSTR>(m_Format.data() + sizeof(WAVEFORMATEX)), extra) != extra) {
            LogPrint(&g_Log, "  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n");
            m_Format.clear();
            return E_FAIL;
        }
    }
    mr = mmioAscend(m_hmmio, &ckIn, 0);
    if (mr != 0) {
        LogPrint(&g_Log, "  ReadMMIO error: mmioAscend returned %x\n", mr);
        m_Format.clear();
        return E_FAIL;
    }
    return S_OK;
}

// dwDataOffset points just past the RIFF id and size, so adding sizeof(FOURCC) skips the "WAVE"
// form type and lands on the first subchunk. The descent into "data" leaves its size in
// m_ck.cksize.
HRESULT CWaveSoundRead::Reset()
{
    if (!m_hmmio)
        return E_FAIL;
    if (mmioSeek(m_hmmio, static_cast<LONG>(m_ckRiff.dwDataOffset + sizeof(FOURCC)), SEEK_SET) == -1) {
        LogPrint(&g_Log, "  WaveStartDataRead error: mmioSeek returned -1\n");
        return E_FAIL;
    }
    m_ck = {};
    m_ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
    MMRESULT mr = mmioDescend(m_hmmio, &m_ck, &m_ckRiff, MMIO_FINDCHUNK);
    if (mr != 0) {
        LogPrint(&g_Log, "  WaveStartDataRead error: mmioDescend returned %x\n", mr);
        return E_FAIL;
    }
    // The size field is believed only as far as the file holds data.
    LONG here = mmioSeek(m_hmmio, 0, SEEK_CUR);
    LONG end = mmioSeek(m_hmmio, 0, SEEK_END);
    mmioSeek(m_hmmio, here, SEEK_SET);
    // Example: a header claiming 1,000,000 bytes with 40,000 bytes after it yields cksize 40,000.
    // A failed seek (-1) leaves the claim as it is.
    if (here >= 0 && end >= here)
        m_ck.cksize = std::min<DWORD>(m_ck.cksize, static_cast<DWORD>(end - here));
    return S_OK;
}

// Copies bytes straight from the MMIO buffer, refilling it with mmioAdvance when it runs dry.
// m_ck.cksize counts bytes still unread, so GetSize falls as reading goes on, and a read at the
// end gives 0 bytes with S_OK.
HRESULT CWaveSoundRead::Read(UINT size, BYTE* buffer, UINT* read)
{
    if (read)
        *read = 0;
    if (!m_hmmio || !buffer)
        return E_FAIL;
    MMIOINFO info = {};
    MMRESULT mr = mmioGetInfo(m_hmmio, &info, 0);
    if (mr != 0) {
        LogPrint(&g_Log, "  WaveReadFile error: mmioGetInfo returned %x\n", mr);
        return E_FAIL;
    }
    UINT n = std::min<UINT>(size, m_ck.cksize);
    m_ck.cksize -= n;
    for (UINT i = 0; i < n; ++i) {
        if (info.pchNext == info.pchEndRead) {
            mr = mmioAdvance(m_hmmio, &info, MMIO_READ);
            if (mr != 0) {
                LogPrint(&g_Log, "  WaveReadFile error: mmioAdvance returned %x\n", mr);
                return E_FAIL;
            }
            if (info.pchNext == info.pchEndRead) {
                LogPrint(&g_Log, "  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead\n");
                return E_FAIL;
            }
        }
        buffer[i] = static_cast<BYTE>(*info.pchNext++);
    }
    // Direct buffer access must end with mmioSetInfo, which hands the moved pchNext back to the
    // handle.
    mr = mmioSetInfo(m_hmmio, &info, 0);
    if (mr != 0) {
        LogPrint(&g_Log, "  WaveReadFile error: mmioSetInfo returned %x\n", mr);
        return E_FAIL;
    }
    if (read)
        *read = n;
    return S_OK;
}

void CWaveSoundRead::Close()
{
    if (m_hmmio)
        mmioClose(m_hmmio, 0);
    m_hmmio = nullptr;
    m_Source.Release();
}

// Bytes of sample data still unread, not the chunk's full size once Read has run.
DWORD CWaveSoundRead::GetSize() { return m_ck.cksize; }

// Only the WAVEFORMATEX header is returned; any extra bytes stay in m_Format. Before a successful
// Open the result is all zero.
WAVEFORMATEX CWaveSoundRead::GetFormat()
{
    WAVEFORMATEX f = {};
    if (m_Format.size() >= sizeof(WAVEFORMATEX))
        std::memcpy(&f, m_Format.data(), sizeof(f));
    return f;
}

// ---- Ogg Vorbis ----

COggSoundRead::COggSoundRead()
{
    // m_Vorbis starts zeroed. The callbacks are static and treat their source pointer as a Memory.
    std::memset(&m_Vorbis, 0, sizeof(m_Vorbis));
    m_Callbacks.read_func = MemoryRead;
    m_Callbacks.seek_func = MemorySeek;
    m_Callbacks.close_func = MemoryClose;
    m_Callbacks.tell_func = MemoryTell;
}

COggSoundRead::~COggSoundRead() { Close(); }

// fread-style callback over m_Memory: copies what is left, up to size * count bytes, and returns
// whole items. Example: size 1, count 4096, 1000 bytes left copies 1000 and returns 1000.
size_t COggSoundRead::MemoryRead(void* ptr, size_t size, size_t count, void* source)
{
    Memory* m = static_cast<Memory*>(source);
    // A position at or past the end delivers nothing (a seek may go there).
    if (m->position >= m->size || size == 0)
        return 0;
    size_t n = std::min(m->size - m->position, size * count);
    std::memcpy(ptr, m->data + m->position, n);
    m->position += n;
    return n / size;
}

// fseek-style callback relative to the start, current position or end. Only a negative target
// fails; a position past the end is allowed, and MemoryRead then returns 0.
int COggSoundRead::MemorySeek(void* source, ogg_int64_t offset, int whence)
{
    Memory* m = static_cast<Memory*>(source);
    int64_t base;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = static_cast<int64_t>(m->position);
        break;
    case SEEK_END:
        base = static_cast<int64_t>(m->size);
        break;
    default:
        return -1;
    }
    int64_t target = base + offset;
    if (target < 0)
        return -1;
    m->position = static_cast<size_t>(target);
    // The decoder reads any non-negative answer as success.
    return static_cast<int>(std::min<int64_t>(target, 0x7fffffff));
}

// Nothing to close: the bytes belong to m_Source.
int COggSoundRead::MemoryClose(void*) { return 0; }

long COggSoundRead::MemoryTell(void* source) { return static_cast<long>(static_cast<Memory*>(source)->position); }

// Opens the decoder either on the FILE from a full path (ov_open) or on the memory block through
// the callbacks. It then fills m_Format for the 16-bit PCM that Read produces. Example: 2 channels
// at 44100 Hz give nBlockAlign 4 and nAvgBytesPerSec 176400.
HRESULT COggSoundRead::Open(UINT resourceNumber, const char* name)
{
    Close();
    if (!m_Source.Find(resourceNumber, name)) {
        LogPrint(&g_Log, "  CCOggSoundRead::Open error: fopen call failed\n");
        return E_FAIL;
    }
    if (m_Source.file) {
        int r = ov_open(m_Source.file, &m_Vorbis, nullptr, 0);
        if (r < 0) {
            LogPrint(&g_Log, "  CCOggSoundRead::Open error: ov_open returned %i\n", r);
            // A failed ov_open leaves the file to the caller.
            m_Source.Release();
            return E_FAIL;
        }
        // The decoder owns the file now and closes it in ov_clear.
        m_Source.file = nullptr;
    } else {
        if (!m_Source.data && m_Source.resource) {
            LogPrint(&g_Log, "  CCOggSoundRead::LockResource error: returned NULL\n");
            m_Source.Release();
            return E_FAIL;
        }
        // m_Memory views m_Source's bytes without copying them, so m_Source must outlive the
        // stream; Close clears the stream before releasing the source.
        m_Memory.data = m_Source.data;
        m_Memory.size = m_Source.size;
        m_Memory.position = 0;
        int r = ov_open_callbacks(&m_Memory, &m_Vorbis, nullptr, 0, m_Callbacks);
        if (r < 0) {
            LogPrint(&g_Log, "  CCOggSoundRead::Open error: ov_open_callbacks returned %i\n", r);
            m_Source.Release();
            return E_FAIL;
        }
    }
    // Set only after a successful open; it guards ov_clear in Close and every query.
    m_Open = true;
    vorbis_info* vi = ov_info(&m_Vorbis, -1);
    m_Format = {};
    m_Format.wFormatTag = WAVE_FORMAT_PCM;
    // Without stream info, the format reports 0 channels and a rate of 0.
    m_Format.nChannels = vi ? static_cast<WORD>(vi->channels) : 0;
    m_Format.nSamplesPerSec = vi ? static_cast<DWORD>(vi->rate) : 0;
    m_Format.wBitsPerSample = 16;
    m_Format.nBlockAlign = static_cast<WORD>(m_Format.nChannels * 2);
    m_Format.nAvgBytesPerSec = m_Format.nBlockAlign * m_Format.nSamplesPerSec;
    m_Format.cbSize = 0;
    // The size is measured on the first GetSize call.
    m_PcmSize = 0;
    m_PcmSizeKnown = false;
    return S_OK;
}

DWORD COggSoundRead::GetSize()
{
    // The length the last page claims may be anything (a crafted file claims
    // 2^40 samples); a buffer sized from it would be allocated for nothing.
    // What counts is what decodes.
    if (!m_Open)
        return 0;
    // Decodes once into scratch, counting bytes up to kMaxPcmBytes, then rewinds with Reset.
    // Counting starts at the current decode position and the rewind discards earlier reads, so the
    // first call belongs before Read; later calls return the cached count.
    if (!m_PcmSizeKnown) {
        uint64_t total = 0;
        char scratch[4096];
        int section = 0;
        while (total < kMaxPcmBytes) {
            // The same layout as Read (little-endian, 16-bit, signed), so the count matches what
            // Read delivers.
            long n = ov_read(&m_Vorbis, scratch, sizeof(scratch), 0, 2, 1, &section);
            if (n <= 0)
                break;
            total += static_cast<uint64_t>(n);
        }
        m_PcmSize = static_cast<DWORD>(std::min(total, kMaxPcmBytes));
        m_PcmSizeKnown = true;
        Reset();
    }
    return m_PcmSize;
}

// Rewinds the decoder to the first sample; fails when not open or when the seek fails.
HRESULT COggSoundRead::Reset()
{
    if (!m_Open)
        return E_FAIL;
    m_Memory.position = 0;
    if (ov_pcm_seek(&m_Vorbis, 0) != 0)
        return E_FAIL;
    return S_OK;
}

// Decodes into buffer in steps of at most 4096 bytes until size is reached or the stream ends. A
// short count with S_OK means the end of the stream; a decode error returns E_FAIL with *read set
// to the bytes delivered before it.
HRESULT COggSoundRead::Read(UINT size, BYTE* buffer, UINT* read)
{
    if (read)
        *read = 0;
    if (!m_Open || !buffer)
        return E_FAIL;
    UINT done = 0;
    int section = 0;
    while (done < size) {
        int want = static_cast<int>(std::min<UINT>(4096, size - done));
        long n = ov_read(&m_Vorbis, reinterpret_cast<char*>(buffer + done), want, 0, 2, 1, &section);
        if (n < 0) {
            LogPrint(&g_Log, "  COggSoundRead::Read error: error in the stream\n");
            if (read)
                *read = done;
            return E_FAIL;
        }
        if (n == 0)
            break;
        done += static_cast<UINT>(n);
    }
    if (read)
        *read = done;
    return S_OK;
}

// ov_clear runs only for an open stream and, on the path route, also closes the FILE handed over
// in Open. The source and the memory view are dropped after it.
void COggSoundRead::Close()
{
    if (m_Open)
        ov_clear(&m_Vorbis);
    m_Open = false;
    m_Source.Release();
    m_Memory = Memory();
}

// Samples per channel left across all links. An error value or a position past the total gives 0.
int64_t COggSoundRead::GetSamplesLeft()
{
    if (!m_Open)
        return 0;
    ogg_int64_t total = ov_pcm_total(&m_Vorbis, -1);
    ogg_int64_t here = ov_pcm_tell(&m_Vorbis);
    return total > here ? total - here : 0;
}

double COggSoundRead::GetTime() { return m_Open ? ov_time_tell(&m_Vorbis) : 0.0; }

double COggSoundRead::GetTotalTime()
{
    if (!m_Open)
        return 0.0;
    double t = ov_time_total(&m_Vorbis, -1);
    // ov_time_total reports errors as negative values, which become 0.
    return t > 0 ? t : 0.0;
}
