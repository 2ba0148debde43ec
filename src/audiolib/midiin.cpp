#include "midiin.h"

#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "clientnames.h"
#include "cycleinputs.h"
#include "internal.h"
#include "library.h"
#include "midiqueue.h"
#include "midisystem.h"

using audiolib::detail::Fail;
using audiolib::detail::Succeed;

namespace audiolib {

int MidiDataLength(BYTE status)
{
    if (status < 0xC0)
        return 2;  // note off/on, key pressure, control change
    if (status < 0xE0)
        return 1;  // program change, channel pressure
    if (status < 0xF0)
        return 2;  // pitch bend
    switch (status) {
    case 0xF0: return -1;  // system exclusive, up to F7
    case 0xF1: return 1;   // time code quarter frame
    case 0xF2: return 2;   // song position
    case 0xF3: return 1;   // song select
    default: return 0;     // tune request, F7, undefined, real-time
    }
}

}  // namespace audiolib

namespace {

using audiolib::JackClientPtr;
using audiolib::MidiBackend;

constexpr DWORD kMaxInputs = 32;

// The client name of the inputs' own JACK clients and of the ALSA sequencer client.
std::string InputClientName() { return audiolib::detail::ClientName(BASS_CONFIG_NAME_MIDI_IN); }

void LogRtMidiError(RtMidiError::Type, const std::string& text, void*)
{
    std::fprintf(stderr, "audiolib: MIDI input: %s\n", text.c_str());
}

constexpr std::size_t kQueueBytes = 256 * 1024;

struct InputSlot {
    DWORD device = 0;
    // The open input: a JACK client of its own with one port, a port on the output's
    // JACK client (outputPort), or an RtMidi input on ALSA. Main thread, under apiMutex.
    JackClientPtr jackClient;
    jack_port_t* jackPort = nullptr;
    std::string source;  // the JACK source's port name, as opened
    std::unique_ptr<RtMidiIn> alsa;
    // Read by the render at the start of each cycle.
    std::atomic<jack_port_t*> outputPort{nullptr};
    // The slot's last port on the output's client, disconnected, for its next opening
    // there. A port of a running client is never unregistered: libjack's notification
    // thread walks the client's port list on every latency change, and an unregistration
    // frees the list's node under it (a crash inside libjack). The port goes with the
    // client when the output stops.
    jack_port_t* sparePort = nullptr;
    // Messages waiting for the output's next cycle.
    audiolib::MidiMessageQueue queue;
    std::atomic<std::uint64_t> overflows{0};  // messages the queue had no room for
    // The render's view of the current cycle (render thread only).
    bool inCycle = false;
    void* cycleBuffer = nullptr;
    std::uint32_t cycleCount = 0;
    std::uint32_t cycleNext = 0;
    MIDIINPROC* proc = nullptr;  // set before the input opens, fixed while open
    void* user = nullptr;
    std::vector<BYTE> scratch;  // input thread only
    std::atomic<bool> open{false};
    std::atomic<bool> started{false};
    // Opened on the virtual pair's source: the pair's destination feeds the queue, and the
    // input's own port is not read (set while the input is closed).
    std::atomic<bool> fed{false};
    std::atomic<int> busy{0};                // input callbacks running right now
    std::atomic<std::uint32_t> cycles{0};    // JACK process cycles run
    std::atomic<std::uint64_t> received{0};  // events taken while started, since opened
    std::atomic<std::int64_t> startUs{0};    // InStart, on the clock of the input's thread

