// The choice of MIDI system and the virtual port pair (midisystem.h).
#include "midisystem.h"

#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"
#include "jackclients.h"
#include "midiin.h"

namespace audiolib {

MidiBackend ChooseMidiBackend()
{
    if (JackServerRunning())
        return MidiBackend::Jack;
    if (access("/dev/snd/seq", R_OK | W_OK) == 0)
        return MidiBackend::Alsa;
    return MidiBackend::None;
}

}  // namespace audiolib

namespace {

using audiolib::MidiBackend;

std::atomic<std::uint64_t> destinationEvents{0};

// The pair. Made and closed on the main thread (under mutex); the ports are read by the
// destination's callback.
struct Pair {
    std::mutex mutex;
    MidiBackend backend = MidiBackend::None;
    bool complete = false;
    // JACK: the client and its two ports.
    audiolib::JackClientPtr jackClient;
    std::atomic<jack_port_t*> destination{nullptr};
    std::atomic<jack_port_t*> source{nullptr};
    // ALSA: RtMidi virtual ports. The source is read by the destination's callback.
    std::unique_ptr<RtMidiIn> alsaDestination;
    std::unique_ptr<RtMidiOut> alsaSource;
    std::atomic<RtMidiOut*> alsaSourceView{nullptr};
};

// Never destroyed: the pair is closed by an exit handler, and a JACK client whose server
// went away stays open (see jackclients.h).
Pair& ThePair()
{
    static audiolib::detail::NeverDestroyed<Pair> pair;
    return pair.get();
}

// RtMidi reports through this instead of throwing on its own threads.
void LogPortError(RtMidiError::Type, const std::string& text, void*)
{
    std::fprintf(stderr, "audiolib: virtual MIDI ports: %s\n", text.c_str());
}

// With the pair's mutex held.
void CloseLocked(Pair& p)
{
    // The destination goes first, so that its callback has stopped before the source it
    // writes to is closed. A client whose server is gone is kept as it is.
    if (p.jackClient && !audiolib::JackClientDead(p.jackClient.get()) && audiolib::JackServerRunning())
        jack_deactivate(p.jackClient.get());
    audiolib::detail::SetVirtualSource({});
    p.jackClient.reset();
    p.destination.store(nullptr);
    p.source.store(nullptr);
    p.alsaDestination.reset();
    p.alsaSourceView.store(nullptr);
    p.alsaSource.reset();
    p.backend = MidiBackend::None;
    p.complete = false;
}

// One JACK cycle: every event of the destination goes to the source unchanged, system
// exclusive and real-time messages included, and to the library's inputs opened on the
// source. No parsing, no allocation, no lock; while the source is missing the events
// still reach those inputs.
int PassJackCycle(Pair& p, jack_nframes_t frames)
{
    jack_port_t* destination = p.destination.load();
    jack_port_t* source = p.source.load();
    void* out = source ? jack_port_get_buffer(source, frames) : nullptr;
    if (out)
        jack_midi_clear_buffer(out);
    if (!destination)
        return 0;
    void* in = jack_port_get_buffer(destination, frames);
    const std::uint32_t count = jack_midi_get_event_count(in);
    destinationEvents.fetch_add(count, std::memory_order_relaxed);
    if (out) {
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            // Both buffers have the same room, so whatever arrived fits on the way out.
            if (jack_midi_event_get(&event, in, i) == 0)
                jack_midi_event_write(out, event.time, event.buffer, event.size);
        }
    }
    if (count != 0)
        audiolib::detail::FeedFromVirtualDestination(p.jackClient.get(), in);
    return 0;
}

int JackProcess(jack_nframes_t frames, void* arg)
{
    return audiolib::RunJackProcessBody([frames, arg] { return PassJackCycle(*static_cast<Pair*>(arg), frames); });
}

// The destination's callback on ALSA (RtMidi's reader thread): the message's bytes go to
// the source as they came, no copy, no parsing.
void AlsaDestinationCallback(double, std::vector<unsigned char>* message, void* arg)
{
    if (!message || message->empty())
        return;
    destinationEvents.fetch_add(1, std::memory_order_relaxed);
    if (RtMidiOut* source = static_cast<Pair*>(arg)->alsaSourceView.load())
        source->sendMessage(message->data(), message->size());
}

