#include "fx_compressor.h"

#include <cstring>

namespace audiolib {

namespace {
constexpr BASS_DX8_COMPRESSOR kDefaults{0.0f, 10.0f, 200.0f, -20.0f, 3.0f, 4.0f};
constexpr double kMaxPredelayMs = 4.0;
constexpr double kGlideSeconds = 0.01;
constexpr double kDbPerNeper = 20.0 / std::numbers::ln10;
constexpr float kDbPerOctave = static_cast<float>(kDbPerNeper * std::numbers::ln2);

std::size_t MaxDelay(double sampleRate)
{
    return static_cast<std::size_t>(std::ceil(kMaxPredelayMs * sampleRate / 1000.0)) + 1;
}
}  // namespace

CompressorEffect::CompressorEffect(double sampleRate)
    : RecordEffect(kDefaults), sampleRate_(sampleRate), left_(MaxDelay(sampleRate)), right_(MaxDelay(sampleRate))
{
    const double steps = kGlideSeconds * sampleRate / static_cast<double>(fx::kControlBlock);
    makeupDb_.setRate(steps);
    delaySamples_.setRate(steps);
}

BASS_DX8_COMPRESSOR CompressorEffect::Hold(const BASS_DX8_COMPRESSOR& p)
{
    return {fx::HoldToRange(p.fGain, -60.0f, 60.0f, kDefaults.fGain),
            fx::HoldToRange(p.fAttack, 0.01f, 500.0f, kDefaults.fAttack),
            fx::HoldToRange(p.fRelease, 50.0f, 3000.0f, kDefaults.fRelease),
            fx::HoldToRange(p.fThreshold, -60.0f, 0.0f, kDefaults.fThreshold),
            fx::HoldToRange(p.fRatio, 1.0f, 100.0f, kDefaults.fRatio),
            fx::HoldToRange(p.fPredelay, 0.0f, 4.0f, kDefaults.fPredelay)};
}

BASS_DX8_COMPRESSOR CompressorEffect::hold(const BASS_DX8_COMPRESSOR& params) const { return Hold(params); }

void CompressorEffect::apply(const BASS_DX8_COMPRESSOR& p) noexcept
{
    thresholdDb_ = p.fThreshold;
    thresholdLevel_ = fx::DbToGain(p.fThreshold);
    slope_ = 1.0 - 1.0 / p.fRatio;
    attackCoeff_ = std::exp(-1000.0 / (p.fAttack * sampleRate_));
    releaseCoeff_ = std::exp(-1000.0 / (p.fRelease * sampleRate_));
    makeupDb_.setTarget(p.fGain);
    delaySamples_.setTarget(std::min(p.fPredelay * sampleRate_ / 1000.0, static_cast<double>(left_.capacity())));
    if (!started_) {
        makeupDb_.jump(makeupDb_.target());
        delaySamples_.jump(delaySamples_.target());
    }
}

// Silent once the look-ahead line holds only silence: silence in gives silence out, and
// skip() lets the gain reduction go as processing would.
bool CompressorEffect::quiet() const noexcept
{
    return silentRun_ > left_.capacity() && makeupDb_.settled() && delaySamples_.settled();
}

// On silence each frame does peak *= r, then reduction = a * reduction + (1 - a) * peak;
// over n frames that sums to the closed form below.
void CompressorEffect::skip(std::size_t frames) noexcept
{
    const double n = static_cast<double>(frames);
    const double a = attackCoeff_, r = releaseCoeff_;
    const double an = std::pow(a, n), rn = std::pow(r, n);
    const double sum = std::fabs(a - r) > 1e-12 ? r * (an - rn) / (a - r) : n * rn;
    reduction_ = an * reduction_ + (1.0 - a) * peakReduction_ * sum;
    peakReduction_ *= rn;
    silentRun_ += frames;
}

// Frame by frame, peak = max(t, r peak + (1 - r) t) and reduction = a reduction +
// (1 - a) peak (tiny reductions cleared). Taken two frames a step, each recursion waits
// on one product and one sum per two frames instead of per frame: the second frame's
// peak is max(t1, r t0 + u1, r^2 peak + r u0 + u1) with u = (1 - r) t, and its reduction
// a^2 reduction + a (1 - a) peak0 + (1 - a) peak1. The same values up to rounding.
void CompressorEffect::followEnvelope(const float* target, float* reduction, std::size_t n) noexcept
{
    const double a = attackCoeff_, r = releaseCoeff_;
    const double ua = 1.0 - a, ur = 1.0 - r, aa = a * a, rr = r * r, aua = a * ua;
    const auto cleared = [](double x) { return x > 1e-9 ? x : 0.0; };
    double peak = peakReduction_, smooth = reduction_;
    std::size_t i = 0;
    for (; i + 1 < n; i += 2) {
        const double t0 = target[i], t1 = target[i + 1];
        const double u0 = ur * t0, u1 = ur * t1;
        const double p0 = std::max(t0, r * peak + u0);
        const double p1 = std::max(std::max(t1, r * t0 + u1), rr * peak + (r * u0 + u1));
        reduction[i] = static_cast<float>(cleared(a * smooth + ua * p0));
        smooth = cleared(aa * smooth + (aua * p0 + ua * p1));
        reduction[i + 1] = static_cast<float>(smooth);
        peak = p1;
    }
    for (; i < n; ++i) {
        peak = std::max<double>(target[i], r * peak + ur * target[i]);
        smooth = cleared(a * smooth + ua * peak);
        reduction[i] = static_cast<float>(smooth);
    }
    peakReduction_ = peak;
    reduction_ = smooth;
}

namespace {

// op applied in place to each register of type F that in holds (n values rounded up to
// whole registers), the results into out.
template <typename F, typename Op>
[[gnu::always_inline]] inline void ByRegister(const float* in, float* out, std::size_t n, Op op) noexcept
{
    for (std::size_t i = 0; i < n; i += sizeof(F) / sizeof(float)) {
        F x;
        std::memcpy(&x, in + i, sizeof x);
        op(x);
        std::memcpy(out + i, &x, sizeof x);
    }
}

// The level over the threshold in dB, 0 at or under it.
template <typename F>
[[gnu::always_inline]] inline void OverThreshold(const auto& c, const float* level, float* target,
                                                 std::size_t n) noexcept
{
    ByRegister<F>(level, target, n, [&](F& x) {
        F log = x;
        fx::FastLog2(log);
        const F over = (kDbPerOctave * log - c.thresholdDb) * c.slope;
        x = x > c.threshold ? over : 0.0f;
    });
}

// The gain a reduction in dB leaves, with the make-up.
template <typename F>
[[gnu::always_inline]] inline void GainsFrom(const auto& c, const float* reduction, float* gain, std::size_t n) noexcept
{
    ByRegister<F>(reduction, gain, n, [&](F& x) {
        x = c.makeupOctaves - x / kDbPerOctave;
        fx::FastExp2(x);
    });
}

}  // namespace

static_assert(fx::kControlBlock % 8 == 0);

void CompressorEffect::TargetsPlain(const Curve& c, const float* level, float* target, std::size_t n) noexcept
{
    OverThreshold<fx::Float4>(c, level, target, n);
}

void CompressorEffect::GainsPlain(const Curve& c, const float* reduction, float* gain, std::size_t n) noexcept
{
    GainsFrom<fx::Float4>(c, reduction, gain, n);
}

#if defined(__x86_64__)
// Eight frames a register, the same operations on each: the same values as four at a time.
[[gnu::target("avx2"), gnu::flatten]] void CompressorEffect::TargetsWide(const Curve& c, const float* level,
                                                                         float* target, std::size_t n) noexcept
{
    OverThreshold<fx::Float8>(c, level, target, n);
}

[[gnu::target("avx2"), gnu::flatten]] void CompressorEffect::GainsWide(const Curve& c, const float* reduction,
                                                                       float* gain, std::size_t n) noexcept
{
    GainsFrom<fx::Float8>(c, reduction, gain, n);
}
#else
void CompressorEffect::TargetsWide(const Curve& c, const float* level, float* target, std::size_t n) noexcept
{
    TargetsPlain(c, level, target, n);
}

void CompressorEffect::GainsWide(const Curve& c, const float* reduction, float* gain, std::size_t n) noexcept
{
    GainsPlain(c, reduction, gain, n);
}
#endif

void CompressorEffect::process(float* left, float* right, std::size_t frames) noexcept
{
    BASS_DX8_COMPRESSOR p;
    if (takeParameters(p)) {
        apply(p);
    }
    started_ = true;

    const auto threshold = static_cast<float>(thresholdLevel_);
    const auto thresholdDb = static_cast<float>(thresholdDb_);
    const auto slope = static_cast<float>(slope_);
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(fx::kControlBlock, frames - done);
        const double makeupDb = makeupDb_.step(1e-4);
        const double delay = delaySamples_.step(1e-3);
        float* l = left + done;
        float* r = right + done;

        // The level of each frame (the side chain sees the input at once); the block's
        // tail past n is silence.
        alignas(32) float level[fx::kControlBlock] = {};
        for (std::size_t i = 0; i < n; ++i) {
            level[i] = std::max(std::fabs(l[i]), std::fabs(r[i]));
        }
        std::size_t sounding = n;  // frames up to the last that is not silent
        while (sounding > 0 && level[sounding - 1] == 0.0f) {
            --sounding;
        }
        silentRun_ = sounding == 0 ? silentRun_ + n : n - sounding;

        // The reduction follows frame by frame, in locals so that nothing waits on a
        // store; then the gain it leaves. A block under the threshold with nothing to let
        // go keeps the reduction at exactly 0: one gain for the whole block.
        const auto makeupOctaves = static_cast<float>(makeupDb) / kDbPerOctave;
        alignas(32) float gain[fx::kControlBlock];
        const bool resting = peakReduction_ == 0.0 && reduction_ == 0.0 &&
            std::all_of(level, level + n, [&](float x) { return !(x > threshold); });
        if (resting) {
            fx::Float4 y = fx::Float4{} + makeupOctaves;
            fx::FastExp2(y);
            std::fill_n(gain, n, y[0]);
        } else {
            // The level above the threshold in dB, a register of frames at a time.
            alignas(32) float target[fx::kControlBlock];
            const Curve curve{threshold, thresholdDb, slope, makeupOctaves};
            (wide_ ? TargetsWide : TargetsPlain)(curve, level, target, n);
            alignas(32) float reduction[fx::kControlBlock] = {};
            followEnvelope(target, reduction, n);
            (wide_ ? GainsWide : GainsPlain)(curve, reduction, gain, n);
        }

        if (delay == 0.0) {
            // No look-ahead: the line only keeps the history for when one is set.
            left_.push(l, n);
            right_.push(r, n);
            for (std::size_t i = 0; i < n; ++i) {
                l[i] *= gain[i];
                r[i] *= gain[i];
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                left_.push(l[i]);
                right_.push(r[i]);
                l[i] = left_.read(delay) * gain[i];
                r[i] = right_.read(delay) * gain[i];
            }
        }
        done += n;
    }
    if (peakReduction_ < 1e-9) {
        peakReduction_ = 0.0;
    }
}

}  // namespace audiolib
