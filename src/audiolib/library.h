#pragma once
// The library's global state: whether an output is initialised, its rate and settings,
// and the handle tables of streams and syncs.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "audiolib.h"

namespace audiolib {
class Stream;
}  // namespace audiolib

namespace audiolib::detail {

struct Library {
    std::mutex mutex;  // guards everything below that is not atomic
    bool initialized = false;
    int device = -1;
    double rate = 44100.0;
    std::map<DWORD, std::shared_ptr<Stream>> streams;
    std::map<HSYNC, DWORD> syncOwner;  // sync handle -> stream handle
    // Streams freed while another thread still held them: destroyed later, never on the
    // mixer thread.
    std::vector<std::shared_ptr<Stream>> retired;
    DWORD nextStream = 0x10000;
    HSYNC nextSync = 1;

    std::atomic<DWORD> bufferMs{500};
    std::atomic<DWORD> updateMs{10};
    std::atomic<DWORD> updateThreads{1};
    std::atomic<DWORD> voices{128};
};

Library& Lib();

// Each stream takes a block of handles: the stream itself, then its 16 library channels.
constexpr DWORD kHandleBlock = 32;
inline DWORD StreamOfHandle(DWORD handle) { return handle & ~(kHandleBlock - 1); }
// -1 for the stream itself, 0..15 for a library channel, 16 and more: no such handle.
inline int ChannelOfHandle(DWORD handle) { return int(handle & (kHandleBlock - 1)) - 1; }

// Runs fn on every live stream (outside the library lock).
void ForEachStream(const std::function<void(Stream&)>& fn);
// Destroys retired streams that nobody holds any more (not on the mixer thread).
void CollectRetired();

// Output side (output.cpp).
bool OutputStart(int device, DWORD freq);
void OutputStop();
void OutputPause(bool paused);
bool OutputPaused();
// True while the output runs on a device that went away under it (its JACK server shut
// down): its cycles have ended for good.
bool OutputLost();
DWORD OutputLatencyMs();
void OutputConfigChanged();
void MixerAdd(const std::shared_ptr<Stream>& stream);
void MixerRemove(const Stream* stream);
// True on the thread that renders the output's cycle, while it does.
bool OnMixerThread();
// True while the output runs and is not paused: its cycles render the playing streams.
bool OutputRenders();
// On the mixer thread: the stream of a stream handle among those the cycle renders, found
// without a lock (null when the cycle does not render it). Null on any other thread.
std::shared_ptr<Stream> MixedStream(DWORD streamHandle);
// Waits until the render has let go of the streams that left the library's lists before
// the call (its copies hold them until its next cycle), so that a freed stream can be
// destroyed at once. Returns at once on the mixer thread or with no output running.
void OutputLetGo();
// Cycles the output has rendered since the process started, and those of them whose
// render took longer than the time the cycle's frames last (the device missed them).
std::uint64_t OutputCycles();
std::uint64_t OutputLateCycles();
// The longest a cycle took to render since the last call, in nanoseconds (0: none ran).
std::uint64_t OutputTakeWorstCycleNs();

}  // namespace audiolib::detail

namespace audiolib::detail {
// Fills info for one entry of the device list; false when there is no such device.
bool DeviceInfo(DWORD device, BASS_DEVICEINFO* info, int initializedDevice);
}  // namespace audiolib::detail
