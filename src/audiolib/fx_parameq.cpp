#include "fx_parameq.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

void ParamEqEffect::takeNewParameters() noexcept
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
}

bool ParamEqEffect::stepControlBlock() noexcept
{
    if (!logCentre_.settled() || !octaves_.settled() || !gainDb_.settled()) {
        logCentre_.step(1e-5);
        octaves_.step(1e-5);
        gainDb_.step(1e-4);
        updateCoefficients();
    }
    if (gainDb_.value() == 0.0 && gainDb_.settled()) {
        left_.clear();
        right_.clear();
        return false;
    }
    return true;
}

namespace {

using fx::Pair;

struct ActiveBand {
    const fx::BiquadCoeffs* coeffs;
    fx::BiquadState* left;
    fx::BiquadState* right;
};

#if defined(__x86_64__)
// One biquad step on both sides with fused multiply-adds: fewer instructions, and the
// products are not rounded on their own.
struct FusedStep {
    [[gnu::target("fma")]] static Pair Run(const fx::BiquadCoeffs& c, Pair& s1, Pair& s2,
                                           Pair x) noexcept
    {
        const Pair y = _mm_fmadd_pd(_mm_set1_pd(c.b0), x, s1);
        s1 = _mm_fnmadd_pd(_mm_set1_pd(c.a1), y, _mm_fmadd_pd(_mm_set1_pd(c.b1), x, s2));
        s2 = _mm_fnmadd_pd(_mm_set1_pd(c.a2), y, _mm_set1_pd(c.b2) * x);
        return y;
    }
};

#endif

// N bands in series over the frames; N fixed so the states stay in registers.
template <std::size_t N, typename Step>
void RunBands(const ActiveBand* bands, float* left, float* right, std::size_t frames) noexcept
{
    Pair s1[N], s2[N];
    fx::BiquadCoeffs c[N];
    for (std::size_t k = 0; k < N; ++k) {
        s1[k] = Pair{bands[k].left->s1, bands[k].right->s1};
        s2[k] = Pair{bands[k].left->s2, bands[k].right->s2};
        c[k] = *bands[k].coeffs;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        Pair x{left[i], right[i]};
        for (std::size_t k = 0; k < N; ++k) {
            x = Step::Run(c[k], s1[k], s2[k], x);
        }
        left[i] = static_cast<float>(x[0]);
        right[i] = static_cast<float>(x[1]);
    }
    for (std::size_t k = 0; k < N; ++k) {
        bands[k].left->s1 = s1[k][0];
        bands[k].right->s1 = s1[k][1];
        bands[k].left->s2 = s2[k][0];
        bands[k].right->s2 = s2[k][1];
    }
}

template <typename Step>
void RunBands(const ActiveBand* bands, std::size_t count, float* left, float* right,
              std::size_t frames) noexcept
{
    while (count > 0) {
        const std::size_t n = std::min<std::size_t>(count, 6);
        switch (n) {
        case 1: RunBands<1, Step>(bands, left, right, frames); break;
        case 2: RunBands<2, Step>(bands, left, right, frames); break;
        case 3: RunBands<3, Step>(bands, left, right, frames); break;
        case 4: RunBands<4, Step>(bands, left, right, frames); break;
        case 5: RunBands<5, Step>(bands, left, right, frames); break;
        default: RunBands<6, Step>(bands, left, right, frames); break;
        }
        bands += n;
        count -= n;
    }
}

void RunBandsPlain(const ActiveBand* bands, std::size_t count, float* left, float* right,
                   std::size_t frames) noexcept
{
    RunBands<fx::StereoBiquadState>(bands, count, left, right, frames);
}

#if defined(__x86_64__)
// The whole run compiled for processors with fused multiply-add, everything inlined into it.
[[gnu::target("fma"), gnu::flatten]] void RunBandsFused(const ActiveBand* bands,
                                                          std::size_t count, float* left,
                                                          float* right, std::size_t frames) noexcept
{
    RunBands<FusedStep>(bands, count, left, right, frames);
}

// Chosen once, when the library loads.
const auto RunBandsHere = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma") ? RunBandsFused : RunBandsPlain;
}();
#else
const auto RunBandsHere = RunBandsPlain;
#endif

}  // namespace

void ParamEqEffect::ProcessRun(ParamEqEffect* const* bands, std::size_t count, float* left,
                               float* right, std::size_t frames) noexcept
{
    constexpr std::size_t kChunk = 16;
    for (std::size_t k = 0; k < count; ++k) {
        bands[k]->takeNewParameters();
    }
    const bool settled = std::all_of(bands, bands + count, [](const ParamEqEffect* band) {
        return band->logCentre_.settled() && band->octaves_.settled() && band->gainDb_.settled();
    });
    // With nothing gliding the coefficients hold for the whole block: one pass over it,
    // the same arithmetic as pass after pass of control blocks.
    const std::size_t step = settled ? frames : fx::kControlBlock;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(step, frames - done);
        for (std::size_t first = 0; first < count; first += kChunk) {
            ActiveBand active[kChunk];
            std::size_t m = 0;
            for (std::size_t k = first; k < std::min(count, first + kChunk); ++k) {
                ParamEqEffect& band = *bands[k];
                if (band.stepControlBlock()) {
                    active[m++] = {&band.coeffs_, &band.left_, &band.right_};
                }
            }
            RunBandsHere(active, m, left + done, right + done, n);
        }
        done += n;
    }
    for (std::size_t k = 0; k < count; ++k) {
        bands[k]->left_.flushTiny();
        bands[k]->right_.flushTiny();
    }
}

void ParamEqEffect::process(float* left, float* right, std::size_t frames) noexcept
{
    ParamEqEffect* self = this;
    ProcessRun(&self, 1, left, right, frames);
}

}  // namespace audiolib
