// CPU share of one core taken by the sound: the built-in music streaming
// (decode thread, watch thread, mixing) with ten looping 3D sounds placed
// around a listener that moves as the camera does, updated 60 times a
// second as the application does. Run with a real output or OpenAL's null
// output (ALSOFT_DRIVERS=null), which mixes all the same.
#include "Engine/SoundDevice.h"
#include "Engine/SoundObject.h"
#include "Engine/SoundStreams.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

double ProcessCpuSeconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void BM_MusicAndTenLoopingSounds(benchmark::State& state)
{
    if (FAILED(InitDirectSound(nullptr))) {
        state.SkipWithError("no sound output");
        return;
    }
    const char* names[] = {"river_flow_mono.ogg", "river_flow_mono.ogg", "river_flow_mono.ogg",
                           "Waterfall2020.ogg",   "Wood_cut03_mono.ogg", "woodpecker01.ogg",
                           "woodpecker02.ogg",    "woodpecker03.ogg",    "woodpecker04.ogg",
                           "cuckoo01.ogg"};
    std::vector<std::unique_ptr<SoundObject>> sounds;
    for (int i = 0; i < 10; ++i) {
        sounds.emplace_back(new SoundObject());
        sounds.back()->Create(0, names[i], 1, true, false);
        float a = i * 0.628f;
        sounds.back()->SetObjectProperties(D3DXVECTOR3(40 * std::cos(a), 40 * std::sin(a), 2), D3DXVECTOR3(0, 0, 0),
                                           30.0f, 100000.0f);
        sounds.back()->PlayBuffer(true);
    }
    SetRolloffFactor(1.5f);
    COggStream music;
    music.Init();
    music.Open(0, "music01.ogg");
    music.SetVolume(50);
    music.Play(true);

    const double seconds = 5.0;
    for (auto _ : state) {
        double cpu0 = ProcessCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        int frame = 0;
        for (;;) {
            double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (t >= seconds)
                break;
            // The application's per-frame sound update.
            SoundObject::UpdateAll();
            g_pDSListener->SetPosition(10 * std::cos(t * 0.2f), 3, 10 * std::sin(t * 0.2f), DS3D_IMMEDIATE);
            g_pDSListener->SetOrientation(std::cos(t * 0.3f), 0, std::sin(t * 0.3f), 0, 1, 0, DS3D_IMMEDIATE);
            ++frame;
            std::this_thread::sleep_until(start + std::chrono::microseconds(16667 * frame));
        }
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["cpu_share_of_one_core_percent"] = 100.0 * (ProcessCpuSeconds() - cpu0) / wall;
        state.counters["music_playing"] = music.IsPlaying() ? 1 : 0;
    }
    music.Stop();
    sounds.clear();
    ReleaseDirectSound();
}
BENCHMARK(BM_MusicAndTenLoopingSounds)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
