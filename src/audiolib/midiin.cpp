#include "midiin.h"

#include <unistd.h>

#include <jack/midiport.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "internal.h"

using audiolib::detail::Fail;
using audiolib::detail::Succeed;

namespace audiolib {

namespace {

void QuietJack(const char*) {}

// Clients whose server shut down (their shutdown callback ran, or the server no longer
// answered when they were to be closed), kept reachable until the process ends. Clients
// are closed by static destructors too, so this state has none (trivially destructible).
constexpr std::size_t kMaxDeadClients = 64;
std::atomic<jack_client_t*> deadClients[kMaxDeadClients];
std::mutex hooksMutex;

// libjack prints a paragraph when no server answers; asking is not an error. Its
// message hooks are process-wide, hence the lock.
jack_client_t* OpenQuietly(const char* name)
{
    std::lock_guard lock(hooksMutex);
    auto* previousError = jack_error_callback;
    auto* previousInfo = jack_info_callback;
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
    jack_status_t status{};
    jack_client_t* client = jack_client_open(name, JackNoStartServer, &status);
    jack_set_error_function(previousError);
    jack_set_info_function(previousInfo);
    return client;
}

// Runs on libjack's thread when the server shuts down.
void MarkDead(void* client)
{
    for (auto& entry : deadClients) {
        jack_client_t* expected = nullptr;
        if (entry.compare_exchange_strong(expected, static_cast<jack_client_t*>(client)) ||
            expected == client)
            return;
    }
}

bool IsDead(jack_client_t* client)
{
    for (auto& entry : deadClients)
        if (entry.load() == client)
            return true;
    return false;
}

// The server that JACK_DEFAULT_SERVER names now ("" for the default one).
std::string ServerName()
{
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name ? name : "";
}

// The library's query client: one per server, opened at the first question about it
// (does it run, which ports are there) and never closed while the server runs. Probe
// clients opened and closed for each question are what hangs: jack_client_close cancels
// the client's notification thread asynchronously, and a thread cancelled while it
// handles the notice of another client coming or going (sent to every client) leaves
// libjack's process-wide lock of those notices held for good; every JACK call of the
// process that needs it, and the server waiting on the other clients' answers, then
// hang. A client that is never closed is never cancelled. The clients of servers that
// went away, or that JACK_DEFAULT_SERVER no longer names, are left as they are.
//
// When the process ends, the query client is closed first of the library's clients (see
// CloseJackQueryClientAtExit): a client that vanishes with its process makes a server
// that is stopped right then wait long for it.
struct QueryClient {
    std::mutex mutex;
    jack_client_t* client = nullptr;
    std::string server;
    bool closedForGood = false;  // at exit: none is opened again
};

QueryClient& Query()
{
    static audiolib::detail::NeverDestroyed<QueryClient> query;
    return query.get();
}

void QueryClientAtExit()
{
    audiolib::CloseJackQueryClientAtExit();
}

// The query client of the current server, opened now if need be; null when no server
// answers.
jack_client_t* QueryClientLocked(QueryClient& q)
{
    const std::string server = ServerName();
    if (q.client && (IsDead(q.client) || q.server != server))
        q.client = nullptr;
    if (!q.client && !q.closedForGood) {
        q.client = OpenQuietly("vorlane-query");
        if (q.client) {
            jack_on_shutdown(q.client, MarkDead, q.client);
            // For a program whose other exit handlers, registered later, do not close it.
            static const bool closesAtExit = std::atexit(&QueryClientAtExit) == 0;
            (void)closesAtExit;
        }
        q.server = server;
    }
    return q.client;
}

}  // namespace

void JackClientCloser::operator()(jack_client_t* client) const
{
    // A client whose server went away is not closed (see the header); the query client
    // tells without a probe whether the server still runs. Once it is closed for good,
    // the client's own shutdown notice tells.
    if (IsDead(client))
        return;
    bool closedForGood = false;
    {
        QueryClient& q = Query();
        std::lock_guard lock(q.mutex);
        closedForGood = q.closedForGood;
    }
    if (!closedForGood && !JackServerRunning()) {
        MarkDead(client);
        return;
    }
    jack_client_close(client);
}

JackClientPtr OpenJackClient(const char* name)
{
    jack_client_t* client = OpenQuietly(name);
    if (client)
        jack_on_shutdown(client, MarkDead, client);
    return JackClientPtr(client);
}

bool JackServerRunning()
{
    QueryClient& q = Query();
    std::lock_guard lock(q.mutex);
    return QueryClientLocked(q) != nullptr;
}

std::vector<std::string> JackPorts(const char* pattern, const char* type, unsigned long flags)
{
    std::vector<std::string> names;
    QueryClient& q = Query();
    std::lock_guard lock(q.mutex);
    jack_client_t* client = QueryClientLocked(q);
    if (!client)
        return names;
    if (const char** ports = jack_get_ports(client, pattern, type, flags)) {
        for (std::size_t i = 0; ports[i]; ++i)
            names.emplace_back(ports[i]);
        jack_free(ports);
    }
    return names;
}

MidiBackend ChooseMidiBackend()
{
    if (JackServerRunning())
        return MidiBackend::Jack;
    if (access("/dev/snd/seq", R_OK | W_OK) == 0)
        return MidiBackend::Alsa;
    return MidiBackend::None;
}

int MidiDataLength(BYTE status)
{
    if (status < 0xC0)
        return 2;          // note off/on, key pressure, control change
    if (status < 0xE0)
        return 1;          // program change, channel pressure
    if (status < 0xF0)
        return 2;          // pitch bend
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
constexpr const char* kClientName = "Vorlane Synth MIDI In";

void LogRtMidiError(RtMidiError::Type, const std::string& text, void*)
{
    std::fprintf(stderr, "audiolib: MIDI input: %s\n", text.c_str());
}

struct InputSlot {
    DWORD device = 0;
    // The open input: a JACK client with one port, or an RtMidi input on ALSA. Main
    // thread, under apiMutex.
    JackClientPtr jackClient;
    jack_port_t* jackPort = nullptr;
    std::unique_ptr<RtMidiIn> alsa;
    MIDIINPROC* proc = nullptr;          // set before the input opens, fixed while open
    void* user = nullptr;
    std::vector<BYTE> scratch;           // input thread only
    std::atomic<bool> open{false};
    std::atomic<bool> started{false};
    std::atomic<int> busy{0};            // input callbacks running right now
    std::atomic<std::uint32_t> cycles{0};  // JACK process cycles run
    std::atomic<std::uint64_t> received{0};  // events taken while started, since opened
    std::atomic<std::int64_t> startUs{0};  // InStart, on the clock of the input's thread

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

// The slot whose input procedure runs on this thread, if any.
thread_local const InputSlot* callbackSlot = nullptr;

std::int64_t SteadyUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Deliver(InputSlot& slot, const BYTE* data, std::size_t length, double time)
{
    const audiolib::detail::RealtimeScope realtime;
    const InputSlot* outer = callbackSlot;
    callbackSlot = &slot;
    audiolib::SplitMidiMessages(data, length, slot.scratch, [&](const BYTE* bytes, DWORD n) {
        slot.proc(slot.device, time, bytes, n, slot.user);
    });
    callbackSlot = outer;
}

// Each JACK event is one message as the sender wrote it.
int JackInputProcess(jack_nframes_t frames, void* arg)
{
    auto& slot = *static_cast<InputSlot*>(arg);
    slot.cycles.fetch_add(1, std::memory_order_relaxed);
    // Pairs with StopSlot: either this call sees the stop, or the stop waits for it.
    slot.busy.fetch_add(1);
    if (slot.started.load()) {
        void* buffer = jack_port_get_buffer(slot.jackPort, frames);
        const jack_nframes_t cycleStart = jack_last_frame_time(slot.jackClient.get());
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0)
                continue;
            slot.received.fetch_add(1, std::memory_order_relaxed);
            const auto at = static_cast<std::int64_t>(
                jack_frames_to_time(slot.jackClient.get(), cycleStart + event.time));
            const double time = std::max<std::int64_t>(0, at - slot.startUs.load()) / 1e6;
            Deliver(slot, event.buffer, event.size, time);
        }
    }
    slot.busy.fetch_sub(1);
    return 0;
}

void AlsaInputCallback(double, std::vector<unsigned char>* message, void* userData)
{
    auto& slot = *static_cast<InputSlot*>(userData);
    slot.busy.fetch_add(1);
    if (slot.started.load() && message && !message->empty()) {
        slot.received.fetch_add(1, std::memory_order_relaxed);
        Deliver(slot, message->data(), message->size(),
                std::max<std::int64_t>(0, SteadyUs() - slot.startUs.load()) / 1e6);
    }
    slot.busy.fetch_sub(1);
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
        RtMidiIn probe(RtMidi::LINUX_ALSA, kClientName);
        probe.setErrorCallback(LogRtMidiError);
        const unsigned count = probe.getPortCount();
        for (unsigned i = 0; i < count && nameCount < kMaxInputs; ++i)
            names[nameCount++] = probe.getPortName(i);
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "audiolib: MIDI inputs cannot be listed: %s\n", e.what());
        nameCount = 0;
    }
}

