#pragma once
// Flanger: a delay line whose delay a low-frequency oscillator sweeps, mixed with the dry
// signal, with feedback from the delayed signal into the line. The depth is the share of
// the delay that the sweep covers (peak to peak, centred on the delay); the right side's
// oscillator runs at a set phase from the left's.

#include "effect.h"
#include "fx_dsp.h"

namespace audiolib {

class FlangerEffect final : public RecordEffect<BASS_DX8_FLANGER> {
public:
    explicit FlangerEffect(double sampleRate);

    void process(float* left, float* right, std::size_t frames) noexcept override;
    bool quiet() const noexcept override;
    void skip(std::size_t frames) noexcept override;

    static BASS_DX8_FLANGER Hold(const BASS_DX8_FLANGER& params);

private:
    BASS_DX8_FLANGER hold(const BASS_DX8_FLANGER& params) const override;
    void apply(const BASS_DX8_FLANGER& p) noexcept;
    double oscillator(double phase) const noexcept;

    double sampleRate_;
    bool started_ = false;
    bool sine_ = true;
    double phaseStep_ = 0.0;    // cycles per sample
    double phase_ = 0.0;        // left oscillator, cycles in [0, 1)
    double rightOffset_ = 0.0;  // cycles
    // The oscillators at phase_, kept from the end of the last block while nothing moved
    // the phase or changed the shape.
    bool oscKnown_ = false;
    double oscLeft_ = 0.0, oscRight_ = 0.0;
    // Glided per sample: a jump in delay or mix would click.
    fx::Glide delaySamples_, depth_, wet_, feedback_;
    fx::DelayLine left_, right_;
    std::size_t faintRun_ = 0;  // pushes in a row too faint to hear, both sides
};

}  // namespace audiolib