    // An input still open when the process ends delivers nothing more once the
    // destruction of the process's objects has begun.
    ~InputSlot()
    {
        started.store(false);
        while (busy.load() != 0)
            std::this_thread::yield();
    }
};

std::mutex apiMutex;  // device table and opening/closing; the input thread only tries it
std::array<InputSlot, kMaxInputs> slots;
std::array<std::string, kMaxInputs> names;  // last scan: JACK port names or ALSA names
DWORD nameCount = 0;
bool scanned = false;
MidiBackend scannedBackend = MidiBackend::None;
// Inputs freed from inside their own input procedure cannot be closed there (neither
// JACK nor RtMidi allow it from their own thread): the next call from another thread
// closes them.
std::vector<JackClientPtr> jackGraveyard;
std::vector<std::unique_ptr<RtMidiIn>> alsaGraveyard;
// The output's JACK client while the output runs on JACK (under apiMutex), and the ports
// of inputs freed on the render thread, disconnected from it later.
jack_client_t* outputClient = nullptr;
std::vector<jack_port_t*> deadPorts;
// Whether the output's cycles take the inputs' messages (see cycleinputs.h).
std::atomic<bool> inputsDrained{false};
// The virtual pair's source on JACK (under apiMutex), and the output's JACK client for its
// cycles, which place the fed inputs' messages by frame.
std::string virtualSource;
std::atomic<jack_client_t*> cycleClient{nullptr};

// The render thread's view of its current cycle.
struct Cycle {
    std::uint32_t frames = 0;
    double rate = 44100.0;
    std::int64_t startUs = 0;    // this cycle began (steady clock)
    std::int64_t windowUs = 0;   // the previous one began: queued messages map from here
    std::int64_t jackNowUs = 0;  // this cycle began on JACK's clock
    bool hasFrame = false;       // a JACK cycle: frame is its first frame
    jack_nframes_t frame = 0;
};
Cycle cycle;

// The slot whose input procedure runs on this thread, if any.
thread_local const InputSlot* callbackSlot = nullptr;

std::int64_t SteadyUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Deliver(InputSlot& slot, const BYTE* data, std::size_t length, double time)
{
    const audiolib::detail::RealtimeScope realtime;
    const InputSlot* outer = callbackSlot;
    callbackSlot = &slot;
    audiolib::SplitMidiMessages(data, length, slot.scratch,
                                [&](const BYTE* bytes, DWORD n) { slot.proc(slot.device, time, bytes, n, slot.user); });
    callbackSlot = outer;
}

// Places a message in the slot's queue for the output's next cycle; counted when full.
void Enqueue(InputSlot& slot, const BYTE* data, std::size_t length, std::int64_t stampUs, double time,
             std::uint32_t frame = 0)
{
    if (!slot.queue.push(data, static_cast<std::uint32_t>(length), stampUs, time, frame))
        slot.overflows.fetch_add(1, std::memory_order_relaxed);
}

// An input on a JACK client of its own. Each JACK event is one message as the sender
// wrote it.
int JackInputCycle(jack_nframes_t frames, void* arg)
{
    auto& slot = *static_cast<InputSlot*>(arg);
    slot.cycles.fetch_add(1, std::memory_order_relaxed);
    // Pairs with StopSlot: either this call sees the stop, or the stop waits for it.
    slot.busy.fetch_add(1);
    // Once the port on the output's client is there, the output's cycle reads the events;
    // an input fed by the virtual pair takes them from there.
    if (slot.started.load() && !slot.outputPort.load() && !slot.fed.load()) {
        void* buffer = jack_port_get_buffer(slot.jackPort, frames);
        jack_client_t* client = slot.jackClient.get();
        const jack_nframes_t cycleStart = jack_last_frame_time(client);
        const bool queued = inputsDrained.load();
        const std::int64_t steadyNow = SteadyUs();
        const auto jackNow = static_cast<std::int64_t>(jack_get_time());
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0)
                continue;
            slot.received.fetch_add(1, std::memory_order_relaxed);
            const auto at = static_cast<std::int64_t>(jack_frames_to_time(client, cycleStart + event.time));
            const double time = std::max<std::int64_t>(0, at - slot.startUs.load()) / 1e6;
            if (queued)
                Enqueue(slot, event.buffer, event.size, steadyNow + (at - jackNow), time);
            else
                Deliver(slot, event.buffer, event.size, time);
        }
    }
    slot.busy.fetch_sub(1);
    return 0;
}

int JackInputProcess(jack_nframes_t frames, void* arg)
{
    return audiolib::RunJackProcessBody([frames, arg] { return JackInputCycle(frames, arg); });
}

