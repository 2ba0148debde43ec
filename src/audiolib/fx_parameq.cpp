#include "fx_parameq.h"

namespace audiolib {

namespace {
constexpr BASS_DX8_PARAMEQ kDefaults{8000.0f, 12.0f, 0.0f};
constexpr double kGlideSeconds = 0.01;
}  // namespace

ParamEqEffect::ParamEqEffect(double sampleRate) : RecordEffect(Hold(kDefaults, sampleRate)), sampleRate_(sampleRate)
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

BASS_DX8_PARAMEQ ParamEqEffect::hold(const BASS_DX8_PARAMEQ& params) const { return Hold(params, sampleRate_); }

void ParamEqEffect::updateCoefficients() noexcept
{
    coeffs_ = fx::PeakingEq(sampleRate_, std::exp2(logCentre_.value()), octaves_.value(), gainDb_.value());
}

bool ParamEqEffect::quiet() const noexcept
{
    return logCentre_.settled() && octaves_.settled() && gainDb_.settled() && left_.idle() && right_.idle();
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
void RunBands(const ActiveBand* bands, std::size_t count, float* left, float* right, std::size_t frames) noexcept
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

void RunBandsPlain(const ActiveBand* bands, std::size_t count, float* left, float* right, std::size_t frames) noexcept
{
    RunBands<fx::StereoBiquadState>(bands, count, left, right, frames);
}

#if defined(__x86_64__)
using Quad = double __attribute__((vector_size(32)));

// 2P bands in series over the frames, two bands (both sides of each) in one register and
// every register independent of the others within a frame: band k runs k frames behind
// the first, taking what band k - 1 gave one step earlier. The pipeline fills during the
// first 2P - 1 steps and empties during the last ones, the bands outside the frames
// keeping their state. Every lane does the same fused multiply-adds however the bands are
// grouped, so a band gives the same result alone or in a row. With an odd count the last
// register's second band is the identity.
template <std::size_t P>
[[gnu::target("avx,fma")]] void RunSkewed(const ActiveBand* bands, std::size_t count, float* left, float* right,
                                          std::size_t frames) noexcept
{
    Quad b0[P], b1[P], b2[P], a1[P], a2[P], s1[P], s2[P], out[P], lag[P];
    for (std::size_t j = 0; j < P; ++j) {
        const fx::BiquadCoeffs& c = *bands[2 * j].coeffs;
        const bool pair = 2 * j + 1 < count;
        const fx::BiquadCoeffs d = pair ? *bands[2 * j + 1].coeffs : fx::BiquadCoeffs{};
        b0[j] = Quad{c.b0, c.b0, d.b0, d.b0};
        b1[j] = Quad{c.b1, c.b1, d.b1, d.b1};
        b2[j] = Quad{c.b2, c.b2, d.b2, d.b2};
        a1[j] = Quad{c.a1, c.a1, d.a1, d.a1};
        a2[j] = Quad{c.a2, c.a2, d.a2, d.a2};
        const ActiveBand& u = bands[2 * j];
        s1[j] = Quad{u.left->s1, u.right->s1, 0.0, 0.0};
        s2[j] = Quad{u.left->s2, u.right->s2, 0.0, 0.0};
        if (pair) {
            const ActiveBand& v = bands[2 * j + 1];
            s1[j][2] = v.left->s1, s1[j][3] = v.right->s1;
            s2[j][2] = v.left->s2, s2[j][3] = v.right->s2;
        }
        out[j] = Quad{};
        const auto k = static_cast<double>(2 * j);
        lag[j] = Quad{k, k, k + 1.0, k + 1.0};
    }
    constexpr std::size_t kDepth = 2 * P - 1;
    const auto step = [&](std::size_t t, bool masked) __attribute__((target("avx,fma")))
    {
        Quad in[P];
        in[0] = t < frames ? Quad{left[t], right[t], out[0][0], out[0][1]} : Quad{0.0, 0.0, out[0][0], out[0][1]};
        // Unrolled, so that the states stay in registers: through memory, every step
        // would wait on a store and a load.
#pragma GCC unroll 4
        for (std::size_t j = 1; j < P; ++j) {
            in[j] = _mm256_permute2f128_pd(out[j - 1], out[j], 0x21);
        }
#pragma GCC unroll 4
        for (std::size_t j = 0; j < P; ++j) {
            const Quad x = in[j];
            const Quad y = _mm256_fmadd_pd(b0[j], x, s1[j]);
            Quad n1 = _mm256_fnmadd_pd(a1[j], y, _mm256_fmadd_pd(b1[j], x, s2[j]));
            Quad n2 = _mm256_fnmadd_pd(a2[j], y, b2[j] * x);
            if (masked) {
                // Lanes whose band has no frame at this step keep their state.
                const Quad at = static_cast<double>(t) - lag[j];
                const auto active = at >= 0.0 && at < static_cast<double>(frames);
                n1 = active ? n1 : s1[j];
                n2 = active ? n2 : s2[j];
            }
            s1[j] = n1;
            s2[j] = n2;
            out[j] = y;
        }
        if (t >= kDepth) {
            left[t - kDepth] = static_cast<float>(out[P - 1][2]);
            right[t - kDepth] = static_cast<float>(out[P - 1][3]);
        }
    };
    const std::size_t steps = frames + kDepth;
    std::size_t t = 0;
    for (; t < std::min(kDepth, steps); ++t)
        step(t, true);
    for (; t < frames; ++t)
        step(t, false);
    for (; t < steps; ++t)
        step(t, true);

    for (std::size_t j = 0; j < P; ++j) {
        const ActiveBand& u = bands[2 * j];
        u.left->s1 = s1[j][0], u.right->s1 = s1[j][1];
        u.left->s2 = s2[j][0], u.right->s2 = s2[j][1];
        if (2 * j + 1 < count) {
            const ActiveBand& v = bands[2 * j + 1];
            v.left->s1 = s1[j][2], v.right->s1 = s1[j][3];
            v.left->s2 = s2[j][2], v.right->s2 = s2[j][3];
        }
    }
}

// The whole run compiled for processors with fused multiply-add, everything inlined into it.
[[gnu::target("avx,fma"), gnu::flatten]] void RunBandsFused(const ActiveBand* bands, std::size_t count, float* left,
                                                            float* right, std::size_t frames) noexcept
{
    // Up to eight bands in one pass: a row of seven (a multi-effect band before the
    // equalizer's six) split as six and one would pay the one's latency on its own.
    while (count > 0) {
        const std::size_t n = std::min<std::size_t>(count, 8);
        switch ((n + 1) / 2) {
        case 1: RunSkewed<1>(bands, n, left, right, frames); break;
        case 2: RunSkewed<2>(bands, n, left, right, frames); break;
        case 3: RunSkewed<3>(bands, n, left, right, frames); break;
        default: RunSkewed<4>(bands, n, left, right, frames); break;
        }
        bands += n;
        count -= n;
    }
}

// Chosen once, when the library loads.
const auto RunBandsHere = [] { return fx::HasAvxFma() ? RunBandsFused : RunBandsPlain; }();
#else
const auto RunBandsHere = RunBandsPlain;
#endif

}  // namespace

void ParamEqEffect::ProcessRun(ParamEqEffect* const* bands, std::size_t count, float* left, float* right,
                               std::size_t frames) noexcept
{
    constexpr std::size_t kChunk = 16;
    TakeParameters(bands, count);
    // With nothing gliding the coefficients hold for the whole block: one pass over it,
    // the same arithmetic as pass after pass of control blocks.
    const std::size_t step = Settled(bands, count) ? frames : fx::kControlBlock;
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

void ParamEqEffect::TakeParameters(ParamEqEffect* const* bands, std::size_t count) noexcept
{
    for (std::size_t k = 0; k < count; ++k) {
        bands[k]->takeNewParameters();
    }
}

bool ParamEqEffect::Settled(ParamEqEffect* const* bands, std::size_t count) noexcept
{
    return std::all_of(bands, bands + count, [](const ParamEqEffect* band) {
        return band->logCentre_.settled() && band->octaves_.settled() && band->gainDb_.settled();
    });
}

void ParamEqEffect::AdvanceRun(ParamEqEffect* const* bands, std::size_t count, std::size_t frames) noexcept
{
    const std::size_t step = Settled(bands, count) ? frames : fx::kControlBlock;
    for (std::size_t done = 0; done < frames; done += std::min(step, frames - done)) {
        for (std::size_t k = 0; k < count; ++k) {
            bands[k]->stepControlBlock();
        }
    }
}

bool ParamEqEffect::sameSetting(const ParamEqEffect& o) const noexcept
{
    const auto same = [](const fx::Glide& a, const fx::Glide& b) {
        return a.value() == b.value() && a.target() == b.target();
    };
    return started_ == o.started_ && same(logCentre_, o.logCentre_) && same(octaves_, o.octaves_) &&
        same(gainDb_, o.gainDb_) && coeffs_.b0 == o.coeffs_.b0 && coeffs_.b1 == o.coeffs_.b1 &&
        coeffs_.b2 == o.coeffs_.b2 && coeffs_.a1 == o.coeffs_.a1 && coeffs_.a2 == o.coeffs_.a2;
}

void ParamEqEffect::moveMemory(Memory& into) noexcept
{
    into.left.s1 += left_.s1;
    into.left.s2 += left_.s2;
    into.right.s1 += right_.s1;
    into.right.s2 += right_.s2;
    left_.clear();
    right_.clear();
}

void ParamEqEffect::swapMemory(Memory& other) noexcept
{
    std::swap(left_, other.left);
    std::swap(right_, other.right);
}

void ParamEqEffect::process(float* left, float* right, std::size_t frames) noexcept
{
    ParamEqEffect* self = this;
    ProcessRun(&self, 1, left, right, frames);
}

}  // namespace audiolib
