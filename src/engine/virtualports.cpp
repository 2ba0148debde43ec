#include "virtualports.h"

#include <rtmidi/RtMidi.h>

#include <cstdio>
#include <memory>
#include <string>

#include "midiin.h"

RtMidiIn* VirtualOut = nullptr;
std::atomic<RtMidiOut*> VirtualIn{nullptr};

namespace {

constexpr const char* kClientName = "QTMMIDIclient";
constexpr const char* kDestinationName = "Vorlane Synth OUT";
constexpr const char* kSourceName = "Vorlane Synth IN";

// RtMidi reports through this instead of throwing on its own threads. A message the
// source cannot carry (JACK's ring of the source holds 16 KB) is dropped with this line.
void LogPortError(RtMidiError::Type, const std::string& text, void*)
{
    std::fprintf(stderr, "virtual MIDI ports: %s\n", text.c_str());
}

// Owns both ports until the process ends. The destination goes first, so that its read
// procedure has stopped before the source it writes to is closed.
struct VirtualPorts {
    std::unique_ptr<RtMidiIn> destination;
    std::unique_ptr<RtMidiOut> source;

    void Close()
    {
        destination.reset();
        VirtualOut = nullptr;
        VirtualIn.store(nullptr);
        source.reset();
    }
    ~VirtualPorts() { Close(); }
};

VirtualPorts ports;

}  // namespace

void CreateVirtualMidiPorts()
{
    ports.Close();
    const audiolib::MidiBackend backend = audiolib::ChooseMidiBackend();
    if (backend == audiolib::MidiBackend::None) {
        std::fprintf(stderr, "virtual MIDI ports: no MIDI system (neither JACK nor ALSA)\n");
        return;
    }
    const RtMidi::Api api =
        backend == audiolib::MidiBackend::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;

    try {
        auto destination = std::make_unique<RtMidiIn>(api, kClientName);
        destination->setErrorCallback(LogPortError);
        // Pass everything on: RtMidi drops system exclusive, timing and sensing by default.
        destination->ignoreTypes(false, false, false);
        destination->setCallback(VirtualOutReadProc);
        destination->openVirtualPort(kDestinationName);
        ports.destination = std::move(destination);
        VirtualOut = ports.destination.get();
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "virtual MIDI ports: %s not made: %s\n", kDestinationName, e.what());
    }

    try {
        auto source = std::make_unique<RtMidiOut>(api, kClientName);
        source->setErrorCallback(LogPortError);
        source->openVirtualPort(kSourceName);
        ports.source = std::move(source);
        VirtualIn.store(ports.source.get());
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "virtual MIDI ports: %s not made: %s\n", kSourceName, e.what());
    }
}

void VirtualOutReadProc(double, std::vector<unsigned char>* message, void*)
{
    RtMidiOut* source = VirtualIn.load();
    if (!source || !message || message->empty())
        return;
    source->sendMessage(message->data(), message->size());
}
