#pragma once
// A decoding stream's render (BASS_STREAM_DECODE, pulled by BASS_ChannelGetData): long
// pieces of thousands of frames, each ending at the next due event, else on one of the
// synth's 64-frame block edges. An event reaches the synth at the frame it would reach it
// in the 128-frame sub-blocks of a played stream, so the sound is the same sample for
// sample, in fewer calls.
//
// Why a long piece needs only the stream's own lock: what the synths of the library share
// is the banks' presets and samples. Rendering (fluid_synth_process) reads the sample
// data and changes only the synth's own voices and buffers; a sample's voice count
// (FluidSynth's sample reference count, kept without atomics) changes only inside the
// synth's API calls (a voice started, a finished voice collected on the next call), and
// those keep taking the library's lock (Stream::CallLock). So the long render excludes
// the calls into its own synth and nothing else: a played stream, whose renders and
// events take the library's lock, never waits for it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <fluidsynth/types.h>

namespace audiolib {

class Stream;

// The most frames a decoding stream renders in one call into its synth (64..8192; 128
// gives the played streams' sub-blocks). Streams take the value on their first render.
void SetDecodePieceFrames(std::size_t frames);
std::size_t DecodePieceFrames();
// Settings of a decoding stream's synth, before the synth is made.
void ConfigureDecodeSynth(fluid_settings_t* settings);

class DecodeRender {
public:
    explicit DecodeRender(Stream& stream);
    // Renders up to frames of 16-bit stereo into out, through the effects, the limiter
    // and the sinks. Called with the stream's render lock held.
    std::size_t render16(std::int16_t* out, std::size_t frames);

private:
    std::size_t renderFloat(std::size_t frames);
    void renderPiece(float* left, float* right, std::size_t frames);

    Stream& stream_;
    std::size_t piece_;
    std::vector<float> dry_, wet_, left_, right_;
    std::vector<float*> dryPtr_, wetPtr_;
};

}  // namespace audiolib
