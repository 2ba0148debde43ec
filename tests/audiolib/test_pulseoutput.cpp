// The output on PulseAudio, the desktop's usual one: a daemon of the test's own with a
// null sink, whose monitor is recorded.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audiolib.h"
#include "pulseserver.h"
#include "support/midistreamrig.h"

// RtAudio's PulseAudio device query leaves the server's answers to it unreleased.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }

namespace {

using namespace std::chrono_literals;

// Frequency in Hz from the rising zero crossings of [from, from + count).
double Frequency(const std::vector<float>& x, std::size_t from, std::size_t count, double rate)
{
    long first = -1, last = -1, crossings = 0;
    for (std::size_t i = from + 1; i < std::min(x.size(), from + count); ++i)
        if (x[i - 1] <= 0 && x[i] > 0) {
            if (first < 0)
                first = static_cast<long>(i);
            last = static_cast<long>(i);
            ++crossings;
        }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / static_cast<double>(last - first);
}

TEST(PulseOutput, PlayingStreamIsHeardAtItsPitchWithinTheBufferAndTheReportedLatency)
{
    testsupport::PulseServer server;
    REQUIRE_PULSE(server);
    rig::TempDir dir;

    // With no JACK server, the default output is PulseAudio's.
    BASS_DEVICEINFO info{};
    ASSERT_TRUE(BASS_GetDeviceInfo(1, &info));
    EXPECT_STREQ(info.driver, "pulse");
    ASSERT_TRUE(BASS_Init(1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    struct Free {
        ~Free() { BASS_Free(); }
    } freeAtEnd;
    ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_BUFFER, 100));

    const HSOUNDFONT font = rig::OpenBank(dir.path / "a.sf2", {{"Sine", 0, 0, bankmaker::Wave::Sine, 0.5}});
    BASS_MIDI_FONT f{font, -1, 0};
    const HSTREAM s = BASS_MIDI_StreamCreate(16, 0, 1);
    ASSERT_TRUE(BASS_MIDI_StreamSetFonts(s, &f, 1));
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));

    testsupport::PulseRecorder recorder(server);
    ASSERT_TRUE(recorder.ok());
    ASSERT_TRUE(recorder.WaitFor(22050, 5s)) << "nothing recorded from the sink's monitor";
    // The device's own latency, without the library's buffer: the server's buffer of the
    // stream and the sink's.
    BASS_INFO bi{};
    ASSERT_TRUE(BASS_GetInfo(&bi));
    EXPECT_GT(bi.latency, 0u);
    EXPECT_LT(bi.latency, 1000u);

    const std::size_t before = recorder.Samples().size();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTE, 69 | 100 << 8));
    ASSERT_TRUE(recorder.WaitFor(before + 3 * 44100, 10s));
    const auto audio = recorder.Samples();
    std::size_t first = before;
    while (first < audio.size() && std::fabs(audio[first]) < 1e-3f)
        ++first;
    ASSERT_LT(first + 44100, audio.size()) << "the note was not heard";
    EXPECT_NEAR(Frequency(audio, first + 4410, 22050, 44100), 440.0, 2.0);
    // The buffer the user set is the output's whole latency: the library holds back only
    // what the device's own latency does not cover. The sink's monitor taps the sound
    // before the sink's own part of that latency, so it hears it no later than the buffer
    // and the reported latency together (with room for a busy machine), and it may hear it
    // sooner than the reported latency alone.
    const auto heard = recorder.ArrivalOf(first);
    ASSERT_TRUE(heard.has_value());
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(*heard - sent).count();
    RecordProperty("reported_latency_ms", static_cast<int>(bi.latency));
    RecordProperty("heard_after_ms", static_cast<int>(delay));
    EXPECT_LE(delay, 100 + static_cast<long long>(bi.latency) + 100);

    BASS_ChannelStop(s);
    BASS_MIDI_FontFree(font);
}

}  // namespace