// Opens input device of the last scan on JACK: a client with one port, connected from
// the source of that name.
bool OpenJackInput(InputSlot& slot, DWORD device)
{
    JackClientPtr client = audiolib::OpenJackClient(kClientName);
    if (!client)
        return Fail(BASS_ERROR_DRIVER, false);
    const std::string portName = "MIDI In " + std::to_string(device);
    jack_port_t* port = jack_port_register(client.get(), portName.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                           JackPortIsInput, 0);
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
    if (jack_connect(slot.jackClient.get(), names[device].c_str(), jack_port_name(port)) != 0) {
        slot.jackClient.reset();
        return Fail(BASS_ERROR_DEVICE, false);
    }
    // The server applies a new connection between cycles: once two cycles have run, a
    // message sent after this call returns is heard.
    const std::uint32_t seen = slot.cycles.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (slot.cycles.load() - seen < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

bool OpenAlsaInput(InputSlot& slot, DWORD device)
{
    try {
        auto in = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, kClientName);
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
    const bool opened = scannedBackend == MidiBackend::Jack ? OpenJackInput(slot, device)
                                                            : OpenAlsaInput(slot, device);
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
        slot->startUs.store(slot->jackClient ? static_cast<std::int64_t>(jack_get_time())
                                             : SteadyUs());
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

void audiolib::CloseJackQueryClientAtExit()
{
    // Not from a JACK process thread (an input's procedure ended the process): no client
    // can be closed there.
    if (callbackSlot)
        return;
    QueryClient& q = Query();
    std::lock_guard lock(q.mutex);
    q.closedForGood = true;
    if (q.client && !IsDead(q.client) && q.server == ServerName())
        jack_client_close(q.client);
    q.client = nullptr;
}
