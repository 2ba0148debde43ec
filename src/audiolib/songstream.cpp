#include "songstream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "fonts.h"
#include "internal.h"
#include "library.h"
#include "midimap.h"
#include "songsamples.h"

namespace audiolib {

namespace {

std::atomic<std::uint64_t> timeBoundSeconds{kMaxSongSeconds};

// The part of a channel's state a channel message sets whole, so that a later message of
// the same kind on the same channel leaves no trace of it: key pressure of one key,
// channel pressure, pitch wheel and most controllers. -1 for the messages whose effect
// depends on the messages around them: bank selects (read by the next program change),
// the parameter numbers and their data entry, portamento control (read by the next
// note), the reset of all controllers and the channel modes; notes and program changes.
constexpr int kSlots = 258;
int ReplacedSlot(const SmfEvent& e)
{
    switch (e.command()) {
    case 0xA0: return 128 + e.data1;
    case 0xD0: return 256;
    case 0xE0: return 257;
    case 0xB0: {
        const int cc = e.data1;
        const bool ordered =
            cc == 0 || cc == 6 || cc == 32 || cc == 38 || cc == 84 || (cc >= 96 && cc <= 101) || cc >= 120;
        return ordered ? -1 : cc;
    }
    default: return -1;
    }
}

}  // namespace

void SetSongTimeBound(std::uint64_t seconds) { timeBoundSeconds.store(seconds, std::memory_order_relaxed); }

std::uint64_t SongTimeBound() { return timeBoundSeconds.load(std::memory_order_relaxed); }

SongSource::SongSource(SmfSong song) : song_(std::move(song)), boundFrames_(SongTimeBound() * song_.rate)
{
    playable_.resize(song_.events.size());
    for (std::size_t i = 0; i < song_.events.size(); ++i) {
        const SmfEvent& e = song_.events[i];
        Playable& p = playable_[i];
        MidiMappedEvent m;
        switch (e.kind) {
        case SmfKind::Channel:
            if (MapChannelMessage(e.status, e.data1, e.data2, m))
                p = {m.event, m.param, e.channel(), false};
            break;
        case SmfKind::Tempo: p = {MIDI_EVENT_TEMPO, e.value, 0, false}; break;
        case SmfKind::Sysex: {
            // Played as raw bytes; the resets and drum-part messages among them are listed
            // as the events the stream turns them into.
            std::uint8_t chan = 0;
            if (MapSysexMessage(song_.payloadOf(e), m, chan))
                p = {m.event, m.param, chan, true};
            else
                p = {0, 0, 0, true};
            break;
        }
        case SmfKind::Mark: break;
        }
    }
    songTempo_ = song_.initialTempo();
    tempo_.store(songTempo_, std::memory_order_relaxed);
}

double SongSource::speed() const
{
    // Song frames per rendered frame. The song's time line already holds its own tempo
    // changes; a tempo sent to the stream stretches it until the song's next change.
    const std::uint32_t tempo = tempo_.load(std::memory_order_relaxed);
    if (song_.smpteFps != 0 || tempo == songTempo_)
        return 1.0;
    return double(songTempo_) / double(tempo);
}

std::uint64_t SongSource::framesToNextEvent()
{
    if (ended())
        return std::numeric_limits<std::uint64_t>::max();
    // After the last event the song's end is the next stop, so rendering ends exactly there.
    const double target = next_ < song_.events.size() ? double(song_.events[next_].frame) : double(song_.lengthFrames);
    if (target <= position_)
        return 0;
    // A song stretched past the time bound ends exactly at it.
    const double frames = std::min(std::ceil((target - position_) / speed()), double(boundFrames_ - rendered_));
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(frames));
}

void SongSource::dispatchDue(Stream& stream)
{
    // The index moves on before each dispatch: a sync may seek the stream from inside it.
    // A played stream taken out of the mix (stopped, paused, freed) stops here, so that a
    // burst of events at one frame never keeps the mixer after the stream has left it.
    const bool played = !stream.isDecoding();
    while (next_ < song_.events.size() && double(song_.events[next_].frame) <= position_) {
        if (played && stream.state.load(std::memory_order_relaxed) != BASS_ACTIVE_PLAYING)
            break;
        dispatch(stream, next_++);
    }
}

