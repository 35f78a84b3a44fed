// The WAV and Ogg readers: formats, sizes, resets, their failures, and the
// decoder's memory source with seeks past the end.
#include "Engine/SoundRead.h"
#include "SoundTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

using namespace soundtest;

TEST(SoundRead, WaveFormatsAndFailures)
{
    SoundFolder folder;
    std::vector<int16_t> samples(1000, 1234);
    folder.Write("pcm.wav", Wave(1, 16, samples));
    folder.Write("adpcm.wav", Wave(2, 20, samples, 2));
    folder.Write("short_fmt.wav", Wave(1, 14, samples));
    folder.Write("lying.wav", Wave(1, 16, samples, 0, 0x7FFFFFF0u));
    folder.Write("notwave.wav", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '});

    CWaveSoundRead pcm;
    ASSERT_EQ(S_OK, pcm.Open(0, "pcm.wav"));
    EXPECT_EQ(2000u, pcm.GetSize());
    EXPECT_EQ(0, pcm.GetFormat().cbSize);
    EXPECT_EQ(22050u, pcm.GetFormat().nSamplesPerSec);
    std::vector<BYTE> buffer(4096);
    UINT read = 0;
    ASSERT_EQ(S_OK, pcm.Read(1500, buffer.data(), &read));
    EXPECT_EQ(1500u, read);
    EXPECT_EQ(1234, *reinterpret_cast<int16_t*>(&buffer[100]));
    ASSERT_EQ(S_OK, pcm.Read(4096, buffer.data(), &read));
    EXPECT_EQ(500u, read);
    EXPECT_EQ(0u, pcm.GetSize());
    ASSERT_EQ(S_OK, pcm.Reset());
    EXPECT_EQ(2000u, pcm.GetSize());

    CWaveSoundRead adpcm;
    ASSERT_EQ(S_OK, adpcm.Open(0, "adpcm.wav"));
    EXPECT_EQ(2, adpcm.GetFormat().cbSize);
    ASSERT_EQ(20u, adpcm.GetFormatBytes().size());
    EXPECT_EQ(0xA1, adpcm.GetFormatBytes()[19]);

    // A data size larger than the file holds is believed only as far as the data goes.
    CWaveSoundRead lying;
    ASSERT_EQ(S_OK, lying.Open(0, "lying.wav"));
    EXPECT_EQ(2000u, lying.GetSize());

    struct Case {
        const char* name;
        const char* message;
    } failures[] = {
        {"short_fmt.wav", "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n"},
        {"notwave.wav", "  ReadMMIO error: not RIFF/WAVE format\n"},
        {"missing.wav", "  WaveOpenFile error: mmioOpen returned NULL\n"},
    };
    for (const Case& c : failures) {
        LogWatch log;
        CWaveSoundRead r;
        EXPECT_EQ(E_FAIL, r.Open(0, c.name)) << c.name;
        EXPECT_TRUE(log.Has(c.message)) << c.name << ": " << log.Text();
    }
}

TEST(SoundRead, OggFormatsReadsAndFailures)
{
    SoundFolder folder;
    folder.Write("mono22.ogg", OggTone(1, 22050, 1.0, 300));
    folder.Write("garbage.ogg", std::vector<unsigned char>(5000, 0x5A));
    COggSoundRead ogg;
    ASSERT_EQ(S_OK, ogg.Open(0, "mono22.ogg"));
    WAVEFORMATEX f = ogg.GetFormat();
    EXPECT_EQ(1, f.nChannels);
    EXPECT_EQ(2, f.nBlockAlign);
    EXPECT_EQ(44100u, f.nAvgBytesPerSec);
    EXPECT_EQ(44100u, ogg.GetSize());
    std::vector<BYTE> buffer(40960);
    UINT read = 0;
    ASSERT_EQ(S_OK, ogg.Read(40960, buffer.data(), &read));
    EXPECT_EQ(40960u, read);
    EXPECT_EQ(22050 - 20480, ogg.GetSamplesLeft());
    ASSERT_EQ(S_OK, ogg.Read(40960, buffer.data(), &read));
    EXPECT_EQ(44100u - 40960u, read);
    ASSERT_EQ(S_OK, ogg.Read(40960, buffer.data(), &read));
    EXPECT_EQ(0u, read);
    EXPECT_EQ(0, ogg.GetSamplesLeft());
    ASSERT_EQ(S_OK, ogg.Reset());
    EXPECT_EQ(22050, ogg.GetSamplesLeft());

    LogWatch log;
    COggSoundRead missing, garbage;
    EXPECT_EQ(E_FAIL, missing.Open(0, "nowhere.ogg"));
    EXPECT_TRUE(log.Has("  CCOggSoundRead::Open error: fopen call failed\n"));
    EXPECT_EQ(E_FAIL, garbage.Open(0, "garbage.ogg"));
    EXPECT_TRUE(log.Has("  CCOggSoundRead::Open error: ov_open_callbacks returned -"));
    // A name is looked up in the resources and the storage, never in the
    // current folder; a full path (the user's own music) is opened as it is.
    std::string cwdFolder = folder.Path() + "/cwd";
    mkdir(cwdFolder.c_str(), 0700);
    std::string full = cwdFolder + "/cwd_only.ogg";
    FILE* file = std::fopen(full.c_str(), "wb");
    std::vector<unsigned char> bytes = OggTone(1, 22050, 0.2, 300);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    char previous[4096];
    ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
    ASSERT_EQ(0, chdir(cwdFolder.c_str()));
    COggSoundRead relative, absolute;
    EXPECT_EQ(E_FAIL, relative.Open(0, "cwd_only.ogg"));
    EXPECT_EQ(S_OK, absolute.Open(0, full.c_str()));
    ASSERT_EQ(0, chdir(previous));
}

TEST(SoundRead, MemorySourceSeeksAndReadsWithinItsData)
{
    const BYTE data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    COggSoundRead::Memory m;
    m.data = data;
    m.size = sizeof(data);
    BYTE out[16];
    EXPECT_EQ(8, COggSoundRead::MemorySeek(&m, 8, SEEK_SET));
    EXPECT_EQ(2u, COggSoundRead::MemoryRead(out, 1, 16, &m));
    EXPECT_EQ(9, out[1]);
    // Past the end: nothing is read (no wrap of the remaining size).
    EXPECT_EQ(50, COggSoundRead::MemorySeek(&m, 50, SEEK_SET));
    EXPECT_EQ(0u, COggSoundRead::MemoryRead(out, 1, 16, &m));
    // Relative seeks use their offset.
    EXPECT_EQ(7, COggSoundRead::MemorySeek(&m, -3, SEEK_END));
    EXPECT_EQ(5, COggSoundRead::MemorySeek(&m, -2, SEEK_CUR));
    EXPECT_EQ(5, COggSoundRead::MemoryTell(&m));
    EXPECT_EQ(1u, COggSoundRead::MemoryRead(out, 1, 1, &m));
    EXPECT_EQ(5, out[0]);
    EXPECT_EQ(-1, COggSoundRead::MemorySeek(&m, -100, SEEK_CUR));
}

namespace {

// The CRC of an Ogg page (polynomial 0x04c11db7, no reflection), over the
// page with its CRC field zeroed.
uint32_t OggPageCrc(const unsigned char* page, size_t size)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= uint32_t(page[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

} // namespace

// The last page of an Ogg stream gives the stream's length in samples; a
// crafted one claims 2^40, and the static buffer was sized from the claim (a
// quarter of a gigabyte, allocated twice). The size is what decodes.
TEST(SoundRead, OggSizeIsWhatDecodesNotWhatTheLastPageClaims)
{
    // Noise, for several pages: the first audio page's position counts as
    // the start, so a one-page stream would cancel the lie out.
    std::vector<float> noise(3 * 22050);
    uint32_t state = 12345;
    for (float& sample : noise) {
        state = state * 1103515245u + 12345u;
        sample = float(int(state >> 16) % 2001 - 1000) / 2000.0f;
    }
    std::vector<unsigned char> bytes = OggSamples(1, 22050, noise);
    size_t last = std::string::npos;
    for (size_t at = 0; at + 27 <= bytes.size(); ++at)
        if (std::memcmp(&bytes[at], "OggS", 4) == 0)
            last = at;
    ASSERT_NE(std::string::npos, last);
    unsigned char* page = &bytes[last];
    const uint64_t claim = uint64_t(1) << 40;
    for (int i = 0; i < 8; ++i)
        page[6 + i] = (unsigned char)(claim >> (8 * i));
    size_t pageSize = 27 + page[26];
    for (int i = 0; i < page[26]; ++i)
        pageSize += page[27 + i];
    ASSERT_EQ(bytes.size(), last + pageSize);
    std::memset(page + 22, 0, 4);
    const uint32_t crc = OggPageCrc(page, pageSize);
    for (int i = 0; i < 4; ++i)
        page[22 + i] = (unsigned char)(crc >> (8 * i));

    SoundFolder folder;
    folder.Write("claims.ogg", bytes);
    COggSoundRead ogg;
    ASSERT_EQ(S_OK, ogg.Open(0, "claims.ogg"));
    const DWORD size = ogg.GetSize();
    EXPECT_GE(size, 132300u);
    EXPECT_LT(size, 262144u);
    // Exactly the announced bytes come out, from the start.
    std::vector<BYTE> buffer(262144);
    UINT read = 0, total = 0;
    do {
        ASSERT_EQ(S_OK, ogg.Read(4096, buffer.data() + total, &read));
        total += read;
    } while (read > 0 && total + 4096 <= buffer.size());
    EXPECT_EQ(size, total);
}
