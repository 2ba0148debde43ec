#include "jackoutput.h"

#include <chrono>
#include <thread>
#include <vector>

namespace audiolib::detail {

bool JackOutput::open(const char* name, const std::string& device, double rate, RenderCycleFn render)
{
    close();
    JackClientPtr client = OpenJackClient(name);
    if (!client)
        return false;
    // The streams render at the library's rate: on a server running at another one they
    // would sound at the wrong pitch.
    if (static_cast<double>(jack_get_sample_rate(client.get())) != rate)
        return false;
    const char* portNames[2] = {"out_1", "out_2"};
    for (int i = 0; i < 2; ++i) {
        ports_[i] = jack_port_register(client.get(), portNames[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!ports_[i])
            return false;
    }
    render_ = render;
    if (jack_set_process_callback(client.get(), &JackOutput::Process, this) != 0 || jack_activate(client.get()) != 0)
        return false;
    client_ = std::move(client);
    if (!device.empty()) {
        // The device's playback ports, in the server's order; the name is a prefix, never
        // a pattern.
        std::vector<std::string> targets;
        for (std::string& port : JackPorts(nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput))
            if (port.compare(0, device.size() + 1, device + ":") == 0)
                targets.push_back(std::move(port));
        for (std::size_t i = 0; i < 2 && i < targets.size(); ++i)
            jack_connect(client_.get(), jack_port_name(ports_[i]), targets[i].c_str());
        // The server works the ports' latency out later on its own: asked now, so that the
        // output's latency is known when the start returns.
        jack_recompute_total_latencies(client_.get());
        // The server may still be working it out: waited for, a little.
        for (int i = 0; i < 100 && !targets.empty() && latencyFrames() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void JackOutput::close()
{
    // Deactivated first, while its server answers: from then on its callback never runs,
    // whatever becomes of the client (one whose server went away is kept, not closed).
    if (client_ && !JackClientDead(client_.get()) && JackServerRunning())
        jack_deactivate(client_.get());
    client_.reset();
    ports_[0] = ports_[1] = nullptr;
}

std::uint32_t JackOutput::latencyFrames() const
{
    if (!client_ || !ports_[0])
        return 0;
    jack_latency_range_t range{};
    jack_port_get_latency_range(ports_[0], JackPlaybackLatency, &range);
    return range.max;
}

int JackOutput::Process(jack_nframes_t frames, void* arg)
{
    return RunJackProcessBody([frames, arg] {
        auto& self = *static_cast<JackOutput*>(arg);
        auto* left = static_cast<float*>(jack_port_get_buffer(self.ports_[0], frames));
        auto* right = static_cast<float*>(jack_port_get_buffer(self.ports_[1], frames));
        if (left && right)
            self.render_(left, right, frames);
        return 0;
    });
}

}  // namespace audiolib::detail
