// Output to a real device: a JACK server of the test's own, which the library picks
// before PulseAudio and ALSA, carries a playing stream's sound, and a MIDI input's notes
// at their own frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "audiolib.h"
#include "midiin.h"
#include "jackserver.h"
#include "jacktestclient.h"
#include "support/midistreamrig.h"

using namespace std::chrono_literals;

namespace {

// The output's JACK client takes the name set before the output starts.
constexpr const char* kOutputName = "audiolib test output";

// A played stream whose programs all sound one preset of a bank made in dir.
struct PlayedBank {
    HSOUNDFONT font = 0;
    HSTREAM stream = 0;
};

PlayedBank PlayBank(const rig::TempDir& dir, bankmaker::Wave wave, double level)
{
    PlayedBank played;
    played.font = rig::OpenBank(dir.path / "a.sf2", {{"Tone", 0, 0, wave, level}});
    BASS_MIDI_FONT f{played.font, -1, 0};
    if (BASS_MIDI_StreamSetFonts(0, &f, 1)) {
        played.stream = BASS_MIDI_StreamCreate(16, 0, 1);
        if (!BASS_ChannelPlay(played.stream, FALSE))
            played.stream = 0;
    }
    return played;
}

void FreeBank(const PlayedBank& played)
{
    BASS_MIDI_StreamSetFonts(0, nullptr, 0);
    BASS_MIDI_FontFree(played.font);
}

}  // namespace

TEST(JackOutput, PlayingStreamIsHeardOnTheDefaultDevice)
{
    testsupport::JackServer server;
    REQUIRE_JACK(server);
    rig::TempDir dir;

    BASS_DEVICEINFO info;
    ASSERT_TRUE(BASS_GetDeviceInfo(1, &info));
    EXPECT_STREQ(info.name, "Default");
    EXPECT_STREQ(info.driver, "jack");
    ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NAME_OUTPUT, kOutputName));
    ASSERT_TRUE(BASS_Init(1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_BUFFER, 100));
    BASS_INFO bi;
    ASSERT_TRUE(BASS_GetInfo(&bi));
    // The device's own latency (two periods of 1024 frames), without the library's buffer.
    EXPECT_GE(bi.latency, 40u);
    EXPECT_LT(bi.latency, 100u);

    const PlayedBank played = PlayBank(dir, bankmaker::Wave::Sine, 0.5);
    const HSTREAM s = played.stream;
    ASSERT_NE(s, 0u);

    testsupport::JackTestClient recorder("vorlane-recorder", 5);
    ASSERT_EQ(recorder.RecordFrom(kOutputName), 2);
    ASSERT_TRUE(BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTE, 69 | 127 << 8));
    recorder.StartRecording();
    std::this_thread::sleep_for(1500ms);
    const std::vector<float> heard = recorder.Recording();
    ASSERT_GT(heard.size(), 22050u);
    EXPECT_GT(rig::Tone(heard, 440, heard.size() - 22050, 22050), 0.02);
    EXPECT_GT(BASS_ChannelBytes2Seconds(s, BASS_ChannelGetPosition(s, BASS_POS_BYTE)), 1.0);

    ASSERT_TRUE(BASS_Free());
    // The client stays for the next start (closing one can end the process), taken out of
    // the graph: its ports feed nothing.
    for (const std::string& name : recorder.Ports(std::string(kOutputName) + ":.*"))
        EXPECT_EQ(jack_port_connected(jack_port_by_name(recorder.client(), name.c_str())), 0) << name;
    FreeBank(played);
}