audiolib::VirtualPortsMade MakeJackPorts(Pair& p, const char* client, const char* destination, const char* source)
{
    audiolib::VirtualPortsMade made{MidiBackend::Jack};
    p.jackClient = audiolib::OpenJackClient(client);
    if (!p.jackClient) {
        std::fprintf(stderr, "audiolib: virtual MIDI ports: client %s not made\n", client);
        return made;
    }
    jack_client_t* c = p.jackClient.get();
    // The ports are registered before the activation: the first cycle sees both.
    p.destination.store(jack_port_register(c, destination, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0));
    p.source.store(jack_port_register(c, source, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
    made.destination = p.destination.load() != nullptr;
    made.source = p.source.load() != nullptr;
    if (!made.destination)
        std::fprintf(stderr, "audiolib: virtual MIDI ports: %s not made\n", destination);
    if (!made.source)
        std::fprintf(stderr, "audiolib: virtual MIDI ports: %s not made\n", source);
    if (jack_set_process_callback(c, JackProcess, &p) != 0 || jack_activate(c) != 0) {
        std::fprintf(stderr, "audiolib: virtual MIDI ports: client %s not started\n", client);
        made.destination = made.source = false;
        return made;
    }
    if (made.source)
        audiolib::detail::SetVirtualSource(jack_port_name(p.source.load()));
    return made;
}

audiolib::VirtualPortsMade MakeAlsaPorts(Pair& p, const char* client, const char* destination, const char* source)
{
    audiolib::VirtualPortsMade made{MidiBackend::Alsa};
    try {
        auto in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, client);
        in->setErrorCallback(LogPortError);
        // Pass everything on: RtMidi drops system exclusive, timing and sensing by default.
        in->ignoreTypes(false, false, false);
        in->setCallback(AlsaDestinationCallback, &p);
        in->openVirtualPort(destination);
        p.alsaDestination = std::move(in);
        made.destination = true;
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "audiolib: virtual MIDI ports: %s not made: %s\n", destination, e.what());
    }
    try {
        auto out = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, client);
        out->setErrorCallback(LogPortError);
        out->openVirtualPort(source);
        p.alsaSource = std::move(out);
        p.alsaSourceView.store(p.alsaSource.get());
        made.source = true;
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "audiolib: virtual MIDI ports: %s not made: %s\n", source, e.what());
    }
    return made;
}

void ClosePairAtExit()
{
    // Not from a JACK process thread (a procedure ended the process there).
    if (audiolib::detail::onJackProcessThread)
        return;
    audiolib::CloseVirtualPorts();
}

}  // namespace

namespace audiolib {

VirtualPortsMade OpenVirtualPorts(const char* client, const char* destination, const char* source)
{
    Pair& p = ThePair();
    std::lock_guard lock(p.mutex);
    CloseLocked(p);
    if (!client || !destination || !source)
        return {};
    VirtualPortsMade made;
    switch (ChooseMidiBackend()) {
    case MidiBackend::Jack: made = MakeJackPorts(p, client, destination, source); break;
    case MidiBackend::Alsa: made = MakeAlsaPorts(p, client, destination, source); break;
    case MidiBackend::None:
        std::fprintf(stderr, "audiolib: virtual MIDI ports: no MIDI system (neither JACK nor ALSA)\n");
        break;
    }
    p.backend = made.backend;
    p.complete = made.complete();
    // Registered after the objects the program made so far: it runs before they go.
    static const bool closesAtExit = std::atexit(&ClosePairAtExit) == 0;
    (void)closesAtExit;
    return made;
}

bool VirtualPortsCurrent()
{
    Pair& p = ThePair();
    std::lock_guard lock(p.mutex);
    if (!p.complete)
        return false;
    if (p.backend == MidiBackend::Jack)
        return !JackClientDead(p.jackClient.get()) && JackServerRunning();
    return ChooseMidiBackend() == p.backend;
}

void CloseVirtualPorts()
{
    Pair& p = ThePair();
    std::lock_guard lock(p.mutex);
    CloseLocked(p);
}

std::uint64_t VirtualPortEvents() { return destinationEvents.load(std::memory_order_relaxed); }

}  // namespace audiolib
