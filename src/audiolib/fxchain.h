#pragma once
// The effects of one library channel (one MIDI channel of a stream), run in priority
// order on that channel's own buffer before the channels are summed.

#include <cstddef>

#include "audiolib.h"

namespace audiolib {

class FxChain {
public:
    explicit FxChain(double sampleRate);
    ~FxChain();
    FxChain(const FxChain&) = delete;
    FxChain& operator=(const FxChain&) = delete;

    // Mixer thread: runs every effect on one block in place. Never allocates or blocks.
    void process(float* left, float* right, std::size_t frames) noexcept;

private:
    double sampleRate_;
};

}  // namespace audiolib
