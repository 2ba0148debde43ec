// The live path under load and with messages too big or broken, end to end through the
// virtual port pair.

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "channelstate.h"
#include "enginestate.h"
#include "eventfilter.h"
#include "library.h"
#include "midiin.h"
#include "support/livesynth.h"
#include "utility.h"
#include "virtualports.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Bytes;

using Load = e2e::LiveSynthTest;

// A client of the server that now and then takes longer than a period in its process
// callback: the server's cycles run late (xruns), as on a machine too busy to keep up.
class Staller {
public:
    Staller()
    {
        jack_status_t status{};
        client_ = jack_client_open("staller", JackNoStartServer, &status);
        if (!client_)
            return;
        period_ = jack_get_buffer_size(client_) * 1e6 / jack_get_sample_rate(client_);
        jack_set_process_callback(client_, &Staller::Process, this);
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~Staller()
    {
        if (client_)
            jack_client_close(client_);
    }
    bool ok() const { return client_ != nullptr; }

private:
    static int Process(jack_nframes_t, void* arg)
    {
        auto& self = *static_cast<Staller*>(arg);
        // One cycle in ten lasts a period and a half.
        if (++self.cycles_ % 10 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(self.period_ * 1.5)));
        return 0;
    }

    jack_client_t* client_ = nullptr;
    double period_ = 0;
    unsigned cycles_ = 0;
};

// What the code controls is judged: every message read at "Vorlane Synth OUT" reaches the
// filter, even while the server's cycles run late, and nothing is left sounding. What JACK
// itself loses (or reads twice) from this client into "Vorlane Synth OUT", and from the
// port pair's loop-back back to this client, is counted and reported; when it lost a
// message, a note may stay down for want of its note-off.
TEST_F(Load, TenThousandNoteEventsASecondForTenSecondsUnderXrunsLoseNothingAfterThePort)
{
    Staller staller;
    ASSERT_TRUE(staller.ok());
    const DWORD input = static_cast<DWORD>(MidiInDevice.load());
    const std::uint64_t outBefore = VirtualOutEvents();
    const std::uint64_t inputBefore = audiolib::MidiInReceived(input);
    const std::uint64_t filterBefore = MidiInMessages.load();
    app().StartRecording();
    const int xrunsBefore = app().xruns();
    const std::uint64_t lateBefore = audiolib::detail::OutputLateCycles();

    // Every 10 ms: 50 note-ons and the note-offs of the 50 notes before them.
    constexpr int kBatches = 1000, kNotes = 50;
    std::size_t sentCount = 0;
    auto next = std::chrono::steady_clock::now();
    std::vector<Bytes> previous;
    for (int b = 0; b <= kBatches; ++b) {
        std::vector<Bytes> ons;
        if (b < kBatches)
            for (int n = 0; n < kNotes; ++n) {
                const auto channel = static_cast<unsigned char>((b + n) % 16 == 9 ? 0 : (b + n) % 16);
                const auto key = static_cast<unsigned char>(36 + (b * 7 + n) % 60);
                ons.push_back({static_cast<unsigned char>(0x90 | channel), key, 100});
            }
        std::vector<Bytes> batch;
        for (const Bytes& on : previous)
            batch.push_back({static_cast<unsigned char>(0x80 | (on[0] & 0x0F)), on[1], 0});
        batch.insert(batch.end(), ons.begin(), ons.end());
        previous = std::move(ons);
        sentCount += batch.size();
        app().Send(batch);
        next += 10ms;
        std::this_thread::sleep_until(next);
    }
    // Until every count has stood still for a while (10 s at most).
    std::uint64_t out = 0, in = 0, filtered = 0;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    for (int still = 0; still < 5 && std::chrono::steady_clock::now() < limit;) {
        std::this_thread::sleep_for(100ms);
        const std::uint64_t o = VirtualOutEvents() - outBefore;
        const std::uint64_t i = audiolib::MidiInReceived(input) - inputBefore;
        const std::uint64_t f = MidiInMessages.load() - filterBefore;
        still = o == out && i == in && f == filtered ? still + 1 : 0;
        out = o;
        in = i;
        filtered = f;
    }
    std::this_thread::sleep_for(500ms);  // the last notes' release

    // JACK's share, reported.
    const std::size_t echoed = app().Received().size();
    RecordProperty("sent", static_cast<int>(sentCount));
    RecordProperty("delivered_to_synth_out", static_cast<int>(out));
    RecordProperty("delivered_to_engine_input", static_cast<int>(in));
    RecordProperty("echoed_to_sender", static_cast<int>(echoed));
    RecordProperty("jack_xruns", app().xruns() - xrunsBefore);
    const bool jackLostNothing = out == sentCount;
    if (!jackLostNothing)
        std::printf("JACK's own delivery: %zu sent, %llu reached Vorlane Synth OUT, %zu came back to the sender "
                    "through the loop-back\n",
                    sentCount, static_cast<unsigned long long>(out), echoed);

    // The code's share, judged.
    const std::uint64_t late = audiolib::detail::OutputLateCycles() - lateBefore;
    RecordProperty("late_output_cycles", static_cast<int>(late));
    if (synth().server().realtime())
        EXPECT_EQ(late, 0u) << "output cycles that took longer than their sound lasts";
    else
        std::printf("JACK ran without real-time scheduling (not allowed here): %llu late output cycles, "
                    "not judged\n",
                    static_cast<unsigned long long>(late));
    EXPECT_TRUE(app().Refused().empty());
    EXPECT_GT(out, sentCount / 2) << "Vorlane Synth OUT received almost nothing";
    EXPECT_EQ(in, out) << "messages read at Vorlane Synth OUT did not all reach the engine's input";
    EXPECT_EQ(filtered, out) << "messages read at Vorlane Synth OUT did not all reach the filter";
    EXPECT_EQ(audiolib::MidiInOverflows(input), 0u);
    const auto audio = app().Recording();
    ASSERT_GT(audio.size(), static_cast<std::size_t>(app().rate()));
    EXPECT_GT(e2e::Peak(audio, 0, audio.size()), 1e-2f) << "the notes were not heard";
    int keysDown = 0;
    for (int key = 0; key < 128; ++key)
        keysDown += PianoNotes[key].count != 0u;
    const float endPeak = e2e::Peak(audio, audio.size() - app().rate() * 3 / 10, audio.size());
    if (jackLostNothing) {
        EXPECT_EQ(keysDown, 0) << "keys still down although every note-off arrived";
        // The last 300 ms: every voice has ended.
        EXPECT_LT(endPeak, 1e-3f);
    } else {
        RecordProperty("keys_down_after_jack_losses", keysDown);
    }
    // Gaps in the sound while the notes played: reported.
    const long first = e2e::FirstSound(audio);
    ASSERT_GE(first, 0);
    RecordProperty("longest_zero_run", static_cast<int>(e2e::LongestZeroRun(audio, first, first + 9 * app().rate())));
}

