#include "songplayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Equalizer.h"
#include "channelstate.h"
#include "enginehooks.h"
#include "enginestate.h"
#include "eventfilter.h"
#include "kreMfx.h"
#include "remapSounds.h"
#include "utility.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// The tempo a song has when it names none, and the one shown when the library reports
// an unusable start tempo.
constexpr float DefaultTempo = 120.0f;

// Beats per minute of a tempo in microseconds per quarter note, to the nearest whole
// number with a tie going to the even neighbour (960,000 gives 62).
float BeatsPerMinute(DWORD microsPerQuarter)
{
    return static_cast<float>(std::nearbyint(60000000.0 / microsPerQuarter));
}

// The text of a time-signature mark ("4/4 24 8") up to and including its first blank.
std::string TimeSignatureText(const char* mark)
{
    if (mark == nullptr)
        return {};
    const std::string text(mark);
    const std::size_t blank = text.find(' ');
    return blank == std::string::npos ? std::string() : text.substr(0, blank + 1);
}

void SendLock(HSTREAM stream, DWORD channel)
{
    BASS_MIDI_StreamEvent(stream, channel, MIDI_EVENT_BANK, LockBank[channel].load(relaxed));
    BASS_MIDI_StreamEvent(stream, channel, MIDI_EVENT_PROGRAM, LockProgram[channel].load(relaxed));
}

void SetAutoMfx(HSTREAM stream, DWORD channel, std::uint8_t program, std::uint8_t bank)
{
    const std::uint8_t preset = AutoMfxFor(program, bank);
    ChannelMfx[channel].store(preset, relaxed);
    SetChannelMfx(stream, channel, preset, MfxSongSet);
}

void RebuildEqualizer()
{
    if (!HookEqualizerSwitchIsOn())
        return;
    const HSTREAM song = SongStream.load(relaxed);
    const HSTREAM live = LiveStream.load(relaxed);
    if (PlayerMode.load(relaxed) != 0) {
        FreeEqualizerPair(song, live);
        InitEqualizerPair(song, live);
    } else {
        FreeEqualizer(live);
        InitEqualizer(live);
    }
    HookReapplyEqualizer();
}

// The song values of no song loaded, as at start.
void ForgetSong()
{
    SongPath.clear();
    SongFileName = "No song loaded";
    SongLengthText = "00:00";
    SongLengthMs.store(0, relaxed);
    SongTimeSig.clear();
    SongTempo.store(0.0f, relaxed);
}

}  // namespace

void LoadMidiFile(const std::string& path, bool forExport, bool keepSettings)
{
    const bool normal = !forExport && !keepSettings;

    // The previous song may already be gone (freed by an export or an engine restart):
    // these calls are then refused and only the piano is cleared.
    const HSTREAM old = SongStream.load(relaxed);
    if (old != 0) {
        BASS_ChannelStop(old);
        SeekSongPercent(0);
        BASS_StreamFree(old);
    }

    const DWORD flags = DWORD{BASS_UNICODE} | (forExport ? DWORD{BASS_STREAM_DECODE} : DWORD{0});
    const HSTREAM song = BASS_MIDI_StreamCreateFile(FALSE, path.c_str(), 0, 0, flags, 0);
    SongStream.store(song, relaxed);
    if (song == 0) {
        SetStatusText("Error Loading midifile #" + std::to_string(BASS_ErrorGetCode()));
        // The song before is gone: the panel must not go on showing it.
        ForgetSong();
        return;
    }

    if (normal) {
        SongTempo.store(DefaultTempo, relaxed);
        SongTimeSig.clear();
    }
    SongPath = path;

    const HSYNC oldSync = SongSync.load(relaxed);
    if (oldSync != 0)
        BASS_ChannelRemoveSync(song, oldSync);
    SongSync.store(
        BASS_ChannelSetSync(song, DWORD{BASS_SYNC_MIDI_EVENT} | BASS_SYNC_MIXTIME, 0, MidiEventSync, nullptr), relaxed);

    // Truncated: 12,345.9 ms is 12345.
    const double seconds = BASS_ChannelBytes2Seconds(song, BASS_ChannelGetLength(song, BASS_POS_BYTE));
    SongLengthMs.store(seconds > 0 ? static_cast<std::int32_t>(seconds * 1000.0) : 0, relaxed);
    SongFileName = path.substr(path.find_last_of('/') + 1);
    SongLengthText = FormatMinSec(SongLengthMs.load(relaxed));

    // A start tempo of 0 (or none reported) would divide by zero: the default stays.
    const DWORD startTempo = BASS_MIDI_StreamGetEvent(song, 0, MIDI_EVENT_TEMPO);
    const bool usable = startTempo != 0 && startTempo != static_cast<DWORD>(-1);
    SongTempo.store(usable ? BeatsPerMinute(startTempo) : DefaultTempo, relaxed);

    RebuildEqualizer();

    BASS_MIDI_MARK mark{};
    SongTimeSig =
        BASS_MIDI_StreamGetMark(song, BASS_MIDI_MARK_TIMESIG, 0, &mark) ? TimeSignatureText(mark.text) : std::string();

    if (!normal) {
        ApplySongOverrides();
        ResetChannelState();
    } else {
        ResetSongOverrides();
        ResetChannelState();
        SongTranspose.store(0, relaxed);
        if (AutoPlay.load(relaxed) != 0)
            SongTransport(1);
        HookResetTrackVolumes();
        const std::int16_t muted = MuteChannel.load(relaxed);
        if (muted >= 1)
            BASS_MIDI_StreamEvent(song, static_cast<DWORD>(muted - 1), MIDI_EVENT_MIXLEVEL, 0);
    }
    SetStatusText("");
}

