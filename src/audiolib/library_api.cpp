// The public calls on the output, streams, events and syncs.

#include <algorithm>
#include <cstring>

#include "fonts.h"
#include "songsamples.h"
#include "housekeeping.h"
#include "internal.h"
#include "library.h"
#include "stream.h"

namespace audiolib::detail {

namespace {

// The stream of a stream handle (not of a library channel); null with the error set.
std::shared_ptr<Stream> StreamOnly(DWORD handle)
{
    // Only a stream handle's own block base passes: ChannelOfHandle gives -1 for it, so 0x10000
    // passes and 0x10001 (its channel 0) fails here.
    if (ChannelOfHandle(handle) != -1)
        return Fail(BASS_ERROR_HANDLE, std::shared_ptr<Stream>());
    // A sync on the mixer thread finds the streams it renders without the library lock.
    if (std::shared_ptr<Stream> mixed = MixedStream(handle))
        return mixed;
    // Any other thread, or a stream the cycle does not render, falls back to the locked table
    // lookup.
    std::lock_guard lock(Lib().mutex);
    auto it = Lib().streams.find(handle);
    if (it == Lib().streams.end())
        return Fail(BASS_ERROR_HANDLE, std::shared_ptr<Stream>());
    return it->second;
}

// Drops a stream from the tables; it is destroyed now unless another thread holds it.
void Release(std::shared_ptr<Stream> s)
{
    // The state is set before the lock is taken, so whoever still holds the stream sees it
    // stopped.
    s->state.store(BASS_ACTIVE_STOPPED);
    std::lock_guard lock(Lib().mutex);
    // When this is the last reference, the stream is destroyed as s goes out of scope on return.
    // Otherwise it is parked in retired until CollectRetired finds it unshared.
    if (s.use_count() > 1)
        Lib().retired.push_back(std::move(s));
}

}  // namespace

}  // namespace audiolib::detail

namespace audiolib {

using namespace detail;

// Destroys retired streams nobody holds any more before making a new one.
HSTREAM CreateStream(DWORD flags, DWORD freq, std::unique_ptr<EventSource> source)
{
    CollectRetired();
    double rate;
    DWORD handle;
    {
        std::lock_guard lock(Lib().mutex);
        if (!Lib().initialized)
            return Fail(BASS_ERROR_INIT, HSTREAM(0));
        // A freq of 0 or 1 means the output's rate; anything else must be 1000..384000. For
        // example, 22050 is kept, while 500 fails with ILLPARAM.
        if (freq > 1 && (freq < 1000 || freq > 384000))
            return Fail(BASS_ERROR_ILLPARAM, HSTREAM(0));
        rate = freq > 1 ? freq : Lib().rate;
        // Handles step by kHandleBlock, so the first stream is 0x10000 and the next is 0x10020;
        // the 16 library channels use the numbers right after each base.
        handle = Lib().nextStream;
        Lib().nextStream += kHandleBlock;
    }
    // The stream is built outside the lock, taking the voice count as it is now.
    auto s = std::make_shared<Stream>(handle, rate, flags, static_cast<int>(Lib().voices.load()));
    if (!s->valid())
        return Fail(BASS_ERROR_MEM, HSTREAM(0));
    {
        // The default fonts are set while a DecodingViews for the stream's mode is in scope.
        const DecodingViews views(s->isDecoding());
        s->setFonts(DefaultFonts());
    }
    if (source)
        s->setSource(std::move(source));
    std::lock_guard lock(Lib().mutex);
    // The handle number is already used up. If BASS_Free ran meanwhile, the new stream is
    // destroyed here without ever entering the table.
    if (!Lib().initialized)  // BASS_Free ran meanwhile
        return Fail(BASS_ERROR_INIT, HSTREAM(0));
    Lib().streams[handle] = std::move(s);
    return Succeed(handle);
}

std::shared_ptr<Stream> FindStream(DWORD handle)
{
    // Accepts both stream and channel handles: -1 is the stream, 0..15 a channel, and 16..31 of a
    // block (handle+17 upward) are rejected.
    const int chan = ChannelOfHandle(handle);
    if (chan < Stream::kChannels)
        if (std::shared_ptr<Stream> mixed = MixedStream(StreamOfHandle(handle)))
            return mixed;
    std::lock_guard lock(Lib().mutex);
    auto it = Lib().streams.find(StreamOfHandle(handle));
    // The range check runs after the lookup, so a bad channel number fails even when its stream
    // exists.
    if (chan >= Stream::kChannels || it == Lib().streams.end())
        return Fail(BASS_ERROR_HANDLE, std::shared_ptr<Stream>());
    return it->second;
}

namespace detail {

std::shared_ptr<Stream> FxChainOf(DWORD channelHandle, FxChain*& chain)
{
    // Only library channels have FX chains: the stream handle itself (-1) is rejected here.
    const int chan = ChannelOfHandle(channelHandle);
    if (chan < 0 || chan >= Stream::kChannels)
        return Fail(BASS_ERROR_HANDLE, std::shared_ptr<Stream>());
    std::shared_ptr<Stream> s = FindStream(channelHandle);
    // chain is written only when the stream is found; on failure it keeps what the caller had.
    if (s)
        chain = &s->fxChain(chan);
    return s;
}

namespace {
// A per-thread counter rather than a flag, so RealtimeScopes can nest.
thread_local int realtimeDepth = 0;
}  // namespace

bool OnRealtimeThread() noexcept { return realtimeDepth > 0; }

RealtimeScope::RealtimeScope() noexcept { ++realtimeDepth; }

RealtimeScope::~RealtimeScope() { --realtimeDepth; }

}  // namespace detail

}  // namespace audiolib

