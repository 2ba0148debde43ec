#pragma once
// The latency of the library's own playback stream on the PulseAudio server, which
// RtAudio does not report: the stream's buffer plus its sink's latency, as the server
// reports them for the stream of this process whose application is `application`.

namespace audiolib::detail {

// Microseconds; -1 when no server answers within a second or holds no such stream (or
// the library was built without PulseAudio). Control threads only: it talks to the
// server.
long long PulsePlaybackLatencyUs(const char* application);

}  // namespace audiolib::detail
