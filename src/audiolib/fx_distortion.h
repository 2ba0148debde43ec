#pragma once
// Distortion: a low-pass before the wave shaper tames the highs that would fold back as
// harsh aliases; the shaper is a soft-clipping curve whose drive rises with the edge; a band-pass
// after it (the post-EQ) keeps the band of harmonics that gives the colour; then the
// output gain.

#include "effect.h"
#include "fx_dsp.h"

namespace audiolib {

class DistortionEffect final : public RecordEffect<BASS_DX8_DISTORTION> {
public:
    explicit DistortionEffect(double sampleRate);

    void process(float* left, float* right, std::size_t frames) noexcept override;
    bool quiet() const noexcept override;

    static BASS_DX8_DISTORTION Hold(const BASS_DX8_DISTORTION& params);

    // Drive into the shaper in dB for an edge in percent.
    static double DriveDb(double edge) { return 0.5 * edge; }

private:
    BASS_DX8_DISTORTION hold(const BASS_DX8_DISTORTION& params) const override;
    void updateFilters() noexcept;

    double sampleRate_;
    bool started_ = false;
    fx::Glide gainDb_, driveDb_, logCentre_, bandwidth_, logCutoff_;
    fx::BiquadCoeffs lowPass_, bandPass_;
    fx::BiquadState lowLeft_, lowRight_, bandLeft_, bandRight_;
};

}  // namespace audiolib
