#include "eventfilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "channelstate.h"
#include "enginestate.h"
#include "kreMfx.h"
#include "remapSounds.h"
#include "utility.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// What a recognised system-exclusive message does. The resets carry the synthesizer
// mode they set (ResetMidiSystem's numbers), the rhythm parts their channel.
enum class SysexAction : std::uint8_t {
    ResetGm = 1,
    ResetGm2 = 2,
    ResetXg = 3,
    ResetGs = 4,
    Restored = 5,
    RhythmPart9 = 9,
    RhythmPart11 = 11,
};

// The system-exclusive messages the input recognises, compared whole at their length.
struct SysexRow {
    std::uint8_t length;
    std::uint8_t bytes[11];
    SysexAction action;
};

// clang-format off: one message a row
constexpr SysexRow SysexTable[] = {
    {6, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, SysexAction::ResetGm},                                 // GM System On
    {6, {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7}, SysexAction::ResetGm2},                                // GM2 System On
    {6, {0xF0, 0x4D, 0x4D, 0x4D, 0x10, 0xF7}, SysexAction::Restored},                                // private
    {9, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, SysexAction::ResetXg},               // XG System On
    {11, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, SysexAction::ResetGs},  // GS Reset
    {11, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F, 0xF7}, SysexAction::RhythmPart11},
    {11, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x19, 0x15, 0x02, 0x0F, 0xF7}, SysexAction::RhythmPart9},
};
// clang-format on

void RunSysexAction(SysexAction action)
{
    const auto number = static_cast<std::uint8_t>(action);
    switch (action) {
    case SysexAction::ResetGm:
    case SysexAction::ResetGm2:
    case SysexAction::ResetXg:
    case SysexAction::ResetGs: ResetMidiSystem(number); break;
    case SysexAction::Restored: ShowRestored(); break;
    case SysexAction::RhythmPart9:
    case SysexAction::RhythmPart11:
        SetDrumChannel(static_cast<std::int16_t>(number), 1);
        SecondDrumChannel.store(number, relaxed);
        break;
    }
}

// 60,000,000 / t to the nearest whole number (a tie to the even one). A tempo of 0, or a
// failed query, leaves the shown tempo as it was.
void ShowTempoOf(HSTREAM stream)
{
    const DWORD t = BASS_MIDI_StreamGetEvent(stream, 0, MIDI_EVENT_TEMPO);
    if (t == 0 || t == static_cast<DWORD>(-1))
        return;
    SongTempo.store(static_cast<float>(std::nearbyint(60000000.0 / t)), relaxed);
}

void RecordNote(DWORD ch, std::uint8_t key, std::uint8_t velocity)
{
    if (velocity > 0)
        ChannelVelocity[ch].store(velocity, relaxed);
    if (PianoShow[ch].load(relaxed) == 1)
        SetPianoNote(key, velocity);
}

// The drum-level scaling of a note-on of channel 9; raises its group's light.
std::uint8_t ScaledDrumVelocity(std::uint8_t key, std::uint8_t velocity)
{
    const int g = DrumGroupOf(key);
    DrumGroupActivity[g].store(1, relaxed);
    const std::uint8_t level = DrumLevels[g].load(relaxed);
    if (level == 100)
        return velocity;
    const double v = std::trunc(velocity * static_cast<double>(level) / 100.0);
    return v >= 128.0 ? 127 : static_cast<std::uint8_t>(v);
}

// A program change that is not held by a lock: remap, preset swap and fallback, send, and
// the automatic effect. Sends go to stream; set is the effect set that belongs to it.
void ApplyProgramChange(HSTREAM stream, DWORD ch, std::uint8_t p, DWORD set)
{
    ChannelProgram[ch].store(p, relaxed);
    const bool drum = IsDrumChannel(ch);
    if (RemapEnabled.load(relaxed) != 0) {
        const SoundRemapOut r = RemapSound(p, ChannelBank[ch].load(relaxed), drum);
        ChannelBank[ch].store(r.MSB, relaxed);
        ChannelProgram[ch].store(r.PCG, relaxed);
        p = r.PCG;
        BASS_MIDI_StreamEvent(stream, ch, MIDI_EVENT_BANK, r.MSB);
    }
    const std::uint8_t bank = ChannelBank[ch].load(relaxed);
    if (drum) {
        p = KitSwapOf(p);
        if (!DrumKitExists(p))
            p = 40;
    } else if (bank == 0 || !InstrumentExists(bank, p)) {
        p = MelodicSwapOf(p);
    }
    BASS_MIDI_StreamEvent(stream, ch, MIDI_EVENT_PROGRAM, p);
    if (AutoMfx.load(relaxed) != 0 && !drum) {
        const std::uint8_t preset = AutoMfxFor(ChannelProgram[ch].load(relaxed), bank);
        ChannelMfx[ch].store(preset, relaxed);
        SetChannelMfx(stream, ch, preset, set);
    }
}

