#pragma once
// The MIDI system the library's MIDI inputs use, and JACK clients opened the library's
// way, for a program that makes MIDI ports of its own beside the library's inputs: its
// ports then live on the same system, and its clients survive a server that goes away
// as the library's do.

#include <jack/jack.h>
#include <pthread.h>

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

// Runs the body of a JACK process callback, returning its result. libjack cancels a
// client's process thread asynchronously when the client is deactivated or closed, at
// whatever instruction it is on: a body stopped halfway would leave its locks held and its
// state torn, and the unwinding ends the process where it meets a function that may not
// throw ("terminate called without an active exception"). The body runs with
// cancellation held off; a cancellation asked for meanwhile acts as this returns, in a
// frame with nothing left to undo. Call it as the callback's only statement.
template <typename Body>
int RunJackProcessBody(Body&& body)
{
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    const int result = body();
    pthread_setcancelstate(previous, nullptr);
    return result;
}

}  // namespace audiolib
