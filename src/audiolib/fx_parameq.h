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

    // Mixer thread: runs consecutive bands of a chain over one block, all of them sample
    // by sample, both sides at once. The same result as one process() after another, at a
    // fraction of the cost: the bands' feedback loops overlap instead of waiting in turn.
    static void ProcessRun(ParamEqEffect* const* bands, std::size_t count, float* left, float* right,
                           std::size_t frames) noexcept;

    // The record held to the band's ranges at this rate (the centre stays below a third
    // of the rate).
    static BASS_DX8_PARAMEQ Hold(const BASS_DX8_PARAMEQ& params, double sampleRate);

private:
    BASS_DX8_PARAMEQ hold(const BASS_DX8_PARAMEQ& params) const override;
    void updateCoefficients() noexcept;
    void takeNewParameters() noexcept;
    // Advances the glides by one control block; false while the band is at 0 dB, which is
    // the identity.
    bool stepControlBlock() noexcept;

    double sampleRate_;
    // Glided in octaves, octaves and dB, so a change sweeps instead of jumping.
    fx::Glide logCentre_, octaves_, gainDb_;
    bool started_ = false;
    fx::BiquadCoeffs coeffs_;
    fx::BiquadState left_, right_;
};

}  // namespace audiolib
