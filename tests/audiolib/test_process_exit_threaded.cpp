// A process that ends while the output runs, with streams playing (their syncs on the
// mixer thread calling back into the library) and a MIDI input delivering, exits with
// status 0 and no sanitizer report: whether it frees the library first or not. Each case
// runs in a child process of its own, which ends the way a program does.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audiolib.h"
#include "jackserver.h"
#include "support/childprocess.h"
#include "support/midistreamrig.h"
#include "support/smfbuilder.h"

using namespace std::chrono_literals;
using bankmaker::Wave;

namespace {

// In the child a failed step ends it with status 2, the way a program ends (its JACK
// clients close); its message reaches the parent's report.
void Require(bool ok, const char* step)
{
    if (ok)
        return;
    std::fprintf(stderr, "%s failed (error %d)\n", step, BASS_ErrorGetCode());
    std::exit(2);
}

// Trivially destructible, so readable until the process ends: set when the program's
// static objects start to be destroyed, and what ran after that.
std::atomic<bool> ending{false};
std::atomic<const char*> ranLate{nullptr};

// What the program's syncs and input procedures do first.
void UseProgramObjects(const char* who)
{
    if (ending.load())
        ranLate.store(who);
}

constexpr const char* kRanLate = "ran while the program's objects were destroyed";

// A static object of the program, made before the library starts, so destroyed at exit
// after the library has stopped its threads; its destructor waits, for a thread of the
// library still running to show. What ran meanwhile is told on stderr at the very end.
// The status stays 0: ending the process early would leave the JACK clients to vanish
// with it, which sometimes takes the test's JACK server down unregistered.
void MakeProgramObject()
{
    std::atexit([] {
        if (const char* who = ranLate.load())
            std::fprintf(stderr, "%s %s\n", who, kRanLate);
    });
    struct Object {
        ~Object()
        {
            ending = true;
            std::this_thread::sleep_for(100ms);
        }
    };
    static Object object;
}

// The child's stderr, for a clean end: nothing ran late.
class NothingRanLate : public ::testing::MatcherInterface<const std::string&> {
public:
    bool MatchAndExplain(const std::string& err, ::testing::MatchResultListener*) const override
    {
        return err.find(kRanLate) == std::string::npos;
    }
    void DescribeTo(std::ostream* os) const override { *os << "does not say \"" << kRanLate << '"'; }
};

::testing::Matcher<const std::string&> EndedCleanly()
{
    return ::testing::Matcher<const std::string&>(new NothingRanLate);
}

// Makes a synthetic bank the default one. Its folder is gone before the process ends;
// the bank's samples stay in memory.
void UseDefaultBank()
{
    rig::TempDir dir;
    const auto file = dir.path / "a.sf2";
    bankmaker::WriteSyntheticBank(file, {{"Sine", 0, 0, Wave::Sine, 0.5}});
    const HSOUNDFONT font = BASS_MIDI_FontInit(file.c_str(), 0);
    Require(font != 0, "opening the bank");
    const BASS_MIDI_FONT f{font, -1, 0};
    Require(BASS_MIDI_StreamSetFonts(0, &f, 1), "making the bank the default");
}

void StartOutput(int device)
{
    Require(BASS_Init(device, 44100, 0, nullptr, nullptr), "starting the output");
    Require(BASS_SetConfig(BASS_CONFIG_BUFFER, 100), "setting the buffer");
}

// A stream of its own, playing a held note.
HSTREAM PlayNote(DWORD key)
{
    const HSTREAM s = BASS_MIDI_StreamCreate(16, 0, 1);
    Require(s != 0, "creating a stream");
    Require(BASS_ChannelPlay(s, FALSE), "playing a stream");
    Require(BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTE, key | 100 << 8), "sending a note");
    return s;
}

// A song of fast notes, minutes long, whose every note runs a sync on the mixer thread;
// the sync swaps an effect on the note's channel and passes the note on to `target`, the
// way a program's event filter does.
HSTREAM PlaySongWithSync(HSTREAM target)
{
    struct Filter {
        static void Proc(HSYNC, DWORD stream, DWORD data, void* user)
        {
            UseProgramObjects("a sync");
            static HFX effect[16] = {};
            const DWORD chan = (data >> 16) & 0x0F;
            const DWORD channel = BASS_MIDI_StreamGetChannel(stream, chan);
            if (effect[chan] != 0)
                BASS_ChannelRemoveFX(channel, effect[chan]);
            effect[chan] = BASS_ChannelSetFX(channel, BASS_FX_DX8_FLANGER, 1);
            BASS_MIDI_StreamEvent(static_cast<HSTREAM>(reinterpret_cast<std::uintptr_t>(user)), chan, MIDI_EVENT_NOTE,
                                  data & 0xFFFF);
        }
    };
    testsmf::Track track;
    track.tempo(0, 50000);
    for (int i = 0; i < 20000; ++i) {
        const auto chan = std::uint8_t(i % 16);
        const auto key = std::uint8_t(60 + i % 12);
        track.raw(i == 0 ? 0 : 2, {std::uint8_t(0x90 | chan), key, 100});
        track.raw(2, {std::uint8_t(0x80 | chan), key, 0});
    }
    track.end(0);
    const testsmf::Bytes bytes = testsmf::MakeSmf(0, 96, {track});
    const HSTREAM song = BASS_MIDI_StreamCreateFile(TRUE, bytes.data(), 0, bytes.size(), 0, 0);
    Require(song != 0, "creating the song");
    Require(BASS_ChannelSetSync(song, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, MIDI_EVENT_NOTE, &Filter::Proc,
                                reinterpret_cast<void*>(std::uintptr_t{target})) != 0,
            "setting the sync");
    Require(BASS_ChannelPlay(song, FALSE), "playing the song");
    return song;
}

