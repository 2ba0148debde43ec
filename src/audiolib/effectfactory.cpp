/*
 * Maps an effect type to a new effect: IsEffectType says whether a type is one of the four a
 * channel accepts, and CreateEffect builds that effect at the given sample rate.
 */
#include "effectfactory.h"

#include "fx_compressor.h"
#include "fx_distortion.h"
#include "fx_flanger.h"
#include "fx_parameq.h"

namespace audiolib {

bool IsEffectType(DWORD type)
{
    switch (type) {
    case BASS_FX_DX8_COMPRESSOR:
    case BASS_FX_DX8_DISTORTION:
    case BASS_FX_DX8_FLANGER:
    case BASS_FX_DX8_PARAMEQ: return true;
    default: return false;
    }
}

std::unique_ptr<Effect> CreateEffect(DWORD type, double sampleRate)
{
    switch (type) {
    case BASS_FX_DX8_COMPRESSOR: return std::make_unique<CompressorEffect>(sampleRate);
    case BASS_FX_DX8_DISTORTION: return std::make_unique<DistortionEffect>(sampleRate);
    case BASS_FX_DX8_FLANGER: return std::make_unique<FlangerEffect>(sampleRate);
    case BASS_FX_DX8_PARAMEQ: return std::make_unique<ParamEqEffect>(sampleRate);
    // Any other type gives null, so the caller must check the result.
    default: return nullptr;
    }
}

}  // namespace audiolib
