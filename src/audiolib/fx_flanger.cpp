#include "fx_flanger.h"

namespace audiolib {

namespace {
constexpr BASS_DX8_FLANGER kDefaults{50.0f, 100.0f, -50.0f, 0.25f, 1, 2.0f,
                                     BASS_DX8_PHASE_ZERO};
constexpr double kMaxDelayMs = 4.0;
constexpr double kGlideSeconds = 0.02;

// The sweep reaches 1.5 times the longest delay at full depth.
std::size_t MaxDelay(double sampleRate)
{
    return static_cast<std::size_t>(std::ceil(1.5 * kMaxDelayMs * sampleRate / 1000.0)) + 2;
}

// Keeps what circulates in the feedback loop off denormal numbers as it dies away.
float Flushed(float x)
{
    return std::fabs(x) < 1e-20f ? 0.0f : x;
}
}  // namespace

FlangerEffect::FlangerEffect(double sampleRate)
    : RecordEffect(kDefaults),
      sampleRate_(sampleRate),
      left_(MaxDelay(sampleRate)),
      right_(MaxDelay(sampleRate))
{
    for (fx::Glide* g : {&delaySamples_, &depth_, &wet_, &feedback_}) {
        g->setRate(kGlideSeconds * sampleRate);
    }
}

BASS_DX8_FLANGER FlangerEffect::Hold(const BASS_DX8_FLANGER& p)
{
    return {fx::HoldToRange(p.fWetDryMix, 0.0f, 100.0f, kDefaults.fWetDryMix),
            fx::HoldToRange(p.fDepth, 0.0f, 100.0f, kDefaults.fDepth),
            fx::HoldToRange(p.fFeedback, -99.0f, 99.0f, kDefaults.fFeedback),
            fx::HoldToRange(p.fFrequency, 0.0f, 10.0f, kDefaults.fFrequency),
            std::min<DWORD>(p.lWaveform, 1),
            fx::HoldToRange(p.fDelay, 0.0f, 4.0f, kDefaults.fDelay),
            std::min<DWORD>(p.lPhase, BASS_DX8_PHASE_180)};
}

BASS_DX8_FLANGER FlangerEffect::hold(const BASS_DX8_FLANGER& params) const
{
    return Hold(params);
}

void FlangerEffect::apply(const BASS_DX8_FLANGER& p) noexcept
{
    sine_ = p.lWaveform == 1;
    phaseStep_ = p.fFrequency / sampleRate_;
    // BASS_DX8_PHASE_NEG_180 .. BASS_DX8_PHASE_180 in quarter turns around zero.
    rightOffset_ = (static_cast<double>(p.lPhase) - static_cast<double>(BASS_DX8_PHASE_ZERO)) * 0.25;
    delaySamples_.setTarget(p.fDelay * sampleRate_ / 1000.0);
    depth_.setTarget(p.fDepth / 100.0);
    wet_.setTarget(p.fWetDryMix / 100.0);
    feedback_.setTarget(p.fFeedback / 100.0);
    if (!started_) {
        for (fx::Glide* g : {&delaySamples_, &depth_, &wet_, &feedback_}) {
            g->jump(g->target());
        }
    }
}

// Silent once everything in the line is too faint to hear (the line's whole length has
// been pushed since anything louder).
bool FlangerEffect::quiet() const noexcept
{
    return faintRun_ > left_.capacity() + 1 && delaySamples_.settled() && depth_.settled() &&
           wet_.settled() && feedback_.settled();
}

void FlangerEffect::skip(std::size_t frames) noexcept
{
    phase_ += phaseStep_ * static_cast<double>(frames);
    phase_ -= std::floor(phase_);
}

// Both shapes start at 0 rising, peak at a quarter cycle, range -1..1.
double FlangerEffect::oscillator(double phase) const noexcept
{
    if (sine_) {
        return std::sin(2.0 * std::numbers::pi * phase);
    }
    double p = phase + 0.25;
    p -= std::floor(p);
    return 1.0 - 4.0 * std::fabs(p - 0.5);
}

void FlangerEffect::process(float* left, float* right, std::size_t frames) noexcept
{
    BASS_DX8_FLANGER p;
    if (takeParameters(p)) {
        apply(p);
    }
    started_ = true;

    const double maxDelay = static_cast<double>(left_.capacity());
    bool gliding = !delaySamples_.settled() || !depth_.settled() || !wet_.settled() ||
                   !feedback_.settled();
    const auto wrap = [](double phase) { return phase - std::floor(phase); };
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(fx::kControlBlock, frames - done);
        // The oscillators are exact at the ends of each short block and straight between:
        // at 10 Hz at most, the difference is far below a sample of delay.
        const double end = wrap(phase_ + phaseStep_ * static_cast<double>(n));
        double oscLeft = oscillator(phase_);
        double oscRight = oscillator(wrap(phase_ + rightOffset_));
        const double stepLeft = (oscillator(end) - oscLeft) / static_cast<double>(n);
        const double stepRight = (oscillator(wrap(end + rightOffset_)) - oscRight) / static_cast<double>(n);

        // The settings glide sample by sample only while a change is under way.
        std::size_t faintRun = faintRun_;
        const auto frame = [&](std::size_t i, double delay, double sweep, float wet,
                               float feedback) {
            // The line's newest sample is one sample old when read here, hence the -1;
            // the shortest delay is one sample.
            const double dl = std::clamp(delay * (1.0 + sweep * oscLeft) - 1.0, 0.0, maxDelay);
            const double dr = std::clamp(delay * (1.0 + sweep * oscRight) - 1.0, 0.0, maxDelay);
            oscLeft += stepLeft;
            oscRight += stepRight;

            const float wl = left_.read(dl);
            const float wr = right_.read(dr);
            const float pushLeft = left[i] + feedback * wl;
            const float pushRight = right[i] + feedback * wr;
            left_.push(Flushed(pushLeft));
            right_.push(Flushed(pushRight));
            const bool faint = std::fabs(pushLeft) < 1e-7f && std::fabs(pushRight) < 1e-7f;
            faintRun = faint ? faintRun + 1 : 0;
            left[i] = (1.0f - wet) * left[i] + wet * wl;
            right[i] = (1.0f - wet) * right[i] + wet * wr;
        };
        if (gliding) {
            for (std::size_t i = done; i < done + n; ++i) {
                frame(i, delaySamples_.step(1e-6), 0.5 * depth_.step(1e-6),
                      static_cast<float>(wet_.step(1e-6)),
                      static_cast<float>(feedback_.step(1e-6)));
            }
            gliding = !delaySamples_.settled() || !depth_.settled() || !wet_.settled() ||
                      !feedback_.settled();
        } else {
            const double delay = delaySamples_.value(), sweep = 0.5 * depth_.value();
            const auto wet = static_cast<float>(wet_.value());
            const auto feedback = static_cast<float>(feedback_.value());
            for (std::size_t i = done; i < done + n; ++i) {
                frame(i, delay, sweep, wet, feedback);
            }
        }
        faintRun_ = faintRun;
        phase_ = end;
        done += n;
    }
}

}  // namespace audiolib
