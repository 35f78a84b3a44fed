// libFuzzer harness for the sound file readers: the input is a sound file
// handed to the WAV reader (through the multimedia calls) or the Ogg reader,
// found through the main storage as built-in sounds are, or by full path;
// or the sound object made from it on the sound device.
// Not part of the build; build.sh next to it builds it against a build folder.
#include "Engine/SoundDevice.h"
#include "Engine/SoundObject.h"
#include "Engine/SoundRead.h"
#include "Engine/Storage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Folder {
    std::string path;
    Storage::CDiskStorage storage;
    Folder()
    {
        char pattern[] = "/tmp/qf_soundfuzz_XXXXXX";
        if (mkdtemp(pattern))
            path = pattern;
        storage.SetPath(path.c_str());
        GetMainStorage()->AddStorage(&storage, false);
    }
};

void Exercise(CSoundRead* reader, const std::string& name)
{
    if (FAILED(reader->Open(0, name.c_str())))
        return;
    reader->GetFormat();
    // Read as a sound object would, but never more than a bounded amount:
    // the size it claims is the finding, the reads must stay within it.
    DWORD size = reader->GetSize();
    if (size > (64u << 20))
        std::abort();  // a small file must not claim a huge buffer
    std::vector<BYTE> block(4096);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 256; ++i) {
            UINT got = 0;
            if (FAILED(reader->Read(static_cast<UINT>(block.size()), block.data(), &got)) || got == 0)
                break;
        }
        reader->GetSamplesLeft();
        if (FAILED(reader->Reset()))
            break;
    }
    reader->Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folder folder;
    if (size < 1)
        return 0;
    const bool ogg = data[0] & 1;
    const bool fullPath = data[0] & 2;
    const std::string name = ogg ? "fuzz.ogg" : "fuzz.wav";
    const std::string path = folder.path + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data + 1, 1, size - 1, f);
        std::fclose(f);
    }
    if (data[0] & 4) {
        // The whole road of a built-in sound: a static buffer (3D when asked)
        // filled from the reader, played and stopped.
        static HRESULT device = InitDirectSound(nullptr);
        (void)device;
        SoundObject sound;
        if (SUCCEEDED(sound.Create(0, name.c_str(), ogg ? 1 : 0, (data[0] & 8) != 0, (data[0] & 16) != 0))) {
            sound.SetVolume(50);
            sound.PlayBuffer(false);
            sound.Stop();
        }
        return 0;
    }
    std::unique_ptr<CSoundRead> reader;
    if (ogg)
        reader.reset(new COggSoundRead());
    else
        reader.reset(new CWaveSoundRead());
    Exercise(reader.get(), fullPath ? path : name);
    return 0;
}
