#pragma once
// The MIDI system the library's MIDI inputs use, and JACK clients opened the library's
// way, for a program that makes MIDI ports of its own beside the library's inputs: its
// ports then live on the same system, and its clients survive a server that goes away
// as the library's do.

#include <jack/jack.h>

#include <memory>

namespace audiolib {

enum class MidiBackend {
    None,
    Jack,
    Alsa
};

// The MIDI system to use now: JACK when a server runs, else the ALSA sequencer when
// its device can be opened, else None.
MidiBackend ChooseMidiBackend();

// Closes a client, unless its server has gone: libjack crashes when such a client is
// closed, so it is kept, unused, until the process ends.
struct JackClientCloser {
    void operator()(jack_client_t* client) const;
};
using JackClientPtr = std::unique_ptr<jack_client_t, JackClientCloser>;

// A client of the running JACK server (never starts one), or null when none answers.
// libjack's complaints about a missing server are kept quiet.
JackClientPtr OpenJackClient(const char* name);

}  // namespace audiolib
