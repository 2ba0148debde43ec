#pragma once
// Distortion: a low-pass before the wave shaper tames the highs that would fold back as
// harsh aliases; the shaper is a soft-clipping curve whose drive rises with the edge; a
// band-pass after it (the post-EQ) keeps the band of harmonics that gives the colour; then
// the output gain.
//
// Levels. The edge sets the drive into the shaper: 0 dB at edge 0 (a near-clean curve for
// moderate levels), rising steeply at first (about 13 dB at 10%, 16 dB at 15%) up to 40 dB
// at 100%, so that the low edges of everyday settings already saturate an instrument at a
// normal playing level. The shaper's output stays within full scale, and the post-EQ band
// keeps only a share of it; fGain is the level applied after the band, on top of a fixed
// make-up of kMakeupDb. With the usual settings (fGain -24 to -30 dB, edge 10% to 35%, a
// post-EQ band of a few kHz), an instrument at a normal level comes out distorted at about
// its dry level: within about 6 dB for a string-like tone at -12 dBFS from 110 to 330 Hz,
// higher notes (more of their harmonics in the band) louder, lower ones quieter. fGain
// scales the output dB for dB, and fGain 0 is that much louder.

#include "effect.h"
#include "fx_dsp.h"

namespace audiolib {

class DistortionEffect final : public RecordEffect<BASS_DX8_DISTORTION> {
public:
    // Gain after the post-EQ band, before fGain.
    static constexpr double kMakeupDb = 37.5;

    explicit DistortionEffect(double sampleRate);

    void process(float* left, float* right, std::size_t frames) noexcept override;
    bool quiet() const noexcept override;

    static BASS_DX8_DISTORTION Hold(const BASS_DX8_DISTORTION& params);

    // Drive into the shaper in dB for an edge in percent (0..100).
    static double DriveDb(double edge) { return 40.0 * std::sqrt(std::max(edge, 0.0) / 100.0); }

private:
    BASS_DX8_DISTORTION hold(const BASS_DX8_DISTORTION& params) const override;
    void updateFilters() noexcept;
    // True when no setting glides.
    bool settled() const noexcept;
    // Low-pass, shaper, band-pass and gain over the frames with the current settings;
    // ShapeFused with fused multiply-adds, where HasAvxFma().
    template <typename Step>
    static void Shape(DistortionEffect& e, float* left, float* right, std::size_t frames) noexcept;
    static void ShapePlain(DistortionEffect& e, float* left, float* right, std::size_t frames) noexcept;
    static void ShapeFused(DistortionEffect& e, float* left, float* right, std::size_t frames) noexcept;

    double sampleRate_;
    bool fused_ = fx::HasAvxFma();
    bool started_ = false;
    fx::Glide gainDb_, driveDb_, logCentre_, bandwidth_, logCutoff_;
    bool levelsSet_ = false;
    double gain_ = 1.0, drive_ = 1.0;  // from gainDb_ (with the make-up) and driveDb_
    fx::BiquadCoeffs lowPass_, bandPass_;
    fx::StereoBiquadState low_, band_;
};

}  // namespace audiolib
