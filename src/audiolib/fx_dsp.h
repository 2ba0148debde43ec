#pragma once
// Building blocks shared by the channel effects: range holding, the parameter hand-over
// between control threads and the mixer, biquad filters, smoothing and a delay line.
// Everything called from an effect's process() is allocation-free and never waits.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace audiolib::fx {

// Frames between two updates of smoothed parameters and the coefficients made from them.
inline constexpr std::size_t kControlBlock = 32;

// v held to [lo, hi]; a value that is not a number becomes fallback.
inline float HoldToRange(float v, float lo, float hi, float fallback)
{
    if (std::isnan(v)) {
        return fallback;
    }
    return std::clamp(v, lo, hi);
}

inline double DbToGain(double db) { return std::pow(10.0, db / 20.0); }

// Four (eight) single-precision values in one register, and their bit patterns.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = std::int32_t __attribute__((vector_size(16)));
using Float8 = float __attribute__((vector_size(32)));
using Int8 = std::int32_t __attribute__((vector_size(32)));
template <typename F>
struct IntLanesOf;
template <>
struct IntLanesOf<Float4> {
    using type = Int4;
};
template <>
struct IntLanesOf<Float8> {
    using type = Int8;
};

// Both below work in place, so that no register wider than the default target's passes
// between functions (GCC notes that AVX registers would pass differently).
//
// log2 of positive normal numbers, a register of them at a time, within 2e-6 (about ten
// millionths of a dB), branch-free: the exponent from the bits, the mantissa brought into
// [sqrt(1/2), sqrt(2)) and its logarithm from the series of atanh.
template <typename F>
[[gnu::always_inline]] inline void FastLog2(F& x) noexcept
{
    using I = typename IntLanesOf<F>::type;
    const I bits = __builtin_bit_cast(I, x);
    const I e = (bits - 0x3F3504F3) >> 23;
    const F m = __builtin_bit_cast(F, bits - (e << 23));
    const F t = (m - 1.0f) / (m + 1.0f);
    const F t2 = t * t;
    const F ln = 2.0f * t * (1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7))));
    x = __builtin_convertvector(e, F) + ln * std::numbers::log2e_v<float>;
}

// 2 to the power x, a register at a time, for x in [-126, 126] (held there), within 1e-6
// relative, branch-free: the nearest whole power in the exponent bits, the rest from the
// exponential's series.
template <typename F>
[[gnu::always_inline]] inline void FastExp2(F& x) noexcept
{
    using I = typename IntLanesOf<F>::type;
    x = x < -126.0f ? -126.0f : x;
    x = x > 126.0f ? 126.0f : x;
    const I n = __builtin_convertvector(x + (x >= 0.0f ? 0.5f : -0.5f), I);
    const F y = (x - __builtin_convertvector(n, F)) * std::numbers::ln2_v<float>;
    const F p =
        1.0f + y * (1.0f + y * (1.0f / 2 + y * (1.0f / 6 + y * (1.0f / 24 + y * (1.0f / 120 + y * (1.0f / 720))))));
    x = p * __builtin_bit_cast(F, (n + 127) << 23);
}

// One parameter record passed whole from the control threads to the mixer. Writers take a
// short lock; the mixer only tries the lock, so it never waits: when it misses, it keeps
// the record it has and picks up the new one at its next block.
template <typename Record>
class ParamBox {
public:
    explicit ParamBox(const Record& initial) : latest_(initial) {}

    void publish(const Record& record)
    {
        std::lock_guard lock(mutex_);
        latest_ = record;
        dirty_.store(true, std::memory_order_release);
    }

    Record latest() const
    {
        std::lock_guard lock(mutex_);
        return latest_;
    }

    // Mixer thread: copies the newest record into out when one waits; false otherwise.
    bool take(Record& out) noexcept
    {
        if (!dirty_.load(std::memory_order_acquire)) {
            return false;
        }
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            return false;
        }
        out = latest_;
        dirty_.store(false, std::memory_order_relaxed);
        return true;
    }

private:
    mutable std::mutex mutex_;
    Record latest_;
    std::atomic<bool> dirty_{true};
};