void SongTransport(std::uint8_t command)
{
    const HSTREAM song = SongStream.load(relaxed);
    switch (command) {
    case 0: BASS_ChannelStop(song); break;
    case 1: BASS_ChannelPlay(song, FALSE); break;
    case 2: BASS_ChannelPause(song); break;
    default: break;
    }
}

double GetSongPositionMs()
{
    const HSTREAM song = SongStream.load(relaxed);
    const QWORD bytes = BASS_ChannelGetPosition(song, BASS_POS_BYTE);
    if (bytes == static_cast<QWORD>(-1))
        return 0.0;
    const double seconds = BASS_ChannelBytes2Seconds(song, bytes);
    return seconds > 0 ? seconds * 1000.0 : 0.0;
}

void SeekSongPercent(std::int32_t percent)
{
    const HSTREAM song = SongStream.load(relaxed);
    // In 64 bits, and held to the song: rewind at 0 % asks for -1, forward at 100 % for 101.
    const std::int64_t held = std::clamp<std::int64_t>(percent, 0, 100);
    const double seconds = static_cast<double>(held * SongLengthMs.load(relaxed)) / 100.0 / 1000.0;
    QWORD position = BASS_ChannelSeconds2Bytes(song, seconds);
    const QWORD length = BASS_ChannelGetLength(song, BASS_POS_BYTE);
    if (position != static_cast<QWORD>(-1) && length != static_cast<QWORD>(-1))
        position = std::min(position, length);
    BASS_ChannelSetPosition(song, position, BASS_POS_BYTE);
    ClearPianoNotes();
    RestoreChannelsAt(song, static_cast<DWORD>(position));
    ApplyBankFallback(song);
    ApplySongOverrides();
}

std::int32_t FindLastEvent(HSTREAM stream, DWORD type, DWORD position, DWORD channel)
{
    const DWORD count = BASS_MIDI_StreamGetEvents(stream, -1, type, nullptr);
    if (count == 0 || count == static_cast<DWORD>(-1))
        return -1;
    std::vector<BASS_MIDI_EVENT> events(count);
    const DWORD filled = BASS_MIDI_StreamGetEvents(stream, -1, type, events.data());
    if (filled == static_cast<DWORD>(-1))
        return -1;
    std::int32_t result = -1;
    for (DWORD i = 0; i < std::min(count, filled); ++i) {
        const BASS_MIDI_EVENT& e = events[i];
        if (e.chan == channel && e.pos <= position)
            result = static_cast<std::int32_t>(e.param);
    }
    return result;
}