using namespace audiolib;
using namespace audiolib::detail;

// ---------------------------------------------------------------- output

BOOL BASS_Init(int device, DWORD freq, DWORD, void*, const void*)
{
    // -1 (the default device) is taken as device 1.
    if (device == -1)
        device = 1;
    {
        std::lock_guard lock(Lib().mutex);
        // Checked and released before OutputStart, which runs without the library lock.
        if (Lib().initialized)
            return Fail(BASS_ERROR_ALREADY, FALSE);
    }
    // On failure no error is set here; it returns FALSE with whatever OutputStart left.
    if (!OutputStart(device, freq))
        return FALSE;
    StartHousekeeping();
    std::lock_guard lock(Lib().mutex);
    // initialized is set only after the output and housekeeping run, so streams cannot be made
    // before then.
    Lib().initialized = true;
    Lib().device = device;
    // A freq outside 8000..192000 falls back to 44100; for example, 0 gives 44100.
    Lib().rate = freq >= 8000 && freq <= 192000 ? freq : 44100.0;
    return Succeed(TRUE);
}

BOOL BASS_SetDevice(DWORD device)
{
    std::lock_guard lock(Lib().mutex);
    if (!Lib().initialized)
        return Fail(BASS_ERROR_INIT, FALSE);
    // Only the one initialised device can be selected.
    if (static_cast<int>(device) != Lib().device)
        return Fail(BASS_ERROR_DEVICE, FALSE);
    return Succeed(TRUE);
}

BOOL BASS_Free()
{
    {
        std::lock_guard lock(Lib().mutex);
        if (!Lib().initialized)
            return Fail(BASS_ERROR_INIT, FALSE);
        // Cleared first, so a CreateStream or BASS_ChannelPlay that is under way fails its second
        // check instead of adding to a library that is being torn down.
        Lib().initialized = false;
    }
    // The output stops before any stream is dropped, so no cycle renders a stream while it is
    // released.
    OutputStop();
    StopHousekeeping();
    std::map<DWORD, std::shared_ptr<Stream>> streams;
    {
        std::lock_guard lock(Lib().mutex);
        // Swapped out under the lock, then released outside it: Release takes the library mutex
        // itself, and std::mutex is not recursive.
        streams.swap(Lib().streams);
        Lib().syncOwner.clear();
        Lib().device = -1;
    }
    for (auto& [h, s] : streams)
        Release(std::move(s));
    streams.clear();
    CollectRetired();
    return Succeed(TRUE);
}

