// The multimedia file calls over memory and files, with honest and hostile
// chunk sizes.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void Put32(std::vector<char>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutId(std::vector<char>& b, const char* id) { b.insert(b.end(), id, id + 4); }

// RIFF/WAVE with a junk chunk of the given claimed size, a fmt and a data chunk.
std::vector<char> Riff(uint32_t junkClaim, size_t dataBytes)
{
    std::vector<char> b;
    PutId(b, "RIFF");
    Put32(b, 0);
    PutId(b, "WAVE");
    PutId(b, "junk");
    Put32(b, junkClaim);
    b.insert(b.end(), 3, 'j');
    b.push_back(0);  // pad byte of the odd-sized junk chunk
    PutId(b, "fmt ");
    Put32(b, 16);
    const uint16_t fmt[8] = {1, 1, 0xAC44, 0, 0x5888, 1, 2, 16};
    b.insert(b.end(), reinterpret_cast<const char*>(fmt), reinterpret_cast<const char*>(fmt) + 16);
    PutId(b, "data");
    Put32(b, static_cast<uint32_t>(dataBytes));
    for (size_t i = 0; i < dataBytes; ++i)
        b.push_back(static_cast<char>(i & 0x7F));
    uint32_t riffSize = static_cast<uint32_t>(b.size() - 8);
    std::memcpy(&b[4], &riffSize, 4);
    return b;
}

HMMIO OpenMemory(std::vector<char>& bytes)
{
    MMIOINFO info = {};
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = bytes.data();
    info.cchBuffer = static_cast<LONG>(bytes.size());
    return mmioOpenA(nullptr, &info, MMIO_READWRITE);
}

// Walks RIFF -> fmt -> data as the WAV reader does; returns the data bytes
// read through the buffer calls (mmioGetInfo/mmioAdvance/mmioSetInfo).
std::string ReadData(HMMIO h, MMRESULT* result)
{
    MMCKINFO riff = {}, ck = {};
    *result = mmioDescend(h, &riff, nullptr, 0);
    if (*result)
        return "";
    EXPECT_EQ(mmioFOURCC('W', 'A', 'V', 'E'), riff.fccType);
    ck.ckid = mmioFOURCC('f', 'm', 't', ' ');
    *result = mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK);
    if (*result)
        return "";
    PCMWAVEFORMAT pcm;
    EXPECT_EQ(16, mmioRead(h, reinterpret_cast<HPSTR>(&pcm), 16));
    EXPECT_EQ(44100u, pcm.wf.nSamplesPerSec);
    EXPECT_EQ(0u, mmioAscend(h, &ck, 0));
    ck = {};
    ck.ckid = mmioFOURCC('d', 'a', 't', 'a');
    *result = mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK);
    if (*result)
        return "";
    MMIOINFO info;
    EXPECT_EQ(0u, mmioGetInfo(h, &info, 0));
    std::string out;
    for (DWORD i = 0; i < ck.cksize; ++i) {
        if (info.pchNext == info.pchEndRead) {
            EXPECT_EQ(0u, mmioAdvance(h, &info, MMIO_READ));
            if (info.pchNext == info.pchEndRead)
                break;
        }
        out += *info.pchNext++;
    }
    mmioSetInfo(h, &info, 0);
    return out;
}

TEST(Mmio, ReadsChunksFromMemoryAndFiles)
{
    // 20000 data bytes cross the file reader's buffer boundary twice.
    std::vector<char> bytes = Riff(3, 20000);
    std::string expected(bytes.end() - 20000, bytes.end());

    HMMIO h = OpenMemory(bytes);
    ASSERT_NE(nullptr, h);
    MMRESULT r;
    EXPECT_EQ(expected, ReadData(h, &r));
    EXPECT_EQ(0u, r);
    mmioClose(h, 0);

    std::string path = "/tmp/qf-mmio-" + std::to_string(getpid()) + ".wav";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    h = mmioOpenA(const_cast<LPSTR>(path.c_str()), nullptr, MMIO_ALLOCBUF | MMIO_READ);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(expected, ReadData(h, &r));
    EXPECT_EQ(0u, r);
    // Seeks stay inside the file.
    EXPECT_EQ(-1, mmioSeek(h, 1, SEEK_END));
    EXPECT_EQ(static_cast<LONG>(bytes.size()), mmioSeek(h, 0, SEEK_END));
    EXPECT_EQ(10, mmioSeek(h, 10, SEEK_SET));
    EXPECT_EQ(14, mmioSeek(h, 4, SEEK_CUR));
    mmioClose(h, 0);
    std::remove(path.c_str());

    MMIOINFO info = {};
    EXPECT_EQ(nullptr, mmioOpenA(const_cast<LPSTR>("/no/such/file.wav"), &info, MMIO_READ));
    EXPECT_EQ(static_cast<UINT>(MMIOERR_FILENOTFOUND), info.wErrorRet);
}

TEST(Mmio, HostileChunkSizesEndTheSearch)
{
    // A chunk claiming nearly 4 GB before the format chunk: the search must
    // stop at the data present, not wrap around or read past the end.
    for (uint32_t claim : {0xFFFFFFF0u, 0x7FFFFFFFu, 0x10000u}) {
        std::vector<char> bytes = Riff(claim, 100);
        HMMIO h = OpenMemory(bytes);
        ASSERT_NE(nullptr, h);
        MMRESULT r = 0;
        ReadData(h, &r);
        EXPECT_EQ(static_cast<MMRESULT>(MMIOERR_CHUNKNOTFOUND), r) << claim;
        mmioClose(h, 0);
    }
    // A truncated header.
    std::vector<char> tiny = {'R', 'I', 'F'};
    HMMIO h = OpenMemory(tiny);
    MMCKINFO ck = {};
    EXPECT_NE(0u, mmioDescend(h, &ck, nullptr, 0));
    mmioClose(h, 0);
}

}  // namespace
