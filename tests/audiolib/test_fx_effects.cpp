// The four channel effects measured on generated signals at 44,100 Hz.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "effectfactory.h"
#include "fx_distortion.h"
#include "support/signals.h"

using audiolib::CreateEffect;
using audiolib::Effect;
using namespace testsig;

namespace {

template <typename Record>
std::unique_ptr<Effect> Make(DWORD type, const Record& params)
{
    auto effect = CreateEffect(type, kRate);
    effect->setParameters(&params);
    return effect;
}

void Feed(Effect& effect, Stereo& s, std::size_t block = 512)
{
    RunBlocks([&](float* l, float* r, std::size_t n) { effect.process(l, r, n); }, s, block);
}

// Gain in dB of the effect on a sine, measured once the effect has settled.
double SineGainDb(Effect& effect, double frequency, double amplitude = 0.1)
{
    const std::size_t frames = 22050;
    Stereo s = Sine(frequency, amplitude, frames);
    Feed(effect, s);
    return ToDb(Amplitude(s.left, frequency, frames / 2, frames / 2) / amplitude);
}

}  // namespace

// ---- Parametric equalizer band ----

struct EqCase {
    float centre, semitones, gain;
};

class ParamEqGain : public testing::TestWithParam<EqCase> {};

TEST_P(ParamEqGain, FullGainAtCentreHalfAtEdgesNoneFarAway)
{
    const EqCase c = GetParam();
    const BASS_DX8_PARAMEQ p{c.centre, c.semitones, c.gain};
    const double halfWidth = std::exp2(c.semitones / 24.0);
    // Near the Nyquist frequency the digital band leans: its edges are looser there.
    const double edgeTolerance = (c.centre > 2000.0 ? 0.15 : 0.05) * std::fabs(c.gain) + 0.1;

    EXPECT_NEAR(SineGainDb(*Make(BASS_FX_DX8_PARAMEQ, p), c.centre), c.gain, 0.3);
    for (double edge : {c.centre / halfWidth, c.centre * halfWidth}) {
        if (edge < 20000.0) {
            EXPECT_NEAR(SineGainDb(*Make(BASS_FX_DX8_PARAMEQ, p), edge), c.gain / 2.0, edgeTolerance)
                << "edge " << edge;
        }
    }
    // Three band widths below the centre the band no longer acts.
    const double far = c.centre / std::pow(halfWidth, 6.0);
    if (far > 20.0) {
        EXPECT_NEAR(SineGainDb(*Make(BASS_FX_DX8_PARAMEQ, p), far), 0.0, 0.05 * std::fabs(c.gain) + 0.1)
            << "far " << far;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, ParamEqGain,
                         testing::Values(EqCase{1000, 12, 12}, EqCase{80, 18, 6}, EqCase{590, 12, -15},
                                         EqCase{12000, 18, -9}, EqCase{4000, 36, 15}, EqCase{200, 1, 10},
                                         EqCase{7000, 12, 13}));

// ---- Compressor ----

struct CompCase {
    float threshold, ratio, gain;
};

class CompressorCurve : public testing::TestWithParam<CompCase> {};

// A sine 10 dB over the threshold comes out at threshold + 10 / ratio + gain; a sine
// 10 dB under it only gets the output gain.
TEST_P(CompressorCurve, LoudSineFollowsStaticCurveQuietPasses)
{
    const CompCase c = GetParam();
    const BASS_DX8_COMPRESSOR p{c.gain, 3.0f, 100.0f, c.threshold, c.ratio, 0.0f};
    const double loud = std::pow(10.0, (c.threshold + 10.0) / 20.0);
    const double quiet = std::pow(10.0, (c.threshold - 10.0) / 20.0);

    EXPECT_NEAR(SineGainDb(*Make(BASS_FX_DX8_COMPRESSOR, p), 1000.0, loud) + c.threshold + 10.0,
                c.threshold + 10.0 / c.ratio + c.gain, 1.0);
    EXPECT_NEAR(SineGainDb(*Make(BASS_FX_DX8_COMPRESSOR, p), 1000.0, quiet), c.gain, 0.05);
}

// The envelope runs two frames a step in blocks, one frame at a time in blocks of one:
// rounding apart, the same gain. Bursts 20 dB over and under the threshold, so that
// attack and release both run, through the table's settings.
TEST_P(CompressorCurve, BlocksGiveWhatFrameByFrameGives)
{
    const CompCase c = GetParam();
    const BASS_DX8_COMPRESSOR p{c.gain, 3.0f, 100.0f, c.threshold, c.ratio, 0.0f};
    Stereo in = Sine(700.0, std::pow(10.0, (c.threshold + 20.0) / 20.0), 22050);
    for (std::size_t i = 5000; i < 12000; ++i) {
        in.left[i] *= 0.01f;
        in.right[i] *= 0.02f;
    }
    Stereo blocks = in, frames = in;
    Feed(*Make(BASS_FX_DX8_COMPRESSOR, p), blocks, 512);
    Feed(*Make(BASS_FX_DX8_COMPRESSOR, p), frames, 1);
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_NEAR(blocks.left[i], frames.left[i], 1e-6) << i;
        ASSERT_NEAR(blocks.right[i], frames.right[i], 1e-6) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, CompressorCurve,
                         testing::Values(CompCase{-20, 3, 0}, CompCase{-18, 3, 3}, CompCase{-32, 16, 7},
                                         CompCase{-10, 1, -6}, CompCase{-40, 100, 0}));

namespace {
// Frames from the start of the block until the gain reduction (in dB) has covered 63%
// of its way from its first to its last value.
std::size_t TimeToSettle(const Stereo& in, const Stereo& out, std::size_t from, std::size_t to)
{
    auto gainDb = [&](std::size_t i) { return ToDb(out.left[i] / in.left[i]); };
    const double start = gainDb(from), end = gainDb(to - 1);
    for (std::size_t i = from; i < to; ++i) {
        if (std::fabs(gainDb(i) - start) >= 0.632 * std::fabs(end - start)) {
            return i - from;
        }
    }
    return to - from;
}
}  // namespace

TEST(Compressor, AttackAndReleaseAreTheTimeConstantsOfTheGainReduction)
{
    const BASS_DX8_COMPRESSOR p{0.0f, 20.0f, 300.0f, -20.0f, 4.0f, 0.0f};
    auto comp = Make(BASS_FX_DX8_COMPRESSOR, p);
    // Quiet, then 20 dB over the threshold for a second, then quiet again.
    const std::size_t second = 44100;
    Stereo in = Constant(0.01, 3 * second);
    for (std::size_t i = second; i < 2 * second; ++i) {
        in.left[i] = in.right[i] = 1.0f;
    }
    Stereo out = in;
    Feed(*comp, out);

    EXPECT_NEAR(ToDb(out.left[2 * second - 1]), -20.0 + 20.0 / 4.0, 0.1);
    EXPECT_NEAR(double(TimeToSettle(in, out, second, 2 * second)), 0.020 * kRate, 0.1 * 0.020 * kRate);
    // The release is slowed a little by the attack smoothing behind it.
    EXPECT_NEAR(double(TimeToSettle(in, out, 2 * second, 3 * second)), 0.300 * kRate, 0.1 * 0.300 * kRate);
}

TEST(Compressor, PredelayDelaysTheAudio)
{
    const BASS_DX8_COMPRESSOR p{6.0f, 10.0f, 200.0f, -20.0f, 3.0f, 2.0f};
    auto comp = Make(BASS_FX_DX8_COMPRESSOR, p);
    Stereo s = Impulse(1000);
    for (float& x : s.left)
        x *= 0.01f;
    s.right = s.left;
    Feed(*comp, s);
    // 2 ms is 88.2 frames: the impulse lands on frames 88 and 89; quiet, it gets +6 dB.
    EXPECT_NEAR(s.left[88] + s.left[89], 0.01 * std::pow(10.0, 6.0 / 20.0), 1e-4);
    for (std::size_t i = 0; i < 88; ++i) {
        ASSERT_EQ(s.left[i], 0.0f) << i;
    }
}

// ---- Distortion ----

TEST(Distortion, HarmonicsRiseWithEdge)
{
    double previous = -1.0;
    for (float edge : {0.0f, 15.0f, 35.0f, 60.0f, 100.0f}) {
        const BASS_DX8_DISTORTION p{0.0f, edge, 2000.0f, 8000.0f, 8000.0f};
        auto dist = Make(BASS_FX_DX8_DISTORTION, p);
        Stereo s = Sine(400.0, 0.3, 22050);
        Feed(*dist, s);
        const double third = Amplitude(s.left, 1200.0, 11025, 11025);
        const double fundamental = Amplitude(s.left, 400.0, 11025, 11025);
        const double share = third / fundamental;
        EXPECT_GT(share, previous) << "edge " << edge;
        if (edge == 0.0f) {
            EXPECT_LT(ToDb(share), -30.0);
        }
        if (edge == 100.0f) {
            EXPECT_GT(ToDb(share), -12.0);
        }
        previous = share;
    }
}

TEST(Distortion, GainScalesTheOutput)
{
    auto level = [](float gain) {
        const BASS_DX8_DISTORTION p{gain, 30.0f, 2400.0f, 2400.0f, 8000.0f};
        return SineGainDb(*Make(BASS_FX_DX8_DISTORTION, p), 2400.0, 0.2);
    };
    EXPECT_NEAR(level(-6.0f) - level(-20.0f), 14.0, 0.01);
    EXPECT_NEAR(level(-60.0f) - level(0.0f), -60.0, 0.01);
}

TEST(Distortion, PostEqKeepsItsBand)
{
    // A wide sweep of the shaped signal through a narrow post-EQ: the band passes (at the
    // make-up gain, the shaper being near-linear at edge 0 and this level), an octave and
    // more away is cut.
    const BASS_DX8_DISTORTION p{0.0f, 0.0f, 1000.0f, 200.0f, 8000.0f};
    const double makeup = audiolib::DistortionEffect::kMakeupDb;
    EXPECT_NEAR(SineGainDb(*Make(BASS_FX_DX8_DISTORTION, p), 1000.0, 0.01), makeup, 0.3);
    EXPECT_LT(SineGainDb(*Make(BASS_FX_DX8_DISTORTION, p), 4000.0, 0.01), makeup - 15.0);
    EXPECT_LT(SineGainDb(*Make(BASS_FX_DX8_DISTORTION, p), 250.0, 0.01), makeup - 15.0);
}

// A plucked-string-like tone: every harmonic up to 5 kHz at 1/n, scaled to an RMS level.
Stereo StringTone(double fundamental, double rmsDb, std::size_t frames)
{
    Stereo s = Constant(0.0, frames);
    for (int n = 1; n * fundamental < 5000.0; ++n) {
        const Stereo h = Sine(n * fundamental, 1.0 / n, frames);
        for (std::size_t i = 0; i < frames; ++i) {
            s.left[i] += h.left[i];
        }
    }
    const double scale = std::pow(10.0, rmsDb / 20.0) / Rms(s.left, 0, frames);
    for (float& x : s.left) {
        x = static_cast<float>(x * scale);
    }
    s.right = s.left;
    return s;
}

TEST(Distortion, MultiEffectPresetsKeepAnInstrumentNearItsDryLevel)
{
    // The six distortion presets of the multi-effect table: a string tone at -12 dBFS RMS
    // at three pitches comes out within 6 dB of its dry level.
    const BASS_DX8_DISTORTION presets[] = {{-24, 10, 4400, 2400, 8000}, {-28, 15, 2400, 1400, 8000},
                                           {-27, 15, 3500, 2200, 8000}, {-27, 15, 4000, 2000, 8000},
                                           {-28, 22, 4800, 1400, 8000}, {-30, 35, 5800, 3200, 8000}};
    const std::size_t frames = 22050;
    for (double pitch : {110.0, 196.0, 330.0}) {
        const Stereo dry = StringTone(pitch, -12.0, frames);
        for (const BASS_DX8_DISTORTION& p : presets) {
            Stereo s = dry;
            Feed(*Make(BASS_FX_DX8_DISTORTION, p), s);
            const double change = ToDb(Rms(s.left, frames / 2, frames / 2) / Rms(dry.left, frames / 2, frames / 2));
            EXPECT_NEAR(change, 0.0, 6.0) << "pitch " << pitch << " edge " << p.fEdge << " gain " << p.fGain;
        }
    }
}

// ---- Flanger ----

TEST(Flanger, StaticDelayCutsCombNotches)
{
    // Without sweep or feedback, half wet: the delay of 2 ms cancels 250 Hz and 750 Hz
    // and doubles back to full level at 500 Hz and 1000 Hz.
    const BASS_DX8_FLANGER p{50.0f, 0.0f, 0.0f, 0.0f, 1, 2.0f, BASS_DX8_PHASE_ZERO};
    for (double notch : {250.0, 750.0}) {
        EXPECT_LT(SineGainDb(*Make(BASS_FX_DX8_FLANGER, p), notch), -30.0) << notch;
    }
    for (double peak : {500.0, 1000.0}) {
        EXPECT_NEAR(SineGainDb(*Make(BASS_FX_DX8_FLANGER, p), peak), 0.0, 0.1) << peak;
    }
}

TEST(Flanger, DelayAndFeedbackPlaceTheEchoes)
{
    // Fully wet, 1 ms (44.1 frames), feedback -50%: echoes at 44.1 and 88.2 frames, the
    // second at minus half the first.
    const BASS_DX8_FLANGER p{100.0f, 0.0f, -50.0f, 0.0f, 1, 1.0f, BASS_DX8_PHASE_ZERO};
    auto fl = Make(BASS_FX_DX8_FLANGER, p);
    Stereo s = Impulse(200);
    Feed(*fl, s);
    auto sum = [&](std::size_t from, std::size_t to) {
        double total = 0.0;
        for (std::size_t i = from; i < to; ++i)
            total += s.left[i];
        return total;
    };
    EXPECT_NEAR(s.left[44], 0.9f, 1e-4);
    EXPECT_NEAR(s.left[45], 0.1f, 1e-4);
    EXPECT_NEAR(sum(0, 44), 0.0, 1e-6);
    EXPECT_NEAR(sum(80, 100), -0.5, 1e-3);
}

TEST(Flanger, DryAtWetMixZero)
{
    const BASS_DX8_FLANGER p{0.0f, 100.0f, 90.0f, 5.0f, 0, 4.0f, BASS_DX8_PHASE_90};
    auto fl = Make(BASS_FX_DX8_FLANGER, p);
    const Stereo in = Sine(333.0, 0.5, 10000);
    Stereo out = in;
    Feed(*fl, out, 100);
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);
}