namespace {
bool Initialized()
{
    // BASS_Init and BASS_Free change the flag under the library lock, from any thread.
    std::lock_guard lock(Lib().mutex);
    return Lib().initialized;
}
}  // namespace

BOOL BASS_Stop()
{
    if (!Initialized())
        return Fail(BASS_ERROR_INIT, FALSE);
    // Pauses the output as a whole; the streams keep their own states.
    OutputPause(true);
    return Succeed(TRUE);
}

BOOL BASS_Start()
{
    if (!Initialized())
        return Fail(BASS_ERROR_INIT, FALSE);
    OutputPause(false);
    return Succeed(TRUE);
}

DWORD BASS_OutputState()
{
    if (!Initialized())
        return Fail(BASS_ERROR_INIT, DWORD(BASS_ACTIVE_STOPPED));
    // A lost output is reported as stalled even if it was paused.
    if (OutputLost())
        return Succeed(DWORD(BASS_ACTIVE_STALLED));
    return Succeed(DWORD(OutputPaused() ? BASS_ACTIVE_PAUSED : BASS_ACTIVE_PLAYING));
}

BOOL BASS_Update(DWORD)
{
    // The mixer thread keeps the playback buffer full by itself.
    std::lock_guard lock(Lib().mutex);
    if (!Lib().initialized)
        return Fail(BASS_ERROR_INIT, FALSE);
    return Succeed(TRUE);
}

BOOL BASS_SetConfig(DWORD option, DWORD value)
{
    Library& lib = Lib();
    switch (option) {
    // Out-of-range values are clamped, not rejected: 3 ms becomes 10 and 9000 ms becomes 5000.
    // updateThreads is stored as given.
    case BASS_CONFIG_BUFFER: lib.bufferMs = std::clamp<DWORD>(value, 10, 5000); break;
    case BASS_CONFIG_UPDATEPERIOD: lib.updateMs = std::clamp<DWORD>(value, 5, 100); break;
    case BASS_CONFIG_UPDATETHREADS: lib.updateThreads = value; break;
    case BASS_CONFIG_MIDI_VOICES: lib.voices = std::clamp<DWORD>(value, 1, 1000); break;
    default: return Fail(BASS_ERROR_ILLTYPE, FALSE);
    }
    // Runs after every accepted option, so the output sees the new value.
    OutputConfigChanged();
    return Succeed(TRUE);
}

DWORD BASS_GetConfig(DWORD option)
{
    Library& lib = Lib();
    switch (option) {
    case BASS_CONFIG_BUFFER: return Succeed(lib.bufferMs.load());
    case BASS_CONFIG_UPDATEPERIOD: return Succeed(lib.updateMs.load());
    case BASS_CONFIG_UPDATETHREADS: return Succeed(lib.updateThreads.load());
    case BASS_CONFIG_MIDI_VOICES: return Succeed(lib.voices.load());
    default: return Fail(BASS_ERROR_ILLTYPE, DWORD(-1));
    }
}

BOOL BASS_GetInfo(BASS_INFO* info)
{
    if (!info)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    double rate;
    {
        std::lock_guard lock(Lib().mutex);
        if (!Lib().initialized)
            return Fail(BASS_ERROR_INIT, FALSE);
        rate = Lib().rate;
    }
    // Fields not set below stay zero.
    std::memset(info, 0, sizeof *info);
    info->minrate = 8000;
    info->maxrate = 192000;
    // minbuf reports the update period.
    info->minbuf = Lib().updateMs.load();
    info->latency = OutputLatencyMs();
    info->speakers = 2;
    info->freq = static_cast<DWORD>(rate);
    return Succeed(TRUE);
}