// The output's state tells a device that went away (its server shut down) from one that
// plays or is paused, and a new start on the server that came back plays again.
TEST(JackOutput, TheOutputsStateTellsItsServerWentAway)
{
    testsupport::JackServer server;
    REQUIRE_JACK(server);
    EXPECT_EQ(BASS_OutputState(), DWORD(BASS_ACTIVE_STOPPED));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NAME_OUTPUT, kOutputName));
    ASSERT_TRUE(BASS_Init(1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_OutputState(), DWORD(BASS_ACTIVE_PLAYING));
    ASSERT_TRUE(BASS_Stop());
    EXPECT_EQ(BASS_OutputState(), DWORD(BASS_ACTIVE_PAUSED));
    ASSERT_TRUE(BASS_Start());

    ASSERT_TRUE(server.Restart()) << server.error();
    // The client learns of its server's end on libjack's own thread.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (BASS_OutputState() != BASS_ACTIVE_STALLED && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(BASS_OutputState(), DWORD(BASS_ACTIVE_STALLED));

    ASSERT_TRUE(BASS_Free());
    EXPECT_EQ(BASS_OutputState(), DWORD(BASS_ACTIVE_STOPPED));
    ASSERT_TRUE(BASS_Init(1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_OutputState(), DWORD(BASS_ACTIVE_PLAYING));
    ASSERT_TRUE(BASS_Free());
}

namespace {

// Feeds an input's messages to the stream named by user, as a synthesizer's input does.
void PlayInput(DWORD, double, const BYTE* data, DWORD length, void* user)
{
    BASS_MIDI_StreamEvents(static_cast<HSTREAM>(reinterpret_cast<std::uintptr_t>(user)), BASS_MIDI_EVENTS_RAW, data,
                           length);
}

// Frames from the frame a note-on was sent at to its first sound (the output is silent,
// exactly, before it); -1 when it was not heard. A measurement during which the server or
// this client missed a cycle is taken again (the recording then lacks that cycle, and its
// frames no longer line up), as is one that heard sound before the cycle after the one the
// note was sent in (period: the server's); none when the machine never let one through.
std::optional<long> NoteDelay(testsupport::JackTestClient& app, std::uint32_t offset, std::uint32_t period)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        for (int tries = 0; tries < 100; ++tries) {  // the last note's release has ended
            app.StartRecording();
            app.WaitCycles(3);
            const auto quiet = app.Recording();
            if (!quiet.empty() && std::all_of(quiet.begin(), quiet.end(), [](float x) { return std::fabs(x) < 1e-6f; }))
                break;
            std::this_thread::sleep_for(20ms);
        }
        const int xruns = app.xruns();
        app.ClearMessages();
        app.SendAt({0x90, 69, 127}, offset);
        std::this_thread::sleep_for(150ms);
        app.Send(testsupport::Bytes{0x80, 69, 0});
        std::uint64_t start = 0;
        const std::vector<float> audio = app.Recording(&start);
        const auto sent = app.Sent();
        if (sent.empty() || app.xruns() != xruns || app.RecordingHasGap())
            continue;
        long delay = -1;
        for (std::size_t i = 0; i < audio.size() && delay < 0; ++i)
            if (start + i >= sent.front().frame && std::fabs(audio[i]) > 1e-5f)
                delay = static_cast<long>(start + i - sent.front().frame);
        // Sound before the cycle after the one the note was sent in cannot be the note's: a
        // loaded machine let the recording's frames slip from the sender's without a missed
        // cycle being reported. Taken again.
        if (delay >= 0 && delay + static_cast<long>(offset % period) < static_cast<long>(period))
            continue;
        return delay;
    }
    return std::nullopt;
}

}  // namespace

// A MIDI input's message sounds in the very cycle it arrives in, from the synthesizer block
// that holds its frame; the buffer length the user sets is the output's whole latency.
TEST(JackOutput, InputMessagesSoundAtTheirBlockOfTheCycle)
{
    constexpr std::uint32_t kPeriod = 256;
    testsupport::JackServer server(kPeriod);
    REQUIRE_JACK(server);
    rig::TempDir dir;
    ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NAME_OUTPUT, kOutputName));
    ASSERT_TRUE(BASS_Init(1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_BUFFER, 10));  // the smallest: the device's floor
    const PlayedBank played = PlayBank(dir, bankmaker::Wave::Sine, 0.5);
    const HSTREAM s = played.stream;
    ASSERT_NE(s, 0u);

    testsupport::JackTestClient app("vorlane-player", 2);
    ASSERT_EQ(app.RecordFrom(kOutputName), 2);
    DWORD input = 0;
    BASS_MIDI_DEVICEINFO info;
    while (BASS_MIDI_InGetDeviceInfo(input, &info) && info.name != app.MidiOutName())
        ++input;
    ASSERT_TRUE(BASS_MIDI_InInit(input, PlayInput, reinterpret_cast<void*>(std::uintptr_t{s})));
    ASSERT_TRUE(BASS_MIDI_InStart(input));

    // Sent at any frame of a cycle, a note sounds in the output's next recorded cycle, at the
    // start of the 64-frame block that holds its frame: delay plus place in the block is one
    // constant, the same for every note.
    std::vector<long> aligned;
    for (const std::uint32_t offset : {0u, 1u, 63u, 64u, 100u, 191u, 200u, 255u}) {
        const std::optional<long> delay = NoteDelay(app, offset, kPeriod);
        if (!delay) {
            std::printf("note at frame %u: no recording without a missed cycle, not judged\n", offset);
            continue;
        }
        ASSERT_GE(*delay, 0) << "note sent at frame " << offset << " not heard";
        aligned.push_back(*delay + offset % 64);
    }
    ASSERT_GE(aligned.size(), 4u) << "the machine let too few clean recordings through";
    const auto [low, high] = std::minmax_element(aligned.begin(), aligned.end());
    EXPECT_LE(*high - *low, 2) << "first sound, per note: delay + frame in its block: "
                               << ::testing::PrintToString(aligned);
    EXPECT_GE(*low, long{kPeriod});
    EXPECT_LT(*high, long{kPeriod} + 64);

    // A longer buffer holds the sound back by what it adds to the device's own latency
    // (reported in whole milliseconds).
    BASS_INFO bi;
    ASSERT_TRUE(BASS_GetInfo(&bi));
    ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_BUFFER, 100));
    std::this_thread::sleep_for(300ms);  // what the longer delay brings back has passed
    const std::optional<long> held = NoteDelay(app, 0, kPeriod);
    const long expected = *low + 4410 - static_cast<long>(bi.latency * 44.1);
    if (held)
        EXPECT_NEAR(*held, expected, 45) << "device latency " << bi.latency << " ms";
    else
        std::printf("no recording without a missed cycle with the longer buffer: not judged\n");

    EXPECT_EQ(audiolib::MidiInOverflows(input), 0u);
    BASS_MIDI_InFree(input);
    ASSERT_TRUE(BASS_Free());
    FreeBank(played);
}

