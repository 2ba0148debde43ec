#pragma once
// Parametric equalizer band: one peaking filter per side, centre in Hz, bandwidth in
// semitones (between the points of half the gain in dB), gain in dB.

#include "effect.h"
#include "fx_dsp.h"

namespace audiolib {

class ParamEqEffect final : public RecordEffect<BASS_DX8_PARAMEQ> {
public:
    explicit ParamEqEffect(double sampleRate);

    void process(float* left, float* right, std::size_t frames) noexcept override;
    bool quiet() const noexcept override;

    // The record held to the band's ranges at this rate (the centre stays below a third
    // of the rate).
    static BASS_DX8_PARAMEQ Hold(const BASS_DX8_PARAMEQ& params, double sampleRate);

private:
    BASS_DX8_PARAMEQ hold(const BASS_DX8_PARAMEQ& params) const override;
    void updateCoefficients() noexcept;

    double sampleRate_;
    // Glided in octaves, octaves and dB, so a change sweeps instead of jumping.
    fx::Glide logCentre_, octaves_, gainDb_;
    bool started_ = false;
    fx::BiquadCoeffs coeffs_;
    fx::BiquadState left_, right_;
};

}  // namespace audiolib