BOOL BASS_GetDeviceInfo(DWORD device, BASS_DEVICEINFO* info)
{
    if (!info)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    int current;
    {
        std::lock_guard lock(Lib().mutex);
        // Outside the lock, DeviceInfo gets -1 when no output is initialised.
        current = Lib().initialized ? Lib().device : -1;
    }
    if (!DeviceInfo(device, info, current))
        return Fail(BASS_ERROR_DEVICE, FALSE);
    return Succeed(TRUE);
}

BOOL BASS_PluginFree(HPLUGIN handle)
{
    // No plugins are ever loaded: 0 (all of them) succeeds, any other handle is unknown.
    if (handle != 0)
        return Fail(BASS_ERROR_HANDLE, FALSE);
    return Succeed(TRUE);
}

// ---------------------------------------------------------------- channels

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart)
{
    std::shared_ptr<Stream> s = StreamOnly(handle);
    if (!s)
        return FALSE;
    if (s->isDecoding())
        return Fail(BASS_ERROR_DECODE, FALSE);
    // A paused output refuses to start any stream, with BASS_ERROR_START.
    if (OutputPaused())
        return Fail(BASS_ERROR_START, FALSE);
    // A stream with an event source seeks to frame 0; one without a source only resets its
    // position.
    if (restart) {
        if (s->source())
            s->seekFrames(0);
        else
            s->resetPosition();
    }
    std::lock_guard lock(Lib().mutex);
    // Once BASS_Free has begun, a stream added to the mix would stay in it after the
    // output ends.
    if (!Lib().initialized)
        return Fail(BASS_ERROR_INIT, FALSE);
    // The stream may have been freed between StreamOnly and this lock.
    if (!Lib().streams.count(handle))
        return Fail(BASS_ERROR_HANDLE, FALSE);
    // State and mix membership change together under the lock, as LeaveMix and BASS_StreamFree do.
    s->state.store(BASS_ACTIVE_PLAYING);
    MixerAdd(s);
    return Succeed(TRUE);
}

namespace {
// Takes a played stream out of the mix, stopped or paused.
BOOL LeaveMix(DWORD handle, DWORD newState)
{
    std::shared_ptr<Stream> s = StreamOnly(handle);
    if (!s)
        return FALSE;
    if (s->isDecoding())
        return Fail(BASS_ERROR_DECODE, FALSE);
    std::lock_guard lock(Lib().mutex);
    // Pausing needs a playing stream; stopping works from any state.
    if (newState == BASS_ACTIVE_PAUSED && s->state.load() != BASS_ACTIVE_PLAYING)
        return Fail(BASS_ERROR_NOPLAY, FALSE);
    s->state.store(newState);
    MixerRemove(s.get());
    return Succeed(TRUE);
}
}  // namespace

BOOL BASS_ChannelStop(DWORD handle) { return LeaveMix(handle, BASS_ACTIVE_STOPPED); }

BOOL BASS_ChannelPause(DWORD handle) { return LeaveMix(handle, BASS_ACTIVE_PAUSED); }

DWORD BASS_ChannelIsActive(DWORD handle)
{
    std::shared_ptr<Stream> s = FindStream(handle);
    // On failure it returns STOPPED without Succeed, so the error FindStream set stays.
    if (!s)
        return BASS_ACTIVE_STOPPED;
    // An ended stream counts as stopped before anything else; a decoding stream otherwise always
    // reports playing.
    if (s->ended())
        return Succeed(DWORD(BASS_ACTIVE_STOPPED));
    if (s->isDecoding())
        return Succeed(DWORD(BASS_ACTIVE_PLAYING));
    return Succeed(s->state.load());
}