void SongSource::dispatch(Stream& stream, std::size_t index)
{
    const SmfEvent& e = song_.events[index];
    const Playable& p = playable_[index];
    if (e.kind == SmfKind::Tempo) {
        songTempo_ = e.value;
        stream.dispatchEvent(0, MIDI_EVENT_TEMPO, e.value);  // reports back through tempoChanged
    } else if (p.raw) {
        const auto bytes = song_.payloadOf(e);
        stream.dispatchRaw(bytes.data(), bytes.size());
    } else if (p.type != 0) {
        stream.dispatchEvent(p.chan, p.type, p.param);
    }
}

void SongSource::advance(std::uint64_t frames)
{
    position_ = std::min(position_ + double(frames) * speed(), double(song_.lengthFrames));
    rendered_ += frames;
}

std::uint64_t SongSource::positionFrames() const { return static_cast<std::uint64_t>(position_); }

bool SongSource::ended() const
{
    return (next_ >= song_.events.size() && position_ >= double(song_.lengthFrames)) || rendered_ >= boundFrames_;
}

void SongSource::tempoChanged(DWORD microsecondsPerQuarter)
{
    if (microsecondsPerQuarter > 0)
        tempo_.store(microsecondsPerQuarter, std::memory_order_relaxed);
}

bool SongSource::seekFrames(Stream& stream, std::uint64_t frame)
{
    const std::unique_ptr<SeekPlan> plan = planSeek(frame);
    if (!plan)
        return false;
    applySeek(stream, *plan);
    return true;
}

std::unique_ptr<SeekPlan> SongSource::planSeek(std::uint64_t frame) const
{
    if (frame > song_.lengthFrames)
        return nullptr;
    auto plan = std::make_unique<ChasePlan>();
    plan->frame = frame;
    // Events at the new position itself are still to come.
    const auto it = std::lower_bound(song_.events.begin(), song_.events.end(), frame,
                                     [](const SmfEvent& e, std::uint64_t f) { return e.frame < f; });
    plan->next = static_cast<std::size_t>(it - song_.events.begin());
    planChase(*plan);
    return plan;
}

void SongSource::planChase(ChasePlan& plan) const
{
    // The synth is brought to the state the events before the position leave: from a
    // system reset (the song's last one, or one of the stream's current mode when the
    // song has none there), every message but the notes, in the song's order. A message
    // whose state a later one of the same kind replaces whole is left out, so a long song
    // full of controller moves costs no more than the state it ends with.
    const std::size_t upTo = plan.next;
    std::size_t from = 0;
    plan.tempo = song_.initialTempo();
    for (std::size_t i = 0; i < upTo; ++i) {
        if (song_.events[i].kind == SmfKind::Tempo)
            plan.tempo = song_.events[i].value;
        else if (playable_[i].type == MIDI_EVENT_SYSTEM)
            from = i;
    }
    std::array<std::array<bool, kSlots>, Stream::kChannels> later{};
    for (std::size_t i = upTo; i-- > from;) {
        const SmfEvent& e = song_.events[i];
        const Playable& p = playable_[i];
        bool replay = false;
        if (e.kind == SmfKind::Sysex) {
            replay = true;
        } else if (e.kind == SmfKind::Channel && p.type != 0 && p.type != MIDI_EVENT_NOTE) {
            const int slot = ReplacedSlot(e);
            replay = slot < 0 || !later[e.channel()][slot];
            if (slot >= 0)
                later[e.channel()][slot] = true;
        }
        if (replay)
            plan.replay.push_back(i);
    }
    std::reverse(plan.replay.begin(), plan.replay.end());
}

void SongSource::applySeek(Stream& stream, const SeekPlan& seek)
{
    const auto& plan = static_cast<const ChasePlan&>(seek);
    next_ = plan.next;
    position_ = double(plan.frame);
    rendered_ = 0;
    // No syncs: the skipped part is brought up to date, not played.
    DWORD mode = MIDI_SYSTEM_DEFAULT;
    stream.eventValue(0, MIDI_EVENT_SYSTEM, mode);
    stream.event(0, MIDI_EVENT_SYSTEM, mode, false);
    for (const std::size_t i : plan.replay) {
        const Playable& p = playable_[i];
        if (p.raw) {
            const auto bytes = song_.payloadOf(song_.events[i]);
            stream.rawBytes(bytes.data(), bytes.size(), false);
        } else {
            stream.event(p.chan, p.type, p.param, false);
        }
    }
    songTempo_ = plan.tempo;
    stream.event(0, MIDI_EVENT_TEMPO, plan.tempo, false);
    tempo_.store(plan.tempo, std::memory_order_relaxed);
}

