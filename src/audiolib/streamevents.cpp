// Applying MIDI events to a stream's synth: single events, raw bytes and system exclusive.

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "fonts.h"
#include "internal.h"
#include "library.h"
#include "midimap.h"
#include "stream.h"

namespace audiolib {

namespace {
// Set while this thread applies a stream's calls itself (a seek's chase on the direct
// path): what it sends on the way is applied at once too, in order.
thread_local int applyingDirectly = 0;

struct DirectScope {
    DirectScope() { ++applyingDirectly; }
    ~DirectScope() { --applyingDirectly; }
    DirectScope(const DirectScope&) = delete;
    DirectScope& operator=(const DirectScope&) = delete;
};
}  // namespace

bool Stream::routedToRender() const
{
    return !isDecoding() && applyingDirectly == 0 && !detail::OnMixerThread() &&
        state.load(std::memory_order_relaxed) == BASS_ACTIVE_PLAYING && detail::OutputRenders();
}

bool Stream::pushCommand(Command kind, const void* data, std::size_t length)
{
    std::uint8_t record[1 + 512];
    if (length + 1 > sizeof record)
        return false;
    record[0] = static_cast<std::uint8_t>(kind);
    std::memcpy(record + 1, data, length);
    // A full queue is a render that fell far behind, or one that stopped rendering the
    // stream: the caller waits for room a little, then applies the command itself.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    std::lock_guard lock(pushMutex_);
    while (!commands_.push(record, static_cast<std::uint32_t>(length + 1), 0, 0.0)) {
        if (std::chrono::steady_clock::now() > limit || !routedToRender())
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    queuedCommands_.fetch_add(1, std::memory_order_release);
    return true;
}

void Stream::drainCommands()
{
    // The render, and a thread already applying commands or a seek, apply in their own
    // order: only a caller from outside drains here.
    if (queuedCommands_.load(std::memory_order_acquire) == 0 || applyingDirectly > 0 || detail::OnMixerThread())
        return;
    std::lock_guard lock(renderMutex_);
    applyCommands();
}

void Stream::applyCommands()
{
    if (queuedCommands_.load(std::memory_order_acquire) == 0)
        return;
    // One consumer at a time: the render and a direct caller both hold the call lock.
    const CallLock lock(*this);
    const DirectScope direct;
    MidiMessageQueue::Message m;
    while (commands_.front(m)) {
        // Copied out first: applying a seek may send events of its own.
        std::uint8_t record[1 + 512];
        const std::size_t length = std::min<std::size_t>(m.length, sizeof record);
        std::memcpy(record, m.data, length);
        commands_.pop(m);
        queuedCommands_.fetch_sub(1, std::memory_order_release);
        applyCommand(record, length);
    }
}

void Stream::applySeekPlan(const SeekPlan& plan, bool queued)
{
    // With the render lock held (the render's, or the caller's on the direct path). The
    // chase's events are applied at once, whatever thread this is.
    const CallLock lock(*this);
    const DirectScope direct;
    silenceAll();
    source_->applySeek(*this, plan);
    // FluidSynth ends a silenced voice only when it renders its next block; a system reset
    // or a pedal release that the seek sent before then puts it back into its release.
    silenceAll();
    alignSynthBlocks(plan.frame);
    limiter_.reset();
    endFired_ = false;
    position_.store(plan.frame, std::memory_order_relaxed);
    if (queued)
        seeksQueued_.fetch_sub(1, std::memory_order_acq_rel);
    publishPosition();
    if (queued)
        plan.applied.store(true, std::memory_order_release);  // the last touch: the caller may free it
}

void Stream::applyCommand(const std::uint8_t* data, std::size_t length)
{
    switch (static_cast<Command>(data[0])) {
    case Command::Event: {
        // Kind, channel, two bytes unused, type, parameter (as event() writes them).
        DWORD type = 0, param = 0;
        std::memcpy(&type, data + 4, sizeof type);
        std::memcpy(&param, data + 8, sizeof param);
        const bool last = queuedValue(data[1], type).fetch_sub(1, std::memory_order_relaxed) == 1;
        applyEvent(data[1], type, param, last);
        if (type == MIDI_EVENT_TEMPO && source_)
            source_->tempoChanged(param);
        break;
    }
    case Command::Sysex:
        fluid_synth_sysex(synth_, reinterpret_cast<const char*>(data + 2), static_cast<int>(length - 3), nullptr,
                          nullptr, nullptr, 0);
        break;
    case Command::Seek: {
        const SeekPlan* plan = nullptr;
        std::memcpy(&plan, data + 1, sizeof plan);
        applySeekPlan(*plan, true);
        break;
    }
    }
}

void Stream::resetValues(int chan)
{
    auto& v = values_[chan];
    for (auto& x : v)
        x.store(0, std::memory_order_relaxed);
    v[MIDI_EVENT_VOLUME] = 100;
    v[MIDI_EVENT_PAN] = 64;
    v[MIDI_EVENT_EXPRESSION] = 127;
    v[MIDI_EVENT_PITCH] = 8192;
    v[MIDI_EVENT_PITCHRANGE] = 2;
    v[MIDI_EVENT_REVERB] = 40;
    v[MIDI_EVENT_FINETUNE] = 8192;
    v[MIDI_EVENT_COARSETUNE] = 64;
    v[MIDI_EVENT_MASTERVOL] = 16383;
    v[MIDI_EVENT_CUTOFF] = 64;
    v[MIDI_EVENT_RESONANCE] = 64;
    v[MIDI_EVENT_RELEASE] = 64;
    v[MIDI_EVENT_ATTACK] = 64;
    v[MIDI_EVENT_DRUMS] = chan == 9 ? 1 : 0;
}

bool Stream::eventValue(DWORD chan, DWORD type, DWORD& value) const
{
    if (chan >= kChannels)
        return false;
    switch (type) {
    case MIDI_EVENT_TEMPO: value = tempo_.load(std::memory_order_relaxed); return true;
    case MIDI_EVENT_MIXLEVEL: value = shownMixLevel_[chan]; return true;
    case MIDI_EVENT_TRANSPOSE: value = DWORD(shownTranspose_[chan] + 100); return true;
    case MIDI_EVENT_NOTE:
    case MIDI_EVENT_KEYPRES:
    case MIDI_EVENT_CONTROL:
    case MIDI_EVENT_SOUNDOFF:
    case MIDI_EVENT_NOTESOFF:
    case MIDI_EVENT_RESET:
    case MIDI_EVENT_SYSEX:
    case MIDI_EVENT_END: return false;
    default:
        if (type >= 128 ||
            (type > MIDI_EVENT_ATTACK && type != MIDI_EVENT_SOFT && type != MIDI_EVENT_SYSTEM &&
             type != MIDI_EVENT_BANK_LSB))
            return false;
        value = values_[chan][type].load(std::memory_order_relaxed);
        return true;
    }
}

bool Stream::event(DWORD chan, DWORD type, DWORD param, bool withSyncs)
{
    if (chan >= kChannels)
        return detail::Fail(BASS_ERROR_ILLPARAM, false);
    if (type == MIDI_EVENT_SYSEX || type == MIDI_EVENT_END)
        return detail::Fail(BASS_ERROR_ILLTYPE, false);
    // A decoding stream's note reads the samples it lacks before it is sent, with no lock
    // held that another stream's render takes: the note-on then finds them in memory. (A
    // program change from another thread in between leaves the note to read them itself.)
    if (isDecoding() && type == MIDI_EVENT_NOTE && (param >> 8 & 0xFF) != 0 && (param & 0xFF) <= 127) {
        NoteSamples missing;
        {
            const CallLock lock(*this);
            const int key = static_cast<int>(param & 0xFF) + transpose_[chan];
            if (key >= 0 && key <= 127)
                missing = MissingNoteSamples(synth_, static_cast<int>(chan), key, static_cast<int>(param >> 8 & 0xFF));
        }
        if (missing.font)
            missing.font->loadSamples(missing.indices.data(), missing.indices.size());
    }
    if (!CheckEvent(type, param))
        return false;
    if (routedToRender()) {
        // The caller sees the value at once; the synth gets the event at the render's
        // next block edge.
        recordValue(static_cast<int>(chan), type, param);
        std::uint8_t record[11] = {};
        record[0] = static_cast<std::uint8_t>(chan);
        std::memcpy(record + 3, &type, sizeof type);
        std::memcpy(record + 7, &param, sizeof param);
        queuedValue(chan, type).fetch_add(1, std::memory_order_relaxed);
        if (pushCommand(Command::Event, record, sizeof record)) {
            if (withSyncs)
                runSyncs(chan, type, param);
            return true;
        }
        queuedValue(chan, type).fetch_sub(1, std::memory_order_relaxed);
    }
    drainCommands();
    {
        const CallLock lock(*this);
        applyEvent(chan, type, param);
    }
    if (type == MIDI_EVENT_TEMPO && source_) {
        // The source's timing is the render thread's: change it between two renders.
        std::lock_guard lock(renderMutex_);
        source_->tempoChanged(param);
    }
    if (withSyncs)
        runSyncs(chan, type, param);
    return true;
}

void Stream::applyNoteOn(int chan, int key, int velocity)
{
    dropPendingNotes(chan, key);
    const int k = key + transpose_[chan];
    if (soundingKey_[chan][key] >= 0 && soundingKey_[chan][key] != k)
        fluid_synth_noteoff(synth_, chan, soundingKey_[chan][key]);
    if (k < 0 || k > 127) {
        soundingKey_[chan][key] = -1;
        return;
    }
    soundingKey_[chan][key] = static_cast<std::int16_t>(k);
    NoteLackedSamples() = false;
    fluid_synth_noteon(synth_, chan, k, velocity);
    if (NoteLackedSamples())
        holdPendingNote(chan, key, k, velocity);
    applyFontVolumes(chan);
}

void Stream::holdPendingNote(int chan, int key, int sounding, int velocity)
{
    if (pendingCount_ == kMaxPending) {
        // The oldest gives way.
        std::move(pending_.begin() + 1, pending_.end(), pending_.begin());
        --pendingCount_;
    }
    pending_[pendingCount_++] = {static_cast<std::int16_t>(chan),
                                 static_cast<std::int16_t>(key),
                                 static_cast<std::int16_t>(sounding),
                                 static_cast<std::int16_t>(velocity),
                                 false,
                                 synthFrames_};
}

void Stream::dropPendingNotes(int chan, int key)
{
    const auto end = std::remove_if(pending_.begin(), pending_.begin() + pendingCount_,
                                    [&](const PendingNote& p) { return p.chan == chan && (key < 0 || p.key == key); });
    pendingCount_ = static_cast<std::size_t>(end - pending_.begin());
}

void Stream::startPendingNotes()
{
    const auto releasedWait = static_cast<std::uint64_t>(kReleasedWaitSeconds * rate_);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pendingCount_; ++i) {
        const PendingNote p = pending_[i];
        if (p.released && synthFrames_ - p.since > releasedWait)
            continue;
        NoteLackedSamples() = false;
        fluid_synth_noteon(synth_, p.chan, p.sounding, p.velocity);
        if (NoteLackedSamples()) {
            pending_[kept++] = p;  // still being read
            continue;
        }
        applyFontVolumes(p.chan);
        if (p.released)
            fluid_synth_noteoff(synth_, p.chan, p.sounding);
    }
    pendingCount_ = kept;
}

void Stream::applyNoteOff(int chan, int key)
{
    for (std::size_t i = 0; i < pendingCount_; ++i) {
        if (pending_[i].chan == chan && pending_[i].key == key)
            pending_[i].released = true;
    }
    int k = soundingKey_[chan][key];
    if (k < 0)
        k = key + transpose_[chan];
    soundingKey_[chan][key] = -1;
    if (k >= 0 && k <= 127)
        fluid_synth_noteoff(synth_, chan, k);
}

void Stream::applyMixLevel(int chan, DWORD percent)
{
    // Between 0 and 100 % the level goes through the attenuation of the channel's voices,
    // so the reverb and chorus sends follow it; above 100 % the dry buffer is raised as
    // well. At 0 the dry buffer is silenced and the sends are held at 0 on the synth
    // (their values are kept and come back with the level): the voices keep playing
    // unheard, as FluidSynth would end voices attenuated to silence, and notes held
    // through a mute sound again when the level is raised.
    mixLevel_[chan] = percent;
    float cb = 0.0f;
    if (percent > 0 && percent < 100)
        cb = static_cast<float>(-200.0 * std::log10(percent / 100.0));
    boost_[chan] = percent == 0 ? 0.0f : percent > 100 ? static_cast<float>(percent / 100.0) : 1.0f;
    fluid_synth_set_gen(synth_, chan, GEN_ATTENUATION, cb);
    const bool mute = percent == 0;
    if (mute != sendsHeld_[chan]) {
        fluid_synth_cc(synth_, chan, 91, mute ? 0 : static_cast<int>(values_[chan][MIDI_EVENT_REVERB].load()));
        fluid_synth_cc(synth_, chan, 93, mute ? 0 : static_cast<int>(values_[chan][MIDI_EVENT_CHORUS].load()));
        sendsHeld_[chan] = mute;
    }
}

void Stream::applySystemReset(DWORD mode)
{
    fluid_synth_system_reset(synth_);
    pendingCount_ = 0;
    for (int c = 0; c < kChannels; ++c) {
        resetValues(c);
        soundingKey_[c].fill(-1);
        sendsHeld_[c] = false;  // the reset gave the synth its default sends
        // The channel's mix level is the mixer's, not the synth's: it outlives a reset.
        applyMixLevel(c, mixLevel_[c]);
    }
    values_[0][MIDI_EVENT_SYSTEM] = mode;
}

bool Stream::CheckEvent(DWORD type, DWORD param)
{
    const auto bad = [] { return detail::Fail(BASS_ERROR_ILLPARAM, false); };
    switch (type) {
    case MIDI_EVENT_NOTE:
    case MIDI_EVENT_KEYPRES:
    case MIDI_EVENT_CONTROL:
        return (param & 0xFF) > 127 || ((param >> 8) & 0xFF) > 127 || param > 0xFFFF ? bad() : true;
    case MIDI_EVENT_PROGRAM:
    case MIDI_EVENT_CHANPRES:
    case MIDI_EVENT_PITCHRANGE:
    case MIDI_EVENT_COARSETUNE: return param > 127 ? bad() : true;
    case MIDI_EVENT_PITCH:
    case MIDI_EVENT_FINETUNE:
    case MIDI_EVENT_MASTERVOL: return param > 16383 ? bad() : true;
    case MIDI_EVENT_DRUMS:
    case MIDI_EVENT_MODE: return param > 1 ? bad() : true;
    case MIDI_EVENT_SYSTEM: return param > MIDI_SYSTEM_GS ? bad() : true;
    case MIDI_EVENT_TEMPO: return param == 0 ? bad() : true;
    case MIDI_EVENT_MIXLEVEL:
    case MIDI_EVENT_TRANSPOSE: return param > 200 ? bad() : true;
    default:
        if (ControllerOfEvent(type) < 0)
            return detail::Fail(BASS_ERROR_ILLTYPE, false);
        return param > 127 ? bad() : true;
    }
}

void Stream::recordValue(int c, DWORD type, DWORD param)
{
    switch (type) {
    case MIDI_EVENT_NOTE:
    case MIDI_EVENT_KEYPRES:
    case MIDI_EVENT_FINETUNE:
    case MIDI_EVENT_COARSETUNE:
        if (type == MIDI_EVENT_FINETUNE || type == MIDI_EVENT_COARSETUNE)
            values_[c][type] = param;
        return;
    case MIDI_EVENT_CONTROL:
        if (const DWORD mapped = EventOfController(param & 0xFF); mapped && mapped < 128)
            values_[c][mapped] = (param >> 8) & 0xFF;
        return;
    case MIDI_EVENT_MASTERVOL:
        for (auto& v : values_)
            v[MIDI_EVENT_MASTERVOL] = param;
        return;
    case MIDI_EVENT_SYSTEM:
        for (int ch = 0; ch < kChannels; ++ch)
            resetValues(ch);
        values_[0][MIDI_EVENT_SYSTEM] = param;
        return;
    case MIDI_EVENT_TEMPO: tempo_.store(param, std::memory_order_relaxed); return;
    case MIDI_EVENT_MIXLEVEL: shownMixLevel_[c] = param; return;
    case MIDI_EVENT_TRANSPOSE: shownTranspose_[c] = static_cast<int>(param) - 100; return;
    default:
        if (ControllerOfEvent(type) == 121) {
            // Reset of the controllers that a reset-all-controllers message covers.
            values_[c][MIDI_EVENT_MODULATION] = 0;
            values_[c][MIDI_EVENT_EXPRESSION] = 127;
            values_[c][MIDI_EVENT_SUSTAIN] = 0;
            values_[c][MIDI_EVENT_PORTAMENTO] = 0;
            values_[c][MIDI_EVENT_SOFT] = 0;
            values_[c][MIDI_EVENT_PITCH] = 8192;
            values_[c][MIDI_EVENT_CHANPRES] = 0;
        }
        values_[c][type] = param;
        return;
    }
}

std::atomic<std::uint32_t>& Stream::queuedValue(DWORD chan, DWORD type)
{
    const std::size_t slot = type < 128 ? type : type == MIDI_EVENT_MIXLEVEL ? 128 : 129;
    return queuedValues_[chan][slot];
}

// The event has passed CheckEvent.
void Stream::applyEvent(DWORD chan, DWORD type, DWORD param, bool record)
{
    const int c = static_cast<int>(chan);
    if (record)
        recordValue(c, type, param);
    switch (type) {
    case MIDI_EVENT_NOTE: {
        const int key = param & 0xFF, vel = (param >> 8) & 0xFF;
        if (vel == 0)
            applyNoteOff(c, key);
        else
            applyNoteOn(c, key, vel);
        return;
    }
    case MIDI_EVENT_KEYPRES: {
        const int key = param & 0xFF, pres = (param >> 8) & 0xFF;
        const int k = key + transpose_[c];
        if (k >= 0 && k <= 127)
            fluid_synth_key_pressure(synth_, c, k, pres);
        return;
    }
    case MIDI_EVENT_CONTROL: {
        const int ctrl = param & 0xFF, val = (param >> 8) & 0xFF;
        if (!(sendsHeld_[c] && (ctrl == 91 || ctrl == 93)))
            fluid_synth_cc(synth_, c, ctrl, val);
        if (ctrl == 123 || ctrl == 120) {
            soundingKey_[c].fill(-1);
            dropPendingNotes(c);
        }
        return;
    }
    case MIDI_EVENT_PROGRAM:
        dropPendingNotes(c);
        fluid_synth_program_change(synth_, c, static_cast<int>(param));
        break;
    case MIDI_EVENT_CHANPRES: fluid_synth_channel_pressure(synth_, c, static_cast<int>(param)); break;
    case MIDI_EVENT_PITCH: fluid_synth_pitch_bend(synth_, c, static_cast<int>(param)); break;
    case MIDI_EVENT_PITCHRANGE: fluid_synth_pitch_wheel_sens(synth_, c, static_cast<int>(param)); break;
    case MIDI_EVENT_DRUMS:
        dropPendingNotes(c);
        fluid_synth_set_channel_type(synth_, c, param ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
        // Picks the program again from the drum bank (or back from the melodic banks).
        fluid_synth_program_change(synth_, c, static_cast<int>(values_[c][MIDI_EVENT_PROGRAM].load()));
        break;
    case MIDI_EVENT_FINETUNE:
    case MIDI_EVENT_COARSETUNE: {
        // Registered parameters 1 and 2, then the null parameter.
        const bool fine = type == MIDI_EVENT_FINETUNE;
        fluid_synth_cc(synth_, c, 101, 0);
        fluid_synth_cc(synth_, c, 100, fine ? 1 : 2);
        fluid_synth_cc(synth_, c, 6, fine ? static_cast<int>(param >> 7) : static_cast<int>(param));
        fluid_synth_cc(synth_, c, 38, fine ? static_cast<int>(param & 127) : 0);
        fluid_synth_cc(synth_, c, 101, 127);
        fluid_synth_cc(synth_, c, 100, 127);
        break;
    }
    case MIDI_EVENT_MASTERVOL: fluid_synth_set_gain(synth_, static_cast<float>(kSynthGain * param / 16383.0)); return;
    case MIDI_EVENT_MODE: fluid_synth_cc(synth_, c, param ? 126 : 127, 0); break;
    case MIDI_EVENT_SYSTEM: applySystemReset(param); return;
    case MIDI_EVENT_TEMPO: return;
    case MIDI_EVENT_MIXLEVEL: applyMixLevel(c, param); return;
    case MIDI_EVENT_TRANSPOSE: transpose_[c] = static_cast<int>(param) - 100; return;
    default: {
        const int ctrl = ControllerOfEvent(type);
        // A muted channel's sends stay at 0 until its level comes back.
        if (!(sendsHeld_[c] && (ctrl == 91 || ctrl == 93)))
            fluid_synth_cc(synth_, c, ctrl, static_cast<int>(param));
        if (ctrl == 120 || ctrl == 123) {
            soundingKey_[c].fill(-1);
            dropPendingNotes(c);
        }
        break;
    }
    }
}

void Stream::emitChannelMessage(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, bool withSyncs)
{
    MidiMappedEvent m;
    if (!MapChannelMessage(status, d1, d2, m))
        return;
    // Mono and poly messages from outside reach the synth as they stand, with their value.
    if (m.event == MIDI_EVENT_MODE)
        m = {MIDI_EVENT_CONTROL, d1 | DWORD(d2) << 8};
    event(status & 0x0F, m.event, m.param, withSyncs);
}

bool Stream::emitSysex(const std::uint8_t* d, std::size_t n, bool withSyncs)
{
    // The system resets and GS rhythm-part messages become the events they mean; other
    // messages go to the synth as they are.
    MidiMappedEvent m;
    std::uint8_t chan = 0;
    if (MapSysexMessage({d, n}, m, chan))
        return event(chan, m.event, m.param, withSyncs);
    if (!routedToRender() || n + 1 > 512 || !pushCommand(Command::Sysex, d, n)) {
        drainCommands();
        const CallLock lock(*this);
        fluid_synth_sysex(synth_, reinterpret_cast<const char*>(d + 1), static_cast<int>(n - 2), nullptr, nullptr,
                          nullptr, 0);
    }
    if (withSyncs)
        runSyncs(0, MIDI_EVENT_SYSEX, static_cast<DWORD>(std::min<std::size_t>(n, 0xFFFF)));
    return true;
}

DWORD Stream::rawBytes(const std::uint8_t* data, std::size_t length, bool withSyncs)
{
    DWORD count = 0;
    std::uint8_t status = 0;  // running status; 0 = none
    std::uint8_t msg[2] = {0, 0};
    std::size_t have = 0, need = 0, skip = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = data[i];
        if (b >= 0xF8)
            continue;  // real-time bytes may fall anywhere and change nothing
        if (b == 0xF0) {
            std::size_t j = i + 1;
            while (j < length && (data[j] < 0x80 || data[j] >= 0xF8))
                ++j;
            if (j < length && data[j] == 0xF7) {
                // Real-time bytes inside the message are dropped from it.
                std::uint8_t buf[512];
                std::size_t n = 0;
                bool fits = true;
                for (std::size_t k = i; k <= j; ++k) {
                    if (data[k] >= 0xF8)
                        continue;
                    if (n == sizeof buf) {
                        fits = false;
                        break;
                    }
                    buf[n++] = data[k];
                }
                if (fits && emitSysex(buf, n, withSyncs))
                    ++count;
                i = j;
            } else {
                i = j - 1;  // unterminated: dropped; a following status byte starts anew
            }
            status = 0;
            continue;
        }
        if (b >= 0x80) {
            if (b >= 0xF0) {
                // System common messages cancel running status; their data is skipped.
                status = 0;
                skip = (b == 0xF1 || b == 0xF3) ? 1 : b == 0xF2 ? 2 : 0;
                continue;
            }
            status = b;
            have = 0;
            skip = 0;
            need = ((b & 0xF0) == 0xC0 || (b & 0xF0) == 0xD0) ? 1 : 2;
            continue;
        }
        if (skip > 0) {
            --skip;
            continue;
        }
        if (!status)
            continue;
        msg[have++] = b;
        if (have == need) {
            emitChannelMessage(status, msg[0], need == 2 ? msg[1] : 0, withSyncs);
            have = 0;
            ++count;
        }
    }
    return count;
}

}  // namespace audiolib