QWORD BASS_ChannelGetLength(DWORD handle, DWORD mode)
{
    std::shared_ptr<Stream> s = StreamOnly(handle);
    if (!s)
        return QWORD(-1);
    if (mode != BASS_POS_BYTE || !s->source())
        return Fail(BASS_ERROR_NOTAVAIL, QWORD(-1));
    // Bytes are frames times 4 (two 16-bit sides): 44100 frames give 176400 bytes.
    return Succeed(s->lengthFrames() * 4);
}

QWORD BASS_ChannelGetPosition(DWORD handle, DWORD mode)
{
    std::shared_ptr<Stream> s = StreamOnly(handle);
    if (!s)
        return QWORD(-1);
    if (mode != BASS_POS_BYTE)
        return Fail(BASS_ERROR_NOTAVAIL, QWORD(-1));
    return Succeed(s->positionFrames() * 4);
}

BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos, DWORD mode)
{
    std::shared_ptr<Stream> s = StreamOnly(handle);
    if (!s)
        return FALSE;
    if (mode != BASS_POS_BYTE || !s->source())
        return Fail(BASS_ERROR_NOTAVAIL, FALSE);
    // pos is truncated to whole frames (10 bytes becomes frame 2). A position exactly at the
    // length is allowed; one beyond it fails.
    if (pos / 4 > s->lengthFrames() || !s->seekFrames(pos / 4))
        return Fail(BASS_ERROR_POSITION, FALSE);
    return Succeed(TRUE);
}

double BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos)
{
    std::shared_ptr<Stream> s = FindStream(handle);
    if (!s)
        return -1.0;
    // For example, 176400 bytes at 44100 Hz gives 1.0 second.
    return Succeed(static_cast<double>(pos / 4) / s->rate());
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, double secs)
{
    std::shared_ptr<Stream> s = FindStream(handle);
    if (!s)
        return QWORD(-1);
    // The negated comparison also rejects NaN.
    if (!(secs >= 0.0))
        return Fail(BASS_ERROR_ILLPARAM, QWORD(-1));
    return Succeed(static_cast<QWORD>(secs * s->rate()) * 4);
}

DWORD BASS_ChannelGetData(DWORD handle, void* buffer, DWORD length)
{
    std::shared_ptr<Stream> s = StreamOnly(handle);
    if (!s)
        return DWORD(-1);
    if (!buffer)
        return Fail(BASS_ERROR_ILLPARAM, DWORD(-1));
    // The top four bits of length are masked off before it is turned into frames: 0x00001000 gives
    // 1024 frames.
    const std::size_t frames = (length & 0x0FFFFFFF) / 4;
    auto* out = static_cast<std::int16_t*>(buffer);
    // A stream that is played rather than decoded only copies its most recently rendered frames.
    if (!s->isDecoding())
        return Succeed(static_cast<DWORD>(s->copyLatest(out, frames) * 4));
    if (s->ended())
        return Fail(BASS_ERROR_ENDED, DWORD(-1));
    const std::size_t got = s->render16(out, frames);
    // A zero-length request that returns nothing succeeds with 0; only a non-empty one reports the
    // end.
    if (got == 0 && frames > 0)
        return Fail(BASS_ERROR_ENDED, DWORD(-1));
    return Succeed(static_cast<DWORD>(got * 4));
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, void* user)
{
    std::shared_ptr<Stream> s = StreamOnly(handle);
    if (!s)
        return 0;
    if (!proc)
        return Fail(BASS_ERROR_ILLPARAM, HSYNC(0));
    // The MIXTIME bit is stripped, so only the two supported sync types pass, with or without it.
    const DWORD base = type & ~DWORD(BASS_SYNC_MIXTIME);
    if (base != BASS_SYNC_MIDI_EVENT && base != BASS_SYNC_END)
        return Fail(BASS_ERROR_ILLTYPE, HSYNC(0));
    HSYNC sync;
    {
        std::lock_guard lock(Lib().mutex);
        // The stream may have been freed since StreamOnly.
        if (!Lib().streams.count(handle))
            return Fail(BASS_ERROR_HANDLE, HSYNC(0));
        // The sync number is recorded before addSync, and the record is dropped again if addSync
        // fails.
        sync = Lib().nextSync++;
        Lib().syncOwner[sync] = handle;
    }
    if (!s->addSync(sync, type, param, proc, user)) {
        std::lock_guard lock(Lib().mutex);
        Lib().syncOwner.erase(sync);
        return Fail(BASS_ERROR_MEM, HSYNC(0));
    }
    return Succeed(sync);
}