TEST(Flanger, PhaseSetsTheRightSidesSweepAgainstTheLeft)
{
    auto sides = [](DWORD phase, DWORD waveform) {
        const BASS_DX8_FLANGER p{50.0f, 100.0f, 0.0f, 5.0f, waveform, 3.0f, phase};
        auto fl = Make(BASS_FX_DX8_FLANGER, p);
        Stereo s = Sine(1000.0, 0.5, 8820);
        Feed(*fl, s);
        return s;
    };
    for (DWORD waveform : {0u, 1u}) {
        const Stereo same = sides(BASS_DX8_PHASE_ZERO, waveform);
        EXPECT_EQ(same.left, same.right);
        // A half turn apart, each side is at its shortest delay when the other is at its
        // longest: the sides differ.
        const Stereo opposite = sides(BASS_DX8_PHASE_180, waveform);
        EXPECT_NE(opposite.left, opposite.right);
        // -180 and +180 degrees are the same offset.
        EXPECT_EQ(opposite.right, sides(BASS_DX8_PHASE_NEG_180, waveform).right);
    }
}

// ---- Delay line ----

TEST(DelayLine, BlockPushesGiveWhatSinglePushesGive)
{
    // Blocks of every length up to past the line's size, so that blocks cross its end at
    // every place.
    audiolib::fx::DelayLine single(100), blocks(100);
    std::vector<float> x(300);
    float next = 1.0f;
    for (std::size_t n = 1; n < 300; n += 7) {
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = next;
            single.push(next);
            next += 1.0f;
        }
        blocks.push(x.data(), n);
        for (double delay = 0.0; delay <= 100.0; delay += 0.5) {
            ASSERT_EQ(blocks.read(delay), single.read(delay)) << "block " << n << " delay " << delay;
        }
    }
}

