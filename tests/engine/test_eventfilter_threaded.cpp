// The live path under its threads: MIDI from the input thread while another thread resets
// the system and changes effects, with the live stream playing on the "No sound" device.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "enginestate.h"
#include "support/liverig.h"

namespace {

TEST(LivePathThreads, InputResetsAndEffectsRunTogether)
{
    ResetLiveValues();
    // Device 0 renders with no audio output, so the live stream plays without sound hardware.
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    ParserStream = BASS_MIDI_StreamCreate(16, 0, 44100);
    LiveStream = BASS_MIDI_StreamCreate(16, 0, 44100);
    BASS_ChannelPlay(LiveStream, FALSE);
    BASS_ChannelSetSync(ParserStream, BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME, 0, MidiEventSync, nullptr);
    InitAutoMfxTable();
    ResetMidiSystem(0);

    std::atomic<bool> stop{false};
    std::thread input([&] {
        // Notes, program and bank changes, controllers, a Roland system-exclusive message and GM
        // System On, so the input thread also triggers resets of its own.
        const std::vector<std::vector<std::uint8_t>> messages = {
            {0x90, 60, 100},
            {0x99, 36, 90},
            {0xC2, 29},
            {0xB2, 0, 1},
            {0xC2, 30},
            {0xB9, 91, 40},
            {0x80, 60, 0},
            {0x89, 36, 0},
            {0xC9, 0},
            {0xB3, 7, 100},
            {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F, 0xF7},
            {0xCA, 8},
            {0xB0, 123, 0},
            {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
        };
        // 300 rounds of 14 messages make 4200 calls; stop is set only after the last one, so the
        // window thread races the input for its whole run.
        for (int round = 0; round < 300; ++round)
            for (const auto& m : messages)
                MidiInProc(0, 0.0, m.data(), static_cast<DWORD>(m.size()), nullptr);
        stop = true;
    });
    std::thread window([&] {
        DWORD preset = 0;
        while (!stop) {
            for (DWORD c = 0; c < 16; ++c) {
                // 7 and 25 share no factor, so the steps reach every preset: from 0 the channels
                // get 7, 14, 21, 3, 10, and so on.
                preset = (preset + 7) % 25;
                ChannelMfx[c] = static_cast<std::uint8_t>(preset);
                SetChannelMfx(LiveStream, c, preset, MfxLiveSet);
            }
            // preset stays at or below 24, so the level is at most 192 and fits in a byte.
            DrumLevels[0] = static_cast<std::uint8_t>(preset * 8);
            PianoShow[2] = preset % 2;
            // SynthMode may be changed at the same moment by the input thread's GM System On.
            ResetMidiSystem(SynthMode);
        }
    });
    input.join();
    window.join();

    // Whatever the interleaving, one reset leaves no live effect behind.
    ResetMidiSystem(0);
    // Both threads are joined, so the reset above ran alone.
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(MfxHandles[1][c], 0u) << c;
        EXPECT_EQ(MfxSecondHandles[1][c], 0u) << c;
        EXPECT_EQ(ChannelMfx[c], 0) << c;
    }
    BASS_Free();
    ResetLiveValues();
}

}  // namespace
