#include "midiin.h"

#include <unistd.h>

#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal.h"

using audiolib::detail::Fail;
using audiolib::detail::Succeed;

namespace audiolib {

namespace {

void QuietJack(const char*) {}

}  // namespace

bool JackServerRunning()
{
    // libjack prints a paragraph when no server answers; a probe is not an error.
    auto* previousError = jack_error_callback;
    auto* previousInfo = jack_info_callback;
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
    jack_status_t status{};
    jack_client_t* client = jack_client_open("vorlane-probe", JackNoStartServer, &status);
    if (client)
        jack_client_close(client);
    jack_set_error_function(previousError);
    jack_set_info_function(previousInfo);
    return client != nullptr;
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

constexpr DWORD kMaxInputs = 32;
constexpr const char* kClientName = "Vorlane Synth Driver";

RtMidi::Api ApiOf(audiolib::MidiBackend backend)
{
    return backend == audiolib::MidiBackend::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
}

void LogRtMidiError(RtMidiError::Type, const std::string& text, void*)
{
    std::fprintf(stderr, "audiolib: MIDI input: %s\n", text.c_str());
}

struct InputSlot {
    DWORD device = 0;
    std::unique_ptr<RtMidiIn> in;        // main thread, under apiMutex
    MIDIINPROC* proc = nullptr;          // set before the port opens, fixed while open
    void* user = nullptr;
    std::vector<BYTE> scratch;           // input thread only
    std::atomic<bool> open{false};
    std::atomic<bool> started{false};
    std::atomic<int> busy{0};            // input callbacks running right now
    std::atomic<std::int64_t> startNs{0};
};

std::mutex apiMutex;  // device table and opening/closing; never taken by the input thread
std::array<InputSlot, kMaxInputs> slots;
std::array<std::string, kMaxInputs> names;  // last scan
DWORD nameCount = 0;
bool scanned = false;
audiolib::MidiBackend scannedBackend = audiolib::MidiBackend::None;
// Inputs freed from inside their own input procedure: RtMidi cannot close a port from
// its own callback, so they are destroyed by the next call from another thread.
std::vector<std::unique_ptr<RtMidiIn>> graveyard;

// The slot whose input procedure runs on this thread, if any.
thread_local const InputSlot* callbackSlot = nullptr;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void InputCallback(double, std::vector<unsigned char>* message, void* userData)
{
    auto& slot = *static_cast<InputSlot*>(userData);
    // Pairs with BASS_MIDI_InStop: either this call sees the stop, or the stop waits for it.
    slot.busy.fetch_add(1);
    if (slot.started.load() && message && !message->empty()) {
        const InputSlot* outer = callbackSlot;
        callbackSlot = &slot;
        const double time = static_cast<double>(NowNs() - slot.startNs.load()) / 1e9;
        audiolib::SplitMidiMessages(message->data(), message->size(), slot.scratch,
                                    [&](const BYTE* bytes, DWORD length) {
                                        slot.proc(slot.device, time, bytes, length, slot.user);
                                    });
        callbackSlot = outer;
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
    scannedBackend = audiolib::ChooseMidiBackend();
    if (scannedBackend == audiolib::MidiBackend::None)
        return;
    try {
        RtMidiIn probe(ApiOf(scannedBackend), kClientName);
        probe.setErrorCallback(LogRtMidiError);
        const unsigned count = probe.getPortCount();
        for (unsigned i = 0; i < count && nameCount < kMaxInputs; ++i)
            names[nameCount++] = probe.getPortName(i);
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "audiolib: MIDI inputs cannot be listed: %s\n", e.what());
        nameCount = 0;
    }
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
    if (!callbackSlot)
        graveyard.clear();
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
    if (!scanned)
        ScanLocked();
    if (device >= nameCount || scannedBackend == audiolib::MidiBackend::None)
        return Fail(BASS_ERROR_DEVICE, FALSE);
    try {
        auto in = std::make_unique<RtMidiIn>(ApiOf(scannedBackend), kClientName);
        in->setErrorCallback(LogRtMidiError);
        // RtMidi drops system exclusive, timing and active sensing unless told otherwise.
        in->ignoreTypes(false, false, false);
        // Sources may have come or gone since the scan: open the one of that name.
        unsigned port = device;
        const unsigned count = in->getPortCount();
        if (port >= count || in->getPortName(port) != names[device]) {
            port = count;
            for (unsigned i = 0; i < count; ++i)
                if (in->getPortName(i) == names[device]) {
                    port = i;
                    break;
                }
            if (port == count)
                return Fail(BASS_ERROR_DEVICE, FALSE);
        }
        slot.device = device;
        slot.proc = proc;
        slot.user = user;
        slot.scratch.reserve(1024);
        slot.started.store(false);
        in->setCallback(InputCallback, &slot);
        in->openPort(port, "MIDI In " + std::to_string(device));
        if (!in->isPortOpen())
            return Fail(BASS_ERROR_DRIVER, FALSE);
        slot.in = std::move(in);
        slot.open.store(true);
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "audiolib: MIDI input %u cannot be opened: %s\n", device, e.what());
        return Fail(BASS_ERROR_DRIVER, FALSE);
    }
    return Succeed(TRUE);
}

BOOL BASS_MIDI_InStart(DWORD device)
{
    InputSlot* slot = InitialisedSlot(device);
    if (!slot)
        return FALSE;
    if (!slot->started.load()) {
        slot->startNs.store(NowNs());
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
        graveyard.push_back(std::move(slot->in));
    } else {
        slot->in->closePort();
        slot->in.reset();
        BuryGraveyardLocked();
    }
    return Succeed(TRUE);
}