void AlsaInputCallback(double, std::vector<unsigned char>* message, void* userData)
{
    auto& slot = *static_cast<InputSlot*>(userData);
    slot.busy.fetch_add(1);
    if (slot.started.load() && message && !message->empty()) {
        slot.received.fetch_add(1, std::memory_order_relaxed);
        const std::int64_t now = SteadyUs();
        const double time = std::max<std::int64_t>(0, now - slot.startUs.load()) / 1e6;
        if (inputsDrained.load())
            Enqueue(slot, message->data(), message->size(), now, time);
        else
            Deliver(slot, message->data(), message->size(), time);
    }
    slot.busy.fetch_sub(1);
}

// Delivers the slot's queued messages that arrived before `beforeUs`, on this thread.
void DeliverQueued(InputSlot& slot, std::int64_t beforeUs)
{
    audiolib::MidiMessageQueue::Message m;
    while (slot.started.load() && slot.queue.front(m) && m.stampUs < beforeUs) {
        Deliver(slot, m.data, m.length, m.time);
        slot.queue.pop(m);
    }
}

// Input threads never wait for the main thread: they only try the lock.
std::unique_lock<std::mutex> LockApi()
{
    if (callbackSlot)
        return std::unique_lock<std::mutex>(apiMutex, std::try_to_lock);
    return std::unique_lock<std::mutex>(apiMutex);
}

void ScanLocked()
{
    nameCount = 0;
    scanned = true;
    if (audiolib::JackServerRunning()) {
        scannedBackend = MidiBackend::Jack;
        for (std::string& port : audiolib::JackPorts(nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
            if (nameCount == kMaxInputs)
                break;
            names[nameCount++] = std::move(port);
        }
        return;
    }
    scannedBackend = audiolib::ChooseMidiBackend();
    if (scannedBackend != MidiBackend::Alsa)
        return;
    try {
        RtMidiIn probe(RtMidi::LINUX_ALSA, InputClientName());
        probe.setErrorCallback(LogRtMidiError);
        const unsigned count = probe.getPortCount();
        for (unsigned i = 0; i < count && nameCount < kMaxInputs; ++i)
            names[nameCount++] = probe.getPortName(i);
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "audiolib: MIDI inputs cannot be listed: %s\n", e.what());
        nameCount = 0;
    }
}

