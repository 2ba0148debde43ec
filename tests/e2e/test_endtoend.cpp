// Other software plays into "Vorlane Synth OUT" and the synthesizer is heard on its JACK
// output; the messages come out of "Vorlane Synth IN" unchanged; the system messages
// reach the engine.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "channelstate.h"
#include "enginestate.h"
#include "mididevices.h"
#include "support/livesynth.h"
#include "utility.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;

using EndToEnd = e2e::LiveSynthTest;

TEST_F(EndToEnd, ANoteFromAnotherApplicationSoundsAtItsPitchAndPassesThroughUnchanged)
{
    // Recording starts, and a few cycles pass, before the note is sent, so the note's onset falls
    // inside the recording.
    app().StartRecording();
    app().WaitCycles(4);
    const Bytes noteOn{0x90, 60, 110};
    app().Send(noteOn);
    // Holding the note for 1.5 s leaves room for the 0.1 s skip and the 0.5 s window measured
    // below.
    std::this_thread::sleep_for(1500ms);
    app().Send(Bytes{0x80, 60, 0});
    std::this_thread::sleep_for(300ms);

    // Both the note-on and the note-off must come back through the IN loop-back; only the first is
    // compared byte for byte.
    ASSERT_TRUE(app().WaitForReceived(2, 2000ms));
    const auto sent = app().Sent();
    EXPECT_EQ(app().Received()[0].bytes, noteOn);

    std::uint64_t start = 0;
    const std::vector<float> audio = app().Recording(&start);
    const long first = e2e::FirstSound(audio);
    ASSERT_GE(first, 0) << "nothing was heard";
    // start is the recording's first frame, so first + start is counted on the same frame scale as
    // the sent note's frame.
    EXPECT_GT(static_cast<std::uint64_t>(first) + start, sent[0].frame) << "sound before the note";
    // Key 60 of an equal-tempered scale on A 440.
    const double expected = 440.0 * std::pow(2.0, (60 - 69) / 12.0);
    const double rate = app().rate();
    const double measured =
        e2e::Frequency(audio, first + static_cast<std::size_t>(0.1 * rate), static_cast<std::size_t>(0.5 * rate), rate);
    EXPECT_NEAR(measured, expected, expected * 0.01);
}

TEST_F(EndToEnd, SystemMessagesReachTheEnginesSysexTable)
{
    // Starting from a known mode lets the GM check below show the effect of the message.
    ResetMidiSystem(0);
    const Bytes gmOn{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    // The test expects this message to make channel 11 the second drum channel while channel 10
    // stays a drum channel.
    const Bytes part11Rhythm{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F, 0xF7};
    app().Send(gmOn);
    // GM On gets cycles of its own before the rhythm-part message follows.
    app().WaitCycles(3);
    app().Send(part11Rhythm);
    ASSERT_TRUE(app().WaitForReceived(2, 2000ms));
    // The echo coming back does not mean the engine has handled the messages, so the short sleep
    // gives it time.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(app().Received()[0].bytes, gmOn);
    EXPECT_EQ(app().Received()[1].bytes, part11Rhythm);
    EXPECT_STREQ(ModeNames[SynthMode.load()], "GM");
    EXPECT_EQ(SecondDrumChannel.load(), 11);
    EXPECT_TRUE(IsDrumChannel(10));
}

TEST_F(EndToEnd, WithAnotherInputChosenTheLoopBackRunsButIsNotHeard)
{
    testsupport::JackTestClient keyboard("keyboard");
    ASSERT_TRUE(keyboard.ok());
    const int other = e2e::LiveSynth::MidiInputIndex("keyboard:midi_out");
    ASSERT_GE(other, 0);
    SelectMidiIn(static_cast<std::int16_t>(other));

    // Channel 0's velocity is cleared, so any note the engine played would show up as a nonzero
    // value.
    ChannelVelocity[0] = 0;
    app().StartRecording();
    app().Send(Bytes{0x90, 60, 110});
    ASSERT_TRUE(app().WaitForReceived(1, 2000ms));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(app().Received()[0].bytes, (Bytes{0x90, 60, 110}));
    // The loop-back still echoes the note, but with another input chosen the engine saw nothing.
    EXPECT_EQ(ChannelVelocity[0].load(), 0);
    const auto audio = app().Recording();
    EXPECT_LT(e2e::Peak(audio, 0, audio.size()), 1e-3f);
    // The shared synthesizer's input is put back, since later tests reuse it.
    SelectMidiIn(static_cast<std::int16_t>(e2e::LiveSynth::MidiInputIndex("Vorlane Synth IN")));
}

TEST_F(EndToEnd, InPlayerModeTheLoopBackRunsAndTheEngineIgnoresTheInput)
{
    PlayerMode = 1;
    // Channel 2's velocity and the activity counter are zeroed, so any handling of the 0x92
    // note-on would show up.
    ChannelVelocity[2] = 0;
    MidiInActivity = 0;
    app().Send(Bytes{0x92, 64, 99});
    ASSERT_TRUE(app().WaitForReceived(1, 2000ms));
    std::this_thread::sleep_for(200ms);
    // Player mode is switched off before the checks, since the whole suite shares one synthesizer.
    PlayerMode = 0;
    EXPECT_EQ(app().Received()[0].bytes, (Bytes{0x92, 64, 99}));
    EXPECT_EQ(ChannelVelocity[2].load(), 0);
    EXPECT_EQ(MidiInActivity.load(), 0);
}

}  // namespace
