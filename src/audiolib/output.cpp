// The output side: device list, the mixer thread and the ring buffer that the device
// (or, for "No sound", a real-time clock) drains.
//
// Real-time rules: the mixer thread renders the playing streams into preallocated
// buffers; it allocates nothing, opens no file and takes the library lock only to copy
// the list of playing streams. The device callback only copies from the ring buffer.

#include <dlfcn.h>
#include <rtaudio/RtAudio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "housekeeping.h"
#include "internal.h"
#include "library.h"
#include "midiin.h"
#include "pulselatency.h"
#include "stream.h"

namespace audiolib::detail {

namespace {

constexpr std::size_t kMaxPlaying = 64;
constexpr std::size_t kMixChunk = 512;
constexpr DWORD kMaxBufferMs = 5000;
// The output's name on the device: the JACK client's, PulseAudio's application name.
constexpr const char* kStreamName = "Vorlane Synth Driver";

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

    std::unique_ptr<RtAudio> audio;
    std::thread mixer;
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool noSound = true;
    double rate = 44100.0;

    // Ring of interleaved float stereo frames, written by the mixer, read by the device.
    std::vector<float> ring;
    std::size_t ringFrames = 0;
    std::atomic<std::uint64_t> written{0};
    std::atomic<std::uint64_t> read{0};

    // Playing streams: changed under Lib().mutex, copied by the mixer.
    std::vector<std::shared_ptr<Stream>> playing;
    // Read by any thread that frees streams (CollectRetired), set by the thread that
    // starts or stops the output.
    std::atomic<std::thread::id> mixerId{};
};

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
        d.outputChannels = static_cast<unsigned int>(
            JackPorts(d.name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput).size());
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

std::uint64_t BufferFrames(const Output& o)
{
    const DWORD ms = std::clamp<DWORD>(Lib().bufferMs.load(), 10, kMaxBufferMs);
    return static_cast<std::uint64_t>(ms * o.rate / 1000.0);
}

// Two update periods: what is queued while no stream plays.
std::uint64_t IdleFrames(const Output& o)
{
    const DWORD ms = 2 * std::clamp<DWORD>(Lib().updateMs.load(), 5, 100);
    return std::min(BufferFrames(o), static_cast<std::uint64_t>(ms * o.rate / 1000.0));
}

int DeviceCallback(void* outputBuffer, void*, unsigned int frames, double, RtAudioStreamStatus, void* user)
{
    Output& o = *static_cast<Output*>(user);
    float* out = static_cast<float*>(outputBuffer);
    const std::uint64_t r = o.read.load(std::memory_order_relaxed);
    const std::uint64_t w = o.written.load(std::memory_order_acquire);
    const std::uint64_t n = std::min<std::uint64_t>(frames, w - r);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>((r + i) % o.ringFrames) * 2;
        out[2 * i] = o.ring[at];
        out[2 * i + 1] = o.ring[at + 1];
    }
    std::fill(out + 2 * n, out + 2 * std::size_t(frames), 0.0f);
    o.read.store(r + n, std::memory_order_release);
    return 0;
}

// Closes the device: its callback has returned for good. With o.mutex held. A running
// stream is closed without stopStream first: every API's closeStream stops it, and
// RtAudio's JACK stopStream waits on a condition without holding its mutex.
void StopDevice(Output& o)
{
    if (!o.audio)
        return;
    try {
        if (o.audio->isStreamOpen())
            o.audio->closeStream();
    } catch (const RtAudioError&) {
    }
    o.audio.reset();
}

