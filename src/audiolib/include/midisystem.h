#pragma once
// The MIDI system the library's MIDI inputs use, and a virtual port pair on it that makes
// a program an output device for other software: everything played into the pair's
// destination is passed on, byte for byte, to its source, which any program (this one
// included, through BASS_MIDI_InInit) may read like any other.
//
// The program names the client and the two ports; the library makes them. On JACK (while
// a JACK server runs) the client is a JACK client with the two ports, and each event goes
// from the destination to the source in the same process cycle at the same frame. On the
// ALSA sequencer they are two sequencer clients of the client's name, one port each.
// With neither, no port exists and nothing else changes.
//
// An input of this library opened on the pair's source on JACK is fed by the destination
// directly, in the destination's own cycle: what the destination reads reaches the
// input's procedure whole, whatever JACK does between the source and the input's port.

#include <cstdint>

namespace audiolib {

enum class MidiBackend {
    None,
    Jack,
    Alsa
};

// The MIDI system to use now: JACK when a server runs, else the ALSA sequencer when
// its device can be opened, else None.
MidiBackend ChooseMidiBackend();

// What OpenVirtualPorts made: the system, and which of the two ports exist.
struct VirtualPortsMade {
    MidiBackend backend = MidiBackend::None;
    bool destination = false;
    bool source = false;
    bool complete() const { return backend != MidiBackend::None && destination && source; }
};

// Closes a pair made before, then makes client `client` with the destination, then the
// source, on the MIDI system in use now; a step that fails leaves that port missing (and
// says why on standard error). The names are copied. Main thread.
VirtualPortsMade OpenVirtualPorts(const char* client, const char* destination, const char* source);

// True while the pair made last is whole and lives on the MIDI system in use now: on
// JACK its server still runs; on ALSA no JACK server has started since. False when none
// was made, or it is gone with its system: OpenVirtualPorts makes it again.
bool VirtualPortsCurrent();

// Closes the pair (the destination first, so nothing is passed on to a closed source).
// A pair still open when the process ends is closed then.
void CloseVirtualPorts();

// Events read at the destination since the process started (never reset): what the MIDI
// system delivered to it, to set against what reached an input's procedure.
std::uint64_t VirtualPortEvents();

}  // namespace audiolib
