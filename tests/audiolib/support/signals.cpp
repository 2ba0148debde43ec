/*
 * Makes identical-sided test signals at kRate and measures their amplitude, RMS and level in dB
 * over sample windows.
 */
#include "support/signals.h"

#include <cmath>
#include <numbers>

namespace testsig {

Stereo Sine(double frequency, double amplitude, std::size_t frames)
{
    Stereo s;
    s.left.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        s.left[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * double(i) / kRate));
    }
    s.right = s.left;
    return s;
}

Stereo Constant(double level, std::size_t frames)
{
    Stereo s;
    s.left.assign(frames, static_cast<float>(level));
    s.right = s.left;
    return s;
}

Stereo Impulse(std::size_t frames)
{
    Stereo s = Constant(0.0, frames);
    // frames must be at least 1.
    s.left[0] = s.right[0] = 1.0f;
    return s;
}

double Amplitude(const std::vector<float>& x, double frequency, std::size_t from, std::size_t count)
{
    double si = 0.0, co = 0.0;
    // Unlike rig::Tone there is no bound check, so from + count must not exceed x.size().
    for (std::size_t i = from; i < from + count; ++i) {
        const double w = 2.0 * std::numbers::pi * frequency * double(i) / kRate;
        si += x[i] * std::sin(w);
        co += x[i] * std::cos(w);
    }
    // For example, a 0.5 sine over whole periods sums to about 0.25·count on one axis, giving 0.5.
    return 2.0 * std::hypot(si, co) / double(count);
}

double Rms(const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + count; ++i) {
        sum += double(x[i]) * x[i];
    }
    // A count of 0 yields NaN.
    return std::sqrt(sum / double(count));
}

// For example, 0.5 gives about -6.02 dB, and 0 gives negative infinity.
double ToDb(double ratio) { return 20.0 * std::log10(ratio); }

}  // namespace testsig