TEST(DelayLine, ReadsAheadGiveWhatReadsAfterThePushesGive)
{
    // Each delays[k] from exactly k (the newest sample when read) to the far end of the
    // line, whole and fractional; the line's end is crossed on the way.
    const auto filled = [] {
        audiolib::fx::DelayLine line(40);
        for (float x = 1.0f; x < 60.0f; x += 1.0f)
            line.push(x);
        return line;
    };
    constexpr std::size_t n = 8;
    const double spread[n] = {0.0, 1.0, 2.5, 3.25, 17.0, 30.75, 39.5, 40.0};
    const double shortest[n] = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0};
    for (const double* delays : {spread, shortest}) {
        const audiolib::fx::DelayLine ahead = filled();
        float out[n];
        ahead.readAhead(delays, out, n);
        audiolib::fx::DelayLine after = filled();
        // Both sides at once, the right reading the other table's delays.
        const double* other = delays == spread ? shortest : spread;
        audiolib::fx::Pair pairs[n];
        for (std::size_t k = 0; k < n; ++k)
            pairs[k] = audiolib::fx::Pair{delays[k], other[k]};
        float left[n], right[n], alone[n];
        audiolib::fx::DelayLine::ReadAhead(ahead, ahead, pairs, left, right, n);
        ahead.readAhead(other, alone, n);
        for (std::size_t k = 0; k < n; ++k) {
            if (k > 0)
                after.push(100.0f + float(k));
            EXPECT_EQ(out[k], after.read(delays[k])) << "frame " << k;
            EXPECT_EQ(left[k], out[k]) << "frame " << k;
            EXPECT_EQ(right[k], alone[k]) << "frame " << k;
        }
    }
}

