#include "fx_compressor.h"

namespace audiolib {

namespace {
constexpr BASS_DX8_COMPRESSOR kDefaults{0.0f, 10.0f, 200.0f, -20.0f, 3.0f, 4.0f};
constexpr double kMaxPredelayMs = 4.0;
constexpr double kGlideSeconds = 0.01;
constexpr double kDbPerNeper = 20.0 / std::numbers::ln10;

std::size_t MaxDelay(double sampleRate)
{
    return static_cast<std::size_t>(std::ceil(kMaxPredelayMs * sampleRate / 1000.0)) + 1;
}
}  // namespace

CompressorEffect::CompressorEffect(double sampleRate)
    : RecordEffect(kDefaults),
      sampleRate_(sampleRate),
      left_(MaxDelay(sampleRate)),
      right_(MaxDelay(sampleRate))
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

BASS_DX8_COMPRESSOR CompressorEffect::hold(const BASS_DX8_COMPRESSOR& params) const
{
    return Hold(params);
}

void CompressorEffect::apply(const BASS_DX8_COMPRESSOR& p) noexcept
{
    thresholdDb_ = p.fThreshold;
    thresholdLevel_ = fx::DbToGain(p.fThreshold);
    slope_ = 1.0 - 1.0 / p.fRatio;
    attackCoeff_ = std::exp(-1000.0 / (p.fAttack * sampleRate_));
    releaseCoeff_ = std::exp(-1000.0 / (p.fRelease * sampleRate_));
    makeupDb_.setTarget(p.fGain);
    delaySamples_.setTarget(std::min(p.fPredelay * sampleRate_ / 1000.0,
                                     static_cast<double>(left_.capacity())));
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

void CompressorEffect::process(float* left, float* right, std::size_t frames) noexcept
{
    BASS_DX8_COMPRESSOR p;
    if (takeParameters(p)) {
        apply(p);
    }
    started_ = true;

    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(fx::kControlBlock, frames - done);
        const double makeupDb = makeupDb_.step(1e-4);
        const double delay = delaySamples_.step(1e-3);
        const double makeup = fx::DbToGain(makeupDb);
        for (std::size_t i = done; i < done + n; ++i) {
            const double level = std::max(std::fabs(left[i]), std::fabs(right[i]));
            silentRun_ = level == 0.0 ? silentRun_ + 1 : 0;
            left_.push(left[i]);
            right_.push(right[i]);

            // Single-precision logarithm and exponential: ample for levels in dB, and
            // they are the costly part of every sample.
            double target = 0.0;
            if (level > thresholdLevel_) {
                target = (kDbPerNeper * std::log(static_cast<float>(level)) - thresholdDb_) * slope_;
            }
            peakReduction_ = std::max(target, releaseCoeff_ * peakReduction_ +
                                                  (1.0 - releaseCoeff_) * target);
            reduction_ = attackCoeff_ * reduction_ + (1.0 - attackCoeff_) * peakReduction_;

            double gain = makeup;
            if (reduction_ > 1e-9) {
                gain = std::exp(static_cast<float>((makeupDb - reduction_) / kDbPerNeper));
            } else {
                reduction_ = 0.0;
            }
            left[i] = static_cast<float>(left_.read(delay) * gain);
            right[i] = static_cast<float>(right_.read(delay) * gain);
        }
        done += n;
    }
    if (peakReduction_ < 1e-9) {
        peakReduction_ = 0.0;
    }
}

}  // namespace audiolib
