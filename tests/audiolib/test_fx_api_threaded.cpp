// Effects set, changed and removed from several threads and from inside a sync while
// the mixer plays the stream through them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "audiolib.h"
#include "support/midistreamrig.h"
#include "support/smfbuilder.h"

using bankmaker::Wave;

namespace {

// Each note event the stream passes on swaps a compressor on the note's channel.
struct SwapInSync {
    // Counted on the mixer thread and read by the test thread, hence atomic.
    std::atomic<int> failures{0};
    std::atomic<int> runs{0};
    // Holds each MIDI channel's compressor now in place, 0 when there is none; only Proc touches
    // it.
    HFX current[16] = {};

    // The MIDI channel is taken from bits 16 to 23 of data. Removing the old compressor before
    // adding a new one keeps at most one per channel, and each failed remove, set or parameter
    // change counts as a failure.
    static void Proc(HSYNC, DWORD stream, DWORD data, void* user)
    {
        auto* self = static_cast<SwapInSync*>(user);
        const DWORD chan = (data >> 16) & 0xFF;
        const DWORD c = BASS_MIDI_StreamGetChannel(stream, chan);
        if (self->current[chan] != 0 && !BASS_ChannelRemoveFX(c, self->current[chan])) {
            ++self->failures;
        }
        self->current[chan] = BASS_ChannelSetFX(c, BASS_FX_DX8_COMPRESSOR, 2);
        const BASS_DX8_COMPRESSOR p{6.0f, 1.0f, 100.0f, -30.0f, 8.0f, 1.0f};
        if (self->current[chan] == 0 || !BASS_FXSetParameters(self->current[chan], &p)) {
            ++self->failures;
        }
        ++self->runs;
    }
};

}  // namespace

TEST(FxApiThreaded, SetAndRemoveFromEveryThreadWhileTheMixerRuns)
{
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    rig::TempDir dir;
    const HSOUNDFONT font =
        rig::OpenBank(dir.path / "fx.sf2", {{"Sine", 0, 0, Wave::Sine, 0.5}, {"Kit", 128, 0, Wave::Noise, 0.5}});
    BASS_MIDI_FONT f{font, -1, 0};
    ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, &f, 1));
    // A fast song of 192 notes across the 16 channels, about a second long: its events,
    // and so the sync, run on the mixer thread.
    testsmf::Track track;
    // 50,000 µs per quarter at 96 ticks per quarter is about 521 µs per tick. 192 notes of 4 ticks
    // with 5-tick gaps make 1723 ticks, about 0.9 s.
    track.tempo(0, 50000);
    for (int i = 0; i < 192; ++i) {
        const auto chan = std::uint8_t(i % 16);
        const auto key = std::uint8_t(60 + i % 12);
        track.raw(i == 0 ? 0 : 5, {std::uint8_t(0x90 | chan), key, 100});
        track.raw(4, {std::uint8_t(0x80 | chan), key, 0});
    }
    track.end(0);
    const auto song = dir.path / "song.mid";
    {
        const testsmf::Bytes bytes = testsmf::MakeSmf(0, 96, {track});
        std::FILE* out = std::fopen(song.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    const HSTREAM stream = BASS_MIDI_StreamCreateFile(FALSE, song.c_str(), 0, 0, 0, 0);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    // Played, not decoded, so the mixer thread renders it while the threads below change effects.
    ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));

    SwapInSync swapper;
    // MIXTIME makes the sync run on the mixer thread as the mixer reaches each note event.
    ASSERT_NE(BASS_ChannelSetSync(stream, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, MIDI_EVENT_NOTE, &SwapInSync::Proc,
                                  &swapper),
              0u);

    std::atomic<int> failures{0};
    // Each thread makes 200 effects over 8 channels from firstChan, a flanger on even rounds and
    // an EQ on odd ones, keeping at most three and removing the oldest. The two threads cover
    // channels 0-7 and 8-15, which the sync also touches.
    auto control = [&](DWORD firstChan) {
        std::vector<std::pair<DWORD, HFX>> mine;
        for (int round = 0; round < 200; ++round) {
            const DWORD c = BASS_MIDI_StreamGetChannel(stream, firstChan + round % 8);
            const DWORD type = round % 2 ? BASS_FX_DX8_PARAMEQ : BASS_FX_DX8_FLANGER;
            const HFX h = BASS_ChannelSetFX(c, type, round % 3);
            if (h == 0) {
                ++failures;
                continue;
            }
            if (type == BASS_FX_DX8_PARAMEQ) {
                const BASS_DX8_PARAMEQ p{1000.0f + float(round), 12.0f, 6.0f};
                BASS_DX8_PARAMEQ back{};
                // Reading the centre back shows the parameters landed on this handle's effect.
                if (!BASS_FXSetParameters(h, &p) || !BASS_FXGetParameters(h, &back) || back.fCenter != p.fCenter) {
                    ++failures;
                }
            }
            mine.emplace_back(c, h);
            if (mine.size() > 3) {
                if (!BASS_ChannelRemoveFX(mine.front().first, mine.front().second)) {
                    ++failures;
                }
                mine.erase(mine.begin());
            }
        }
        for (auto [c, h] : mine) {
            if (!BASS_ChannelRemoveFX(c, h)) {
                ++failures;
            }
        }
    };
    std::thread low(control, 0);
    std::thread high(control, 8);
    low.join();
    high.join();
    // Waits up to ten seconds for the song to end, so every note event has passed the sync.
    for (int i = 0; i < 1000 && BASS_ChannelIsActive(stream) == BASS_ACTIVE_PLAYING; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(swapper.runs.load(), 2 * 192);  // every note-on and note-off
    EXPECT_EQ(swapper.failures.load(), 0);
    BASS_Free();
    BASS_MIDI_StreamSetFonts(0, nullptr, 0);
    BASS_MIDI_FontFree(font);
}