// Records a reverb or chorus send; on channel 9 it is forced off (recorded as 255, sent
// as 0) unless the drum effects are allowed.
void LiveEffectSend(std::atomic<std::uint8_t>& recorded, HSTREAM live, DWORD ch, DWORD type, std::uint16_t param)
{
    if (ch == 9 && DrumEffects.load(relaxed) == 0) {
        recorded.store(255, relaxed);
        BASS_MIDI_StreamEvent(live, ch, type, 0);
    } else {
        recorded.store(param & 0xFF, relaxed);
        BASS_MIDI_StreamEvent(live, ch, type, param);
    }
}

// Set by the live path when the parser met a system-exclusive message it does not turn
// into an event (GM master volume, GS and XG effect settings, ...): the sync carries only
// its length, so MidiInProc passes the message's bytes to the live stream itself. The
// parser runs its syncs on the thread that feeds it, inside MidiInProc.
thread_local bool sysexForLive = false;

void LivePath(HSTREAM parser, DWORD ch, DWORD type, std::uint16_t param)
{
    const HSTREAM live = LiveStream.load(relaxed);
    const std::uint8_t value = param & 0xFF;
    switch (type) {
    case MIDI_EVENT_NOTE: {
        const std::uint8_t key = value;
        const std::uint8_t velocity = param >> 8;
        const std::uint8_t v = (ch == 9 && velocity > 0) ? ScaledDrumVelocity(key, velocity) : velocity;
        BASS_MIDI_StreamEvent(live, ch, MIDI_EVENT_NOTE, MakeMidiWord(key, v));
        RecordNote(ch, key, velocity);
        break;
    }
    case MIDI_EVENT_PROGRAM: ApplyProgramChange(live, ch, value, MfxLiveSet); break;
    case MIDI_EVENT_BANK:
        BASS_MIDI_StreamEvent(live, ch, type, param);
        ChannelBank[ch].store(value, relaxed);
        break;
    case MIDI_EVENT_VOLUME:
        BASS_MIDI_StreamEvent(live, ch, type, param);
        ChannelVolume[ch].store(value, relaxed);
        break;
    case MIDI_EVENT_PAN:
        BASS_MIDI_StreamEvent(live, ch, type, param);
        ChannelPan[ch].store(value, relaxed);
        break;
    case MIDI_EVENT_EXPRESSION:
        BASS_MIDI_StreamEvent(live, ch, type, param);
        ChannelExpression[ch].store(value, relaxed);
        break;
    case MIDI_EVENT_SOUNDOFF:
    case MIDI_EVENT_NOTESOFF:
        BASS_MIDI_StreamEvent(live, ch, type, param);
        ClearPianoNotes();
        break;
    case MIDI_EVENT_REVERB: LiveEffectSend(ChannelReverb[ch], live, ch, type, param); break;
    case MIDI_EVENT_CHORUS: LiveEffectSend(ChannelChorus[ch], live, ch, type, param); break;
    case MIDI_EVENT_SYSTEM: ResetMidiSystem(SynthMode.load(relaxed)); break;
    case MIDI_EVENT_TEMPO: ShowTempoOf(parser); break;
    case MIDI_EVENT_SYSEX: sysexForLive = true; break;
    default: BASS_MIDI_StreamEvent(live, ch, type, param); break;
    }
}

