// Samples load on first use: opening a bank reads none, a decoding stream reads what its
// notes play (and sounds as with every sample preloaded), a decoding song stream reads
// what its song plays before it renders, a played song stream has them when it is made,
// and a program change on a played stream has its samples read off the render thread,
// which plays on meanwhile; a note that came before them starts once they are in.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "audiolib.h"
#include "fonts.h"
#include "internal.h"
#include "library.h"
#include "support/midistreamrig.h"
#include "support/smfbuilder.h"

using bankmaker::Wave;
using namespace std::chrono_literals;

namespace {

// What the reading thread saw; set by the hook the library calls before each read.
struct DiskWatch {
    std::atomic<int> reads{0};
    std::atomic<bool> slow{false};  // the disk takes 400 ms a read
    std::atomic<bool> onRenderThread{false};
    std::atomic<bool> synthLockHeld{false};
    std::atomic<HSTREAM> played{0};
    std::atomic<QWORD> playedDuringRead{0};  // bytes the played stream moved on meanwhile
    std::atomic<bool> done{false};
};
DiskWatch watch;

void OnSampleRead()
{
    watch.onRenderThread =
        watch.onRenderThread || audiolib::detail::OnRealtimeThread() || audiolib::detail::OnMixerThread();
    if (watch.slow) {
        // Another thread tries the library's synth lock for a while: the reader must not
        // hold it (the mixer may hold it a moment itself).
        const bool free = std::async(std::launch::async, [] {
                              for (int i = 0; i < 100; ++i) {
                                  if (audiolib::SynthLock().try_lock()) {
                                      audiolib::SynthLock().unlock();
                                      return true;
                                  }
                                  std::this_thread::sleep_for(1ms);
                              }
                              return false;
                          }).get();
        watch.synthLockHeld = !free;
        const QWORD before = BASS_ChannelGetPosition(watch.played, BASS_POS_BYTE);
        std::this_thread::sleep_for(400ms);
        watch.playedDuringRead = BASS_ChannelGetPosition(watch.played, BASS_POS_BYTE) - before;
    }
    ++watch.reads;
}

class SampleLoadingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        audiolib::SetSampleReadHook(&OnSampleRead);
        font_ = rig::StartWithBank(dir_.path / "bank.sf2",
                                   {{"Sine", 0, 0, Wave::Sine, 0.4},
                                    {"Saw", 0, 1, Wave::Saw, 0.4},
                                    {"Square", 0, 2, Wave::Square, 0.4},
                                    {"Square2", 0, 3, Wave::Square, 0.4},
                                    {"Sine2", 0, 4, Wave::Sine, 0.2},
                                    {"Kit", 128, 0, Wave::Noise, 0.4}});
    }
    void TearDown() override
    {
        rig::Stop(font_);
        audiolib::SetSampleReadHook(nullptr);
    }

    rig::TempDir dir_;
    HSOUNDFONT font_ = 0;
};

TEST_F(SampleLoadingTest, DecodingStreamLoadsWhatItPlaysAndSoundsAsPreloaded)
{
    EXPECT_EQ(watch.reads, 0) << "opening the bank read samples";
    testsmf::SongTrack t;
    t.program(0, 1, 3);
    for (std::uint32_t beat = 0; beat < 4; ++beat) {
        t.note(beat * 480, 0, 60, 400);
        t.note(beat * 480, 1, 64, 400);  // program 3, chosen at the same tick as its first note
        t.note(beat * 480, 9, 38, 200);
    }
    const testsmf::Bytes song = testsmf::MakeSong(480, {t});
    const auto render = [&] {
        const HSTREAM s = BASS_MIDI_StreamCreateFile(TRUE, song.data(), 0, song.size(), BASS_STREAM_DECODE, 0);
        EXPECT_NE(s, 0u);
        const rig::Pcm pcm = rig::Pull(s, 44100 * 3);
        BASS_StreamFree(s);
        return pcm;
    };
    const rig::Pcm onDemand = render();
    // Program 0 and the kit (every channel's default) and program 3: not 1, 2 and 4.
    EXPECT_EQ(watch.reads, 3);
    EXPECT_GT(rig::Tone(onDemand.left, 440.0 * std::pow(2.0, -5.0 / 12), 2000, 8000), 0.01)
        << "the first note of the program chosen on demand is missing";

    ASSERT_TRUE(BASS_MIDI_FontLoad(font_, -1, -1));
    EXPECT_EQ(watch.reads, 6);
    const rig::Pcm preloaded = render();
    EXPECT_EQ(onDemand.left, preloaded.left);
    EXPECT_EQ(onDemand.right, preloaded.right);
}

