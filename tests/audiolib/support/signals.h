#pragma once
// Generated test signals and measurements for the effect tests, at 44,100 Hz.

#include <cstddef>
#include <vector>

namespace testsig {

inline constexpr double kRate = 44100.0;

struct Stereo {
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

// A sine of the amplitude (linear, 1 = full scale) on both sides.
Stereo Sine(double frequency, double amplitude, std::size_t frames);
// A constant level on both sides.
Stereo Constant(double level, std::size_t frames);
// One sample of 1 at the start, then silence.
Stereo Impulse(std::size_t frames);

// Amplitude of the frequency's component in x[from, from + count): the projection on a
// sine and a cosine, accurate when the window holds many periods.
double Amplitude(const std::vector<float>& x, double frequency, std::size_t from, std::size_t count);
// Root mean square of x[from, from + count).
double Rms(const std::vector<float>& x, std::size_t from, std::size_t count);
double ToDb(double ratio);

// Feeds the signal through process(left, right, frames) in blocks of the given size, as
// the mixer does.
template <typename Processor>
void RunBlocks(Processor&& process, Stereo& s, std::size_t block = 512)
{
    for (std::size_t at = 0; at < s.size(); at += block) {
        const std::size_t n = s.size() - at < block ? s.size() - at : block;
        process(s.left.data() + at, s.right.data() + at, n);
    }
}

}  // namespace testsig