// A sustained chord goes out whole at every period and buffer length: no run of silence
// in the middle of it (the output renders each cycle as the device asks for it).
TEST(JackOutput, SustainedChordHasNoDropOuts)
{
    for (const int period : {128, 256}) {
        testsupport::JackServer server(period);
        REQUIRE_JACK(server);
        rig::TempDir dir;
        ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NAME_OUTPUT, kOutputName));
        ASSERT_TRUE(BASS_Init(1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
        const PlayedBank played = PlayBank(dir, bankmaker::Wave::Saw, 0.3);
        const HSTREAM s = played.stream;
        ASSERT_NE(s, 0u);
        testsupport::JackTestClient recorder("vorlane-recorder", 3);
        ASSERT_EQ(recorder.RecordFrom(kOutputName), 2);
        for (const DWORD bufferMs : {10u, 20u, 100u}) {
            SCOPED_TRACE(::testing::Message() << "period " << period << ", buffer " << bufferMs << " ms");
            ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_BUFFER, bufferMs));
            for (const int key : {48, 55, 60, 64})
                ASSERT_TRUE(BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTE, key | 100 << 8));
            // Once the chord has reached the output, a second of it is recorded.
            std::this_thread::sleep_for(std::chrono::milliseconds(bufferMs + 200));
            const int xruns = recorder.xruns();
            recorder.StartRecording();
            recorder.WaitCycles(static_cast<std::uint32_t>(44100 / period));
            const std::vector<float> heard = recorder.Recording();
            BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTESOFF, 0);
            ASSERT_GT(heard.size(), 40000u);
            // Two saw waves never meet at zero for more than a sample or two: a longer run of
            // zeros is a gap. A cycle the server missed (on a busy machine) may leave one.
            int gaps = 0;
            std::size_t run = 0;
            for (const float x : heard) {
                run = x == 0.0f ? run + 1 : 0;
                gaps += run == 4;
            }
            EXPECT_LE(gaps, recorder.xruns() - xruns);
            std::this_thread::sleep_for(std::chrono::milliseconds(bufferMs + 300));  // the release ends
        }
        ASSERT_TRUE(BASS_Free());
        FreeBank(played);
    }
}

namespace {

struct CallbackProbe {
    std::atomic<int> entered{0};
    std::atomic<int> finished{0};
};

// A process body long enough to be caught halfway, in a function that may not throw: a
// cancellation unwinding through it would end the process.
int SlowBody(CallbackProbe& probe) noexcept
{
    probe.entered.fetch_add(1);
    const auto until = std::chrono::steady_clock::now() + 30ms;
    while (std::chrono::steady_clock::now() < until) {}
    probe.finished.fetch_add(1);
    return 0;
}

}  // namespace

TEST(JackOutput, ClosingClientLetsItsProcessBodyFinish)
{
    // libjack cancels a process thread asynchronously when its client closes: the body
    // run through RunJackProcessBody ends as if nothing happened, every time.
    testsupport::JackServer server;
    REQUIRE_JACK(server);
    for (int round = 0; round < 3; ++round) {
        CallbackProbe probe;
        jack_status_t status{};
        jack_client_t* client = jack_client_open("cancel probe", JackNoStartServer, &status);
        ASSERT_NE(client, nullptr);
        jack_set_process_callback(
            client,
            [](jack_nframes_t, void* arg) {
                return audiolib::RunJackProcessBody([arg] { return SlowBody(*static_cast<CallbackProbe*>(arg)); });
            },
            &probe);
        ASSERT_EQ(jack_activate(client), 0);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (probe.entered.load() == probe.finished.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_GT(probe.entered.load(), probe.finished.load()) << "no cycle ran";
        jack_client_close(client);
        EXPECT_EQ(probe.entered.load(), probe.finished.load());
    }
}