TEST_F(SampleLoadingTest, DecodingSongStreamReadsWhatItsSongPlaysBeforeRendering)
{
    testsmf::SongTrack t;
    t.program(0, 2, 4);
    t.note(0, 2, 72, 300);
    t.note(240, 9, 40, 200);
    const testsmf::Bytes song = testsmf::MakeSong(480, {t});
    const HSTREAM s = BASS_MIDI_StreamCreateFile(TRUE, song.data(), 0, song.size(), BASS_STREAM_DECODE, 0);
    ASSERT_NE(s, 0u);
    const int before = watch.reads;
    watch.slow = true;
    ASSERT_TRUE(BASS_MIDI_StreamLoadSamples(s));
    watch.slow = false;
    // Program 4 and the kit, read with no lock of the library held; nothing at the render.
    EXPECT_EQ(watch.reads, before + 2);
    EXPECT_FALSE(watch.synthLockHeld) << "samples were read with the synth lock held";
    const rig::Pcm pcm = rig::Pull(s, 44100);
    EXPECT_EQ(watch.reads, before + 2);
    EXPECT_GT(rig::Tone(pcm.left, 440.0 * std::pow(2.0, 3.0 / 12), 2000, 8000), 0.005);
    BASS_StreamFree(s);
}

TEST_F(SampleLoadingTest, PlayedSongStreamHasWhatItsSongPlaysWhenCreated)
{
    // A program chosen at the song's first tick, with its first note: read only when the
    // program change is played, the note would find its samples missing and stay silent.
    testsmf::SongTrack t;
    t.program(0, 2, 4);
    t.note(0, 2, 72, 4 * 480);
    const testsmf::Bytes song = testsmf::MakeSong(480, {t});
    const int before = watch.reads;
    const HSTREAM s = BASS_MIDI_StreamCreateFile(TRUE, song.data(), 0, song.size(), 0, 0);
    ASSERT_NE(s, 0u);
    // Program 4's sample at least (the channels' first presets are asked for too).
    EXPECT_GE(watch.reads, before + 1);
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    std::this_thread::sleep_for(500ms);
    std::vector<std::int16_t> latest(2 * 4096);
    ASSERT_EQ(BASS_ChannelGetData(s, latest.data(), DWORD(latest.size() * 2)), DWORD(latest.size() * 2));
    EXPECT_GT(*std::max_element(latest.begin(), latest.end()), 300) << "the song's first note is silent";
    BASS_StreamFree(s);
}

TEST_F(SampleLoadingTest, DecodingStreamNoteReadsWhatItLacksWithNoLockHeld)
{
    // No scan foresaw this note: it is read when it is sent, before the synth lock is taken.
    const HSTREAM s = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 44100);
    ASSERT_NE(s, 0u);
    ASSERT_TRUE(BASS_MIDI_StreamEvent(s, 3, MIDI_EVENT_PROGRAM, 1));
    const int before = watch.reads;
    watch.slow = true;
    ASSERT_TRUE(BASS_MIDI_StreamEvent(s, 3, MIDI_EVENT_NOTE, 69 | 100 << 8));
    watch.slow = false;
    EXPECT_EQ(watch.reads, before + 1);
    EXPECT_FALSE(watch.synthLockHeld) << "the note's sample was read with the synth lock held";
    const rig::Pcm pcm = rig::Pull(s, 22050);
    EXPECT_GT(rig::Tone(pcm.left, 440.0, 2000, 8000), 0.005);
    BASS_StreamFree(s);
}

TEST_F(SampleLoadingTest, ProgramChangeOnPlayedStreamReadsOffTheRenderThread)
{
    const HSTREAM live = BASS_MIDI_StreamCreate(16, 0, 0);
    ASSERT_NE(live, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(live, FALSE));
    ASSERT_TRUE(BASS_MIDI_StreamLoadSamples(live));  // the default programs, read here
    watch.played = live;
    watch.slow = true;
    const int before = watch.reads;

    ASSERT_TRUE(BASS_MIDI_StreamEvent(live, 0, MIDI_EVENT_PROGRAM, 2));
    ASSERT_TRUE(BASS_MIDI_StreamEvent(live, 0, MIDI_EVENT_NOTE, 69 | 100 << 8));  // waits for the read
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (watch.reads == before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    watch.slow = false;
    ASSERT_EQ(watch.reads, before + 1);
    EXPECT_FALSE(watch.onRenderThread) << "samples were read on a render thread";
    EXPECT_FALSE(watch.synthLockHeld) << "samples were read with the synth lock held";
    // 400 ms of reading: the played stream went on (at least 250 ms of it).
    EXPECT_GT(watch.playedDuringRead, QWORD(44100 * 4 / 4));

    // Waits for the read under way to end (the hook runs just before it).
    ASSERT_TRUE(BASS_MIDI_StreamLoadSamples(live));
    ASSERT_TRUE(BASS_MIDI_StreamEvent(live, 0, MIDI_EVENT_NOTE, 69 | 127 << 8));
    std::this_thread::sleep_for(300ms);
    std::vector<std::int16_t> latest(2 * 4096);
    ASSERT_EQ(BASS_ChannelGetData(live, latest.data(), 4096 * 4), 4096u * 4);
    EXPECT_GT(*std::max_element(latest.begin(), latest.end()), 300) << "the loaded program stays silent";
    BASS_StreamFree(live);
}

}  // namespace