// Judged as above: what reached the engine's input is applied, and what comes back out
// of the loop-back is never cut; a message JACK lost on the way is reported.
TEST_F(Load, BigAndBrokenSysexNeitherCutNorStopLaterMessages)
{
    ResetMidiSystem(0);
    Bytes sysex4k(4096, 0x12), sysex64k(65536, 0x34);
    sysex4k.front() = sysex64k.front() = 0xF0;
    sysex4k.back() = sysex64k.back() = 0xF7;
    const Bytes gmOn{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const Bytes gsReset{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    const DWORD input = static_cast<DWORD>(MidiInDevice.load());

    // Each message sent, then the count of what JACK delivered to the engine's input.
    const auto send = [&](const std::vector<Bytes>& messages, std::uint32_t cycles) {
        const std::uint64_t inBefore = audiolib::MidiInReceived(input);
        const std::uint64_t filterBefore = MidiInMessages.load();
        const std::size_t sentBefore = app().Sent().size();
        for (const Bytes& m : messages) {
            app().Send(m);
            app().WaitCycles(cycles);
        }
        std::this_thread::sleep_for(200ms);
        const std::uint64_t delivered = audiolib::MidiInReceived(input) - inBefore;
        EXPECT_EQ(MidiInMessages.load() - filterBefore, delivered) << "delivered but not filtered";
        const std::size_t sent = app().Sent().size() - sentBefore;
        if (delivered < sent)
            std::printf("JACK delivered %llu of %zu messages to the engine's input\n",
                        static_cast<unsigned long long>(delivered), sent);
        return delivered >= sent;
    };

    if (send({sysex4k, sysex64k, Bytes{0xF0, 0x01, 0x02}, gmOn}, 2)) {
        EXPECT_STREQ(ModeNames[SynthMode.load()], "GM") << "the GM System On after them was lost";
    }

    // 64 KB is more than a JACK port buffer holds: the sender is refused, with libjack's
    // log line, and nothing of it is sent. What comes back is never cut: each message is
    // one that was sent, in order (one JACK lost is missing; one read twice repeats).
    std::vector<Bytes> sent;
    for (const auto& m : app().Sent())
        sent.push_back(m.bytes);
    EXPECT_LE(sent.size(), 4u);
    EXPECT_NE(std::find(sent.begin(), sent.end(), Bytes{0xF0, 0x01, 0x02}), sent.end());
    auto at = sent.begin();
    for (const auto& r : app().Received()) {
        if (at != sent.begin() && r.bytes == *(at - 1))
            continue;
        at = std::find(at, sent.end(), r.bytes);
        ASSERT_NE(at, sent.end()) << "a message of " << r.bytes.size() << " bytes came back cut or out of order";
        ++at;
    }

    if (send({gsReset}, 3)) {
        EXPECT_STREQ(ModeNames[SynthMode.load()], "GS");
    }
}

}  // namespace
