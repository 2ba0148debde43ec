#include "limiter.h"

#include <algorithm>
#include <cmath>

namespace audiolib {

namespace {
float Level(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }
}  // namespace

PeakLimiter::PeakLimiter(double sampleRate)
    : knee_(Level(kKneeDb)), range_(Level(kCeilingDb) - Level(kKneeDb)),
      release_(static_cast<float>(std::exp(-1000.0 / (kReleaseMs * sampleRate)))),
      segmentFrames_(std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kHoldMs * sampleRate / 1000.0 / kSegments)))
{
}

void PeakLimiter::reset() noexcept
{
    segmentPeak_.fill(0.0f);
    pastPeak_ = currentPeak_ = envelope_ = 0.0f;
    filled_ = 0;
}

void PeakLimiter::process(float* left, float* right, std::size_t frames) noexcept
{
    for (std::size_t i = 0; i < frames; ++i) {
        const float level = std::max(std::fabs(left[i]), std::fabs(right[i]));
        currentPeak_ = std::max(currentPeak_, level);
        const float windowPeak = std::max(pastPeak_, currentPeak_);
        // Below the knee the envelope has no effect: it takes the window's peak there
        // instead of decaying on into denormal numbers.
        const float decayed = envelope_ * release_;
        envelope_ = decayed > knee_ ? std::max(windowPeak, decayed) : windowPeak;
        if (++filled_ == segmentFrames_) {
            segmentPeak_[segment_] = currentPeak_;
            segment_ = (segment_ + 1) % kSegments;
            pastPeak_ = *std::max_element(segmentPeak_.begin(), segmentPeak_.end());
            currentPeak_ = 0.0f;
            filled_ = 0;
        }
        if (envelope_ > knee_) {
            // Rises with slope 1 from the knee towards the ceiling; the sample is at most
            // the envelope, so it ends at most at the ceiling too.
            const float limited = knee_ + range_ * (1.0f - std::exp((knee_ - envelope_) / range_));
            const float gain = limited / envelope_;
            left[i] *= gain;
            right[i] *= gain;
        }
    }
}

}  // namespace audiolib