TEST_F(SampleLoadingTest, PlayedStreamNoteStartsWhenItsSamplesAreIn)
{
    const HSTREAM live = BASS_MIDI_StreamCreate(16, 0, 0);
    ASSERT_NE(live, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(live, FALSE));
    ASSERT_TRUE(BASS_MIDI_StreamLoadSamples(live));  // the default programs
    const auto peak = [&] {
        std::vector<std::int16_t> latest(2 * 4096);
        if (BASS_ChannelGetData(live, latest.data(), DWORD(latest.size() * 2)) != DWORD(latest.size() * 2))
            return 0;
        return int(*std::max_element(latest.begin(), latest.end()));
    };
    // Each case: a program chosen with its first note, the disk slow (400 ms a read);
    // what comes while the read is under way decides whether the note starts after it.
    struct Case {
        const char* what;
        DWORD program;
        DWORD eventBetween;  // 0: none
        DWORD paramBetween;
        bool sounds;
    };
    for (const Case c :
         {Case{"held", 2, 0, 0, true}, Case{"its channel's notes turned off", 3, MIDI_EVENT_NOTESOFF, 0, false},
          Case{"its channel's program changed back", 4, MIDI_EVENT_PROGRAM, 0, false}}) {
        SCOPED_TRACE(c.what);
        watch.slow = true;
        const int before = watch.reads;
        ASSERT_TRUE(BASS_MIDI_StreamEvent(live, 0, MIDI_EVENT_PROGRAM, c.program));
        ASSERT_TRUE(BASS_MIDI_StreamEvent(live, 0, MIDI_EVENT_NOTE, 69 | 100 << 8));
        if (c.eventBetween) {
            ASSERT_TRUE(BASS_MIDI_StreamEvent(live, 0, c.eventBetween, c.paramBetween));
        }
        std::this_thread::sleep_for(100ms);
        EXPECT_LT(peak(), 300) << "sounded before its samples were read";
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (watch.reads == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        watch.slow = false;
        ASSERT_TRUE(BASS_MIDI_StreamLoadSamples(live));  // the read under way has ended
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(peak() > 300, c.sounds) << (c.sounds ? "the note never started" : "the note started after all");
        ASSERT_TRUE(BASS_MIDI_StreamEvent(live, 0, MIDI_EVENT_SOUNDOFF, 0));
        std::this_thread::sleep_for(100ms);
    }
    BASS_StreamFree(live);
}

TEST(SampleLoading, PreloadOfALargeBankReadsEverySampleOnceAndPlaysIt)
{
    // Enough samples that the preload reads them on several threads.
    rig::TempDir dir;
    std::vector<bankmaker::SynthPreset> presets;
    for (int p = 0; p < 120; ++p) {
        bankmaker::SynthPreset preset{std::to_string(p), 0, p, p % 2 ? Wave::Saw : Wave::Sine, 0.4};
        presets.push_back(preset);
    }
    audiolib::SetSampleReadHook(&OnSampleRead);
    const HSOUNDFONT font = rig::StartWithBank(dir.path / "large.sf2", presets);
    const int before = watch.reads;
    ASSERT_TRUE(BASS_MIDI_FontLoad(font, -1, -1));
    EXPECT_EQ(watch.reads - before, 120);
    ASSERT_TRUE(BASS_MIDI_FontLoad(font, -1, -1));
    EXPECT_EQ(watch.reads - before, 120) << "a sample was read twice";
    const HSTREAM s = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 44100);
    ASSERT_NE(s, 0u);
    for (int p : {0, 57, 119}) {
        BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_PROGRAM, static_cast<DWORD>(p));
        BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTE, 69 | 100 << 8);
        const rig::Pcm pcm = rig::Pull(s, 11025);
        EXPECT_GT(rig::Tone(pcm.left, 440.0, 2000, 8000), 0.005) << "program " << p;
        BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTE, 69);
    }
    EXPECT_EQ(watch.reads - before, 120) << "a preloaded sample was read again";
    BASS_StreamFree(s);
    rig::Stop(font);
    audiolib::SetSampleReadHook(nullptr);
}
