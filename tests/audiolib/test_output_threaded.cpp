// The "No sound" output: a real-time clock drives playing streams. BASS_Free ends every
// handle. Events from other threads while the mixer renders (run under ThreadSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "audiolib.h"
#include "fxchain.h"
#include "internal.h"
#include "support/midistreamrig.h"

using namespace std::chrono_literals;
using bankmaker::Wave;

namespace {

// Each test starts with a one-preset sine bank, a 100 ms buffer and a 10 ms update period, and the
// tests' timing bounds rest on those two values; TearDown expects the output running, stops the
// bank and puts the buffer back to 500 ms.
class Output : public ::testing::Test {
protected:
    void SetUp() override
    {
        font = rig::StartWithBank(dir.path / "a.sf2", {{"Sine", 0, 0, Wave::Sine, 0.5}});
        ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_BUFFER, 100));
        ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_UPDATEPERIOD, 10));
    }
    void TearDown() override
    {
        rig::Stop(font);
        BASS_SetConfig(BASS_CONFIG_BUFFER, 500);
    }
    // Converts the byte position to seconds; with the 4-byte stereo 16-bit frames that the reads
    // below assume, 176400 bytes at 44100 Hz make 1.0 s.
    static double Seconds(HSTREAM s) { return BASS_ChannelBytes2Seconds(s, BASS_ChannelGetPosition(s, BASS_POS_BYTE)); }
    rig::TempDir dir;
    HSOUNDFONT font = 0;
};

TEST_F(Output, NoSoundDeviceAdvancesPlayingStreamsWithTheClock)
{
    BASS_DEVICEINFO info;
    ASSERT_TRUE(BASS_GetDeviceInfo(0, &info));
    EXPECT_STREQ(info.name, "No sound");
    EXPECT_TRUE(info.flags & BASS_DEVICE_INIT);
    // Only a started device can be selected: device 1 exists, but it was never started.
    EXPECT_TRUE(BASS_SetDevice(0));
    EXPECT_FALSE(BASS_SetDevice(1));
    BASS_INFO bi;
    ASSERT_TRUE(BASS_GetInfo(&bi));
    EXPECT_EQ(bi.freq, 44100u);
    EXPECT_EQ(bi.latency, 0u);  // no device, so no latency of its own

    const HSTREAM s = BASS_MIDI_StreamCreate(16, 0, 1);
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PLAYING));
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(500ms);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Read right after the elapsed time, so both describe the same moment.
    const double pos = Seconds(s);
    // Rendered ahead of the clock by at most the buffer (0.1 s) and one update period.
    EXPECT_GT(pos, elapsed - 0.05);
    // Worked bounds: if 0.5 s have elapsed, the position must lie between 0.45 s and 0.65 s, which
    // allows one 0.05 s period on each side plus the 0.1 s buffer ahead.
    EXPECT_LT(pos, elapsed + 0.1 + 0.05);

    // A note played now shows in the latest output of the playing stream.
    ASSERT_TRUE(BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTE, 69 | 127 << 8));
    std::this_thread::sleep_for(300ms);
    // 4410 stereo frames are 0.1 s at 44100 Hz, which is 17640 bytes; a peak over 1000 shows the
    // note is in what the stream rendered most recently.
    std::vector<short> latest(4410 * 2);
    EXPECT_EQ(BASS_ChannelGetData(s, latest.data(), 4410 * 4), 4410u * 4);
    EXPECT_GT(*std::max_element(latest.begin(), latest.end()), 1000);

    ASSERT_TRUE(BASS_ChannelPause(s));
    const double paused = Seconds(s);
    std::this_thread::sleep_for(100ms);
    // Exact equality, because a paused stream must not advance at all.
    EXPECT_DOUBLE_EQ(Seconds(s), paused);
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PAUSED));
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    std::this_thread::sleep_for(100ms);
    // After 100 ms of playing again, the position must have moved on by more than half of that
    // time.
    EXPECT_GT(Seconds(s), paused + 0.05);
    ASSERT_TRUE(BASS_ChannelStop(s));
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_STOPPED));
}

TEST_F(Output, FreeEndsEveryHandle)
{
    const HSTREAM played = BASS_MIDI_StreamCreate(16, 0, 1);
    const HSTREAM decoded = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 0);
    ASSERT_TRUE(BASS_ChannelPlay(played, FALSE));
    const auto noop = [](HSYNC, DWORD, DWORD, void*) {};
    // A handle of each kind is made, a played stream, a decoding stream, a sync, a MIDI channel
    // and an effect, so that Free can be checked against all of them.
    const HSYNC sync = BASS_ChannelSetSync(decoded, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, noop, nullptr);
    const HSTREAM chan = BASS_MIDI_StreamGetChannel(played, 3);
    ASSERT_NE(sync, 0u);
    ASSERT_NE(chan, 0u);
    ASSERT_TRUE(audiolib::detail::WithFxChain(chan, [](audiolib::FxChain& fx) { fx.add(7, BASS_FX_DX8_FLANGER, 0); }));

    ASSERT_TRUE(BASS_Free());
    // Each call on a freed stream fails with BASS_ERROR_HANDLE, even a query like
    // BASS_ChannelIsActive, which still answers stopped.
    for (HSTREAM h : {played, decoded}) {
        EXPECT_FALSE(BASS_MIDI_StreamEvent(h, 0, MIDI_EVENT_VOLUME, 1));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
        EXPECT_EQ(BASS_ChannelIsActive(h), DWORD(BASS_ACTIVE_STOPPED));
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
        EXPECT_FALSE(BASS_StreamFree(h));
    }
    EXPECT_FALSE(BASS_ChannelRemoveSync(decoded, sync));
    // FAIL in the callback shows the callback must not run for a channel of a freed stream.
    EXPECT_FALSE(audiolib::detail::WithFxChain(chan, [](audiolib::FxChain&) { FAIL(); }));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_Free());
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    // The pointer is valid, so the failure can only come from the library not being started.
    EXPECT_FALSE(BASS_GetInfo(&*std::make_unique<BASS_INFO>()));
    EXPECT_EQ(BASS_MIDI_StreamCreate(16, 0, 1), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);

    // A new start never gives the old handles back.
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    const HSTREAM again = BASS_MIDI_StreamCreate(16, 0, 1);
    EXPECT_NE(again, played);
    EXPECT_NE(again, decoded);
    // An old handle stays dead after a restart, even though the library is running again.
    EXPECT_FALSE(BASS_ChannelPlay(played, FALSE));
    // A second Init fails with BASS_ERROR_ALREADY and leaves the running output in place for
    // TearDown.
    EXPECT_FALSE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
}

