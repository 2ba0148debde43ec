#include "virtualports.h"

#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include "midiengine.h"
#include "midisystem.h"

namespace {

constexpr const char* kClientName = "QTMMIDIclient";
constexpr const char* kDestinationName = "Vorlane Synth OUT";
constexpr const char* kSourceName = "Vorlane Synth IN";

// JACK: the client and its two ports. The ports are written on the main thread before
// and after activation and read by the process callback.
audiolib::JackClientPtr jackClient;
std::atomic<jack_port_t*> VirtualOut{nullptr};
std::atomic<jack_port_t*> VirtualIn{nullptr};

// ALSA: RtMidi virtual ports. The source is read by the destination's callback.
std::unique_ptr<RtMidiIn> alsaDestination;
std::unique_ptr<RtMidiOut> alsaSource;
std::atomic<RtMidiOut*> alsaVirtualIn{nullptr};

// RtMidi reports through this instead of throwing on its own threads.
void LogPortError(RtMidiError::Type, const std::string& text, void*)
{
    std::fprintf(stderr, "virtual MIDI ports: %s\n", text.c_str());
}

void ClosePorts()
{
    // The destination goes first, so that its read procedure has stopped before the
    // source it writes to is closed.
    jackClient.reset();
    VirtualOut.store(nullptr);
    VirtualIn.store(nullptr);
    alsaDestination.reset();
    alsaVirtualIn.store(nullptr);
    alsaSource.reset();
}

// Closes the pair when the process ends, in the order above.
struct ClosePortsAtExit {
    ~ClosePortsAtExit() { ClosePorts(); }
} closePortsAtExit;

void CreateJackPorts()
{
    jackClient = audiolib::OpenJackClient(kClientName);
    if (!jackClient) {
        std::fprintf(stderr, "virtual MIDI ports: client %s not made\n", kClientName);
        return;
    }
    jack_client_t* client = jackClient.get();
    jack_set_process_callback(client, VirtualOutReadProc, nullptr);
    if (jack_activate(client) != 0)
        std::fprintf(stderr, "virtual MIDI ports: client %s not started\n", kClientName);
    VirtualOut.store(jack_port_register(client, kDestinationName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0));
    if (!VirtualOut.load())
        std::fprintf(stderr, "virtual MIDI ports: %s not made\n", kDestinationName);
    VirtualIn.store(jack_port_register(client, kSourceName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
    if (!VirtualIn.load())
        std::fprintf(stderr, "virtual MIDI ports: %s not made\n", kSourceName);
}

void CreateAlsaPorts()
{
    try {
        auto destination = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, kClientName);
        destination->setErrorCallback(LogPortError);
        // Pass everything on: RtMidi drops system exclusive, timing and sensing by default.
        destination->ignoreTypes(false, false, false);
        destination->setCallback(VirtualOutReadProc);
        destination->openVirtualPort(kDestinationName);
        alsaDestination = std::move(destination);
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "virtual MIDI ports: %s not made: %s\n", kDestinationName, e.what());
    }
    try {
        auto source = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, kClientName);
        source->setErrorCallback(LogPortError);
        source->openVirtualPort(kSourceName);
        alsaSource = std::move(source);
        alsaVirtualIn.store(alsaSource.get());
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "virtual MIDI ports: %s not made: %s\n", kSourceName, e.what());
    }
}

}  // namespace

std::atomic<std::uint64_t> VirtualOutEvents{0};

void CreateVirtualMidiPorts()
{
    NameAudioClients();
    ClosePorts();
    switch (audiolib::ChooseMidiBackend()) {
    case audiolib::MidiBackend::Jack: CreateJackPorts(); break;
    case audiolib::MidiBackend::Alsa: CreateAlsaPorts(); break;
    case audiolib::MidiBackend::None:
        std::fprintf(stderr, "virtual MIDI ports: no MIDI system (neither JACK nor ALSA)\n");
        break;
    }
}

namespace {

int PassVirtualOutCycle(jack_nframes_t frames)
{
    jack_port_t* destination = VirtualOut.load();
    jack_port_t* source = VirtualIn.load();
    if (!source)
        return 0;
    void* out = jack_port_get_buffer(source, frames);
    jack_midi_clear_buffer(out);
    if (!destination)
        return 0;
    void* in = jack_port_get_buffer(destination, frames);
    const std::uint32_t count = jack_midi_get_event_count(in);
    VirtualOutEvents.fetch_add(count, std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        // Both buffers have the same room, so whatever arrived fits on the way out.
        if (jack_midi_event_get(&event, in, i) == 0)
            jack_midi_event_write(out, event.time, event.buffer, event.size);
    }
    return 0;
}

}  // namespace

int VirtualOutReadProc(jack_nframes_t frames, void*)
{
    return audiolib::RunJackProcessBody([frames] { return PassVirtualOutCycle(frames); });
}

void VirtualOutReadProc(double, std::vector<unsigned char>* message, void*)
{
    if (message && !message->empty())
        VirtualOutEvents.fetch_add(1, std::memory_order_relaxed);
    RtMidiOut* source = alsaVirtualIn.load();
    if (!source || !message || message->empty())
        return;
    source->sendMessage(message->data(), message->size());
}
