// File playback through the filter graph: rendering, running to the end,
// rewinding, and the failures of files that are missing or not sound.
#include "WaveOutput.h"

#include <dshow.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Widens each byte to one wide character, which keeps the ASCII paths built in these tests intact;
// other bytes are not decoded.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Writes a mono 22050 Hz file holding a 300 Hz sine at 0.4 of full scale, in the given libsndfile
// format. A length of 0.4 seconds gives 8820 frames.
std::string WriteTone(const char* suffix, int format, double seconds)
{
    // The process id keeps apart the files of test runs that overlap in time.
    std::string path = "/tmp/qf-dshow-" + std::to_string(getpid()) + suffix;
    SF_INFO info = {};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(nullptr, f) << sf_strerror(nullptr);
    std::vector<float> s(static_cast<size_t>(seconds * 22050));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = 0.4f * std::sin(2 * M_PI * 300 * i / 22050.0);
    sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size()));
    sf_close(f);
    return path;
}

// Holds a filter graph and three of its interfaces for one test. The destructor releases them in
// the reverse of the order the constructor got them.
struct Graph {
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* event = nullptr;
    IMediaPosition* position = nullptr;
    Graph()
    {
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         reinterpret_cast<void**>(&graph)));
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&event));
        graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position));
    }
    ~Graph()
    {
        SAFE_RELEASE_QF(position);
        SAFE_RELEASE_QF(event);
        SAFE_RELEASE_QF(control);
        SAFE_RELEASE_QF(graph);
    }
};

TEST(DirectShow, PlaysFilesToTheEndAndAgainAfterRewinding)
{
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
                       SF_FORMAT_OGG | SF_FORMAT_VORBIS, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}) {
        // MP3 frames pad the end a little.
        const double slack = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG ? 0.06 : 0.01;
        std::string path = WriteTone(".snd", format, 0.4);
        Graph g;
        ASSERT_EQ(S_OK, g.graph->RenderFile(Wide(path).c_str(), nullptr)) << format;
        REFTIME length = 0;
        g.position->get_Duration(&length);
        EXPECT_NEAR(0.4, length, slack) << format;
        LONG code = 0;
        // With a 10 ms wait on a graph that has not been started, completion is expected to time
        // out with E_ABORT rather than report an end.
        EXPECT_EQ(E_ABORT, g.event->WaitForCompletion(10, &code));  // not running yet
        // The second round checks that putting the position back to 0 lets the same graph play the
        // whole file again.
        for (int round = 0; round < 2; ++round) {
            auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(S_OK, g.control->Run());
            ASSERT_EQ(S_OK, g.event->WaitForCompletion(3000, &code));
            double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(EC_COMPLETE, code);
            // The end comes when the sound has been played, not when it was decoded.
            EXPECT_GT(took, 0.3);
            REFTIME at = 0;
            g.position->get_CurrentPosition(&at);
            // After completion the position should sit at the end of the stream, within 10 ms of
            // the duration read before playing.
            EXPECT_NEAR(length, at, 0.01);
            g.position->put_CurrentPosition(0);
        }
        // Stops the graph before the file is removed and before the graph is released at the end
        // of this loop pass.
        g.control->Stop();
        std::remove(path.c_str());
    }
}

TEST(DirectShow, FilesThatCannotBePlayedFail)
{
    Graph g;
    EXPECT_EQ(VFW_E_NOT_FOUND, g.graph->RenderFile(L"/no/such/music.mp3", nullptr));
    std::string text = "/tmp/qf-dshow-" + std::to_string(getpid()) + ".txt";
    FILE* f = std::fopen(text.c_str(), "w");
    std::fputs("not a sound at all, just some words\n", f);
    std::fclose(f);
    // A file with readable bytes but no sound stream in it fails with a different code than a
    // missing one.
    EXPECT_EQ(VFW_E_UNSUPPORTED_STREAM, g.graph->RenderFile(Wide(text).c_str(), nullptr));
    std::remove(text.c_str());
    // Both renders failed, so the graph holds no connected filters and Run is refused.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, g.control->Run());
    IVideoWindow* video = nullptr;
    EXPECT_EQ(E_NOINTERFACE, g.graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&video)));
    IUnknown* other = nullptr;
    // IID_IUnknown passed as a class id names no registered class.
    EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(IID_IUnknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                    reinterpret_cast<void**>(&other)));
}

}  // namespace
