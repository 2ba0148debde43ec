#pragma once
// The virtual MIDI port pair that makes the synthesizer an output device for other
// software: everything played into the destination "Vorlane Synth OUT" is re-emitted,
// byte for byte, on the source "Vorlane Synth IN", which the engine opens as its MIDI
// input like any other. Both belong to the client "QTMMIDIclient".
//
// The MIDI system is the one the audio library uses. On JACK (while a JACK server runs)
// the client is a JACK client with the two ports, and each event is copied from the
// destination to the source in the same process cycle at the same frame: its time stamp
// is kept. On the ALSA sequencer the two are RtMidi virtual ports (RtMidi makes one
// sequencer client per port, both named "QTMMIDIclient"). With neither, no port exists
// and nothing else changes.

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <vector>

// Events read at the destination since the program started (never reset): what the MIDI
// system delivered to "Vorlane Synth OUT", to set against what came back in through the
// source and the MIDI input.
extern std::atomic<std::uint64_t> VirtualOutEvents;

// Makes the client, its destination, then its source; each step runs whatever became
// of the one before, and a failure leaves that port missing. Nothing is reported to the
// user (a line goes to standard error). Main thread; called once at start-up (a second
// call replaces the pair).
void CreateVirtualMidiPorts();

// The destination's read procedure on JACK (the client's process callback): every event
// of the destination goes to the source unchanged, system exclusive and real-time
// messages included. No parsing, no allocation, no lock; while the source is missing the
// events are lost.
int VirtualOutReadProc(jack_nframes_t frames, void* arg);

// The destination's read procedure on ALSA (RtMidi's input callback, on RtMidi's reader
// thread): sends the message's bytes on the source as they came, no copy, no parsing.
void VirtualOutReadProc(double timeStamp, std::vector<unsigned char>* message, void* user);