// Waits (up to a second) until `cycles` has moved on by two: the server applies a new
// connection between cycles, so a message sent after that is heard.
template <typename Cycles>
void WaitTwoCycles(Cycles&& cycles)
{
    const std::uint64_t seen = cycles();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (cycles() - seen < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string PortName(const InputSlot& slot) { return "MIDI In " + std::to_string(slot.device); }

// The slot's input as a client of its own with one port, connected from its source.
bool OpenOwnJackClient(InputSlot& slot)
{
    JackClientPtr client = audiolib::OpenJackClient(InputClientName().c_str());
    if (!client)
        return Fail(BASS_ERROR_DRIVER, false);
    jack_port_t* port =
        jack_port_register(client.get(), PortName(slot).c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!port)
        return Fail(BASS_ERROR_DRIVER, false);
    slot.jackPort = port;
    slot.jackClient = std::move(client);
    if (jack_set_process_callback(slot.jackClient.get(), JackInputProcess, &slot) != 0 ||
        jack_activate(slot.jackClient.get()) != 0) {
        slot.jackClient.reset();
        return Fail(BASS_ERROR_DRIVER, false);
    }
    // The source may have gone since the scan.
    if (jack_connect(slot.jackClient.get(), slot.source.c_str(), jack_port_name(port)) != 0) {
        slot.jackClient.reset();
        return Fail(BASS_ERROR_DEVICE, false);
    }
    WaitTwoCycles([&slot] { return std::uint64_t{slot.cycles.load()}; });
    return true;
}

// The slot's port on the output's client: its spare one, the one of its name the client
// kept from an earlier activation (the output keeps its client, see jackoutput.h), or a
// new one.
jack_port_t* OutputClientPort(InputSlot& slot, jack_client_t* client)
{
    if (jack_port_t* spare = std::exchange(slot.sparePort, nullptr))
        return spare;
    const std::string full = std::string(jack_get_client_name(client)) + ":" + PortName(slot);
    if (jack_port_t* kept = jack_port_by_name(client, full.c_str()); kept && jack_port_is_mine(client, kept))
        return kept;
    return jack_port_register(client, PortName(slot).c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
}

// Connects source to port; a connection that is already there counts as made.
bool ConnectFrom(jack_client_t* client, const std::string& source, jack_port_t* port)
{
    const int result = jack_connect(client, source.c_str(), jack_port_name(port));
    return result == 0 || result == EEXIST;
}

// The slot's input as a port on the output's client, connected from its source.
bool OpenOnOutputClient(InputSlot& slot)
{
    jack_port_t* port = OutputClientPort(slot, outputClient);
    if (!port)
        return Fail(BASS_ERROR_DRIVER, false);
    if (!ConnectFrom(outputClient, slot.source, port)) {
        slot.sparePort = port;
        return Fail(BASS_ERROR_DEVICE, false);
    }
    slot.outputPort.store(port);
    WaitTwoCycles([] { return audiolib::detail::OutputCycles(); });
    return true;
}

// Whether the output's client may be asked anything: not once its server has gone.
bool OutputClientAnswers() { return outputClient && !audiolib::JackClientDead(outputClient); }

// Opens input device of the last scan on JACK: on the output's client when the output
// runs on JACK, else on a client of its own.
bool OpenJackInput(InputSlot& slot, DWORD device)
{
    slot.source = names[device];
    return OutputClientAnswers() ? OpenOnOutputClient(slot) : OpenOwnJackClient(slot);
}

bool OpenAlsaInput(InputSlot& slot, DWORD device)
{
    try {
        auto in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, InputClientName());
        in->setErrorCallback(LogRtMidiError);
        // RtMidi drops system exclusive, timing and active sensing unless told otherwise.
        in->ignoreTypes(false, false, false);
        // Sources may have come or gone since the scan: open the one of that name.
        const unsigned count = in->getPortCount();
        unsigned port = count;
        for (unsigned i = 0; i < count; ++i)
            if (in->getPortName(i) == names[device]) {
                port = i;
                break;
            }
        if (port == count)
            return Fail(BASS_ERROR_DEVICE, false);
        in->setCallback(AlsaInputCallback, &slot);
        in->openPort(port, "MIDI In " + std::to_string(device));
        if (!in->isPortOpen())
            return Fail(BASS_ERROR_DRIVER, false);
        slot.alsa = std::move(in);
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "audiolib: MIDI input %u cannot be opened: %s\n", device, e.what());
        return Fail(BASS_ERROR_DRIVER, false);
    }
    return true;
}

void StopSlot(InputSlot& slot)
{
    slot.started.store(false);
    if (callbackSlot == &slot)
        return;  // called from this input's own procedure: the current call is the last
    while (slot.busy.load() != 0)
        std::this_thread::yield();
}

// The slot of an initialised input, or null with the error code set.
InputSlot* InitialisedSlot(DWORD device)
{
    if (device >= kMaxInputs)
        return Fail(BASS_ERROR_DEVICE, nullptr);
    if (!slots[device].open.load())
        return Fail(BASS_ERROR_INIT, nullptr);
    return &slots[device];
}

void BuryGraveyardLocked()
{
    if (callbackSlot)
        return;
    jackGraveyard.clear();
    alsaGraveyard.clear();
    if (OutputClientAnswers())
        for (jack_port_t* port : deadPorts)
            jack_port_disconnect(outputClient, port);
    deadPorts.clear();
}

// Closes the inputs still open when the process ends, so that no input procedure runs
// while the objects the program made before it opened an input are being destroyed.
void CloseInputsAtExit()
{
    audiolib::CloseJackQueryClientAtExit();
    for (DWORD device = 0; device < kMaxInputs; ++device) {
        if (!slots[device].open.load())
            continue;
        // On an input's thread (its procedure ended the process) no client can be closed:
        // the inputs only stop, and the slots' destructors close them.
        if (callbackSlot)
            StopSlot(slots[device]);
        else
            BASS_MIDI_InFree(device);
    }
}

}  // namespace

