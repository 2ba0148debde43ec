// Channel state and the MIDI system reset, observed on a live stream of the "No sound"
// device: the values the stream holds after each operation.

#include <gtest/gtest.h>

#include "enginestate.h"
#include "support/liverig.h"

namespace {

class ChannelStateTest : public ::testing::Test {
protected:
    LiveRig rig;
};

TEST_F(ChannelStateTest, DrumChannelTestFollowsTheSecondDrumChannel)
{
    struct Case {
        int second;
        bool ch8, ch9, ch10;
    };
    for (const Case& c : {Case{-1, false, true, false}, Case{9, true, true, false}, Case{11, false, true, true},
                          Case{0, false, true, false}}) {
        SecondDrumChannel = c.second;
        EXPECT_EQ(IsDrumChannel(8), c.ch8) << c.second;
        EXPECT_EQ(IsDrumChannel(9), c.ch9) << c.second;
        EXPECT_EQ(IsDrumChannel(10), c.ch10) << c.second;
        EXPECT_FALSE(IsDrumChannel(0));
        EXPECT_FALSE(IsDrumChannel(11));
    }
    // The swap pairs work both ways; other programs stay.
    for (const auto& [from, to] :
         {std::pair<int, int>{0, 43}, {43, 0}, {24, 123}, {123, 24}, {26, 122}, {122, 26}, {1, 1}, {40, 40}}) {
        EXPECT_EQ(MelodicSwapOf(from), to) << from;
    }
    for (const auto& [from, to] : {std::pair<int, int>{0, 40}, {40, 0}, {8, 56}, {56, 8}, {43, 43}}) {
        EXPECT_EQ(KitSwapOf(from), to) << from;
    }
}

TEST_F(ChannelStateTest, ResetGivesEveryChannelItsDefaultsAndTheSwappedPresets)
{
    for (int c = 0; c < 16; ++c) {
        ChannelBank[c] = 3;
        ChannelProgram[c] = 17;
        ChannelVolume[c] = 10;
        ChannelExpression[c] = 10;
        ChannelPan[c] = 10;
        ChannelReverb[c] = 255;
        ChannelChorus[c] = 255;
    }
    LiveRig::MarkChannels();
    SetPianoNote(60, 100);

    ResetMidiSystem(0);

    EXPECT_EQ(SynthMode, 0);
    EXPECT_STREQ(ModeNames[SynthMode], "GMoff");
    EXPECT_EQ(SecondDrumChannel, -1);
    for (DWORD c = 0; c < 16; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(ChannelBank[c], 0);
        EXPECT_EQ(ChannelProgram[c], 0);
        EXPECT_EQ(ChannelVolume[c], 127);
        EXPECT_EQ(ChannelExpression[c], 127);
        EXPECT_EQ(ChannelPan[c], 64);
        EXPECT_EQ(ChannelReverb[c], 0);
        EXPECT_EQ(ChannelChorus[c], 0);
        EXPECT_EQ(ChannelMfx[c], 0);
        if (c == 9) {
            EXPECT_EQ(LiveRig::Live(c, MIDI_EVENT_PROGRAM), 40u);
        } else {
            EXPECT_EQ(LiveRig::Live(c, MIDI_EVENT_BANK), 0u);
            EXPECT_EQ(LiveRig::Live(c, MIDI_EVENT_PROGRAM), 43u);
        }
    }
    EXPECT_EQ(PianoNotes[60].count, 0u);
    EXPECT_EQ(PianoNotes[60].dyn, 0);

    // A GM System On is recorded and shown; the synthesizer stays in GS mode.
    ResetMidiSystem(1);
    EXPECT_STREQ(ModeNames[SynthMode], "GM");
    EXPECT_EQ(LiveRig::Live(0, MIDI_EVENT_SYSTEM), MIDI_SYSTEM_GS);
}

TEST_F(ChannelStateTest, DrumEffectsDecideWhetherTheResetSilencesChannel9Sends)
{
    // With the option off, channel 9's sends go to 0; with it on, channel 9 keeps what the
    // system reset gave every channel (as channel 8, which no rule touches).
    DrumEffects = 0;
    ResetMidiSystem(0);
    EXPECT_EQ(LiveRig::Live(9, MIDI_EVENT_REVERB), 0u);
    EXPECT_EQ(LiveRig::Live(9, MIDI_EVENT_CHORUS), 0u);

    DrumEffects = 1;
    BASS_MIDI_StreamEvent(LiveStream, 8, MIDI_EVENT_REVERB, 40);
    BASS_MIDI_StreamEvent(LiveStream, 9, MIDI_EVENT_REVERB, 40);
    ResetMidiSystem(0);
    EXPECT_EQ(LiveRig::Live(9, MIDI_EVENT_REVERB), LiveRig::Live(8, MIDI_EVENT_REVERB));
    EXPECT_EQ(LiveRig::Live(9, MIDI_EVENT_CHORUS), LiveRig::Live(8, MIDI_EVENT_CHORUS));
}

TEST_F(ChannelStateTest, ResetRemovesTheLiveEffectsAndKeepsLockedPrograms)
{
    SetChannelMfx(LiveStream, 2, 9, MfxLiveSet);
    SetChannelMfx(LiveStream, 3, 19, MfxLiveSet);
    const HFX flanger = MfxHandles[1][2];
    ASSERT_NE(flanger, 0u);
    LockProgram[4] = 30;
    LockBank[4] = 2;
    ChannelProgram[4] = 30;
    ChannelBank[4] = 2;
    ChannelVolume[4] = 5;

    ResetMidiSystem(0);

    EXPECT_EQ(MfxHandles[1][2], 0u);
    EXPECT_EQ(MfxHandles[1][3], 0u);
    EXPECT_EQ(MfxSecondHandles[1][3], 0u);
    BASS_DX8_FLANGER params{};
    EXPECT_FALSE(BASS_FXGetParameters(flanger, &params)) << "the flanger is still on channel 2";
    EXPECT_EQ(ChannelProgram[4], 30);
    EXPECT_EQ(ChannelBank[4], 2);
    EXPECT_EQ(ChannelVolume[4], 127);

    ResetSongOverrides();
    EXPECT_EQ(LockProgram[4], 255);
    EXPECT_EQ(LockBank[4], 255);
    EXPECT_EQ(TempoOverride, -1.0f);
}

TEST_F(ChannelStateTest, BankFallbackSendsOnlyWhatTheRecordedValuesCallFor)
{
    // Channel: recorded bank and program; what the live stream then holds (77 / 99 = not sent).
    struct Case {
        DWORD channel;
        int bank, program;
        DWORD liveBank, liveProgram;
    };
    InstrumentPresent[5][24] = 1;
    SecondDrumChannel = 11;
    const Case cases[] = {
        {1, 5, 24, 77, 99},                     // present: nothing
        {2, 6, 24, 0, 123},                     // absent: bank 0, then the swapped program
        {3, 0, 10, 0, 99},                      // bank 0, no swap pair: only the bank
        {4, 0, 26, 0, 122}, {9, 0, 0, 77, 40},  // drum channel: the kit swap, never a bank
        {10, 0, 8, 77, 56},                     // second drum channel 11 makes channel 10 one
        {8, 0, 8, 0, 99},                       // ...and leaves channel 8 melodic
        {11, 0, 5, 0, 99},
    };
    for (int c = 0; c < 16; ++c) {
        ChannelBank[c] = 5;
        ChannelProgram[c] = 24;
    }
    for (const Case& c : cases) {
        ChannelBank[c.channel] = c.bank;
        ChannelProgram[c.channel] = c.program;
    }
    LiveRig::MarkChannels();

    ApplyBankFallback(LiveStream);

    for (const Case& c : cases) {
        EXPECT_EQ(LiveRig::Live(c.channel, MIDI_EVENT_BANK), c.liveBank) << c.channel;
        EXPECT_EQ(LiveRig::Live(c.channel, MIDI_EVENT_PROGRAM), c.liveProgram) << c.channel;
        EXPECT_EQ(ChannelProgram[c.channel], c.program);  // the recorded values stay
    }
}

TEST_F(ChannelStateTest, DrumSwitchGoesToTheLiveChannelCountedFromOne)
{
    SetDrumChannel(11, 1);
    EXPECT_EQ(LiveRig::Live(10, MIDI_EVENT_DRUMS), 1u);
    SetDrumChannel(11, 0);
    EXPECT_EQ(LiveRig::Live(10, MIDI_EVENT_DRUMS), 0u);
    SetDrumChannel(0, 1);  // no channel 0 when counting from 1
    SetDrumChannel(17, 1);
    for (DWORD c = 0; c < 16; ++c) {
        if (c != 9) {
            EXPECT_EQ(LiveRig::Live(c, MIDI_EVENT_DRUMS), 0u) << c;
        }
    }
}

}  // namespace
