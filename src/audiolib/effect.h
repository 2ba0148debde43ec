#pragma once
// One channel effect: a DSP unit with a public parameter record. Parameters are set and
// read from any thread; process() runs on the mixer thread, allocates nothing and never
// waits. A record given to setParameters is held to the effect's ranges and applied whole
// at the start of a block.

#include <cstddef>

#include "audiolib.h"
#include "fx_dsp.h"

namespace audiolib {

class Effect {
public:
    virtual ~Effect() = default;

    // params points to the record of the effect's type (BASS_DX8_PARAMEQ, ...).
    virtual void setParameters(const void* params) = 0;
    virtual void getParameters(void* params) const = 0;

    // Mixer thread: processes one stereo block in place.
    virtual void process(float* left, float* right, std::size_t frames) noexcept = 0;

    // Mixer thread: true once the effect's tail has died away, so that silence in would
    // give silence out; the chain then calls skip() instead of process().
    virtual bool quiet() const noexcept = 0;

    // Mixer thread: the chain passed over frames of silence without process(); what
    // moves with time alone (an oscillator, a gain letting go) moves on.
    virtual void skip(std::size_t /*frames*/) noexcept {}
};

// An effect whose parameters are one record: holds the record for the control threads
// and hands it whole to the mixer.
template <typename Record>
class RecordEffect : public Effect {
public:
    void setParameters(const void* params) final { params_.publish(hold(*static_cast<const Record*>(params))); }
    void getParameters(void* params) const final { *static_cast<Record*>(params) = params_.latest(); }

protected:
    explicit RecordEffect(const Record& defaults) : params_(defaults) {}
    // The record held to the effect's ranges.
    virtual Record hold(const Record& params) const = 0;
    // Mixer thread: the newest record, when one arrived since the last call.
    bool takeParameters(Record& out) noexcept { return params_.take(out); }

private:
    fx::ParamBox<Record> params_;
};

}  // namespace audiolib