BOOL BASS_MIDI_InGetDeviceInfo(DWORD device, BASS_MIDI_DEVICEINFO* info)
{
    if (!info)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    if (device >= kMaxInputs)
        return Fail(BASS_ERROR_DEVICE, FALSE);
    auto lock = LockApi();
    if (!lock.owns_lock())
        return Fail(BASS_ERROR_NOTAVAIL, FALSE);
    // A listing starts at input 0: that is when the MIDI system is asked again.
    if (device == 0 || !scanned)
        ScanLocked();
    if (device >= nameCount)
        return Fail(BASS_ERROR_DEVICE, FALSE);
    info->name = names[device].c_str();
    info->id = device;
    info->flags = slots[device].open.load() ? DWORD{BASS_DEVICE_INIT} : DWORD{0};
    return Succeed(TRUE);
}

BOOL BASS_MIDI_InInit(DWORD device, MIDIINPROC* proc, void* user)
{
    if (device >= kMaxInputs)
        return Fail(BASS_ERROR_DEVICE, FALSE);
    if (!proc)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    auto lock = LockApi();
    if (!lock.owns_lock())
        return Fail(BASS_ERROR_NOTAVAIL, FALSE);
    BuryGraveyardLocked();
    InputSlot& slot = slots[device];
    if (slot.open.load())
        return Fail(BASS_ERROR_ALREADY, FALSE);
    // The MIDI system is asked again: sources may have come or gone (or the server
    // started) since the last listing.
    ScanLocked();
    if (device >= nameCount)
        return Fail(BASS_ERROR_DEVICE, FALSE);
    slot.device = device;
    slot.proc = proc;
    slot.user = user;
    slot.scratch.reserve(1024);
    slot.started.store(false);
    slot.received.store(0);
    slot.overflows.store(0);
    slot.queue.reset(kQueueBytes);
    slot.fed.store(scannedBackend == MidiBackend::Jack && !virtualSource.empty() && names[device] == virtualSource);
    deadPorts.reserve(kMaxInputs);
    const bool opened = scannedBackend == MidiBackend::Jack ? OpenJackInput(slot, device) : OpenAlsaInput(slot, device);
    if (!opened)
        return FALSE;
    slot.open.store(true);
    // Registered after the objects made so far, so it runs before they are destroyed.
    static const bool closesAtExit = std::atexit(&CloseInputsAtExit) == 0;
    (void)closesAtExit;
    return Succeed(TRUE);
}

BOOL BASS_MIDI_InStart(DWORD device)
{
    InputSlot* slot = InitialisedSlot(device);
    if (!slot)
        return FALSE;
    if (!slot->started.load()) {
        slot->startUs.store(slot->jackClient ? static_cast<std::int64_t>(jack_get_time()) : SteadyUs());
        slot->started.store(true);
    }
    return Succeed(TRUE);
}

BOOL BASS_MIDI_InStop(DWORD device)
{
    InputSlot* slot = InitialisedSlot(device);
    if (!slot)
        return FALSE;
    StopSlot(*slot);
    return Succeed(TRUE);
}

BOOL BASS_MIDI_InFree(DWORD device)
{
    InputSlot* slot = InitialisedSlot(device);
    if (!slot)
        return FALSE;
    // Stop first, outside the lock: an input procedure may be calling into the library.
    StopSlot(*slot);
    auto lock = LockApi();
    if (!lock.owns_lock())
        return Fail(BASS_ERROR_NOTAVAIL, FALSE);
    if (!slot->open.load())
        return Fail(BASS_ERROR_INIT, FALSE);
    slot->open.store(false);
    if (jack_port_t* port = slot->outputPort.exchange(nullptr)) {
        if (callbackSlot == slot) {
            deadPorts.push_back(port);  // not from the output's own process thread
        } else if (OutputClientAnswers()) {
            jack_port_disconnect(outputClient, port);
            slot->sparePort = port;
        }
    }
    if (const std::uint64_t lost = slot->overflows.load())
        std::fprintf(stderr, "audiolib: MIDI input %u: %llu messages lost, the queue was full\n", device,
                     static_cast<unsigned long long>(lost));
    if (callbackSlot == slot) {
        if (slot->jackClient)
            jackGraveyard.push_back(std::move(slot->jackClient));
        if (slot->alsa)
            alsaGraveyard.push_back(std::move(slot->alsa));
    } else {
        slot->jackClient.reset();  // closing the client deactivates it first
        slot->alsa.reset();
        BuryGraveyardLocked();
    }
    slot->jackPort = nullptr;
    return Succeed(TRUE);
}

