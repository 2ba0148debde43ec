#pragma once
// The library's JACK clients: opened its way (never starting a server, quiet when none
// answers), kept when their server goes away, and its query client, which asks whether a
// server runs and which ports it has without opening a client per question.

#include <jack/jack.h>
#include <pthread.h>

#include <memory>
#include <string>
#include <vector>

namespace audiolib {

// Closes a client, unless its server has gone: libjack crashes when such a client is
// closed, so it is kept, unused, until the process ends.
struct JackClientCloser {
    void operator()(jack_client_t* client) const;
};
using JackClientPtr = std::unique_ptr<jack_client_t, JackClientCloser>;

// A client of the running JACK server (never starts one), or null when none answers.
// libjack's complaints about a missing server are kept quiet.
JackClientPtr OpenJackClient(const char* name);

// True once the server of a client opened by OpenJackClient has shut down (its shutdown
// notice came): nothing may be asked of that client any more.
bool JackClientDead(jack_client_t* client);

// True when a JACK server answers (the one JACK_DEFAULT_SERVER names, else the default).
// Asks through the library's query client, a client of its own per server that is
// opened at the first question and never closed while that server runs: no client is
// opened and closed to ask. libjack's complaints about a missing server are kept quiet.
bool JackServerRunning();

// Closes the query client for good; JackServerRunning answers false from then on. Every
// exit handler of the library that closes JACK clients calls it first: closed while the
// process's other clients have long been quiet, before they go, it cannot be caught
// handling their notices (see jackclients.cpp). Does nothing on a JACK process thread.
void CloseJackQueryClientAtExit();

// The full names of the running server's ports that jack_get_ports(pattern, type, flags)
// lists, in its order (through the query client); empty when no server answers.
std::vector<std::string> JackPorts(const char* pattern, const char* type, unsigned long flags);

namespace detail {
// True on a thread while it runs a JACK process callback's body (RunJackProcessBody): no
// client may be closed or deactivated from there.
inline thread_local bool onJackProcessThread = false;
}  // namespace detail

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
    detail::onJackProcessThread = true;
    const int result = body();
    detail::onJackProcessThread = false;
    pthread_setcancelstate(previous, nullptr);
    return result;
}

}  // namespace audiolib
