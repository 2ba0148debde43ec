#pragma once
// Peak limiter for a stereo sum on its way to 16 bits: both sides share one gain, so the
// stereo image stays. Below the knee it passes the signal untouched, sample for sample;
// above it the level bends smoothly towards the ceiling, which no output sample exceeds.
//
// It has no look-ahead, so it adds no delay: the output stays at the frames the events
// were rendered for. The gain falls at once on a peak and follows the highest peak of the
// last few hundredths of a second (so a steady tone gets a steady gain, not one that
// ripples with its crests), then comes back slowly; where it acts, the sound changes
// little. Allocates nothing; process runs on the mixer thread.

#include <array>
#include <cstddef>
#include <cstdint>

namespace audiolib {

class PeakLimiter {
public:
    // Where the limiting starts and what no sample exceeds, in dB of full scale. The knee
    // sits so close to full scale that a song peaking just below full scale comes out
    // changed by less than -60 dB (measured on real songs); the ceiling leaves room for
    // the rounding to 16 bits, so full scale is never reached.
    static constexpr double kKneeDb = -0.2;
    static constexpr double kCeilingDb = -0.05;
    // How long a peak holds the gain down, and the time constant of its return after.
    static constexpr double kHoldMs = 20.0;
    static constexpr double kReleaseMs = 150.0;

    explicit PeakLimiter(double sampleRate);

    // Limits frames of the two sides in place.
    void process(float* left, float* right, std::size_t frames) noexcept;
    // Forgets the peaks seen so far (the signal jumped: a seek).
    void reset() noexcept;

private:
    static constexpr std::size_t kSegments = 4;  // the hold's window, in parts

    float knee_;
    float range_;    // ceiling - knee
    float release_;  // per-frame factor of the envelope after a peak has left the window
    std::uint32_t segmentFrames_;
    // Highest level of each of the last whole parts of the window, and of the part now
    // filling; their highest, kept up to date at the end of each part.
    std::array<float, kSegments> segmentPeak_{};
    std::size_t segment_ = 0;
    float pastPeak_ = 0.0f;
    float currentPeak_ = 0.0f;
    std::uint32_t filled_ = 0;
    float envelope_ = 0.0f;  // never below the current sample's level
};

}  // namespace audiolib
