// The output side: the device list, and the device (a JACK client of our own, RtAudio's
// stream on PulseAudio or ALSA, or for "No sound" a real-time clock) whose cycle renders
// the playing streams in place.
//
// Real-time rules: the cycle renders into buffers made at the start; it allocates
// nothing, opens no file and only tries the library lock (to copy the list of playing
// streams), keeping the last copy when the lock is taken.

#include <dlfcn.h>
#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ranges>
#include <string>
#include <thread>

#include "clientnames.h"
#include "cycleinputs.h"
#include "housekeeping.h"
#include "internal.h"
#include "jackoutput.h"
#include "library.h"
#include "midiin.h"
#include "pulselatency.h"
#include "stream.h"

namespace audiolib::detail {

namespace {

constexpr std::size_t kMaxPlaying = 64;
constexpr std::size_t kMaxKnown = 64;
constexpr std::size_t kMixChunk = 4096;     // most frames rendered per RtAudio call
constexpr std::uint32_t kClockCycle = 256;  // "No sound": frames a clock cycle renders
constexpr DWORD kMinBufferMs = 10;
constexpr DWORD kMaxBufferMs = 5000;

struct DeviceEntry {
    std::string name;
    std::string driver;
    unsigned int rtId = 0;
    bool isDefault = false;
};

struct Output {
    std::mutex mutex;  // guards the device list and the start/stop of everything below
    std::vector<DeviceEntry> devices;
    bool scanned = false;
    RtAudio::Api api = RtAudio::UNSPECIFIED;

    JackOutput jack;
    std::unique_ptr<RtAudio> audio;
    std::thread clock;  // "No sound"
    // The output's name on the device (the JACK client's, PulseAudio's application
    // name), taken when it starts: the latency is asked of the stream of that name.
    std::string name;
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool noSound = true;
    double rate = 44100.0;

    // Render state, made at the start and used by the device's thread only.
    std::vector<float> left, right;  // RtAudio and clock cycles
    std::optional<PeakLimiter> limiter;
    std::vector<float> delay;  // interleaved delay ring
    std::size_t delayPos = 0;
    std::atomic<std::uint32_t> delayFrames{0};
    std::array<std::shared_ptr<Stream>, kMaxPlaying> streams;  // the cycle's copy
    std::size_t count = 0;
    std::array<std::shared_ptr<Stream>, kMaxKnown> known;  // every stream, as last copied
    std::size_t knownCount = 0;
    // Streams only the render still held while the retired list was full.
    std::array<std::shared_ptr<Stream>, kMaxPlaying> parked;
    std::size_t parkedCount = 0;
    std::atomic<std::uint64_t> copies{0};  // times the render copied the library's lists
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> lateCycles{0};
    std::atomic<std::uint64_t> worstCycleNs{0};  // longest cycle since it was last taken