std::uint64_t audiolib::MidiInReceived(DWORD device)
{
    if (device >= kMaxInputs || !slots[device].open.load())
        return 0;
    return slots[device].received.load(std::memory_order_relaxed);
}

std::uint64_t audiolib::MidiInOverflows(DWORD device)
{
    if (device >= kMaxInputs || !slots[device].open.load())
        return 0;
    return slots[device].overflows.load(std::memory_order_relaxed);
}

namespace audiolib::detail {

void BeginInputCycle(std::uint32_t frames, double rate) noexcept
{
    const std::int64_t now = SteadyUs();
    const auto length = static_cast<std::int64_t>(frames * 1e6 / rate);
    // After a pause of the cycles (a start, a stall) the window is one cycle long.
    cycle.windowUs = cycle.startUs > 0 && now - cycle.startUs < 4 * length + 100000 ? cycle.startUs : now - length;
    cycle.startUs = now;
    cycle.frames = frames;
    cycle.rate = rate;
    cycle.jackNowUs = -1;
    jack_client_t* client = cycleClient.load();
    cycle.hasFrame = client != nullptr;
    cycle.frame = client ? jack_last_frame_time(client) : 0;
    for (InputSlot& slot : slots) {
        slot.inCycle = false;
        if (!slot.started.load(std::memory_order_relaxed))
            continue;
        // Pairs with StopSlot, as the inputs' own callbacks do.
        slot.busy.fetch_add(1);
        if (!slot.started.load()) {
            slot.busy.fetch_sub(1);
            continue;
        }
        slot.inCycle = true;
        jack_port_t* port = slot.fed.load() ? nullptr : slot.outputPort.load();
        slot.cycleBuffer = port ? jack_port_get_buffer(port, frames) : nullptr;
        // JACK's clock runs only in a process with a client: asked only on its cycle.
        if (port && cycle.jackNowUs < 0)
            cycle.jackNowUs = static_cast<std::int64_t>(jack_get_time());
        slot.cycleCount = slot.cycleBuffer ? jack_midi_get_event_count(slot.cycleBuffer) : 0;
        slot.cycleNext = 0;
    }
}

void DeliverInputsBefore(std::uint32_t end) noexcept
{
    const double window = static_cast<double>(std::max<std::int64_t>(1, cycle.startUs - cycle.windowUs));
    for (InputSlot& slot : slots) {
        if (!slot.inCycle)
            continue;
        // Events on the output's client: at their own frame of this cycle.
        while (slot.cycleNext < slot.cycleCount && slot.started.load()) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, slot.cycleBuffer, slot.cycleNext) != 0) {
                ++slot.cycleNext;
                continue;
            }
            if (event.time >= end)
                break;
            ++slot.cycleNext;
            if (event.size == 0)
                continue;
            slot.received.fetch_add(1, std::memory_order_relaxed);
            const std::int64_t at = cycle.jackNowUs + static_cast<std::int64_t>(event.time * 1e6 / cycle.rate);
            Deliver(slot, event.buffer, event.size, std::max<std::int64_t>(0, at - slot.startUs.load()) / 1e6);
        }
        audiolib::MidiMessageQueue::Message m;
        // Messages from the virtual pair on the same server: at their own frame of this
        // cycle; any from a cycle this one missed at its start.
        if (slot.fed.load(std::memory_order_relaxed) && cycle.hasFrame) {
            while (slot.started.load() && slot.queue.front(m) &&
                   static_cast<std::int32_t>(m.frame - cycle.frame) < static_cast<std::int32_t>(end)) {
                Deliver(slot, m.data, m.length, m.time);
                slot.queue.pop(m);
            }
            continue;
        }
        // Queued messages: what arrived during the previous cycle, one cycle later.
        while (slot.started.load() && slot.queue.front(m) && m.stampUs < cycle.startUs) {
            const double offset = std::max<std::int64_t>(0, m.stampUs - cycle.windowUs) / window * cycle.frames;
            if (offset >= end)
                break;
            Deliver(slot, m.data, m.length, m.time);
            slot.queue.pop(m);
        }
    }
}