void MixerLoop(Output& o)
{
    std::array<std::shared_ptr<Stream>, kMaxPlaying> streams;
    std::vector<float> left(kMixChunk), right(kMixChunk);
    PeakLimiter limiter(o.rate);
    using Clock = std::chrono::steady_clock;
    Clock::time_point clockBase = Clock::now();
    std::uint64_t clockFramesBase = 0;
    bool wasPaused = false;

    while (o.running.load()) {
        const bool paused = o.paused.load();
        if (paused != wasPaused && !paused) {
            clockBase = Clock::now();
            clockFramesBase = o.read.load();
        }
        wasPaused = paused;
        if (!paused) {
            if (o.noSound) {
                // "No sound": a real-time clock consumes what was rendered.
                const double secs = std::chrono::duration<double>(Clock::now() - clockBase).count();
                const std::uint64_t consumed = clockFramesBase + static_cast<std::uint64_t>(secs * o.rate);
                o.read.store(std::min(consumed, o.written.load()), std::memory_order_release);
            }
            for (;;) {
                bool playing;
                {
                    std::lock_guard lock(Lib().mutex);
                    playing = !o.playing.empty();
                }
                // While nothing plays, only a little silence is queued, so that a stream
                // started later is heard after that, not after a whole buffer of silence.
                const std::uint64_t target = playing ? BufferFrames(o) : IdleFrames(o);
                const std::uint64_t w = o.written.load(std::memory_order_relaxed);
                const std::uint64_t fill = w - o.read.load(std::memory_order_acquire);
                if (fill >= target)
                    break;
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(target - fill, kMixChunk));
                std::size_t count = 0;
                {
                    std::lock_guard lock(Lib().mutex);
                    for (const auto& s : o.playing) {
                        if (count < kMaxPlaying)
                            streams[count++] = s;
                    }
                }
                std::fill(left.begin(), left.begin() + n, 0.0f);
                std::fill(right.begin(), right.begin() + n, 0.0f);
                for (std::size_t i = 0; i < count; ++i) {
                    Stream& s = *streams[i];
                    if (s.state.load() != BASS_ACTIVE_PLAYING)
                        continue;
                    const std::size_t got = s.renderMix(left.data(), right.data(), n);
                    if (got < n || s.ended())
                        s.state.store(BASS_ACTIVE_STOPPED);
                }
                limiter.process(left.data(), right.data(), n);
                if (!o.noSound) {
                    for (std::size_t i = 0; i < n; ++i) {
                        const std::size_t at = static_cast<std::size_t>((w + i) % o.ringFrames) * 2;
                        o.ring[at] = left[i];
                        o.ring[at + 1] = right[i];
                    }
                }
                o.written.store(w + n, std::memory_order_release);
                {
                    // The last reference to a stream is never dropped here. The play list,
                    // the stream table and the retired list change only under this lock:
                    // while one of them holds the stream, ours is not the last. A stream in
                    // none of them was freed meanwhile and goes to the retired list, even if
                    // another thread holds a copy for the moment (that copy may go at any
                    // time: use_count proves nothing lasting).
                    std::lock_guard lock(Lib().mutex);
                    auto& retired = Lib().retired;
                    const auto holds = [](const auto& list, const std::shared_ptr<Stream>& s) {
                        return std::find(list.begin(), list.end(), s) != list.end();
                    };
                    for (std::size_t i = 0; i < count; ++i) {
                        const bool held = holds(o.playing, streams[i]) || holds(retired, streams[i]) ||
                                          Lib().streams.count(streams[i]->handle()) != 0;
                        if (!held && retired.size() < retired.capacity()) {
                            retired.push_back(std::move(streams[i]));
                            RequestHousekeeping();  // destroys it soon, off this thread
                        }
                        streams[i].reset();
                    }
                }
            }
        }
        std::unique_lock lock(o.wakeMutex);
        const DWORD period = std::clamp<DWORD>(Lib().updateMs.load(), 5, 100);
        o.wake.wait_for(lock, std::chrono::milliseconds(period), [&] { return !o.running.load(); });
    }
}

}  // namespace

bool OnMixerThread()
{
    return std::this_thread::get_id() == Out().mixerId.load();
}

