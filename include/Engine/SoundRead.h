// Sound file readers: 16-bit PCM for DirectSound from a RIFF WAVE file (read
// through the multimedia file calls) or an Ogg Vorbis file (vorbisfile).
// A sound is looked up as a built-in resource (RT_RCDATA) first, then in the
// main storage; a file on disk is opened only by its full path (the user's
// own music), never relative to the current folder.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <cstdio>
#include <vector>

class CSoundRead {
public:
    virtual ~CSoundRead() = default;
    virtual HRESULT Open(UINT resourceNumber, const char* name) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Read(UINT size, BYTE* buffer, UINT* read) = 0;
    virtual void Close() = 0;
    virtual DWORD GetSize() = 0;
    virtual WAVEFORMATEX GetFormat() = 0;
    virtual int64_t GetSamplesLeft() = 0;
};

// Where a sound's bytes come from: resource memory, a copy read from the
// storage, or a file named by its full path.
struct SoundSource {
    const BYTE* data = nullptr;
    size_t size = 0;
    std::vector<BYTE> owned;
    FILE* file = nullptr;
    bool resource = false;

    // False when the name is found nowhere.
    bool Find(UINT resourceNumber, const char* name);
    void Release();
};

class CWaveSoundRead : public CSoundRead {
public:
    ~CWaveSoundRead() override;
    HRESULT Open(UINT resourceNumber, const char* name) override;
    HRESULT Reset() override;
    HRESULT Read(UINT size, BYTE* buffer, UINT* read) override;
    void Close() override;
    DWORD GetSize() override;
    WAVEFORMATEX GetFormat() override;
    int64_t GetSamplesLeft() override { return 0; }

    // The whole format record, extra bytes included.
    const std::vector<BYTE>& GetFormatBytes() const { return m_Format; }

private:
    HRESULT ReadMMIO();

    std::vector<BYTE> m_Format;
    HMMIO m_hmmio = nullptr;
    MMCKINFO m_ck = {};
    MMCKINFO m_ckRiff = {};
    SoundSource m_Source;
};

class COggSoundRead : public CSoundRead {
public:
    COggSoundRead();
    ~COggSoundRead() override;
    HRESULT Open(UINT resourceNumber, const char* name) override;
    HRESULT Reset() override;
    HRESULT Read(UINT size, BYTE* buffer, UINT* read) override;
    void Close() override;
    // The bytes the whole stream decodes to, counted by decoding it once
    // (then back at the start), at most what one sound may take.
    DWORD GetSize() override;
    WAVEFORMATEX GetFormat() override { return m_Format; }
    int64_t GetSamplesLeft() override;

    // Seconds, for the stream's position and duration; 0 when not open.
    double GetTime();
    double GetTotalTime();

    // The memory source the decoder reads through the callbacks below.
    struct Memory {
        const BYTE* data = nullptr;
        size_t size = 0;
        size_t position = 0;
    };
    static size_t MemoryRead(void* ptr, size_t size, size_t count, void* source);
    static int MemorySeek(void* source, ogg_int64_t offset, int whence);
    static int MemoryClose(void* source);
    static long MemoryTell(void* source);

private:
    OggVorbis_File m_Vorbis;
    bool m_Open = false;
    ov_callbacks m_Callbacks;
    Memory m_Memory;
    DWORD m_PcmSize = 0;
    bool m_PcmSizeKnown = false;
    WAVEFORMATEX m_Format = {};
    SoundSource m_Source;
};
