/*
 * Asks the PulseAudio server, through a private mainloop that this code drives itself, for its
 * list of playback streams (sink inputs). It keeps the stream whose application name matches and
 * whose process id is this process's. PulsePlaybackLatencyUs connects, waits for the context to
 * become ready, and issues one listing. The listing's callback fills a Query. The wait stops when
 * the listing ends, the context fails or one second passes. A build without PulseAudio returns -1.
 */
#include "pulselatency.h"

#ifdef VORLANE_HAVE_PULSE

#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace audiolib::detail {

namespace {

struct Query {
    const char* application;
    // Stays -1 until a matching stream is seen; if several match, the last one listed wins.
    long long latencyUs = -1;
    bool done = false;
};

void OnSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* user)
{
    auto& q = *static_cast<Query*>(user);
    // A nonzero eol or a null info ends the listing, and only done makes the result count.
    if (eol != 0 || !info) {
        q.done = true;
        return;
    }
    const char* app = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    if (app && pid && std::strcmp(app, q.application) == 0 && std::to_string(getpid()) == pid)
        q.latencyUs = static_cast<long long>(info->buffer_usec + info->sink_usec);
}

}  // namespace

long long PulsePlaybackLatencyUs(const char* application)
{
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return -1;
    Query q{application};
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), (std::string(application) + " latency").c_str());
    pa_operation* operation = nullptr;
    // With PA_CONTEXT_NOAUTOSPAWN no server is started just to answer; a failed connect leaves the
    // result at -1.
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!q.done && std::chrono::steady_clock::now() < deadline) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            // The listing is requested once, on the first pass that finds the context ready.
            if (state == PA_CONTEXT_READY && !operation)
                operation = pa_context_get_sink_input_info_list(context, OnSinkInput, &q);
            // Waits for the server at most 10 ms at a time, so the deadline holds.
            if (pa_mainloop_prepare(loop, 10000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
        }
    }
    // Cancelling before the unref detaches the callback from q, which is about to go out of scope.
    if (operation) {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    // A listing cut short by the deadline or a failure yields -1 even if a match was already seen.
    return q.done ? q.latencyUs : -1;
}

}  // namespace audiolib::detail

#else

namespace audiolib::detail {

long long PulsePlaybackLatencyUs(const char*) { return -1; }

}  // namespace audiolib::detail

#endif
