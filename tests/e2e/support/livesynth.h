#pragma once
// The synthesizer as it runs for the user, on a JACK server of the test's own (with
// real-time scheduling where this machine allows it): the engine
// started on the JACK output with small generated banks (program 0 plays a 440 Hz-rooted
// sine), the virtual port pair made, "Vorlane Synth IN" selected as the MIDI input, and a
// JACK client standing for other software: it plays into "Vorlane Synth OUT", listens to
// "Vorlane Synth IN" and records the synthesizer's audio output.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jackserver.h"
#include "jacktestclient.h"

namespace e2e {

inline constexpr const char* kDestination = "QTMMIDIclient:Vorlane Synth OUT";
inline constexpr const char* kSource = "QTMMIDIclient:Vorlane Synth IN";

class LiveSynth {
public:
    // period: JACK period in frames; recordSeconds: audio the client can hold.
    explicit LiveSynth(int period = 1024, double recordSeconds = 4);
    ~LiveSynth();
    LiveSynth(const LiveSynth&) = delete;
    LiveSynth& operator=(const LiveSynth&) = delete;

    // Empty when everything came up; otherwise what did not.
    const std::string& problem() const { return problem_; }
    const testsupport::JackServer& server() const { return *server_; }
    testsupport::JackTestClient& app() { return *app_; }

    // Position of the first list entry containing text in the MIDI input list, or -1.
    static int MidiInputIndex(const std::string& text);

private:
    std::unique_ptr<testsupport::JackServer> server_;
    std::filesystem::path banks_;
    std::unique_ptr<testsupport::JackTestClient> app_;
    std::string problem_;
};

// One synthesizer for all the tests of a program (an engine start and a JACK server per
// test would cost seconds each). Tests skip when jackd is missing and fail when the
// synthesizer did not come up; each starts with the app's messages forgotten.
class LiveSynthTest : public testing::Test {
protected:
    static void SetUpTestSuite() { synth_ = std::make_unique<LiveSynth>(1024, 12); }
    static void TearDownTestSuite() { synth_.reset(); }
    void SetUp() override
    {
        if (!synth_->server().installed())
            GTEST_SKIP() << synth_->problem();
        ASSERT_TRUE(synth_->problem().empty()) << synth_->problem();
        synth_->app().ClearMessages();
    }
    static LiveSynth& synth() { return *synth_; }
    static testsupport::JackTestClient& app() { return synth_->app(); }

private:
    static inline std::unique_ptr<LiveSynth> synth_;
};

// Index of the first sample whose magnitude exceeds threshold, or -1.
long FirstSound(const std::vector<float>& samples, float threshold = 1e-3f);
// Largest magnitude in [from, to).
float Peak(const std::vector<float>& samples, std::size_t from, std::size_t to);
// Longest run of samples in [from, to) that are exactly 0: the output's filler when the
// mixer falls behind.
std::size_t LongestZeroRun(const std::vector<float>& samples, std::size_t from, std::size_t to);
// Frequency in Hz from the rising zero crossings of [from, from + length).
double Frequency(const std::vector<float>& samples, std::size_t from, std::size_t length, double rate);

}  // namespace e2e
