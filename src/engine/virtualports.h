#pragma once
// The virtual MIDI port pair that makes the synthesizer an output device for other
// software: everything played into the destination "Vorlane Synth OUT" is re-emitted,
// byte for byte, on the source "Vorlane Synth IN", which the engine opens as its MIDI
// input like any other. Both belong to the client "QTMMIDIclient".
//
// The ports are RtMidi virtual ports on the MIDI system the audio library uses: JACK
// while a JACK server runs, else the ALSA sequencer; with neither, no port exists and
// nothing else changes.

#include <atomic>
#include <vector>

class RtMidiIn;
class RtMidiOut;

// The destination "Vorlane Synth OUT" (null until made, or when it could not be made).
extern RtMidiIn* VirtualOut;
// The source "Vorlane Synth IN", read by VirtualOutReadProc on the MIDI system's thread.
extern std::atomic<RtMidiOut*> VirtualIn;

// Makes the client's destination, then its source; each step runs whatever became of
// the one before, and a failure leaves that port missing. Nothing is reported. Main
// thread; called once at start-up (a second call replaces both ports).
void CreateVirtualMidiPorts();

// The destination's read procedure (RtMidi's input callback), on the MIDI system's own
// thread: re-emits the message on VirtualIn as it came, system exclusive and real-time
// messages included. No parsing, no copy, no allocation; a message arriving while the
// source is missing is lost.
void VirtualOutReadProc(double timeStamp, std::vector<unsigned char>* message, void* user);