TEST_F(Output, UnknownDeviceFailsToStart)
{
    // The output is freed first; otherwise Init would fail with BASS_ERROR_ALREADY rather than
    // testing the device number.
    ASSERT_TRUE(BASS_Free());
    EXPECT_FALSE(BASS_Init(999, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
    EXPECT_FALSE(BASS_SetDevice(999));
    BASS_DEVICEINFO info;
    EXPECT_FALSE(BASS_GetDeviceInfo(999, &info));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);
    ASSERT_TRUE(BASS_GetDeviceInfo(1, &info));
    EXPECT_STREQ(info.name, "Default");
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));  // for TearDown
}

// The engine's live path: an input thread feeds raw bytes to an unplayed parser stream
// whose sync re-sends each event to the playing live stream, while the main thread
// changes banks, volumes and effects and a song stream plays and is freed.
TEST_F(Output, EventsFromOtherThreadsWhileTheMixerRenders)
{
    const HSTREAM parser = BASS_MIDI_StreamCreate(16, 0, 1);
    const HSTREAM live = BASS_MIDI_StreamCreate(16, 0, 1);
    ASSERT_TRUE(BASS_ChannelPlay(live, FALSE));
    // These are static so the lambda needs no captures and can serve as a plain sync callback;
    // they are atomic because the sync and the test thread both touch them.
    static std::atomic<HSTREAM> target;
    static std::atomic<int> forwarded;
    target = live;
    forwarded = 0;
    const auto forward = [](HSYNC, DWORD, DWORD data, void*) {
        // Unpacks the sync's data: bits 16–23 give the channel, the top byte gives the event type
        // and the low 16 bits give the parameter.
        BASS_MIDI_StreamEvent(target, (data >> 16) & 0xFF, data >> 24, data & 0xFFFF);
        ++forwarded;
    };
    ASSERT_NE(BASS_ChannelSetSync(parser, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, forward, nullptr), 0u);

    std::atomic<bool> stop{false};
    std::thread input([&] {
        for (int i = 0; i < 400; ++i) {
            // Each message is a note on channel i % 16 with key 40 + i % 40, velocity 90 on even i
            // and 0 on odd i, then controller 7 on channel 0 with value i % 128; that makes two
            // events per message.
            const BYTE msg[] = {BYTE(0x90 | (i % 16)), BYTE(40 + i % 40), BYTE(i % 2 ? 0 : 90), 0xB0, 7, BYTE(i % 128)};
            BASS_MIDI_StreamEvents(parser, BASS_MIDI_EVENTS_RAW | BASS_MIDI_EVENTS_SYNC, msg, sizeof msg);
            std::this_thread::sleep_for(200us);
        }
        stop = true;
    });
    BASS_MIDI_FONT f{font, -1, 0};
    // Each pass changes the bank volume and the live stream's fonts, adds and removes an effect,
    // and plays and frees a short song, all while the input thread and the mixer keep running.
    while (!stop) {
        BASS_MIDI_FontSetVolume(font, 0.5f);
        BASS_MIDI_StreamSetFonts(live, &f, 1);
        audiolib::detail::WithFxChain(BASS_MIDI_StreamGetChannel(live, 2), [](audiolib::FxChain& fx) {
            fx.add(1, BASS_FX_DX8_DISTORTION, 0);
            fx.remove(1);
        });
        const HSTREAM song = BASS_MIDI_StreamCreate(16, 0, 1);
        BASS_ChannelPlay(song, FALSE);
        BASS_MIDI_StreamEvent(song, 0, MIDI_EVENT_NOTE, 60 | 100 << 8);
        std::this_thread::sleep_for(5ms);
        BASS_StreamFree(song);
        BASS_MIDI_FontSetVolume(font, 1.0f);
        (void)BASS_ChannelGetPosition(live, BASS_POS_BYTE);
    }
    input.join();
    // 400 messages with two events each give 800.
    EXPECT_EQ(forwarded.load(), 800);  // a note and a volume event per message
    EXPECT_EQ(BASS_ChannelIsActive(live), DWORD(BASS_ACTIVE_PLAYING));
}

}  // namespace
