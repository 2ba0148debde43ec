// The output's peak limiter: untouched below its knee, never at full scale above it, a
// steady gain on a steady sound, one gain for both sides.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "limiter.h"
#include "support/signals.h"

using audiolib::PeakLimiter;

namespace {

const float kKnee = static_cast<float>(std::pow(10.0, PeakLimiter::kKneeDb / 20.0));
// The ceiling, with room for the last bit of float rounding.
const float kCeiling = static_cast<float>(std::pow(10.0, PeakLimiter::kCeilingDb / 20.0)) * 1.000001f;

void Limit(testsig::Stereo& s)
{
    PeakLimiter limiter(testsig::kRate);
    testsig::RunBlocks([&](float* l, float* r, std::size_t n) { limiter.process(l, r, n); }, s, 128);
}

float Peak(const testsig::Stereo& s, std::size_t from = 0)
{
    float peak = 0;
    for (std::size_t i = from; i < s.size(); ++i)
        peak = std::max({peak, std::fabs(s.left[i]), std::fabs(s.right[i])});
    return peak;
}

TEST(PeakLimiter, BelowTheKneeTheSignalPassesUntouched)
{
    // A quiet sine, then a loud burst; a second after the burst the quiet sine is back
    // sample for sample.
    testsig::Stereo s = testsig::Sine(220, kKnee * 0.999, 88200);
    for (std::size_t i = 22050; i < 22050 + 4410; ++i)
        s.left[i] *= 4.0f;
    const testsig::Stereo before = s;
    Limit(s);
    for (std::size_t i = 0; i < 22050; ++i)
        ASSERT_EQ(s.left[i], before.left[i]) << i;
    for (std::size_t i = 22050 + 4410 + 44100; i < s.size(); ++i)
        ASSERT_EQ(s.left[i], before.left[i]) << i;
    EXPECT_LE(Peak(s), kCeiling);
}

TEST(PeakLimiter, NoSampleReachesTheCeilingAndASteadyToneKeepsItsShape)
{
    const struct {
        double frequency, amplitude;
    } cases[] = {{40, 2.0}, {440, 1.0}, {1000, 10.0}, {5000, 1.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frequency);
        testsig::Stereo s = testsig::Sine(c.frequency, c.amplitude, 44100);
        const testsig::Stereo before = s;
        Limit(s);
        EXPECT_LE(Peak(s), kCeiling);
        EXPECT_GT(Peak(s), kKnee);
        // Once the hold's window has seen the tone's crests, the gain holds still but for
        // the few parts in ten thousand by which its sampled crests differ.
        const std::size_t settled = std::size_t(testsig::kRate * PeakLimiter::kHoldMs / 1000.0);
        const double gain = double(s.left[settled + 3]) / before.left[settled + 3];
        for (std::size_t i = settled; i < s.size(); ++i)
            ASSERT_NEAR(s.left[i], gain * before.left[i], 1e-3 * gain * c.amplitude) << i;
    }
    // A single sample far over full scale.
    testsig::Stereo impulse = testsig::Impulse(4410);
    impulse.left[100] = impulse.right[100] = -100.0f;
    Limit(impulse);
    EXPECT_LE(Peak(impulse), kCeiling);
}

TEST(PeakLimiter, BothSidesShareOneGain)
{
    testsig::Stereo s = testsig::Sine(300, 2.0, 22050);
    for (float& v : s.right)
        v *= 0.1f;
    const testsig::Stereo before = s;
    Limit(s);
    for (std::size_t i = 1000; i < s.size(); i += 7)
        ASSERT_NEAR(s.right[i] * before.left[i], s.left[i] * before.right[i], 1e-6) << i;
}

}  // namespace