// ---- Ranges ----

TEST(EffectParameters, ValuesOutsideTheRangesAreHeldToThem)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    {
        auto e = CreateEffect(BASS_FX_DX8_PARAMEQ, kRate);
        BASS_DX8_PARAMEQ p{20000.0f, 0.0f, -40.0f};
        e->setParameters(&p);
        e->getParameters(&p);
        EXPECT_EQ(p.fCenter, 14700.0f);  // a third of the rate
        EXPECT_EQ(p.fBandwidth, 1.0f);
        EXPECT_EQ(p.fGain, -15.0f);
        p = {10.0f, 99.0f, nan};
        e->setParameters(&p);
        e->getParameters(&p);
        EXPECT_EQ(p.fCenter, 80.0f);
        EXPECT_EQ(p.fBandwidth, 36.0f);
        EXPECT_EQ(p.fGain, 0.0f);  // not a number: the default
    }
    {
        auto e = CreateEffect(BASS_FX_DX8_COMPRESSOR, kRate);
        BASS_DX8_COMPRESSOR p{100.0f, 0.0f, 10.0f, 6.0f, 0.5f, 10.0f};
        e->setParameters(&p);
        e->getParameters(&p);
        EXPECT_EQ(p.fGain, 60.0f);
        EXPECT_EQ(p.fAttack, 0.01f);
        EXPECT_EQ(p.fRelease, 50.0f);
        EXPECT_EQ(p.fThreshold, 0.0f);
        EXPECT_EQ(p.fRatio, 1.0f);
        EXPECT_EQ(p.fPredelay, 4.0f);
        p = {-100.0f, 900.0f, 5000.0f, -90.0f, 500.0f, -1.0f};
        e->setParameters(&p);
        e->getParameters(&p);
        EXPECT_EQ(p.fGain, -60.0f);
        EXPECT_EQ(p.fAttack, 500.0f);
        EXPECT_EQ(p.fRelease, 3000.0f);
        EXPECT_EQ(p.fThreshold, -60.0f);
        EXPECT_EQ(p.fRatio, 100.0f);
        EXPECT_EQ(p.fPredelay, 0.0f);
    }
    {
        auto e = CreateEffect(BASS_FX_DX8_DISTORTION, kRate);
        BASS_DX8_DISTORTION p{5.0f, -1.0f, 50.0f, 9000.0f, 20000.0f};
        e->setParameters(&p);
        e->getParameters(&p);
        EXPECT_EQ(p.fGain, 0.0f);
        EXPECT_EQ(p.fEdge, 0.0f);
        EXPECT_EQ(p.fPostEQCenterFrequency, 100.0f);
        EXPECT_EQ(p.fPostEQBandwidth, 8000.0f);
        EXPECT_EQ(p.fPreLowpassCutoff, 8000.0f);
    }
    {
        auto e = CreateEffect(BASS_FX_DX8_FLANGER, kRate);
        BASS_DX8_FLANGER p{150.0f, -5.0f, 100.0f, 20.0f, 7, 5.0f, 9};
        e->setParameters(&p);
        e->getParameters(&p);
        EXPECT_EQ(p.fWetDryMix, 100.0f);
        EXPECT_EQ(p.fDepth, 0.0f);
        EXPECT_EQ(p.fFeedback, 99.0f);
        EXPECT_EQ(p.fFrequency, 10.0f);
        EXPECT_EQ(p.lWaveform, 1u);
        EXPECT_EQ(p.fDelay, 4.0f);
        EXPECT_EQ(p.lPhase, BASS_DX8_PHASE_180);
    }
}

TEST(EffectParameters, UnknownTypeMakesNoEffect)
{
    for (DWORD type : {0u, 3u, 5u, 6u, 8u, 100u}) {
        EXPECT_EQ(CreateEffect(type, kRate), nullptr) << type;
    }
}