// Waits until the mixer has rendered a little of a playing stream.
void WaitForMixer(HSTREAM s)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (BASS_ChannelGetPosition(s, BASS_POS_BYTE) < 4 * 4410) {
        Require(std::chrono::steady_clock::now() < deadline, "waiting for the mixer");
        std::this_thread::sleep_for(5ms);
    }
}

// The bodies of the programs: what they made lives in their scope, which they leave by
// returning their exit status, the way main does.

int PlayOnNoSound(bool freeFirst)
{
    StartOutput(0);
    UseDefaultBank();
    WaitForMixer(PlayNote(69));
    if (freeFirst)
        Require(BASS_Free(), "freeing the library");
    return 0;
}

int PlayManyStreams()
{
    MakeProgramObject();
    StartOutput(0);
    UseDefaultBank();
    std::vector<HSTREAM> streams{PlayNote(40)};
    const HSTREAM song = PlaySongWithSync(streams.front());
    // More streams than the mixer plays at once; the ones over stay out of the mix.
    for (DWORD i = 1; i < 80; ++i)
        streams.push_back(PlayNote(40 + i % 48));
    WaitForMixer(song);
    return 0;
}

// Another program on the JACK server, playing notes without end from its port
// "<name>:out". It runs outside this process: the thread checker cannot see how JACK
// hands a port buffer from one client to the next, and would take two clients of one
// process for a race.
class NotePlayer {
public:
    // A loop of a tenth of a second with two notes in it.
    explicit NotePlayer(const char* name)
        : pid_(testsupport::SpawnChild({"jack_midiseq", name, "4410", "0", "60", "1000", "2205", "64", "1000"}))
    {
    }
    ~NotePlayer() { testsupport::StopChild(pid_); }
    NotePlayer(const NotePlayer&) = delete;
    NotePlayer& operator=(const NotePlayer&) = delete;

private:
    pid_t pid_ = -1;
};

// The JACK server that JACK_DEFAULT_SERVER names carries the output, and a note player on
// it plays into an open MIDI input whose procedure sends to a playing stream.
int PlayOnJackWithMidiInput()
{
    // Statics of the program, made before the library starts: they end after it has
    // stopped, as a program's own objects made first do. The notes go on to the end.
    static NotePlayer player("vorlane-notes");
    static std::atomic<HSTREAM> live{0};
    static std::atomic<int> received{0};
    MakeProgramObject();

    StartOutput(1);
    BASS_DEVICEINFO info{};
    Require(BASS_GetDeviceInfo(1, &info) && std::string(info.driver) == "jack", "output on JACK");
    UseDefaultBank();
    live = PlayNote(60);
    // The player's port is the only MIDI source on the server once it has started.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    BASS_MIDI_DEVICEINFO source{};
    while (!BASS_MIDI_InGetDeviceInfo(0, &source)) {
        Require(std::chrono::steady_clock::now() < deadline, "finding the note player");
        std::this_thread::sleep_for(20ms);
    }
    MIDIINPROC* proc = [](DWORD, double, const BYTE* bytes, DWORD length, void*) {
        UseProgramObjects("an input procedure");
        BASS_MIDI_StreamEvents(live.load(), BASS_MIDI_EVENTS_RAW, bytes, length);
        ++received;
    };
    Require(BASS_MIDI_InInit(0, proc, nullptr), "opening the MIDI input");
    Require(BASS_MIDI_InStart(0), "starting the MIDI input");
    WaitForMixer(live);
    while (received.load() < 4) {
        Require(std::chrono::steady_clock::now() < deadline, "receiving MIDI input");
        std::this_thread::sleep_for(10ms);
    }
    return 0;
}

class ProcessExit : public ::testing::Test {
protected:
    // A child re-runs the test program up to its death test: safe with threads running.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProcessExit, EndsCleanlyWhileTheNoSoundOutputPlays)
{
    for (const bool freeFirst : {false, true})
        EXPECT_EXIT(std::exit(PlayOnNoSound(freeFirst)), ::testing::ExitedWithCode(0), "")
            << (freeFirst ? "the library freed first" : "the library left running");
}

TEST_F(ProcessExit, EndsCleanlyAfterManyStreamsWithASyncOnTheMixer)
{
    EXPECT_EXIT(std::exit(PlayManyStreams()), ::testing::ExitedWithCode(0), EndedCleanly());
}

TEST_F(ProcessExit, EndsCleanlyWithTheJackOutputAndAMidiInputRunning)
{
    // The server is this process's, not the child's: a server killed with a child that
    // fails stays registered with JACK, and a few of those keep any new server from
    // starting. The child runs this body again up to its death test and finds the server
    // through JACK_DEFAULT_SERVER.
    std::optional<testsupport::JackServer> server;
    if (!::testing::internal::InDeathTestChild()) {
        server.emplace();
        REQUIRE_JACK(*server);
        if (std::system("command -v jack_midiseq >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "jack_midiseq is not installed";
    }
    EXPECT_EXIT(std::exit(PlayOnJackWithMidiInput()), ::testing::ExitedWithCode(0), EndedCleanly());
}

}  // namespace
