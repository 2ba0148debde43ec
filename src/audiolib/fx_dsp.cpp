/*
 * Designs normalised biquad coefficients for peaking, low-pass and band-pass filters, and probes
 * the processor once for the vector instructions the effects choose their code paths by. Each
 * design turns the frequency into a clamped angle, derives alpha and cos(w0) from it, and divides
 * all five coefficients by a0.
 */
#include "fx_dsp.h"

namespace audiolib::fx {

namespace {

// Keeps a design frequency inside (0, Nyquist) whatever rate the stream runs at.
double SafeOmega(double sampleRate, double frequency)
{
    // At 44.1 kHz the highest design frequency is 0.45 * 44100 = 19845 Hz.
    const double f = std::clamp(frequency, 1.0, 0.45 * sampleRate);
    return 2.0 * std::numbers::pi * f / sampleRate;
}

// The cookbook's alpha for a bandwidth in octaves, with its correction for the
// bilinear transform's frequency warping.
double BandwidthAlpha(double w0, double octaves)
{
    const double s = std::sin(w0);
    return s * std::sinh(std::numbers::ln2 / 2.0 * octaves * w0 / s);
}

BiquadCoeffs Normalise(double b0, double b1, double b2, double a0, double a1, double a2)
{
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

}  // namespace

BiquadCoeffs PeakingEq(double sampleRate, double centre, double octaves, double gainDb)
{
    const double w0 = SafeOmega(sampleRate, centre);
    // A is the square root of the linear gain. At 0 dB A = 1, numerator and denominator match, and
    // the filter is flat.
    const double a = std::pow(10.0, gainDb / 40.0);
    const double alpha = BandwidthAlpha(w0, octaves);
    const double c = std::cos(w0);
    return Normalise(1.0 + alpha * a, -2.0 * c, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * c, 1.0 - alpha / a);
}

BiquadCoeffs LowPass(double sampleRate, double cutoff, double q)
{
    const double w0 = SafeOmega(sampleRate, cutoff);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double c = std::cos(w0);
    return Normalise((1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

BiquadCoeffs BandPass(double sampleRate, double centre, double octaves)
{
    const double w0 = SafeOmega(sampleRate, centre);
    const double alpha = BandwidthAlpha(w0, octaves);
    const double c = std::cos(w0);
    // b0 = alpha and b2 = -alpha give a gain of exactly 1 at the centre frequency.
    return Normalise(alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

bool HasAvxFma() noexcept
{
#if defined(__x86_64__)
    // C++ runs a static local's initialiser only once, even when threads race on the first call.
    // __builtin_cpu_init fills in the data that __builtin_cpu_supports reads.
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") && __builtin_cpu_supports("fma");
    }();
    return has;
#else
    return false;
#endif
}

bool HasAvx2() noexcept
{
#if defined(__x86_64__)
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
#else
    return false;
#endif
}

}  // namespace audiolib::fx
