// Applying MIDI events to a stream's synth: single events, raw bytes and system exclusive.

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>

#include "fonts.h"
#include "internal.h"
#include "midimap.h"
#include "stream.h"

namespace audiolib {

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
    case MIDI_EVENT_MIXLEVEL: value = mixLevel_[chan]; return true;
    case MIDI_EVENT_TRANSPOSE: value = DWORD(transpose_[chan] + 100); return true;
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
    bool ok;
    {
        const CallLock lock(*this);
        ok = applyEvent(chan, type, param);
    }
    if (!ok)
        return false;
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

bool Stream::applyEvent(DWORD chan, DWORD type, DWORD param)
{
    const int c = static_cast<int>(chan);
    const auto bad = [] { return detail::Fail(BASS_ERROR_ILLPARAM, false); };
    switch (type) {
    case MIDI_EVENT_NOTE: {
        const int key = param & 0xFF, vel = (param >> 8) & 0xFF;
        if (key > 127 || vel > 127 || param > 0xFFFF)
            return bad();
        if (vel == 0)
            applyNoteOff(c, key);
        else
            applyNoteOn(c, key, vel);
        return true;
    }
    case MIDI_EVENT_KEYPRES: {
        const int key = param & 0xFF, pres = (param >> 8) & 0xFF;
        if (key > 127 || pres > 127 || param > 0xFFFF)
            return bad();
        const int k = key + transpose_[c];
        if (k >= 0 && k <= 127)
            fluid_synth_key_pressure(synth_, c, k, pres);
        return true;
    }
    case MIDI_EVENT_CONTROL: {
        const int ctrl = param & 0xFF, val = (param >> 8) & 0xFF;
        if (ctrl > 127 || val > 127 || param > 0xFFFF)
            return bad();
        if (!(sendsHeld_[c] && (ctrl == 91 || ctrl == 93)))
            fluid_synth_cc(synth_, c, ctrl, val);
        if (const DWORD mapped = EventOfController(ctrl); mapped && mapped < 128)
            values_[c][mapped] = val;
        if (ctrl == 123 || ctrl == 120) {
            soundingKey_[c].fill(-1);
            dropPendingNotes(c);
        }
        return true;
    }
    case MIDI_EVENT_PROGRAM:
        if (param > 127)
            return bad();
        dropPendingNotes(c);
        fluid_synth_program_change(synth_, c, static_cast<int>(param));
        break;
    case MIDI_EVENT_CHANPRES:
        if (param > 127)
            return bad();
        fluid_synth_channel_pressure(synth_, c, static_cast<int>(param));
        break;
    case MIDI_EVENT_PITCH:
        if (param > 16383)
            return bad();
        fluid_synth_pitch_bend(synth_, c, static_cast<int>(param));
        break;
    case MIDI_EVENT_PITCHRANGE:
        if (param > 127)
            return bad();
        fluid_synth_pitch_wheel_sens(synth_, c, static_cast<int>(param));
        break;
    case MIDI_EVENT_DRUMS:
        if (param > 1)
            return bad();
        dropPendingNotes(c);
        fluid_synth_set_channel_type(synth_, c, param ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
        // Picks the program again from the drum bank (or back from the melodic banks).
        fluid_synth_program_change(synth_, c, static_cast<int>(values_[c][MIDI_EVENT_PROGRAM].load()));
        break;
    case MIDI_EVENT_FINETUNE:
    case MIDI_EVENT_COARSETUNE: {
        // Registered parameters 1 and 2, then the null parameter.
        if ((type == MIDI_EVENT_FINETUNE && param > 16383) || (type == MIDI_EVENT_COARSETUNE && param > 127))
            return bad();
        const bool fine = type == MIDI_EVENT_FINETUNE;
        fluid_synth_cc(synth_, c, 101, 0);
        fluid_synth_cc(synth_, c, 100, fine ? 1 : 2);
        fluid_synth_cc(synth_, c, 6, fine ? static_cast<int>(param >> 7) : static_cast<int>(param));
        fluid_synth_cc(synth_, c, 38, fine ? static_cast<int>(param & 127) : 0);
        fluid_synth_cc(synth_, c, 101, 127);
        fluid_synth_cc(synth_, c, 100, 127);
        break;
    }
    case MIDI_EVENT_MASTERVOL:
        if (param > 16383)
            return bad();
        fluid_synth_set_gain(synth_, static_cast<float>(kSynthGain * param / 16383.0));
        for (auto& v : values_)
            v[MIDI_EVENT_MASTERVOL] = param;
        return true;
    case MIDI_EVENT_MODE:
        if (param > 1)
            return bad();
        fluid_synth_cc(synth_, c, param ? 126 : 127, 0);
        break;
    case MIDI_EVENT_SYSTEM:
        if (param > MIDI_SYSTEM_GS)
            return bad();
        applySystemReset(param);
        return true;
    case MIDI_EVENT_TEMPO:
        if (param == 0)
            return bad();
        tempo_.store(param, std::memory_order_relaxed);
        return true;
    case MIDI_EVENT_MIXLEVEL:
        if (param > 200)
            return bad();
        applyMixLevel(c, param);
        return true;
    case MIDI_EVENT_TRANSPOSE:
        if (param > 200)
            return bad();
        transpose_[c] = static_cast<int>(param) - 100;
        return true;
    default: {
        const int ctrl = ControllerOfEvent(type);
        if (ctrl < 0)
            return detail::Fail(BASS_ERROR_ILLTYPE, false);
        if (param > 127)
            return bad();
        // A muted channel's sends stay at 0 until its level comes back.
        if (!(sendsHeld_[c] && (ctrl == 91 || ctrl == 93)))
            fluid_synth_cc(synth_, c, ctrl, static_cast<int>(param));
        if (ctrl == 120 || ctrl == 123) {
            soundingKey_[c].fill(-1);
            dropPendingNotes(c);
        }
        if (ctrl == 121) {
            // Reset of the controllers that a reset-all-controllers message covers.
            values_[c][MIDI_EVENT_MODULATION] = 0;
            values_[c][MIDI_EVENT_EXPRESSION] = 127;
            values_[c][MIDI_EVENT_SUSTAIN] = 0;
            values_[c][MIDI_EVENT_PORTAMENTO] = 0;
            values_[c][MIDI_EVENT_SOFT] = 0;
            values_[c][MIDI_EVENT_PITCH] = 8192;
            values_[c][MIDI_EVENT_CHANPRES] = 0;
        }
        break;
    }
    }
    values_[c][type] = param;
    return true;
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
    {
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