// Normalised biquad coefficients (a0 = 1).
struct BiquadCoeffs {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Designs after the well-known audio-EQ cookbook formulas. Bandwidths are in octaves,
// measured between the points of half the gain in dB (peaking) or -3 dB (band-pass).
BiquadCoeffs PeakingEq(double sampleRate, double centre, double octaves, double gainDb);
BiquadCoeffs LowPass(double sampleRate, double cutoff, double q);
BiquadCoeffs BandPass(double sampleRate, double centre, double octaves);

// Transposed direct form II in double precision: low centres (80 Hz at 44.1 kHz) keep
// their accuracy, and coefficient changes between blocks stay smooth.
struct BiquadState {
    double s1 = 0.0, s2 = 0.0;

    float run(const BiquadCoeffs& c, float in) noexcept
    {
        const double x = in;
        const double y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        return static_cast<float>(y);
    }

    // Clears state that has decayed to nothing, so silence never runs on denormals.
    void flushTiny() noexcept
    {
        if (std::fabs(s1) < 1e-25)
            s1 = 0.0;
        if (std::fabs(s2) < 1e-25)
            s2 = 0.0;
    }

    void clear() noexcept { s1 = s2 = 0.0; }

    // True when what the filter still rings with is far below hearing.
    bool idle() const noexcept { return std::fabs(s1) < 1e-9 && std::fabs(s2) < 1e-9; }
};

// Left and right in one register.
using Pair = double __attribute__((vector_size(16)));
using Int2 = std::int32_t __attribute__((vector_size(8)));
using Float2 = float __attribute__((vector_size(8)));

// The biquad of BiquadState on both sides at once, one state per side in each lane.
struct StereoBiquadState {
    Pair s1{}, s2{};

    static Pair Run(const BiquadCoeffs& c, Pair& s1, Pair& s2, Pair x) noexcept
    {
        const Pair y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        return y;
    }

    void flushTiny() noexcept
    {
        for (int k = 0; k < 2; ++k) {
            if (std::fabs(s1[k]) < 1e-25)
                s1[k] = 0.0;
            if (std::fabs(s2[k]) < 1e-25)
                s2[k] = 0.0;
        }
    }

    void clear() noexcept { s1 = s2 = Pair{}; }

    bool idle() const noexcept
    {
        for (int k = 0; k < 2; ++k) {
            if (std::fabs(s1[k]) >= 1e-9 || std::fabs(s2[k]) >= 1e-9)
                return false;
        }
        return true;
    }
};

#if defined(__x86_64__)
// StereoBiquadState::Run with fused multiply-adds: fewer instructions, and the products
// are not rounded on their own. For code compiled for "avx,fma", run where HasAvxFma().
struct FusedBiquadStep {
    [[gnu::target("avx,fma")]] static Pair Run(const BiquadCoeffs& c, Pair& s1, Pair& s2, Pair x) noexcept
    {
        const Pair y = _mm_fmadd_pd(_mm_set1_pd(c.b0), x, s1);
        s1 = _mm_fnmadd_pd(_mm_set1_pd(c.a1), y, _mm_fmadd_pd(_mm_set1_pd(c.b1), x, s2));
        s2 = _mm_fnmadd_pd(_mm_set1_pd(c.a2), y, _mm_set1_pd(c.b2) * x);
        return y;
    }
};
#endif

// True when the processor runs AVX and fused multiply-add instructions (checked once).
bool HasAvxFma() noexcept;
// True when the processor runs AVX2 (checked once).
bool HasAvx2() noexcept;

// A value that glides toward its target with a one-pole curve, stepped once per call.
class Glide {
public:
    // timeConstant in steps: the value covers 63% of the way in that many steps.
    void setRate(double timeConstantSteps)
    {
        coeff_ = timeConstantSteps <= 0.0 ? 1.0 : 1.0 - std::exp(-1.0 / timeConstantSteps);
    }
    void jump(double v) noexcept { value_ = target_ = v; }
    void setTarget(double v) noexcept { target_ = v; }
    double value() const noexcept { return value_; }
    double target() const noexcept { return target_; }
    bool settled() const noexcept { return value_ == target_; }

