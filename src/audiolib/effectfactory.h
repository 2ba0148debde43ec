#pragma once
// Makes the channel effects by type. Kept apart from effect.h so that the effects, which
// include the base class, and the factory, which includes every effect, form no circle.

#include <memory>

#include "audiolib.h"
#include "effect.h"

namespace audiolib {

// True for the four types a channel accepts (BASS_FX_DX8_COMPRESSOR, ...).
bool IsEffectType(DWORD type);

// A new effect of the type with its default parameters, or null for an unknown type.
std::unique_ptr<Effect> CreateEffect(DWORD type, double sampleRate);

}  // namespace audiolib