void PlayerPath(HSTREAM song, DWORD ch, DWORD type, std::uint16_t param)
{
    const std::uint8_t value = param & 0xFF;
    const std::uint8_t lockProgram = LockProgram[ch].load(relaxed);
    const std::uint8_t lockBank = LockBank[ch].load(relaxed);
    const bool locked = lockProgram != 255;
    switch (type) {
    case MIDI_EVENT_NOTE: RecordNote(ch, value, param >> 8); break;
    case MIDI_EVENT_PROGRAM:
        if (!locked) {
            ApplyProgramChange(song, ch, value, MfxSongSet);
            break;
        }
        BASS_MIDI_StreamEvent(song, ch, MIDI_EVENT_BANK, lockBank);
        BASS_MIDI_StreamEvent(song, ch, MIDI_EVENT_PROGRAM, lockProgram);
        if (AutoMfx.load(relaxed) != 0 && !IsDrumChannel(ch)) {
            const std::uint8_t preset = AutoMfxFor(lockProgram, lockBank);
            ChannelMfx[ch].store(preset, relaxed);
            SetChannelMfx(song, ch, preset, MfxSongSet);
        }
        break;
    case MIDI_EVENT_BANK:
        if (locked) {
            BASS_MIDI_StreamEvent(song, ch, MIDI_EVENT_BANK, lockBank);
            ChannelBank[ch].store(lockBank, relaxed);
        } else {
            ChannelBank[ch].store(value, relaxed);
        }
        break;
    case MIDI_EVENT_VOLUME: ChannelVolume[ch].store(value, relaxed); break;
    case MIDI_EVENT_PAN: ChannelPan[ch].store(value, relaxed); break;
    case MIDI_EVENT_EXPRESSION: ChannelExpression[ch].store(value, relaxed); break;
    case MIDI_EVENT_REVERB: ChannelReverb[ch].store(value, relaxed); break;
    case MIDI_EVENT_CHORUS: ChannelChorus[ch].store(value, relaxed); break;
    case MIDI_EVENT_SYSTEM: ResetMidiSystem(SynthMode.load(relaxed)); break;
    case MIDI_EVENT_TEMPO: {
        const float bpm = TempoOverride.load(relaxed);
        if (bpm > 0.0f) {
            // A tempo so slow that its period does not fit the event is held at the
            // slowest one that does.
            const double period = std::min(std::trunc(60000000.0 / bpm), 4294967295.0);
            BASS_MIDI_StreamEvent(song, 0, MIDI_EVENT_TEMPO, static_cast<DWORD>(period));
        } else {
            ShowTempoOf(song);
        }
        break;
    }
    default: break;
    }
}

}  // namespace

int DrumGroupOf(std::uint8_t key)
{
    switch (key) {
    case 35:
    case 36: return 0;
    case 37:
    case 38:
    case 39:
    case 40: return 1;
    case 41:
    case 43:
    case 45:
    case 47:
    case 48:
    case 50: return 2;
    case 42:
    case 44:
    case 46: return 3;
    case 49:
    case 51:
    case 52:
    case 53:
    case 55: return 4;
    case 54:
    case 56:
    case 58: return 5;
    default: break;
    }
    if (key >= 60 && key <= 68)
        return 5;
    if (key >= 69 && key <= 81)
        return 6;
    return 7;  // 57, 59, and every key below 35 or above 81
}

void ShowRestored() { SetStatusText("ZKD RESTORED"); }

std::atomic<std::uint64_t> MidiInMessages{0};

void MidiInProc(DWORD, double, const BYTE* buffer, DWORD length, void*)
{
    MidiInMessages.fetch_add(1, relaxed);
    if (PlayerMode.load(relaxed) != 0)
        return;
    // The parser runs MidiEventSync for each event before it returns.
    sysexForLive = false;
    BASS_MIDI_StreamEvents(ParserStream.load(relaxed), BASS_MIDI_EVENTS_RAW | BASS_MIDI_EVENTS_SYNC, buffer, length);
    if (sysexForLive && buffer != nullptr) {
        sysexForLive = false;
        // Only the message itself: whatever came with it has been played already.
        const BYTE* end = buffer + length;
        const BYTE* start = std::find(buffer, end, BYTE(0xF0));
        const BYTE* last = std::find(start, end, BYTE(0xF7));
        if (start != end && last != end)
            BASS_MIDI_StreamEvents(LiveStream.load(relaxed), BASS_MIDI_EVENTS_RAW, start,
                                   static_cast<DWORD>(last - start + 1));
    }
    if (buffer != nullptr && (length == 6 || length == 9 || length == 11)) {
        for (const SysexRow& row : SysexTable) {
            if (row.length == length && std::memcmp(row.bytes, buffer, length) == 0) {
                RunSysexAction(row.action);
                break;
            }
        }
    }
    MidiInActivity.store(1, relaxed);
}

void MidiEventSync(HSYNC, DWORD channel, DWORD data, void*)
{
    // The filter sends to the stream it filters (player path) and resets streams; should
    // the library run this sync again for those sends, they are the filter's own output
    // and must not be filtered a second time (nor recurse without end).
    thread_local bool filtering = false;
    if (filtering)
        return;
    struct Scope {
        Scope() { filtering = true; }
        ~Scope() { filtering = false; }
    } scope;

    const std::uint16_t param = LoWordOf(data);
    const DWORD ch = HiWordOf(data) & 0xFF;
    const DWORD type = HiWordOf(data) >> 8;
    if (ch > 15)
        return;
    if (PlayerMode.load(relaxed) == 0)
        LivePath(channel, ch, type, param);
    else
        PlayerPath(channel, ch, type, param);
}
