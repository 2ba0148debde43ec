// Values the library shares between threads without a lock around every use: a stream's
// mix level and transposition read back while another thread sets them and the mixer
// plays the stream, and the output's state asked for while another thread starts and
// frees the output (run under ThreadSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audiolib.h"
#include "support/midistreamrig.h"

using bankmaker::Wave;

namespace {

TEST(SharedState, MixLevelAndTranspositionReadWhileAnotherThreadSetsThem)
{
    rig::TempDir dir;
    const HSOUNDFONT font = rig::StartWithBank(dir.path / "a.sf2", {{"Sine", 0, 0, Wave::Sine, 0.5}});
    const HSTREAM s = BASS_MIDI_StreamCreate(16, 0, 1);
    ASSERT_NE(s, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 4000; ++i) {
            const bool odd = i % 2 != 0;
            BASS_MIDI_StreamEvent(s, 3, MIDI_EVENT_MIXLEVEL, odd ? 30 : 170);
            BASS_MIDI_StreamEvent(s, 3, MIDI_EVENT_TRANSPOSE, odd ? 88 : 112);
            BASS_MIDI_StreamEvent(s, 3, MIDI_EVENT_NOTE, 60 | (odd ? 0 : 100) << 8);
        }
        stop = true;
    });
    int reads = 0;
    while (!stop) {
        const DWORD level = BASS_MIDI_StreamGetEvent(s, 3, MIDI_EVENT_MIXLEVEL);
        const DWORD transpose = BASS_MIDI_StreamGetEvent(s, 3, MIDI_EVENT_TRANSPOSE);
        // Only values that were set (or the stream's start values) ever come back.
        EXPECT_TRUE(level == 100 || level == 30 || level == 170) << level;
        EXPECT_TRUE(transpose == 100 || transpose == 88 || transpose == 112) << transpose;
        ++reads;
    }
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(s, 3, MIDI_EVENT_MIXLEVEL), 30u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(s, 3, MIDI_EVENT_TRANSPOSE), 88u);
    rig::Stop(font);
}

TEST(SharedState, OutputStateAskedWhileAnotherThreadStartsAndFreesIt)
{
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop) {
            // Each call either finds the output or fails with BASS_ERROR_INIT.
            if (!BASS_Stop()) {
                EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
            }
            if (!BASS_Start()) {
                EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
            }
            const HSTREAM s = BASS_MIDI_StreamCreate(16, 0, 1);
            if (s != 0) {
                BASS_ChannelPlay(s, FALSE);
                BASS_StreamFree(s);
            }
        }
    });
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
        const HSTREAM s = BASS_MIDI_StreamCreate(16, 0, 1);
        BASS_ChannelPlay(s, FALSE);
        std::this_thread::yield();
        ASSERT_TRUE(BASS_Free());
    }
    stop = true;
    other.join();
    EXPECT_FALSE(BASS_Stop());
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

}  // namespace