    // Playing streams: changed under Lib().mutex, copied by the render.
    std::vector<std::shared_ptr<Stream>> playing;
};

// Set while the calling thread renders a cycle.
thread_local bool renderThread = false;

Output& Out()
{
    static NeverDestroyed<Output> out;
    return out.get();
}

bool PulseServerRuns()
{
    if (std::getenv("PULSE_SERVER"))
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && std::filesystem::exists(std::filesystem::path(runtime) / "pulse" / "native", ec);
}

// A JACK "device" as RtAudio numbers them (its device id is the position in this list):
// the client part of the audio ports' names, in port order, each once, with the number
// of its input ports (RtAudio's output channels). Read through the MIDI inputs' query
// client rather than RtAudio's probes, which open and close a JACK client for each
// question (see JackServerRunning).
struct JackDevice {
    std::string name;
    unsigned int outputChannels = 0;
};

std::vector<JackDevice> JackDevices()
{
    std::vector<JackDevice> devices;
    for (const std::string& port : JackPorts(nullptr, JACK_DEFAULT_AUDIO_TYPE, 0)) {
        const std::size_t colon = port.find(':');
        if (colon == std::string::npos)
            continue;
        if (devices.empty() || devices.back().name != port.substr(0, colon))
            devices.push_back({port.substr(0, colon), 0});
    }
    // The client name as a pattern, as RtAudio asks.
    for (JackDevice& d : devices)
        d.outputChannels =
            static_cast<unsigned int>(JackPorts(d.name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput).size());
    return devices;
}

// JACK when a JACK server runs, else PulseAudio (PipeWire's included), else ALSA.
RtAudio::Api ChooseApi()
{
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    const auto has = [&](RtAudio::Api a) { return std::find(apis.begin(), apis.end(), a) != apis.end(); };
    if (has(RtAudio::UNIX_JACK) && !JackPorts(nullptr, JACK_DEFAULT_AUDIO_TYPE, 0).empty())
        return RtAudio::UNIX_JACK;
    if (has(RtAudio::LINUX_PULSE) && PulseServerRuns())
        return RtAudio::LINUX_PULSE;
    if (has(RtAudio::LINUX_ALSA))
        return RtAudio::LINUX_ALSA;
    return apis.empty() ? RtAudio::RTAUDIO_DUMMY : apis.front();
}

// ALSA prints every failed probe of a missing card; the device list says enough.
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

void QuietAlsa()
{
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    static const bool done = [] {
        if (auto set = reinterpret_cast<SetHandler>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")))
            set(&IgnoreAlsaError);
        return true;
    }();
    (void)done;
}

void Scan(Output& o)
{
    QuietAlsa();
    o.devices.clear();
    o.devices.push_back({"No sound", "", 0, false});
    o.devices.push_back({"Default", "", 0, true});
    o.api = ChooseApi();
    if (o.api == RtAudio::UNIX_JACK) {
        const std::vector<JackDevice> devices = JackDevices();
        for (std::size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].outputChannels >= 2)
                o.devices.push_back({devices[i].name, RtAudio::getApiName(o.api), static_cast<unsigned int>(i), false});
        }
        // RtAudio's default JACK device is its first one.
        o.devices[1].rtId = 0;
        o.devices[1].driver = RtAudio::getApiName(o.api);
        o.scanned = true;
        return;
    }
    try {
        RtAudio audio(o.api);
        audio.showWarnings(false);
        const unsigned int count = audio.getDeviceCount();
        for (unsigned int i = 0; i < count; ++i) {
            RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
            if (!info.probed || info.outputChannels < 2)
                continue;
            o.devices.push_back({info.name, RtAudio::getApiName(o.api), i, false});
        }
        if (count > 0)
            o.devices[1].rtId = audio.getDefaultOutputDevice();
        o.devices[1].driver = RtAudio::getApiName(o.api);
    } catch (const RtAudioError&) {
    }
    o.scanned = true;
}

// The frames the output holds back beyond the device's own latency, so that the buffer
// length the user set is the output's whole latency; at the library's smallest buffer
// the sound goes out at the device's own floor.
std::uint32_t DelayFrames(const Output& o, std::uint32_t deviceLatencyFrames)
{
    const DWORD ms = std::clamp<DWORD>(Lib().bufferMs.load(), kMinBufferMs, kMaxBufferMs);
    if (ms <= kMinBufferMs)
        return 0;
    const auto buffer = static_cast<std::uint32_t>(ms * o.rate / 1000.0);
    return std::min(buffer > deviceLatencyFrames ? buffer - deviceLatencyFrames : 0u,
                    static_cast<std::uint32_t>(o.delay.size() / 2 - 1));
}

// The playing streams as the render sees them, and every stream of the library (for the
// syncs on this thread, which find a stream by its handle without the library lock):
// copied from the library's lists when its lock is free, else the last cycle's copies are
// used again (the render never waits for the lock). The render never drops a stream's
// last reference: one that left every list of the library goes to the retired list, and
// while that is full it stays parked here.
void LetGo(Output& o, std::shared_ptr<Stream>& s)
{
    auto& retired = Lib().retired;
    const auto holds = [](const auto& list, const std::shared_ptr<Stream>& x) {
        return std::find(list.begin(), list.end(), x) != list.end();
    };
    const bool held = holds(o.playing, s) || holds(retired, s) || Lib().streams.count(s->handle()) != 0 ||
        std::any_of(o.known.begin(), o.known.begin() + o.knownCount, [&](const auto& k) { return k == s; });
    if (held) {
        s.reset();
    } else if (retired.size() < retired.capacity()) {
        retired.push_back(std::move(s));
        RequestHousekeeping();  // destroys it soon, off this thread
    } else if (o.parkedCount < o.parked.size()) {
        o.parked[o.parkedCount++] = std::move(s);
    }
    // Else the caller keeps it (Recopy parks it while there is room).
}

// Replaces a copy of the render's by the streams of list (as many as fit) and lets go of
// the old copy's streams. With the library lock held.
template <std::size_t N, typename List>
void Recopy(Output& o, std::array<std::shared_ptr<Stream>, N>& copy, std::size_t& count, const List& list)
{
    std::array<std::shared_ptr<Stream>, N> old;
    std::size_t oldCount = 0;
    for (const std::shared_ptr<Stream>& s : list)
        if (oldCount < N)
            old[oldCount++] = s;
    std::swap(old, copy);
    std::swap(oldCount, count);
    for (std::size_t i = 0; i < oldCount; ++i)
        LetGo(o, old[i]);
    for (std::size_t i = 0; i < oldCount; ++i)
        if (old[i] && o.parkedCount < o.parked.size())
            o.parked[o.parkedCount++] = std::move(old[i]);
}

void TakePlaying(Output& o)
{
    std::unique_lock lock(Lib().mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    // Parked streams first: the retired list may have room again.
    auto& retired = Lib().retired;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < o.parkedCount; ++i) {
        if (retired.size() < retired.capacity()) {
            retired.push_back(std::move(o.parked[i]));
            RequestHousekeeping();
        } else {
            o.parked[kept++] = std::move(o.parked[i]);
        }
    }
    o.parkedCount = kept;
    // The new copies are made before the old ones go, so an old one still in the library
    // counts as held by the new copy.
    Recopy(o, o.known, o.knownCount, Lib().streams | std::views::values);
    o.copies.fetch_add(1, std::memory_order_release);
    Recopy(o, o.streams, o.count, o.playing);
}

// One cycle of the output, on the device's thread: the MIDI inputs' messages of the
// cycle go to their procedures at the synthesizer block that holds their frame, the
// playing streams render block by block in between, the sum goes through the limiter
// and the user's buffer delay into left and right.
void RenderCycle(float* left, float* right, std::uint32_t frames)
{
    Output& o = Out();
    const RealtimeScope realtime;
    renderThread = true;
    const auto began = std::chrono::steady_clock::now();
    o.cycles.fetch_add(1, std::memory_order_relaxed);
    BeginInputCycle(frames, o.rate);
    // Paused too, so that a freed stream is let go of (OutputLetGo).
    TakePlaying(o);
    if (o.paused.load(std::memory_order_relaxed)) {
        // The inputs' messages still reach their procedures; nothing sounds.
        EndInputCycle();
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        renderThread = false;
        return;
    }
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min<std::uint32_t>(frames - done, Stream::kSynthBlock);
        DeliverInputsBefore(done + n);
        std::fill(left + done, left + done + n, 0.0f);
        std::fill(right + done, right + done + n, 0.0f);
        for (std::size_t i = 0; i < o.count; ++i) {
            Stream& s = *o.streams[i];
            if (s.state.load() != BASS_ACTIVE_PLAYING)
                continue;
            const std::size_t got = s.renderMix(left + done, right + done, n);
            if (got < n || s.ended())
                s.state.store(BASS_ACTIVE_STOPPED);
        }
        done += n;
    }
    EndInputCycle();
    o.limiter->process(left, right, frames);
    const std::uint32_t delay = o.delayFrames.load(std::memory_order_relaxed);
    if (delay > 0) {
        const std::size_t size = o.delay.size() / 2;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const std::size_t in = (o.delayPos + i) % size;
            const std::size_t out = (o.delayPos + i + size - delay) % size;
            o.delay[2 * in] = left[i];
            o.delay[2 * in + 1] = right[i];
            left[i] = o.delay[2 * out];
            right[i] = o.delay[2 * out + 1];
        }
        o.delayPos = (o.delayPos + frames) % size;
    }
    // A cycle that took longer than the sound it made makes the device miss its deadline.
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began);
    if (std::chrono::duration<double>(took).count() > frames / o.rate)
        o.lateCycles.fetch_add(1, std::memory_order_relaxed);
    const auto ns = static_cast<std::uint64_t>(took.count());
    std::uint64_t worst = o.worstCycleNs.load(std::memory_order_relaxed);
    while (ns > worst && !o.worstCycleNs.compare_exchange_weak(worst, ns, std::memory_order_relaxed)) {}
    renderThread = false;
}

