#include "fx_parameq.h"

namespace audiolib {

namespace {
constexpr BASS_DX8_PARAMEQ kDefaults{8000.0f, 12.0f, 0.0f};
constexpr double kGlideSeconds = 0.01;
}  // namespace

ParamEqEffect::ParamEqEffect(double sampleRate)
    : RecordEffect(Hold(kDefaults, sampleRate)), sampleRate_(sampleRate)
{
    const double steps = kGlideSeconds * sampleRate / static_cast<double>(fx::kControlBlock);
    logCentre_.setRate(steps);
    octaves_.setRate(steps);
    gainDb_.setRate(steps);
}

BASS_DX8_PARAMEQ ParamEqEffect::Hold(const BASS_DX8_PARAMEQ& p, double sampleRate)
{
    const float maxCentre = std::max(80.0f, std::min(16000.0f, static_cast<float>(sampleRate / 3.0)));
    return {fx::HoldToRange(p.fCenter, 80.0f, maxCentre, std::min(kDefaults.fCenter, maxCentre)),
            fx::HoldToRange(p.fBandwidth, 1.0f, 36.0f, kDefaults.fBandwidth),
            fx::HoldToRange(p.fGain, -15.0f, 15.0f, kDefaults.fGain)};
}

BASS_DX8_PARAMEQ ParamEqEffect::hold(const BASS_DX8_PARAMEQ& params) const
{
    return Hold(params, sampleRate_);
}

void ParamEqEffect::updateCoefficients() noexcept
{
    coeffs_ = fx::PeakingEq(sampleRate_, std::exp2(logCentre_.value()), octaves_.value(),
                            gainDb_.value());
}

bool ParamEqEffect::quiet() const noexcept
{
    return logCentre_.settled() && octaves_.settled() && gainDb_.settled() && left_.idle() &&
           right_.idle();
}

void ParamEqEffect::process(float* left, float* right, std::size_t frames) noexcept
{
    BASS_DX8_PARAMEQ p;
    if (takeParameters(p)) {
        logCentre_.setTarget(std::log2(static_cast<double>(p.fCenter)));
        octaves_.setTarget(p.fBandwidth / 12.0);
        gainDb_.setTarget(p.fGain);
        if (!started_) {
            logCentre_.jump(logCentre_.target());
            octaves_.jump(octaves_.target());
            gainDb_.jump(gainDb_.target());
        }
        updateCoefficients();
    }
    started_ = true;

    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(fx::kControlBlock, frames - done);
        if (!logCentre_.settled() || !octaves_.settled() || !gainDb_.settled()) {
            logCentre_.step(1e-5);
            octaves_.step(1e-5);
            gainDb_.step(1e-4);
            updateCoefficients();
        }
        if (gainDb_.value() == 0.0 && gainDb_.settled()) {
            // A band at 0 dB is the identity: pass the block untouched.
            left_.clear();
            right_.clear();
        } else {
            for (std::size_t i = done; i < done + n; ++i) {
                left[i] = left_.run(coeffs_, left[i]);
                right[i] = right_.run(coeffs_, right[i]);
            }
        }
        done += n;
    }
    left_.flushTiny();
    right_.flushTiny();
}

}  // namespace audiolib