DWORD SongSource::events(int track, DWORD filter, BASS_MIDI_EVENT* out) const
{
    DWORD count = 0;
    for (std::size_t i = 0; i < song_.events.size(); ++i) {
        const Playable& p = playable_[i];
        const SmfEvent& e = song_.events[i];
        if (p.type == 0 || (filter != 0 && p.type != filter) || (track >= 0 && e.track != track))
            continue;
        if (out)
            out[count] = {p.type, p.param, p.chan, e.tick, static_cast<DWORD>(e.frame * 4)};
        ++count;
    }
    return count;
}

bool SongSource::mark(DWORD type, DWORD index, BASS_MIDI_MARK& out) const
{
    DWORD seen = 0;
    for (const SmfEvent& e : song_.events) {
        if (e.kind != SmfKind::Mark || e.markType != type)
            continue;
        if (seen++ == index) {
            out.track = e.track;
            out.pos = static_cast<DWORD>(e.frame * 4);
            out.text = reinterpret_cast<const char*>(song_.payload.data() + e.payloadOffset);
            return true;
        }
    }
    return false;
}

}  // namespace audiolib

using namespace audiolib;
using audiolib::detail::Fail;
using audiolib::detail::Succeed;

namespace {

// The song source of a stream handle (not a library channel), or null with the error set.
const SongSource* SongOf(HSTREAM handle, std::shared_ptr<Stream>& holder)
{
    if (detail::ChannelOfHandle(handle) != -1)
        return Fail(BASS_ERROR_HANDLE, nullptr);
    holder = FindStream(handle);
    if (!holder)
        return nullptr;
    const auto* song = dynamic_cast<const SongSource*>(holder->source());
    if (!song)
        return Fail(BASS_ERROR_NOTAVAIL, nullptr);
    return song;
}

}  // namespace

HSTREAM BASS_MIDI_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags, DWORD freq)
{
    if (!file)
        return Fail(BASS_ERROR_ILLPARAM, HSTREAM(0));
    std::vector<std::uint8_t> fileBytes;
    std::span<const std::uint8_t> bytes;
    if (mem) {
        if (length == 0)
            return Fail(BASS_ERROR_ILLPARAM, HSTREAM(0));
        bytes = {static_cast<const std::uint8_t*>(file) + offset, static_cast<std::size_t>(length)};
    } else {
        if (int rc = ReadFileBytes(static_cast<const char*>(file), offset, length, fileBytes); rc != BASS_OK)
            return Fail(rc, HSTREAM(0));
        bytes = fileBytes;
    }
    // The song's positions depend on the stream's rate, so the stream comes first.
    const HSTREAM handle = CreateStream(flags & ~DWORD(BASS_UNICODE), freq, nullptr);
    if (!handle)
        return 0;
    std::shared_ptr<Stream> stream = FindStream(handle);
    SmfSong song;
    const int rc =
        stream ? ReadSmf(bytes, static_cast<std::uint32_t>(std::lround(stream->rate())), song) : BASS_ERROR_HANDLE;
    if (rc != BASS_OK) {
        stream.reset();
        BASS_StreamFree(handle);
        return Fail(rc, HSTREAM(0));
    }
    const DWORD tempo = song.initialTempo();
    stream->setSource(std::make_unique<SongSource>(std::move(song)));
    stream->event(0, MIDI_EVENT_TEMPO, tempo, false);
    // A played song has what its notes play in memory before it can start: its render
    // never waits for the disk, so a note whose samples were missing would stay silent
    // (a program chosen at the first tick, with its first note). A decoding stream reads
    // them when asked (BASS_MIDI_StreamLoadSamples) or note by note as it renders.
    if (!stream->isDecoding())
        LoadSongSamples(handle, DefaultFonts());
    return Succeed(handle);
}

DWORD BASS_MIDI_StreamGetEvents(HSTREAM handle, int track, DWORD filter, BASS_MIDI_EVENT* events)
{
    std::shared_ptr<Stream> holder;
    const SongSource* song = SongOf(handle, holder);
    if (!song)
        return DWORD(-1);
    return Succeed(song->events(track, filter, events));
}

BOOL BASS_MIDI_StreamGetMark(HSTREAM handle, DWORD type, DWORD index, BASS_MIDI_MARK* mark)
{
    std::shared_ptr<Stream> holder;
    const SongSource* song = SongOf(handle, holder);
    if (!song)
        return FALSE;
    if (!mark || type > BASS_MIDI_MARK_KEYSIG)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    if (!song->mark(type, index, *mark))
        return Fail(BASS_ERROR_NOTAVAIL, FALSE);
    return Succeed(TRUE);
}
