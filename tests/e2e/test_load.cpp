// The live path under load and with messages too big or broken, end to end through the
// virtual port pair.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "channelstate.h"
#include "support/livesynth.h"
#include "utility.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;

using Load = e2e::LiveSynthTest;

TEST_F(Load, TenThousandNoteEventsASecondForTenSecondsLeaveNoVoiceSounding)
{
    app().StartRecording();
    const int xrunsBefore = app().xruns();

    // Every 10 ms: 50 note-ons and the note-offs of the 50 notes before them.
    constexpr int kBatches = 1000, kNotes = 50;
    std::size_t sentCount = 0;
    auto next = std::chrono::steady_clock::now();
    std::vector<Bytes> previous;
    for (int b = 0; b <= kBatches; ++b) {
        std::vector<Bytes> batch;
        for (const Bytes& on : previous)
            batch.push_back({static_cast<unsigned char>(0x80 | (on[0] & 0x0F)), on[1], 0});
        previous.clear();
        if (b < kBatches)
            for (int n = 0; n < kNotes; ++n) {
                const auto channel = static_cast<unsigned char>((b + n) % 16 == 9 ? 0 : (b + n) % 16);
                const auto key = static_cast<unsigned char>(36 + (b * 7 + n) % 60);
                previous.push_back({static_cast<unsigned char>(0x90 | channel), key, 100});
            }
        batch.insert(batch.end(), previous.begin(), previous.end());
        sentCount += batch.size();
        app().Send(batch);
        next += 10ms;
        std::this_thread::sleep_until(next);
    }
    ASSERT_TRUE(app().WaitForReceived(sentCount, 10000ms))
        << app().Received().size() << " of " << sentCount << " came back out of the source";
    std::this_thread::sleep_for(1000ms);

    EXPECT_TRUE(app().Refused().empty());
    // Nothing lost on the way. (When the machine is too busy for a JACK cycle, a client
    // that missed it leaves last cycle's events in its port, and they are read twice:
    // more may come back than was sent, never less.)
    EXPECT_GE(app().Received().size(), sentCount);
    for (int key = 0; key < 128; ++key)
        EXPECT_EQ(PianoNotes[key].count, 0u) << "key " << key << " still down";
    const auto audio = app().Recording();
    ASSERT_GT(audio.size(), static_cast<std::size_t>(app().rate()));
    EXPECT_GT(e2e::Peak(audio, 0, audio.size()), 1e-2f) << "the notes were not heard";
    // The last 300 ms: every voice has ended.
    EXPECT_LT(e2e::Peak(audio, audio.size() - app().rate() * 3 / 10, audio.size()), 1e-3f);
    // No gap in the sound while the notes played: the mixer kept up (it fills the output
    // with zeros when it falls behind). Cycles the JACK server itself ran late say more
    // about the machine than about the synthesizer: recorded, not judged.
    RecordProperty("jack_xruns", app().xruns() - xrunsBefore);
    const long first = e2e::FirstSound(audio);
    ASSERT_GE(first, 0);
    EXPECT_LT(e2e::LongestZeroRun(audio, first, first + 9 * app().rate()), 64u);
}

TEST_F(Load, BigAndBrokenSysexNeitherCutNorStopLaterMessages)
{
    ResetMidiSystem(0);
    Bytes sysex4k(4096, 0x12), sysex64k(65536, 0x34);
    sysex4k.front() = sysex64k.front() = 0xF0;
    sysex4k.back() = sysex64k.back() = 0xF7;
    const Bytes gmOn{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const Bytes gsReset{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};

    for (const Bytes& m : {sysex4k, sysex64k, Bytes{0xF0, 0x01, 0x02}, gmOn}) {
        app().Send(m);
        app().WaitCycles(2);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_STREQ(ModeNames[SynthMode.load()], "GM") << "the GM System On after them was lost";

    // 64 KB is more than a JACK port buffer holds: the sender is refused, with libjack's
    // log line; nothing of it passes, cut or whole.
    std::vector<Bytes> out;
    for (const auto& r : app().Received())
        out.push_back(r.bytes);
    const bool bigRefused = !app().Refused().empty();
    std::vector<Bytes> expected = {sysex4k};
    if (!bigRefused)
        expected.push_back(sysex64k);
    expected.push_back({0xF0, 0x01, 0x02});
    expected.push_back(gmOn);
    EXPECT_EQ(out, expected);

    app().Send(gsReset);
    app().WaitCycles(3);
    std::this_thread::sleep_for(100ms);
    EXPECT_STREQ(ModeNames[SynthMode.load()], "GS");
}

}  // namespace
