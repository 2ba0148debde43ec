#include "jackoutput.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace audiolib::detail {

namespace {

std::string ServerNow()
{
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name ? name : "";
}

}  // namespace

bool JackOutput::reusable(const char* name) const
{
    return client_ && name_ == name && server_ == ServerNow() && !JackClientDead(client_.get()) && JackServerRunning();
}

bool JackOutput::open(const char* name, const std::string& device, double rate, RenderCycleFn render)
{
    close();
    // On a busy machine libjack now and then gives up waiting for the client's process
    // thread to start ("Start thread error"): that client is left as it is (closing it
    // would cancel its threads wherever they are) and a new one tried.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (start(name, device, rate, render))
            return true;
        if (!client_ || static_cast<double>(jack_get_sample_rate(client_.get())) != rate)
            return false;
        (void)client_.release();
        ports_[0] = ports_[1] = nullptr;
    }
    return false;
}

bool JackOutput::start(const char* name, const std::string& device, double rate, RenderCycleFn render)
{
    if (!reusable(name)) {
        // Another server's (or another name's): a live one is closed, a dead one kept.
        client_.reset();
        ports_[0] = ports_[1] = nullptr;
        JackClientPtr client = OpenJackClient(name);
        if (!client)
            return false;
        const char* portNames[2] = {"out_1", "out_2"};
        for (int i = 0; i < 2; ++i) {
            ports_[i] = jack_port_register(client.get(), portNames[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            if (!ports_[i])
                return false;
        }
        client_ = std::move(client);
        name_ = name;
        server_ = ServerNow();
    }
    // The streams render at the library's rate: on a server running at another one they
    // would sound at the wrong pitch.
    if (static_cast<double>(jack_get_sample_rate(client_.get())) != rate)
        return false;
    render_ = render;
    if (jack_set_process_callback(client_.get(), &JackOutput::Process, this) != 0 || jack_activate(client_.get()) != 0)
        return false;
    active_ = true;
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
    // Deactivated while its server answers (which disconnects its ports): from then on its
    // callback never runs, whatever becomes of the client.
    if (active_ && !JackClientDead(client_.get()) && JackServerRunning())
        jack_deactivate(client_.get());
    active_ = false;
}

std::uint32_t JackOutput::latencyFrames() const
{
    if (!active_ || !ports_[0])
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
