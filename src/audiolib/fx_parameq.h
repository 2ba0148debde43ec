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

    // ---- Bands shared by several channels (ChannelMix): mixer thread only ----
    // The filter memory of one band, both sides. A band's output is linear in its input,
    // so bands set alike can run once on the sum of their inputs with the sum of their
    // memories.
    struct Memory {
        fx::BiquadState left, right;
    };
    // Takes the parameters set since the last block, as a block's processing does first.
    static void TakeParameters(ParamEqEffect* const* bands, std::size_t count) noexcept;
    // Moves the bands on over frames exactly as ProcessRun does after taking the parameters
    // (glides, coefficients), without filtering anything: bands whose input another band
    // of the same setting runs.
    static void AdvanceRun(ParamEqEffect* const* bands, std::size_t count, std::size_t frames) noexcept;
    // True when both bands turn the same input into the same output from here on: the same
    // targets, glide positions and coefficients.
    bool sameSetting(const ParamEqEffect& other) const noexcept;
    // Whether every band's glides have arrived, so a block runs on fixed coefficients.
    static bool Settled(ParamEqEffect* const* bands, std::size_t count) noexcept;
    // Adds the band's memory into `into` and clears its own.
    void moveMemory(Memory& into) noexcept;
    void swapMemory(Memory& other) noexcept;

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