    // Advances one step; snaps to the target once within tolerance.
    double step(double tolerance) noexcept
    {
        value_ += (target_ - value_) * coeff_;
        if (std::fabs(target_ - value_) <= tolerance) {
            value_ = target_;
        }
        return value_;
    }

private:
    double value_ = 0.0;
    double target_ = 0.0;
    double coeff_ = 1.0;
};

// A mono delay line read at fractional delays (linear interpolation). The last sample
// pushed is at delay 0; reads between whole delays blend the two neighbours.
class DelayLine {
public:
    explicit DelayLine(std::size_t maxDelay)
    {
        std::size_t size = 1;
        while (size < maxDelay + 2) {
            size <<= 1;
        }
        buffer_.assign(size, 0.0f);
        mask_ = size - 1;
    }

    void push(float x) noexcept
    {
        pos_ = (pos_ + 1) & mask_;
        buffer_[pos_] = x;
    }

    // push() of x[0], x[1], ... x[n - 1] in turn, in at most a few copies.
    void push(const float* x, std::size_t n) noexcept
    {
        for (std::size_t done = 0; done < n;) {
            const std::size_t at = (pos_ + 1) & mask_;
            const std::size_t m = std::min(n - done, buffer_.size() - at);
            std::copy(x + done, x + done + m, buffer_.begin() + static_cast<std::ptrdiff_t>(at));
            pos_ = at + m - 1;
            done += m;
        }
    }

    // delay in samples, 0 .. capacity().
    float read(double delay) const noexcept { return readFrom(pos_, delay); }

    // out[k] = what read(delays[k]) will give after k more pushes, for k < n, read now:
    // every delays[k] must be at least k, so that no read reaches a sample not yet pushed.
    // The reads of a block do not wait on its pushes.
    void readAhead(const double* delays, float* out, std::size_t n) const noexcept
    {
        for (std::size_t k = 0; k < n; ++k) {
            out[k] = readFrom(pos_ + k, delays[k]);
        }
    }

    // readAhead() of two lines of the same length at once, delays[k] = {left, right}.
    // Below 2^31 samples, so that both delays convert in one instruction.
    static void ReadAhead(const DelayLine& left, const DelayLine& right, const Pair* delays, float* outLeft,
                          float* outRight, std::size_t n) noexcept
    {
        const std::size_t mask = left.mask_;
        const float* l = left.buffer_.data();
        const float* r = right.buffer_.data();
        for (std::size_t k = 0; k < n; ++k) {
            const Pair delay = delays[k];
            const Int2 whole = __builtin_convertvector(delay, Int2);
            const Float2 frac = __builtin_convertvector(delay - __builtin_convertvector(whole, Pair), Float2);
            const std::size_t atLeft = left.pos_ + k - static_cast<std::size_t>(whole[0]);
            const std::size_t atRight = right.pos_ + k - static_cast<std::size_t>(whole[1]);
            const float a = l[atLeft & mask], b = l[(atLeft - 1) & mask];
            const float c = r[atRight & mask], d = r[(atRight - 1) & mask];
            outLeft[k] = a + (b - a) * frac[0];
            outRight[k] = c + (d - c) * frac[1];
        }
    }

    std::size_t capacity() const noexcept { return mask_ - 1; }

    void clear() noexcept { std::fill(buffer_.begin(), buffer_.end(), 0.0f); }

private:
    // The sample delay behind position newest.
    float readFrom(std::size_t newest, double delay) const noexcept
    {
        // Through a signed integer both ways: a conversion to or from an unsigned one
        // costs several instructions.
        const auto signedWhole = static_cast<std::ptrdiff_t>(delay);
        const auto whole = static_cast<std::size_t>(signedWhole);
        const float frac = static_cast<float>(delay - static_cast<double>(signedWhole));
        const float a = buffer_[(newest - whole) & mask_];
        const float b = buffer_[(newest - whole - 1) & mask_];
        return a + (b - a) * frac;
    }

    std::vector<float> buffer_;
    std::size_t mask_ = 0;
    std::size_t pos_ = 0;
};

}  // namespace audiolib::fx
