#include "fx_flanger.h"

namespace audiolib {

namespace {
constexpr BASS_DX8_FLANGER kDefaults{50.0f, 100.0f, -50.0f, 0.25f, 1, 2.0f, BASS_DX8_PHASE_ZERO};
constexpr double kMaxDelayMs = 4.0;
constexpr double kGlideSeconds = 0.02;

// The sweep reaches 1.5 times the longest delay at full depth.
std::size_t MaxDelay(double sampleRate)
{
    return static_cast<std::size_t>(std::ceil(1.5 * kMaxDelayMs * sampleRate / 1000.0)) + 2;
}

// Keeps what circulates in the feedback loop off denormal numbers as it dies away.
float Flushed(float x) { return std::fabs(x) < 1e-20f ? 0.0f : x; }
}  // namespace

FlangerEffect::FlangerEffect(double sampleRate)
    : RecordEffect(kDefaults), sampleRate_(sampleRate), left_(MaxDelay(sampleRate)), right_(MaxDelay(sampleRate))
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

BASS_DX8_FLANGER FlangerEffect::hold(const BASS_DX8_FLANGER& params) const { return Hold(params); }

void FlangerEffect::apply(const BASS_DX8_FLANGER& p) noexcept
{
    sine_ = p.lWaveform == 1;
    phaseStep_ = p.fFrequency / sampleRate_;
    // BASS_DX8_PHASE_NEG_180 .. BASS_DX8_PHASE_180 in quarter turns around zero.
    rightOffset_ = (static_cast<double>(p.lPhase) - static_cast<double>(BASS_DX8_PHASE_ZERO)) * 0.25;
    oscKnown_ = false;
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
    return faintRun_ > left_.capacity() + 1 && delaySamples_.settled() && depth_.settled() && wet_.settled() &&
        feedback_.settled();
}

void FlangerEffect::skip(std::size_t frames) noexcept
{
    phase_ += phaseStep_ * static_cast<double>(frames);
    phase_ -= std::floor(phase_);
    oscKnown_ = false;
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

    constexpr std::size_t kBlock = fx::kControlBlock;
    const double maxDelay = static_cast<double>(left_.capacity());
    bool gliding = !delaySamples_.settled() || !depth_.settled() || !wet_.settled() || !feedback_.settled();
    const auto wrap = [](double phase) { return phase - std::floor(phase); };
    if (!oscKnown_) {
        oscLeft_ = oscillator(phase_);
        oscRight_ = oscillator(wrap(phase_ + rightOffset_));
        oscKnown_ = true;
    }
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(kBlock, frames - done);
        float* l = left + done;
        float* r = right + done;
        // The oscillators are exact at the ends of each short block and straight between:
        // at 10 Hz at most, the difference is far below a sample of delay.
        const double end = wrap(phase_ + phaseStep_ * static_cast<double>(n));
        const double endLeft = oscillator(end);
        // In phase (the usual setting), the right side's value is the left's.
        const double endRight = rightOffset_ == 0.0 ? endLeft : oscillator(wrap(end + rightOffset_));
        const double stepLeft = (endLeft - oscLeft_) / static_cast<double>(n);
        const double stepRight = (endRight - oscRight_) / static_cast<double>(n);

        // The delays and levels of each frame first; the settings glide sample by sample
        // only while a change is under way.
        fx::Pair delayPairs[kBlock];
        alignas(16) float wet[kBlock], feedback[kBlock];
        // Both sides in one register; held to the line branch-free.
        fx::Pair osc{oscLeft_, oscRight_};
        const fx::Pair oscStep{stepLeft, stepRight};
        fx::Pair shortestPair{maxDelay, maxDelay};
        const auto delays = [&](std::size_t k, double delay, double sweep) {
            // The line's newest sample is one sample old when read here, hence the -1;
            // the shortest delay is one sample.
            fx::Pair d = delay * (1.0 + sweep * osc) - 1.0;
            d = d < 0.0 ? 0.0 : d;
            d = maxDelay < d ? maxDelay : d;
            delayPairs[k] = d;
            shortestPair = d < shortestPair ? d : shortestPair;
            osc += oscStep;
        };
        if (gliding) {
            for (std::size_t k = 0; k < n; ++k) {
                delays(k, delaySamples_.step(1e-6), 0.5 * depth_.step(1e-6));
                wet[k] = static_cast<float>(wet_.step(1e-6));
                feedback[k] = static_cast<float>(feedback_.step(1e-6));
            }
            gliding = !delaySamples_.settled() || !depth_.settled() || !wet_.settled() || !feedback_.settled();
        } else {
            const double delay = delaySamples_.value(), sweep = 0.5 * depth_.value();
            for (std::size_t k = 0; k < n; ++k) {
                delays(k, delay, sweep);
            }
            std::fill_n(wet, n, static_cast<float>(wet_.value()));
            std::fill_n(feedback, n, static_cast<float>(feedback_.value()));
        }

        // Then the audio in runs short enough that no read in a run reaches a sample
        // pushed in it: the reads, the pushes and the mix each go without waiting on the
        // others, as they would frame by frame.
        const std::size_t run = static_cast<std::size_t>(std::min(shortestPair[0], shortestPair[1])) + 1;
        for (std::size_t from = 0; from < n;) {
            const std::size_t m = std::min(run, n - from);
            alignas(16) float wl[kBlock], wr[kBlock], pl[kBlock], pr[kBlock];
            fx::DelayLine::ReadAhead(left_, right_, delayPairs + from, wl, wr, m);
            for (std::size_t k = 0; k < m; ++k) {
                const std::size_t i = from + k;
                pl[k] = l[i] + feedback[i] * wl[k];
                pr[k] = r[i] + feedback[i] * wr[k];
                l[i] = (1.0f - wet[i]) * l[i] + wet[i] * wl[k];
                r[i] = (1.0f - wet[i]) * r[i] + wet[i] * wr[k];
            }
            std::size_t faintTail = 0;  // pushes too faint to hear at the run's end
            while (faintTail < m && std::fabs(pl[m - 1 - faintTail]) < 1e-7f &&
                   std::fabs(pr[m - 1 - faintTail]) < 1e-7f) {
                ++faintTail;
            }
            faintRun_ = faintTail == m ? faintRun_ + m : faintTail;
            std::transform(pl, pl + m, pl, Flushed);
            std::transform(pr, pr + m, pr, Flushed);
            left_.push(pl, m);
            right_.push(pr, m);
            from += m;
        }
        oscLeft_ = endLeft;
        oscRight_ = endRight;
        phase_ = end;
        done += n;
    }
}

}  // namespace audiolib
