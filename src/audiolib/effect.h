#pragma once
// One channel effect: a DSP unit with a public parameter record. Parameters are set and
// read from any thread; process() runs on the mixer thread, allocates nothing and never
// waits. A record given to setParameters is held to the effect's ranges and applied whole
// at the start of a block.

#include <cstddef>
#include <memory>

#include "audiolib.h"

namespace audiolib {

class Effect {
public:
    virtual ~Effect() = default;

    // params points to the record of the effect's type (BASS_DX8_PARAMEQ, ...).
    virtual void setParameters(const void* params) = 0;
    virtual void getParameters(void* params) const = 0;

    // Mixer thread: processes one stereo block in place.
    virtual void process(float* left, float* right, std::size_t frames) noexcept = 0;
};

// True for the four types a channel accepts (BASS_FX_DX8_COMPRESSOR, ...).
bool IsEffectType(DWORD type);

// A new effect of the type with its default parameters, or null for an unknown type.
std::unique_ptr<Effect> CreateEffect(DWORD type, double sampleRate);

}  // namespace audiolib