// RtAudio's callback (PulseAudio, ALSA): interleaved float stereo.
int DeviceCallback(void* outputBuffer, void*, unsigned int frames, double, RtAudioStreamStatus, void* user)
{
    Output& o = *static_cast<Output*>(user);
    float* out = static_cast<float*>(outputBuffer);
    for (unsigned int done = 0; done < frames;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(frames - done, kMixChunk));
        RenderCycle(o.left.data(), o.right.data(), n);
        for (std::uint32_t i = 0; i < n; ++i) {
            out[2 * (done + i)] = o.left[i];
            out[2 * (done + i) + 1] = o.right[i];
        }
        done += n;
    }
    return 0;
}

// Closes the device: its callback has returned for good. With o.mutex held. A running
// stream is closed without stopStream first: every API's closeStream stops it, and
// RtAudio's JACK stopStream waits on a condition without holding its mutex.
void StopDevice(Output& o)
{
    if (o.jack.client()) {
        // The MIDI inputs on our client move to clients of their own first.
        MoveJackInputs(nullptr);
        o.jack.close();
    }
    if (!o.audio)
        return;
    try {
        if (o.audio->isStreamOpen())
            o.audio->closeStream();
    } catch (const RtAudioError&) {
    }
    o.audio.reset();
}

// "No sound": a real-time clock takes the place of the device's cycle.
void ClockLoop(Output& o)
{
    using Clock = std::chrono::steady_clock;
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kClockCycle / o.rate));
    Clock::time_point next = Clock::now();
    std::unique_lock lock(o.wakeMutex);
    while (o.running.load()) {
        lock.unlock();
        // Cycles missed while the machine was busy are made up, a few at a time.
        for (int i = 0; i < 4 && Clock::now() >= next; ++i) {
            RenderCycle(o.left.data(), o.right.data(), kClockCycle);
            next += period;
        }
        if (Clock::now() >= next)
            next = Clock::now();
        lock.lock();
        o.wake.wait_until(lock, next, [&] { return !o.running.load(); });
    }
}

}  // namespace