namespace {

// Ends the mixer thread and the device when the process ends with the output running.
// The streams stay: a static destructor may still free them (BASS_Free), and the state
// is never destroyed.
void StopAtExit()
{
    Output& o = Out();
    CloseJackQueryClientAtExit();
    if (!OnMixerThread()) {
        OutputStop();
        return;
    }
    // A sync ended the process: the mixer cannot join itself, and this thread never goes
    // back to the loop. The device is stopped unless BASS_Free, which holds the lock, is
    // waiting for this very thread.
    o.running = false;
    std::unique_lock lock(o.mutex, std::try_to_lock);
    if (lock.owns_lock())
        StopDevice(o);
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
    o.ringFrames = static_cast<std::size_t>(o.rate * (kMaxBufferMs + 100) / 1000.0);
    o.ring.assign(o.ringFrames * 2, 0.0f);
    o.written = 0;
    o.read = 0;
    o.paused = false;
    o.playing.reserve(kMaxPlaying);
    {
        std::lock_guard libLock(Lib().mutex);
        Lib().retired.reserve(kMaxPlaying * 4);
    }
    if (!o.noSound) {
        try {
            o.audio = std::make_unique<RtAudio>(o.api);
            o.audio->showWarnings(false);
            RtAudio::StreamParameters params;
            params.deviceId = o.devices[device].rtId;
            params.nChannels = 2;
            unsigned int frames = 512;
            RtAudio::StreamOptions options;
            options.streamName = kStreamName;
            o.audio->openStream(&params, nullptr, RTAUDIO_FLOAT32, static_cast<unsigned int>(o.rate),
                                &frames, &DeviceCallback, &o, &options);
            o.audio->startStream();
        } catch (const RtAudioError&) {
            o.audio.reset();
            return Fail(BASS_ERROR_DRIVER, false);
        }
    }
    o.running = true;
    // The id is known before the loop runs, so a sync on the mixer's first block already
    // sees itself on the mixer thread.
    o.mixer = std::thread([&o] {
        o.mixerId.store(std::this_thread::get_id());
        const RealtimeScope realtime;
        MixerLoop(o);
    });
    // A program may end without BASS_Free. Exit handlers and static destructors run in
    // the reverse order of their registration, so one registered now stops the output
    // before the objects the program made up to here are destroyed, which the syncs run
    // by the mixer may use.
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
    if (o.mixer.joinable())
        o.mixer.join();
    o.mixerId.store(std::thread::id{});
    StopDevice(o);
    std::lock_guard libLock(Lib().mutex);
    o.playing.clear();
}

void OutputPause(bool paused)
{
    Out().paused = paused;
}

bool OutputPaused()
{
    return Out().paused.load();
}

DWORD OutputLatencyMs()
{
    // The device's own latency, without the library's buffer (which the user sets): what a
    // latency preset adds its buffer to. "No sound" has none.
    Output& o = Out();
    {
        std::lock_guard lock(o.mutex);
        if (!o.audio)
            return 0;
        if (o.api != RtAudio::LINUX_PULSE) {
            double frames = 0.0;
            try {
                frames = static_cast<double>(o.audio->getStreamLatency());
            } catch (const RtAudioError&) {
            }
            return static_cast<DWORD>(frames * 1000.0 / o.rate + 0.5);
        }
    }
    // RtAudio knows none on PulseAudio: the server tells what it holds of ours (asked
    // without the lock, as that takes a round trip to the server).
    const long long us = PulsePlaybackLatencyUs(kStreamName);
    return us < 0 ? 0 : static_cast<DWORD>((us + 500) / 1000);
}

void OutputConfigChanged()
{
    Out().wake.notify_all();
}

void MixerAdd(const std::shared_ptr<Stream>& stream)
{
    // Called with Lib().mutex held.
    Output& o = Out();
    if (std::find(o.playing.begin(), o.playing.end(), stream) == o.playing.end() &&
        o.playing.size() < kMaxPlaying)
        o.playing.push_back(stream);
}

void MixerRemove(const Stream* stream)
{
    // Called with Lib().mutex held.
    Output& o = Out();
    o.playing.erase(std::remove_if(o.playing.begin(), o.playing.end(),
                                   [&](const auto& s) { return s.get() == stream; }),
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
