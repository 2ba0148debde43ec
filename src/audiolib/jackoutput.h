#pragma once
// The output on JACK: a client of our own with two audio output ports, connected to a
// device's playback ports, whose process callback renders each cycle in place. The MIDI
// inputs register their ports on the same client (midiin.cpp), so JACK runs the sources
// that feed them before this client, and a message takes effect in the very cycle it
// arrives in.

#include <cstdint>
#include <string>

#include <jack/jack.h>

#include "jackclients.h"

namespace audiolib::detail {

// Renders one cycle into two channel buffers; called on JACK's process thread.
using RenderCycleFn = void (*)(float* left, float* right, std::uint32_t frames);

class JackOutput {
public:
    // Opens client `name` at `rate`, two ports connected to the first two playback
    // inputs of client `device`. False when no server answers, the server runs at
    // another rate, or the client cannot be activated.
    bool open(const char* name, const std::string& device, double rate, RenderCycleFn render);
    // Deactivates and closes the client: its callback has returned for good.
    void close();
    jack_client_t* client() const { return client_.get(); }
    // The playback latency of our ports in frames (what JACK reports after them).
    std::uint32_t latencyFrames() const;

private:
    static int Process(jack_nframes_t frames, void* arg);

    JackClientPtr client_;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    RenderCycleFn render_ = nullptr;
};

}  // namespace audiolib::detail