bool OnMixerThread() { return renderThread; }

bool OutputRenders()
{
    return Out().running.load(std::memory_order_relaxed) && !Out().paused.load(std::memory_order_relaxed);
}

void OutputLetGo()
{
    Output& o = Out();
    if (!o.running.load() || renderThread)
        return;
    // Two copies: the one under way may have been made before the stream left the lists.
    const std::uint64_t from = o.copies.load(std::memory_order_acquire);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (o.copies.load(std::memory_order_acquire) < from + 2 && o.running.load() &&
           std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

std::shared_ptr<Stream> MixedStream(DWORD streamHandle)
{
    if (!renderThread)
        return nullptr;
    // The cycle's copies are the render thread's own; the reference taken here is never
    // the last one, so dropping it frees nothing on this thread.
    const Output& o = Out();
    for (std::size_t i = 0; i < o.knownCount; ++i)
        if (o.known[i]->handle() == streamHandle)
            return o.known[i];
    for (std::size_t i = 0; i < o.count; ++i)
        if (o.streams[i]->handle() == streamHandle)
            return o.streams[i];
    return nullptr;
}

namespace {

// Ends the device's cycles when the process ends with the output running. The streams
// stay: a static destructor may still free them (BASS_Free), and the state is never
// destroyed.
void StopAtExit()
{
    Output& o = Out();
    CloseJackQueryClientAtExit();
    if (!OnMixerThread()) {
        OutputStop();
        return;
    }
    // A sync ended the process from the device's thread, which cannot wait for itself:
    // the cycles only stop rendering.
    o.running = false;
    o.paused = true;
}

// The device's own latency in frames, as far as it is known without asking a server.
std::uint32_t DeviceLatencyFrames(Output& o)
{
    if (o.jack.client())
        return o.jack.latencyFrames();
    if (o.audio && o.api != RtAudio::LINUX_PULSE) {
        try {
            return static_cast<std::uint32_t>(o.audio->getStreamLatency());
        } catch (const RtAudioError&) {
        }
    }
    return 0;
}

// The same, asking PulseAudio's server what it holds of ours (a round trip to it).
std::uint32_t CurrentLatencyFrames(Output& o)
{
    if (o.audio && o.api == RtAudio::LINUX_PULSE) {
        const long long us = PulsePlaybackLatencyUs(o.name.c_str());
        return us < 0 ? 0 : static_cast<std::uint32_t>(us * o.rate / 1e6 + 0.5);
    }
    return DeviceLatencyFrames(o);
}

bool StartRtAudio(Output& o, int device)
{
    try {
        o.audio = std::make_unique<RtAudio>(o.api);
        o.audio->showWarnings(false);
        RtAudio::StreamParameters params;
        params.deviceId = o.devices[device].rtId;
        params.nChannels = 2;
        unsigned int frames = 256;
        RtAudio::StreamOptions options;
        options.streamName = o.name;
        options.flags = RTAUDIO_MINIMIZE_LATENCY;
        o.audio->openStream(&params, nullptr, RTAUDIO_FLOAT32, static_cast<unsigned int>(o.rate), &frames,
                            &DeviceCallback, &o, &options);
        o.audio->startStream();
    } catch (const RtAudioError&) {
        o.audio.reset();
        return false;
    }
    return true;
}

}  // namespace

bool OutputStart(int device, DWORD freq)
{
    Output& o = Out();
    std::lock_guard lock(o.mutex);
    if (device >= 1 && (!o.scanned || device > 1))
        Scan(o);
    if (device == 0 && o.devices.empty())
        o.devices.push_back({"No sound", "", 0, false});
    if (device < 0 || device >= static_cast<int>(o.devices.size()))
        return Fail(BASS_ERROR_DEVICE, false);
    o.rate = freq >= 8000 && freq <= 192000 ? freq : 44100.0;
    o.noSound = device == 0;
    o.name = ClientName(BASS_CONFIG_NAME_OUTPUT);
    o.left.assign(kMixChunk, 0.0f);
    o.right.assign(kMixChunk, 0.0f);
    o.limiter.emplace(o.rate);
    o.delay.assign(static_cast<std::size_t>(o.rate * (kMaxBufferMs + 100) / 1000.0) * 2, 0.0f);
    o.delayPos = 0;
    o.delayFrames = 0;
    o.count = 0;
    o.paused = false;
    o.playing.reserve(kMaxPlaying);
    {
        std::lock_guard libLock(Lib().mutex);
        Lib().retired.reserve(kMaxPlaying * 4);
    }
    o.running = true;
    if (!o.noSound) {
        bool started;
        if (o.api == RtAudio::UNIX_JACK) {
            // "Default" is the first device of the list, as RtAudio numbers JACK's.
            const std::vector<JackDevice> devices = JackDevices();
            const unsigned int id = o.devices[device].rtId;
            started = o.jack.open(o.name.c_str(), id < devices.size() ? devices[id].name : std::string(), o.rate,
                                  &RenderCycle);
            if (started)
                MoveJackInputs(o.jack.client());
        } else {
            started = StartRtAudio(o, device);
        }
        if (!started) {
            o.running = false;
            o.jack.close();
            return Fail(BASS_ERROR_DRIVER, false);
        }
    } else {
        o.clock = std::thread([&o] { ClockLoop(o); });
    }
    SetInputsDrained(true);
    o.delayFrames = DelayFrames(o, CurrentLatencyFrames(o));
    // A program may end without BASS_Free. Exit handlers and static destructors run in
    // the reverse order of their registration, so one registered now stops the output
    // before the objects the program made up to here are destroyed, which the syncs run
    // by the device's cycle may use.
    static const bool stopsAtExit = std::atexit(&StopAtExit) == 0;
    (void)stopsAtExit;
    return true;
}

void OutputStop()
{
    Output& o = Out();
    std::lock_guard lock(o.mutex);
    o.running = false;
    o.wake.notify_all();
    if (o.clock.joinable())
        o.clock.join();
    StopDevice(o);
    // What the inputs queued for a cycle that no longer comes is delivered now.
    SetInputsDrained(false);
    // The render has stopped: its copies go here, off its thread.
    for (std::size_t i = 0; i < o.count; ++i)
        o.streams[i].reset();
    o.count = 0;
    for (std::size_t i = 0; i < o.knownCount; ++i)
        o.known[i].reset();
    o.knownCount = 0;
    for (std::size_t i = 0; i < o.parkedCount; ++i)
        o.parked[i].reset();
    o.parkedCount = 0;
    std::lock_guard libLock(Lib().mutex);
    o.playing.clear();
}

void OutputPause(bool paused) { Out().paused = paused; }

bool OutputPaused() { return Out().paused.load(); }

bool OutputLost()
{
    Output& o = Out();
    std::lock_guard lock(o.mutex);
    return o.running.load() && o.jack.lost();
}

DWORD OutputLatencyMs()
{
    // The device's own latency, without the library's buffer (which the user sets): what a
    // latency preset adds its buffer to. "No sound" has none.
    Output& o = Out();
    std::lock_guard lock(o.mutex);
    return static_cast<DWORD>(CurrentLatencyFrames(o) * 1000.0 / o.rate + 0.5);
}

void OutputConfigChanged()
{
    Output& o = Out();
    std::lock_guard lock(o.mutex);
    if (o.running.load())
        o.delayFrames = DelayFrames(o, CurrentLatencyFrames(o));
}

std::uint64_t OutputCycles() { return Out().cycles.load(std::memory_order_relaxed); }

std::uint64_t OutputLateCycles() { return Out().lateCycles.load(std::memory_order_relaxed); }

std::uint64_t OutputTakeWorstCycleNs() { return Out().worstCycleNs.exchange(0, std::memory_order_relaxed); }

void MixerAdd(const std::shared_ptr<Stream>& stream)
{
    // Called with Lib().mutex held.
    Output& o = Out();
    if (std::find(o.playing.begin(), o.playing.end(), stream) == o.playing.end() && o.playing.size() < kMaxPlaying)
        o.playing.push_back(stream);
}

void MixerRemove(const Stream* stream)
{
    // Called with Lib().mutex held.
    Output& o = Out();
    o.playing.erase(
        std::remove_if(o.playing.begin(), o.playing.end(), [&](const auto& s) { return s.get() == stream; }),
        o.playing.end());
}

bool DeviceInfo(DWORD device, BASS_DEVICEINFO* info, int initializedDevice)
{
    Output& o = Out();
    std::lock_guard lock(o.mutex);
    if (!o.scanned || (device == 0 && initializedDevice < 0))
        Scan(o);
    if (device >= o.devices.size())
        return false;
    const DeviceEntry& d = o.devices[device];
    info->name = d.name.c_str();
    info->driver = d.driver.c_str();
    info->flags = DWORD(BASS_DEVICE_ENABLED) | (d.isDefault ? DWORD(BASS_DEVICE_DEFAULT) : 0u) |
        (static_cast<int>(device) == initializedDevice ? DWORD(BASS_DEVICE_INIT) : 0u);
    return true;
}

}  // namespace audiolib::detail
