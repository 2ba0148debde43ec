// A song stream played by the mixer while other threads send tempo changes, seek and
// read its position and events (run under ThreadSanitizer as well).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "audiolib.h"
#include "support/midistreamrig.h"
#include "support/smfbuilder.h"

using namespace std::chrono_literals;

namespace {

struct Counter {
    std::atomic<int> events{0};
    std::atomic<bool> onCaller{false};
    std::thread::id caller = std::this_thread::get_id();
};

void CountSync(HSYNC, DWORD, DWORD, void* user)
{
    auto* c = static_cast<Counter*>(user);
    c->events.fetch_add(1);
    if (std::this_thread::get_id() == c->caller)
        c->onCaller = true;
}

}  // namespace

TEST(SongThreaded, PlayingSongTakesTempoSeeksAndQueriesFromOtherThreads)
{
    rig::TempDir dir;
    const HSOUNDFONT font = rig::StartWithBank(dir.path / "a.sf2", {{"Sine", 0, 0, bankmaker::Wave::Sine, 0.5}});
    ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_BUFFER, 100));

    // Notes every 10 ms for four seconds.
    testsmf::Track t;
    t.tempo(0, 500000);
    for (int i = 0; i < 400; ++i)
        t.raw(i ? 10 : 0, {0x90, std::uint8_t(50 + i % 30), 90}).raw(0, {0xB0, 7, std::uint8_t(60 + i % 60)});
    t.end(10);
    const auto bytes = testsmf::MakeSmf(0, 500, {t});  // 500 ticks a quarter: 1 ms a tick
    const HSTREAM s = BASS_MIDI_StreamCreateFile(TRUE, bytes.data(), 0, bytes.size(), 0, 0);
    ASSERT_NE(s, 0u);
    const QWORD length = BASS_ChannelGetLength(s, BASS_POS_BYTE);
    Counter counter;
    ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, CountSync, &counter), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));

    std::atomic<bool> stop{false};
    std::thread other([&] {
        DWORD tempo = 400000;
        while (!stop) {
            BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_TEMPO, tempo);
            tempo = tempo == 400000 ? 600000 : 400000;
            const QWORD pos = BASS_ChannelGetPosition(s, BASS_POS_BYTE);
            EXPECT_LE(pos, length);
            EXPECT_EQ(BASS_MIDI_StreamGetEvents(s, -1, MIDI_EVENT_NOTE, nullptr), 400u);
            std::this_thread::sleep_for(3ms);
        }
    });
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(80ms);
        EXPECT_TRUE(BASS_ChannelSetPosition(s, length / 8 * QWORD(i % 4), BASS_POS_BYTE));
    }
    stop = true;
    other.join();

    EXPECT_GT(counter.events.load(), 0);
    EXPECT_FALSE(counter.onCaller);  // mixtime syncs of a played stream run on the mixer
    EXPECT_TRUE(BASS_StreamFree(s));
    rig::Stop(font);
    BASS_SetConfig(BASS_CONFIG_BUFFER, 500);
}

// A seek of a playing song is handed to the mixer: its position reads back at once, and
// once the mixer has run the channels stand as the song left them at the new position,
// forward and back, and the song plays on from there.
TEST(SongThreaded, ASeekOfAPlayingSongBringsItsChannelsToThePosition)
{
    rig::TempDir dir;
    const HSOUNDFONT font = rig::StartWithBank(dir.path / "a.sf2", {{"Sine", 0, 0, bankmaker::Wave::Sine, 0.5}});
    // 500 ticks a quarter at 500,000 us: 1 ms a tick. Program 5 at the start, program 9
    // and volume 30 at 2 s, notes throughout; 4 s long.
    testsmf::Track t;
    t.tempo(0, 500000).raw(0, {0xC0, 5});
    for (int i = 0; i < 40; ++i) {
        if (i == 20)
            t.raw(0, {0xC0, 9}).raw(0, {0xB0, 7, 30});
        t.raw(0, {0x90, 60, 90}).raw(100, {0x80, 60, 0});
    }
    t.end(0);
    const auto bytes = testsmf::MakeSmf(0, 500, {t});
    const HSTREAM s = BASS_MIDI_StreamCreateFile(TRUE, bytes.data(), 0, bytes.size(), 0, 0);
    ASSERT_NE(s, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));
    const auto settled = [&](DWORD program, DWORD volume) {
        const auto limit = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < limit) {
            if (BASS_MIDI_StreamGetEvent(s, 0, MIDI_EVENT_PROGRAM) == program &&
                BASS_MIDI_StreamGetEvent(s, 0, MIDI_EVENT_VOLUME) == volume)
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    };
    const QWORD rate = 44100;
    struct Case {
        double seconds;
        DWORD program, volume;
    };
    for (const Case& c : {Case{3.0, 9, 30}, Case{0.5, 5, 100}, Case{2.5, 9, 30}}) {
        SCOPED_TRACE(c.seconds);
        const QWORD target = static_cast<QWORD>(c.seconds * rate) * 4;
        ASSERT_TRUE(BASS_ChannelSetPosition(s, target, BASS_POS_BYTE));
        const QWORD shown = BASS_ChannelGetPosition(s, BASS_POS_BYTE);
        EXPECT_GE(shown, target);
        EXPECT_LT(shown, target + rate * 4);  // at most a second played since
        EXPECT_TRUE(settled(c.program, c.volume));
        EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PLAYING));
    }
    EXPECT_TRUE(BASS_StreamFree(s));
    rig::Stop(font);
}
