#pragma once
// The virtual MIDI port pair that makes the synthesizer an output device for other
// software: everything played into the destination "Vorlane Synth OUT" is re-emitted,
// byte for byte, on the source "Vorlane Synth IN", which the engine opens as its MIDI
// input like any other. Both belong to the client "QTMMIDIclient". The engine names them;
// the audio library makes them on its MIDI system (midisystem.h): on JACK one client with
// both ports, on the ALSA sequencer two clients of that name, one port each. With
// neither, no port exists and nothing else changes. Main thread only.

#include <cstdint>
#include <string>

// What became of the pair at a restore.
enum class VirtualPorts {
    Kept,     // it was there and still is
    Remade,   // it was missing or gone with its MIDI system, and is whole again
    Missing,  // it is missing, in part or whole
};

// Makes the pair (a second call replaces it). True when both ports were made.
bool CreateVirtualMidiPorts();

// Makes the pair again when it is not whole on the MIDI system in use now: after a JACK
// server went away and came back, or when a MIDI system appeared that was not there
// when it was made.
VirtualPorts RestoreVirtualMidiPorts();

// The status line's text for a pair that is not whole ("!..." naming what is missing and
// why); empty when both ports are there.
std::string VirtualPortsProblem();

// Events read at "Vorlane Synth OUT" since the program started (never reset): what the
// MIDI system delivered there, to set against what reached the event filter.
std::uint64_t VirtualOutEvents();