void EndInputCycle() noexcept
{
    DeliverInputsBefore(cycle.frames);
    for (InputSlot& slot : slots) {
        if (!slot.inCycle)
            continue;
        slot.inCycle = false;
        slot.cycleBuffer = nullptr;
        slot.busy.fetch_sub(1);
    }
}

void SetInputsDrained(bool drained)
{
    inputsDrained.store(drained);
    if (drained)
        return;
    for (InputSlot& slot : slots) {
        slot.busy.fetch_add(1);
        DeliverQueued(slot, std::numeric_limits<std::int64_t>::max());
        slot.busy.fetch_sub(1);
    }
}

void MoveJackInputs(jack_client_t* client)
{
    std::lock_guard lock(apiMutex);
    // The output's client is deactivated, which disconnects its ports, or replaced: its
    // ports are looked up again by name (OutputClientPort).
    deadPorts.clear();
    for (InputSlot& slot : slots)
        slot.sparePort = nullptr;
    cycleClient.store(client);
    if (client) {
        outputClient = client;
        for (InputSlot& slot : slots) {
            if (!slot.open.load() || !slot.jackClient)
                continue;
            jack_port_t* port = OutputClientPort(slot, client);
            if (!port)
                continue;  // stays on its own client
            // From here the own client's callback leaves the events to the output's cycle.
            slot.outputPort.store(port);
            ConnectFrom(client, slot.source, port);
            slot.jackClient.reset();
            slot.jackPort = nullptr;
        }
        return;
    }
    for (InputSlot& slot : slots) {
        if (!slot.open.load() || !slot.outputPort.load())
            continue;
        // Its own client takes over once the port on the output's client is let go; an
        // input whose source went away meanwhile stays open and hears nothing.
        OpenOwnJackClient(slot);
        slot.outputPort.store(nullptr);
    }
    outputClient = nullptr;
}

void SetVirtualSource(const std::string& jackPortName)
{
    std::lock_guard lock(apiMutex);
    virtualSource = jackPortName;
}

void FeedFromVirtualDestination(jack_client_t* client, void* buffer) noexcept
{
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    const jack_nframes_t cycleStart = jack_last_frame_time(client);
    const bool queued = inputsDrained.load();
    const std::int64_t steadyNow = SteadyUs();
    const auto jackNow = static_cast<std::int64_t>(jack_get_time());
    for (InputSlot& slot : slots) {
        if (!slot.fed.load(std::memory_order_relaxed) || !slot.started.load(std::memory_order_relaxed))
            continue;
        // Pairs with StopSlot, as the inputs' own callbacks do.
        slot.busy.fetch_add(1);
        for (std::uint32_t i = 0; i < count && slot.started.load(); ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0)
                continue;
            slot.received.fetch_add(1, std::memory_order_relaxed);
            const jack_nframes_t frame = cycleStart + event.time;
            const auto at = static_cast<std::int64_t>(jack_frames_to_time(client, frame));
            const double time = std::max<std::int64_t>(0, at - slot.startUs.load()) / 1e6;
            if (queued)
                Enqueue(slot, event.buffer, event.size, steadyNow + (at - jackNow), time, frame);
            else
                Deliver(slot, event.buffer, event.size, time);
        }
        slot.busy.fetch_sub(1);
    }
}

}  // namespace audiolib::detail
