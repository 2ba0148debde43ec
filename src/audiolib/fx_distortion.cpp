/*
 * Runs the distortion chain on stereo blocks. Each parameter record sets glide targets. The glides
 * then advance once per control block, rebuilding the low-pass and post-EQ coefficients and the
 * drive and output gain. Shape filters, clips and filters each frame with both channels in one
 * register. When nothing glides, the whole buffer goes through in one pass.
 */
#include "fx_distortion.h"

namespace audiolib {

namespace {
// Field order as in Hold: output gain -18 dB, edge 15, post-EQ centre and bandwidth 2400 Hz,
// pre-low-pass cutoff 8000 Hz.
constexpr BASS_DX8_DISTORTION kDefaults{-18.0f, 15.0f, 2400.0f, 2400.0f, 8000.0f};
constexpr double kGlideSeconds = 0.01;

// Within about 2% of tanh, smooth and odd, and exactly +-1 from |x| = 3 on: a rational
// curve costs a fraction of the library function on every sample. Branch-free, both sides
// at once.
fx::Pair SoftClip(fx::Pair x)
{
    // Clamping first keeps the rational curve on its rising part. At x = 3 it gives 3 * 36 / 108 =
    // 1, and its slope at 0 is 27 / 27 = 1, so small signals pass unchanged.
    x = x > 3.0 ? 3.0 : x;
    x = x < -3.0 ? -3.0 : x;
    const fx::Pair x2 = x * x;
    return x * (27.0 + x2) / (27.0 + 9.0 * x2);
}

// Width in octaves of a band given in Hz around a centre, its edges placed
// geometrically around the centre.
double BandOctaves(double centre, double widthHz)
{
    // The upper edge solves upper - lower = widthHz with upper * lower = centre squared. For
    // centre 2400 and width 2400 it is about 3883 Hz and the lower edge 1483 Hz, about 1.39
    // octaves.
    const double upper = widthHz / 2.0 + std::sqrt(widthHz * widthHz / 4.0 + centre * centre);
    return std::log2(upper / (upper - widthHz));
}
}  // namespace

template <typename Step>
void DistortionEffect::Shape(DistortionEffect& e, float* left, float* right, std::size_t frames) noexcept
{
    const double gain = e.gain_, drive = e.drive_;
    // The filter states are copied into locals for the loop and written back after it, so each
    // frame's recursion stays in registers rather than going through the object.
    fx::Pair lowS1 = e.low_.s1, lowS2 = e.low_.s2, bandS1 = e.band_.s1, bandS2 = e.band_.s2;
    for (std::size_t i = 0; i < frames; ++i) {
        const fx::Pair x{left[i], right[i]};
        const fx::Pair shaped = SoftClip(drive * Step::Run(e.lowPass_, lowS1, lowS2, x));
        const fx::Pair y = gain * Step::Run(e.bandPass_, bandS1, bandS2, shaped);
        left[i] = static_cast<float>(y[0]);
        right[i] = static_cast<float>(y[1]);
    }
    e.low_.s1 = lowS1, e.low_.s2 = lowS2, e.band_.s1 = bandS1, e.band_.s2 = bandS2;
}

void DistortionEffect::ShapePlain(DistortionEffect& e, float* left, float* right, std::size_t frames) noexcept
{
    Shape<fx::StereoBiquadState>(e, left, right, frames);
}

#if defined(__x86_64__)
[[gnu::target("avx,fma"), gnu::flatten]] void DistortionEffect::ShapeFused(DistortionEffect& e, float* left,
                                                                           float* right, std::size_t frames) noexcept
{
    Shape<fx::FusedBiquadStep>(e, left, right, frames);
}
#else
void DistortionEffect::ShapeFused(DistortionEffect& e, float* left, float* right, std::size_t frames) noexcept
{
    ShapePlain(e, left, right, frames);
}
#endif

DistortionEffect::DistortionEffect(double sampleRate) : RecordEffect(kDefaults), sampleRate_(sampleRate)
{
    // The glides' time constant, counted in control blocks: 0.01 s at 48 kHz is 15 blocks of 32
    // frames.
    const double steps = kGlideSeconds * sampleRate / static_cast<double>(fx::kControlBlock);
    for (fx::Glide* g : {&gainDb_, &driveDb_, &logCentre_, &bandwidth_, &logCutoff_}) {
        g->setRate(steps);
    }
}

BASS_DX8_DISTORTION DistortionEffect::Hold(const BASS_DX8_DISTORTION& p)
{
    return {fx::HoldToRange(p.fGain, -60.0f, 0.0f, kDefaults.fGain),
            fx::HoldToRange(p.fEdge, 0.0f, 100.0f, kDefaults.fEdge),
            fx::HoldToRange(p.fPostEQCenterFrequency, 100.0f, 8000.0f, kDefaults.fPostEQCenterFrequency),
            fx::HoldToRange(p.fPostEQBandwidth, 100.0f, 8000.0f, kDefaults.fPostEQBandwidth),
            fx::HoldToRange(p.fPreLowpassCutoff, 100.0f, 8000.0f, kDefaults.fPreLowpassCutoff)};
}

BASS_DX8_DISTORTION DistortionEffect::hold(const BASS_DX8_DISTORTION& params) const { return Hold(params); }

void DistortionEffect::updateFilters() noexcept
{
    lowPass_ = fx::LowPass(sampleRate_, std::exp2(logCutoff_.value()), std::numbers::sqrt2 / 2.0);
    const double centre = std::exp2(logCentre_.value());
    bandPass_ = fx::BandPass(sampleRate_, centre, BandOctaves(centre, bandwidth_.value()));
}

bool DistortionEffect::settled() const noexcept
{
    for (const fx::Glide* g : {&gainDb_, &driveDb_, &logCentre_, &bandwidth_, &logCutoff_}) {
        if (!g->settled()) {
            return false;
        }
    }
    return true;
}

bool DistortionEffect::quiet() const noexcept { return settled() && low_.idle() && band_.idle(); }

void DistortionEffect::process(float* left, float* right, std::size_t frames) noexcept
{
    BASS_DX8_DISTORTION p;
    if (takeParameters(p)) {
        gainDb_.setTarget(p.fGain);
        driveDb_.setTarget(DriveDb(p.fEdge));
        // Frequencies glide as log2, so a sweep moves by equal ratios per step.
        logCentre_.setTarget(std::log2(static_cast<double>(p.fPostEQCenterFrequency)));
        bandwidth_.setTarget(p.fPostEQBandwidth);
        logCutoff_.setTarget(std::log2(static_cast<double>(p.fPreLowpassCutoff)));
        // The first record sets every glide at once, so playback does not open with a sweep from
        // the glides' starting value of 0.
        if (!started_) {
            for (fx::Glide* g : {&gainDb_, &driveDb_, &logCentre_, &bandwidth_, &logCutoff_}) {
                g->jump(g->target());
            }
        }
        updateFilters();
        // Forces gain_ and drive_ to be recomputed in the next block even when their glides are
        // already settled.
        levelsSet_ = false;
    }
    started_ = true;

    // With nothing gliding the filters and levels hold for the whole block: one pass.
    const std::size_t step = levelsSet_ && settled() ? frames : fx::kControlBlock;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(step, frames - done);
        // Tolerances are in each glide's own unit: 1e-5 of an octave for the frequencies, 0.01 Hz
        // for the bandwidth.
        if (!logCentre_.settled() || !bandwidth_.settled() || !logCutoff_.settled()) {
            logCentre_.step(1e-5);
            bandwidth_.step(1e-2);
            logCutoff_.step(1e-5);
            updateFilters();
        }
        // The exponentials only while a level glides.
        if (!gainDb_.settled() || !driveDb_.settled() || !levelsSet_) {
            gain_ = fx::DbToGain(gainDb_.step(1e-4) + kMakeupDb);
            drive_ = fx::DbToGain(driveDb_.step(1e-4));
            levelsSet_ = true;
        }
        (fused_ ? ShapeFused : ShapePlain)(*this, left + done, right + done, n);
        done += n;
    }
    // Once per call, after every block, so state that has decayed during silence becomes exactly
    // zero and quiet() can report true.
    low_.flushTiny();
    band_.flushTiny();
}

}  // namespace audiolib
