#pragma once
// Feed-forward compressor, both sides linked. The side chain sees the input at once
// while the audio is delayed by the pre-delay, so the gain can fall before a peak
// arrives (look-ahead). Above the threshold the level rises 1/ratio dB per dB; the
// gain reduction follows with the attack and release times as time constants.

#include "effect.h"
#include "fx_dsp.h"

namespace audiolib {

class CompressorEffect final : public RecordEffect<BASS_DX8_COMPRESSOR> {
public:
    explicit CompressorEffect(double sampleRate);

    void process(float* left, float* right, std::size_t frames) noexcept override;
    bool quiet() const noexcept override;
    void skip(std::size_t frames) noexcept override;

    static BASS_DX8_COMPRESSOR Hold(const BASS_DX8_COMPRESSOR& params);

private:
    BASS_DX8_COMPRESSOR hold(const BASS_DX8_COMPRESSOR& params) const override;
    void apply(const BASS_DX8_COMPRESSOR& p) noexcept;
    // The static curve's settings for a block.
    struct Curve {
        float threshold, thresholdDb, slope, makeupOctaves;
    };
    // The levels over the threshold in dB, and the gains from the reductions in dB, of n
    // frames (rounded up to eight); Wide with AVX2, where HasAvx2().
    static void TargetsPlain(const Curve& c, const float* level, float* target, std::size_t n) noexcept;
    static void TargetsWide(const Curve& c, const float* level, float* target, std::size_t n) noexcept;
    static void GainsPlain(const Curve& c, const float* reduction, float* gain, std::size_t n) noexcept;
    static void GainsWide(const Curve& c, const float* reduction, float* gain, std::size_t n) noexcept;
    // The gain reduction in dB of n frames from their levels over the threshold in dB.
    void followEnvelope(const float* target, float* reduction, std::size_t n) noexcept;

    double sampleRate_;
    bool wide_ = fx::HasAvx2();
    bool started_ = false;
    double thresholdDb_ = 0.0;
    double thresholdLevel_ = 1.0;
    double slope_ = 0.0;  // dB of reduction per dB above the threshold
    double attackCoeff_ = 0.0;
    double releaseCoeff_ = 0.0;
    fx::Glide makeupDb_;
    fx::Glide delaySamples_;
    double peakReduction_ = 0.0;  // dB: instant rise, falls with the release
    double reduction_ = 0.0;      // dB: the peak smoothed with the attack
    fx::DelayLine left_, right_;
    std::size_t silentRun_ = 0;  // input frames of exact silence in a row
};

}  // namespace audiolib