BOOL BASS_ChannelRemoveSync(DWORD handle, HSYNC sync)
{
    std::shared_ptr<Stream> s = StreamOnly(handle);
    if (!s)
        return FALSE;
    // A sync the stream does not have fails without touching syncOwner.
    if (!s->removeSync(sync))
        return Fail(BASS_ERROR_HANDLE, FALSE);
    std::lock_guard lock(Lib().mutex);
    Lib().syncOwner.erase(sync);
    return Succeed(TRUE);
}

BOOL BASS_StreamFree(HSTREAM handle)
{
    std::shared_ptr<Stream> s;
    {
        std::lock_guard lock(Lib().mutex);
        auto it = Lib().streams.find(handle);
        // The map lookup alone would accept a channel handle of a freed block, so channel handles
        // are rejected explicitly.
        if (ChannelOfHandle(handle) != -1 || it == Lib().streams.end())
            return Fail(BASS_ERROR_HANDLE, FALSE);
        s = std::move(it->second);
        Lib().streams.erase(it);
        // Removed from the mix and its syncs forgotten in the same locked step that drops it from
        // the table.
        MixerRemove(s.get());
        std::erase_if(Lib().syncOwner, [&](const auto& kv) { return kv.second == handle; });
    }
    // Read before Release, which moves s away.
    const bool held = s.use_count() > 1;
    Release(std::move(s));
    // The render's copy of the library's streams may be what still holds it: the stream
    // (and an encoder that ends with it) is destroyed here once the render lets go.
    if (held)
        OutputLetGo();
    CollectRetired();
    return Succeed(TRUE);
}

// ---------------------------------------------------------------- MIDI streams

HSTREAM BASS_MIDI_StreamCreate(DWORD channels, DWORD flags, DWORD freq)
{
    // channels is only range-checked; CreateStream takes no channel count.
    if (channels == 0 || channels > 16)
        return Fail(BASS_ERROR_ILLPARAM, HSTREAM(0));
    return CreateStream(flags, freq, nullptr);
}

BOOL BASS_MIDI_StreamEvent(HSTREAM handle, DWORD chan, DWORD event, DWORD param)
{
    std::shared_ptr<Stream> s = StreamOnly(handle);
    if (!s)
        return FALSE;
    // On failure no error is set here; it returns FALSE with the one event left.
    if (!s->event(chan, event, param, false))
        return FALSE;
    return Succeed(TRUE);
}

DWORD BASS_MIDI_StreamEvents(HSTREAM handle, DWORD mode, const void* events, DWORD length)
{
    std::shared_ptr<Stream> s = StreamOnly(handle);
    if (!s)
        return DWORD(-1);
    if (!events)
        return Fail(BASS_ERROR_ILLPARAM, DWORD(-1));
    const bool syncs = (mode & BASS_MIDI_EVENTS_SYNC) != 0;
    // In raw mode length counts bytes of MIDI data; the result is the count rawBytes returns.
    if (mode & BASS_MIDI_EVENTS_RAW) {
        const DWORD n = s->rawBytes(static_cast<const std::uint8_t*>(events), length, syncs);
        return Succeed(n);
    }
    // Records: length counts BASS_MIDI_EVENT records.
    const auto* list = static_cast<const BASS_MIDI_EVENT*>(events);
    DWORD n = 0;
    // Records that fail are skipped, not fatal; the result counts only the accepted ones.
    for (DWORD i = 0; i < length; ++i) {
        if (s->event(list[i].chan, list[i].event, list[i].param, syncs))
            ++n;
    }
    return Succeed(n);
}

