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
    // another rate, or the client cannot be activated. The client of an earlier open on
    // the same server under the same name is activated again rather than a new one made.
    bool open(const char* name, const std::string& device, double rate, RenderCycleFn render);
    // Deactivates the client: its callback has returned for good. The client itself is
    // kept, with its ports, for the next open: closing a client cancels libjack's
    // notification thread wherever it is, which ends the process now and then
    // ("terminate called without an active exception") or leaves libjack's locks held.
    void close();
    // The client while it is active, else null.
    jack_client_t* client() const { return active_ ? client_.get() : nullptr; }
    // True while the client is active but its server shut down: no cycle comes any more.
    bool lost() const { return active_ && JackClientDead(client_.get()); }
    // The playback latency of our ports in frames (what JACK reports after them).
    std::uint32_t latencyFrames() const;

private:
    static int Process(jack_nframes_t frames, void* arg);

    // One try of open: the kept client, or a new one, activated and connected.
    bool start(const char* name, const std::string& device, double rate, RenderCycleFn render);
    // Whether the kept client can be activated again for `name` on the current server.
    bool reusable(const char* name) const;

    JackClientPtr client_;
    std::string name_;    // as asked for at the client's opening
    std::string server_;  // JACK_DEFAULT_SERVER then
    bool active_ = false;
    jack_port_t* ports_[2] = {nullptr, nullptr};
    RenderCycleFn render_ = nullptr;
};

}  // namespace audiolib::detail
