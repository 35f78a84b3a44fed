/*
 * Builds the helpers the sound tests share. LogWatch counts text logged since it was made.
 * SoundFolder makes a scratch folder, adds it to the main storage, and removes both when it is
 * destroyed. OggSamples and OggTone encode Ogg Vorbis in memory, and Wave builds RIFF WAVE bytes;
 * SoundFolder::Write puts either under a name the storage can find. DeviceSession pairs
 * InitDirectSound with ReleaseDirectSound.
 */
#include "SoundTestSupport.h"

#include <vorbis/vorbisenc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace soundtest {

size_t LogWatch::Count(const std::string& line) const
{
    std::string text = Text();
    size_t n = 0;
    // Each search resumes past the previous match, so matches never overlap: "aa" in "aaaa" counts
    // 2.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size()))
        ++n;
    return n;
}

SoundFolder::SoundFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qf_sound_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    // If mkdtemp fails, m_Path stays empty; the storage gets an empty path and the destructor
    // deletes nothing.
    if (mkdtemp(buffer.data()))
        m_Path = buffer.data();
    m_Storage.SetPath(m_Path.c_str());
    GetMainStorage()->AddStorage(&m_Storage, false);
}

SoundFolder::~SoundFolder()
{
    GetMainStorage()->RemoveStorage(&m_Storage);
    // The error_code overload reports failure there instead of throwing from a destructor.
    std::error_code error;
    if (!m_Path.empty())
        std::filesystem::remove_all(m_Path, error);
}

std::string SoundFolder::Write(const std::string& name, const std::vector<unsigned char>& bytes)
{
    std::string path = m_Path + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        // An empty vector still leaves a zero-byte file behind.
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

std::vector<unsigned char> OggSamples(int channels, int rate, const std::vector<float>& interleaved)
{
    std::vector<unsigned char> out;
    vorbis_info vi;
    vorbis_info_init(&vi);
    vorbis_encode_init_vbr(&vi, channels, rate, 0.5f);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_block vb;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, 7);
    ogg_packet h1, h2, h3;
    // The three header packets must enter the stream before any audio; the flush loop forces them
    // onto their own pages.
    vorbis_analysis_headerout(&vd, &vc, &h1, &h2, &h3);
    ogg_stream_packetin(&os, &h1);
    ogg_stream_packetin(&os, &h2);
    ogg_stream_packetin(&os, &h3);
    ogg_page page;
    auto put = [&] {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    while (ogg_stream_flush(&os, &page))
        put();
    // Any trailing partial frame is dropped.
    const size_t frames = interleaved.size() / channels;
    size_t done = 0;
    bool eos = false;
    while (!eos) {
        // At most 1024 frames per pass: 0.7 s at 44100 Hz gives 30870 frames, so 30 full passes,
        // one of 150, then n is 0.
        size_t n = std::min<size_t>(1024, frames - done);
        if (n == 0) {
            // Writing zero frames marks end of input; the loop runs until a page carrying the
            // end-of-stream flag is emitted.
            vorbis_analysis_wrote(&vd, 0);
        } else {
            float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(n));
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < channels; ++c)
                    buf[c][i] = interleaved[(done + i) * channels + c];
            vorbis_analysis_wrote(&vd, static_cast<int>(n));
            done += n;
        }
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet p;
            while (vorbis_bitrate_flushpacket(&vd, &p)) {
                ogg_stream_packetin(&os, &p);
                while (ogg_stream_pageout(&os, &page)) {
                    put();
                    eos = eos || ogg_page_eos(&page);
                }
            }
        }
    }
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

std::vector<unsigned char> OggTone(int channels, int rate, double seconds, double frequency, double amplitude)
{
    // Truncated: 0.7 s at 44100 Hz is 30870 frames.
    size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<float> s(frames * channels);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * channels + c] = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * i / rate));
    return OggSamples(channels, rate, s);
}

std::vector<unsigned char> Wave(uint16_t tag, uint32_t fmtBytes, const std::vector<int16_t>& samples,
                                uint16_t extraBytes, uint32_t claimedDataBytes)
{
    std::vector<unsigned char> b;
    auto id = [&](const char* s) { b.insert(b.end(), s, s + 4); };
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        b.push_back(static_cast<unsigned char>(v));
        b.push_back(static_cast<unsigned char>(v >> 8));
    };
    id("RIFF");
    // Placeholder for the RIFF size, patched once the whole file is built.
    u32(0);
    id("WAVE");
    id("fmt ");
    u32(fmtBytes);
    size_t fmtStart = b.size();
    u16(tag);
    // Mono at 22050 Hz, byte rate 44100, block align 2 and 16 bits, whatever the samples or tag.
    u16(1);
    u32(22050);
    u32(44100);
    u16(2);
    u16(16);
    // Only a non-PCM tag gets the extension size and its filler bytes 0xA0, 0xA1 and so on.
    if (tag != 1) {
        u16(extraBytes);
        for (uint16_t i = 0; i < extraBytes; ++i)
            b.push_back(static_cast<unsigned char>(0xA0 + i));
    }
    // Pads or cuts the format body to exactly fmtBytes, so a small fmtBytes drops fields written
    // above.
    b.resize(fmtStart + fmtBytes, 0);
    id("data");
    // Zero means the true size: 6615 samples give 13230 bytes.
    u32(claimedDataBytes ? claimedDataBytes : static_cast<uint32_t>(samples.size() * 2));
    for (int16_t s : samples)
        u16(static_cast<uint16_t>(s));
    // Excludes the 8 bytes of "RIFF" and the size field itself.
    uint32_t riff = static_cast<uint32_t>(b.size() - 8);
    for (int i = 0; i < 4; ++i)
        b[4 + i] = static_cast<unsigned char>(riff >> (8 * i));
    return b;
}

DeviceSession::DeviceSession() : m_Result(InitDirectSound(nullptr)) {}
// Release runs even when the init result was a failure.
DeviceSession::~DeviceSession() { ReleaseDirectSound(); }

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace soundtest
