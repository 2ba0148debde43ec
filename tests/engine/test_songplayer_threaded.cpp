// The player's main-thread operations while the mixer thread plays the song and runs the
// event filter for its events: seeks with the channel restore, overrides, the remap switch,
// position queries and reloads.

#include "channelstate.h"
#include "enginestate.h"
#include "midiengine.h"
#include "remapSounds.h"
#include "songplayer.h"
#include "support/playerengine.h"
#include "support/smfbuilder.h"
#include "utility.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

using Track = testsmf::SongTrack;

namespace {

TEST(SongPlayerThreaded, MainThreadOperationsWhileTheSongPlays)
{
    PlayerEngine engine;
    AutoPlay = 1;
    AutoMfx = 1;

    // 20 s of changing programs, tempos and notes on eight channels.
    constexpr std::uint16_t division = 96;
    const std::set<int> programs = {1, 5, 12, 20, 33};
    Track track;
    for (std::uint32_t beat = 0; beat < 40; ++beat) {
        const std::uint32_t tick = beat * division;
        track.tempo(tick, beat % 2 ? 400000 : 600000);
        for (std::uint8_t ch = 0; ch < 8; ++ch) {
            track.program(tick, ch, static_cast<std::uint8_t>(*std::next(programs.begin(), (beat + ch) % 5)));
            track.note(tick, ch, static_cast<std::uint8_t>(48 + ch * 3), division / 2);
        }
    }
    const std::string path = engine.file("busy.mid");
    testsmf::WriteSong(path, division, {track});
    LoadMidiFile(path, false, false);
    ASSERT_EQ(BASS_ChannelIsActive(SongStream), BASS_ACTIVE_PLAYING);

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
        SeekSongPercent(round * 7 % 100);
        TempoOverride = round % 3 ? -1.0f : 90.0f;
        SongTranspose = round % 5 - 2;
        ApplySongOverrides();
        SetRemapEnabled(round % 2 == 0, false);
        EXPECT_GE(GetSongPositionMs(), 0.0);
        if (round % 10 == 9) {
            LoadMidiFile(path, false, true);
            SongTransport(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    EXPECT_EQ(BASS_ChannelIsActive(SongStream), BASS_ACTIVE_PLAYING);
    for (int ch = 0; ch < 8; ++ch)
        EXPECT_TRUE(programs.count(ChannelProgram[ch])) << "channel " << ch << ": " << int(ChannelProgram[ch]);
    SongTransport(0);
}

}  // namespace