DWORD BASS_MIDI_StreamGetEvent(HSTREAM handle, DWORD chan, DWORD event)
{
    std::shared_ptr<Stream> s = StreamOnly(handle);
    if (!s)
        return DWORD(-1);
    // The stream must exist before the channel number is checked.
    if (chan >= 16)
        return Fail(BASS_ERROR_ILLPARAM, DWORD(-1));
    DWORD value = 0;
    if (!s->eventValue(chan, event, value))
        return Fail(BASS_ERROR_ILLTYPE, DWORD(-1));
    return Succeed(value);
}

HSTREAM BASS_MIDI_StreamGetChannel(HSTREAM handle, DWORD chan)
{
    std::shared_ptr<Stream> s = StreamOnly(handle);
    if (!s)
        return 0;
    if (chan >= 16)
        return Fail(BASS_ERROR_ILLPARAM, HSTREAM(0));
    // Channel chan of a stream is handle + 1 + chan: for stream 0x10000, channel 0 is 0x10001 and
    // channel 15 is 0x10010. ChannelOfHandle maps these back to 0..15.
    return Succeed(handle + 1 + chan);
}

// With the stream calls, not the other bank calls (fonts.cpp): it reaches into every stream.
BOOL BASS_MIDI_FontSetVolume(HSOUNDFONT handle, float volume)
{
    std::shared_ptr<Font> font = FindFont(handle);
    if (!font)
        return Fail(BASS_ERROR_HANDLE, FALSE);
    // Negative volumes and NaN are rejected.
    if (!(volume >= 0.0f))
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    font->setVolume(volume);
    // Every live stream refreshes its font volumes, outside the library lock.
    detail::ForEachStream([](Stream& s) { s.refreshFontVolumes(); });
    return Succeed(TRUE);
}

BOOL BASS_MIDI_StreamSetFonts(HSTREAM handle, const BASS_MIDI_FONT* fonts, DWORD count)
{
    if (!fonts && count > 0)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    // Entries whose bank is not open (handle 0 for a file that failed to open) are
    // skipped, so the other banks still play.
    std::vector<std::shared_ptr<Font>> list;
    for (DWORD i = 0; i < count; ++i) {
        if (std::shared_ptr<Font> f = FindFont(fonts[i].font))
            list.push_back(std::move(f));
    }
    // Handle 0 sets the defaults that CreateStream gives each new stream; streams already made
    // keep their fonts.
    if (handle == 0) {
        SetDefaultFonts(std::move(list));
        return Succeed(TRUE);
    }
    std::shared_ptr<Stream> s = StreamOnly(handle);
    if (!s)
        return FALSE;
    const DecodingViews views(s->isDecoding());
    // A rejected list fails with FILEOPEN and leaves the stream's fonts as setFonts left them.
    if (!s->setFonts(list))
        return Fail(BASS_ERROR_FILEOPEN, FALSE);
    return Succeed(TRUE);
}

BOOL BASS_MIDI_StreamLoadSamples(HSTREAM handle)
{
    // The presets the stream's channels have chosen asked for their samples when they
    // were chosen: they are loaded now, on the caller's thread. A decoding stream reads
    // what a note lacks when it plays it: a song stream loads what its song plays now.
    std::shared_ptr<Stream> s = StreamOnly(handle);
    if (!s)
        return FALSE;
    // A played stream loads what its presets asked for. A decoding stream with a source loads what
    // its song plays. A decoding stream without one loads nothing, yet still succeeds.
    if (!s->isDecoding())
        LoadRequestedSamples();
    else if (s->source())
        LoadSongSamples(handle, DefaultFonts());
    return Succeed(TRUE);
}