void RestoreChannelsAt(HSTREAM stream, DWORD position)
{
    // A system reset of the song at or before the position: the current mode, whatever the
    // song's event names. The reset clears what the library's seek restored (controllers,
    // pitch-bend ranges, drum parts, ...), so the library restores it again on top of it,
    // as the song's own events would have followed the reset.
    if (FindLastEvent(stream, MIDI_EVENT_SYSTEM, position, 0) >= 0) {
        ResetMidiSystem(SynthMode.load(relaxed));
        BASS_ChannelSetPosition(stream, position, BASS_POS_BYTE);
    }

    for (DWORD ch = 0; ch < 16; ++ch) {
        const bool drum = IsDrumChannel(ch);
        const std::int32_t program = FindLastEvent(stream, MIDI_EVENT_PROGRAM, position, ch);
        const std::int32_t bank = FindLastEvent(stream, MIDI_EVENT_BANK, position, ch);
        if (program < 0)
            continue;  // bank selects alone change nothing until a program change
        const bool locked = LockProgram[ch].load(relaxed) != 255;
        if (locked) {
            SendLock(stream, ch);
            if (AutoMfx.load(relaxed) != 0 && !drum)
                SetAutoMfx(stream, ch, LockProgram[ch].load(relaxed), LockBank[ch].load(relaxed));
            continue;
        }
        std::uint8_t b = 0;
        if (bank >= 0) {
            b = static_cast<std::uint8_t>(bank);
            BASS_MIDI_StreamEvent(stream, ch, MIDI_EVENT_BANK, b);
        }
        std::uint8_t p = static_cast<std::uint8_t>(program);
        if (RemapEnabled.load(relaxed) != 0) {
            const SoundRemapOut r = RemapSound(p, b, drum);
            p = r.PCG;
            b = r.MSB;
            BASS_MIDI_StreamEvent(stream, ch, MIDI_EVENT_BANK, b);
        }
        ChannelBank[ch].store(b, relaxed);
        ChannelProgram[ch].store(p, relaxed);
        BASS_MIDI_StreamEvent(stream, ch, MIDI_EVENT_PROGRAM, p);
        if (AutoMfx.load(relaxed) != 0 && !drum)
            SetAutoMfx(stream, ch, p, b);
    }
}

void ApplySongOverrides()
{
    const HSTREAM song = SongStream.load(relaxed);
    const std::int32_t transpose = SongTranspose.load(relaxed);
    for (DWORD ch = 0; ch < 16; ++ch) {
        BASS_MIDI_StreamEvent(song, ch, MIDI_EVENT_MIXLEVEL, TrackMixLevel[ch].load(relaxed));
        if (!IsDrumChannel(ch))
            BASS_MIDI_StreamEvent(song, ch, MIDI_EVENT_TRANSPOSE, static_cast<DWORD>(transpose + 100));
        if (LockProgram[ch].load(relaxed) != 255)
            SendLock(song, ch);
    }
    const float tempo = TempoOverride.load(relaxed);
    if (tempo > 0)
        BASS_MIDI_StreamEvent(song, 0, MIDI_EVENT_TEMPO, static_cast<DWORD>(60000000.0 / tempo));
}

std::string FormatMinSec(std::int64_t milliseconds)
{
    const std::int64_t seconds = std::max<std::int64_t>(milliseconds, 0) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

void SetRemapEnabled(bool on, bool notify)
{
    RemapEnabled.store(on ? 1 : 0, std::memory_order_relaxed);
    const bool player = PlayerMode.load(std::memory_order_relaxed) != 0;
    const HSTREAM song = SongStream.load(std::memory_order_relaxed);
    const HSTREAM live = LiveStream.load(std::memory_order_relaxed);

    if (player) {
        ResetChannelState();
        const QWORD position = BASS_ChannelGetPosition(song, BASS_POS_BYTE);
        ClearPianoNotes();
        // The programs in force at the song's position, with the new switch state.
        RestoreChannelsAt(song, static_cast<DWORD>(position));
    } else if (notify) {
        HookShowMessage("Restart song to take effect");
    }

    if (on) {
        for (DWORD c = 0; c < 16; ++c) {
            const SoundRemapOut r = RemapSound(ChannelProgram[c].load(std::memory_order_relaxed),
                                               ChannelBank[c].load(std::memory_order_relaxed), c == 9);
            ChannelBank[c].store(r.MSB, std::memory_order_relaxed);
            ChannelProgram[c].store(r.PCG, std::memory_order_relaxed);
            BASS_MIDI_StreamEvent(song, c, MIDI_EVENT_BANK, r.MSB);
            BASS_MIDI_StreamEvent(song, c, MIDI_EVENT_PROGRAM, r.PCG);
            BASS_MIDI_StreamEvent(live, c, MIDI_EVENT_BANK, r.MSB);
            BASS_MIDI_StreamEvent(live, c, MIDI_EVENT_PROGRAM, r.PCG);
        }
    }

    // The live stream must not keep the unswapped program numbers just sent: in live mode
    // the fallback goes to it rather than to the song stream, which is not sounding. With
    // the switch turned off nothing was sent, and the live stream keeps its sounds.
    if (player)
        ApplyBankFallback(song);
    else if (on)
        ApplyBankFallback(live);
}
