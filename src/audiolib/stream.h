#pragma once
// One 16-channel MIDI stream: a FluidSynth synth rendered with one audio group per MIDI
// channel, each channel's buffer run through its own effect chain and mix level before
// the channels and the stream's single reverb and chorus are summed.
//
// Commands: while a played stream is rendered by the output, what another thread sends it
// (events, raw messages, seeks) goes into the stream's lock-free command queue, and the
// render applies it at the next synth block edge, so the render never waits for a caller.
// A stream the output does not render (stopped, paused, decoding) applies what it is sent
// on the caller's thread, under the locks below, after what was still queued.
//
// Locking: `synthMutex_` (the library's one synth lock: the synths share the banks) guards
// every FluidSynth call that can touch what the synths share, and a played stream's
// render; it is held only while one event is applied or one sub-block (at most kSubBlock
// frames) of a played stream is rendered, so another thread waits at most one sub-block.
// `callMutex_`, the stream's own, is taken before it by every call into this stream's
// synth (CallLock): a decoding stream renders its long pieces under callMutex_ alone (see
// DecodeRender below for why that is safe), so an export never holds up a played stream.
// `renderMutex_` (recursive) serialises whole renders with the seeks and commands applied
// on a caller's thread, sinks and the event source. Events and seeks sent to a played
// stream take none of these locks while the output renders it. No library lock is held
// while a sync procedure runs, so a sync may call back into the library on its own stream.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audiolib.h"
#include "channelmix.h"
#include "fxchain.h"
#include "limiter.h"
#include "midiqueue.h"

#include <fluidsynth/types.h>

namespace audiolib {

class Stream;
class Font;

// A seek made ready off the render thread: what the sequencer needs to move to `frame` and
// bring the synth there. Sources with more to prepare derive from it.
struct SeekPlan {
    virtual ~SeekPlan() = default;
    std::uint64_t frame = 0;
    mutable std::atomic<bool> applied{false};  // set by the render when done with a queued plan
};

// A song sequencer that feeds a stream its events at exact sample positions. All calls
// come from the thread that renders the stream, one render at a time (the stream's
// render lock is held), except planSeek, which a seek calls on its own thread and which
// reads only the song. A played stream's queries read what the render published.
class EventSource {
public:
    virtual ~EventSource() = default;
    // Frames from the current position to the next event, or to the song's end when no
    // event is left (the stream renders no further than that); 0 when events are due now.
    virtual std::uint64_t framesToNextEvent() = 0;
    // Sends every event due at the current position through stream.dispatchEvent or
    // stream.dispatchRaw (which run the syncs), then returns.
    virtual void dispatchDue(Stream& stream) = 0;
    // The stream has rendered `frames` more frames.
    virtual void advance(std::uint64_t frames) = 0;
    // The song's length and current position, in frames at the stream's rate.
    virtual std::uint64_t lengthFrames() const = 0;
    virtual std::uint64_t positionFrames() const = 0;
    // Moves the sequencer (BASS_ChannelSetPosition) and brings the synth to the state the
    // events before the position leave. The stream has already silenced every sounding
    // note. Returns false for a position past the end.
    virtual bool seekFrames(Stream& stream, std::uint64_t frame) = 0;
    // The same in two steps: planSeek prepares what the seek needs on any thread, reading
    // only what the song holds (null for a position past the end); applySeek, called where
    // seekFrames would be, moves there and sends the synth what the plan holds.
    virtual std::unique_ptr<SeekPlan> planSeek(std::uint64_t frame) const
    {
        if (frame > lengthFrames())
            return nullptr;
        auto plan = std::make_unique<SeekPlan>();
        plan->frame = frame;
        return plan;
    }
    virtual void applySeek(Stream& stream, const SeekPlan& plan) { seekFrames(stream, plan.frame); }
    // True once every event has been dispatched and the song's end reached, or once the
    // stream has played as long as a song may (a tempo sent to it can stretch the song):
    // BASS_ChannelIsActive then reports BASS_ACTIVE_STOPPED and the stream ends.
    virtual bool ended() const = 0;
    // A MIDI_EVENT_TEMPO was applied to the stream (microseconds per quarter note); called
    // with the render lock held, where the event was applied.
    virtual void tempoChanged(DWORD /*microsecondsPerQuarter*/) {}
};

// Receives every block the stream renders, as interleaved 16-bit stereo, on the rendering
// thread. Owned by the stream and destroyed with it (or by removeSink).
class BlockSink {
public:
    virtual ~BlockSink() = default;
    virtual void write(const std::int16_t* interleaved, std::size_t frames) noexcept = 0;
};

// A decoding stream's render (BASS_STREAM_DECODE, pulled by BASS_ChannelGetData): long
// pieces of thousands of frames, each ending at the next due event, else on one of the
// synth's 64-frame block edges. An event reaches the synth at the frame it would reach it
// in the 128-frame sub-blocks of a played stream, so the sound is the same sample for
// sample, in fewer calls.
//
// Why a long piece needs only the stream's own lock: what the synths of the library share
// is the banks' presets and samples. Rendering (fluid_synth_process) reads the sample
// data and changes only the synth's own voices and buffers; a sample's voice count
// (FluidSynth's sample reference count, kept without atomics) changes only inside the
// synth's API calls (a voice started, a finished voice collected on the next call), and
// those keep taking the library's lock (Stream::CallLock). So the long render excludes
// the calls into its own synth and nothing else: a played stream, whose renders and
// events take the library's lock, never waits for it.

// The most frames a decoding stream renders in one call into its synth (64..8192; 128
// gives the played streams' sub-blocks). Streams take the value on their first render.
void SetDecodePieceFrames(std::size_t frames);
std::size_t DecodePieceFrames();
// Cores a decoding stream's synth renders on (FluidSynth's voice threads): 1..16, or 0
// for the default: the machine's idle cores (by its load average) up to 4, at least 1.
// Streams made afterwards take the value; the sound is the same on any number.
void SetDecodeCores(int cores);
int DecodeCores();
// Settings of a decoding stream's synth, before the synth is made.
void ConfigureDecodeSynth(fluid_settings_t* settings);
// Makes a decoding stream's synth, its helper threads parked before it renders (on one
// core when they cannot be seen parked).
fluid_synth_t* NewDecodeSynth(fluid_settings_t* settings);

class DecodeRender {
public:
    explicit DecodeRender(Stream& stream);
    // Renders up to frames of 16-bit stereo into out, through the effects, the limiter
    // and the sinks. Called with the stream's render lock held.
    std::size_t render16(std::int16_t* out, std::size_t frames);

private:
    std::size_t renderFloat(std::size_t frames);
    void renderPiece(float* left, float* right, std::size_t frames);

    Stream& stream_;
    std::size_t piece_;
    std::vector<float> dry_, wet_, left_, right_;
    std::vector<float*> dryPtr_, wetPtr_;
};

class Stream {
public:
    static constexpr int kChannels = 16;
    static constexpr std::size_t kMaxSyncs = 64;   // syncs one stream holds at most
    static constexpr std::size_t kSubBlock = 128;  // frames rendered under one lock
    // FluidSynth renders in blocks of this many frames; an event sent between two renders
    // takes effect at the start of the synth's next block.
    static constexpr std::size_t kSynthBlock = 64;
    // The synth's output level (FluidSynth's synth.gain) at full master volume. Chosen on
    // dense General MIDI songs with the shipped banks: at the engine's default master
    // volume the loudest of them keep their 99.99th percentile 4 dB below full scale, and
    // the output limiter only catches their rare highest peaks.
    static constexpr double kSynthGain = 0.15;

    Stream(DWORD handle, double rate, DWORD flags, int polyphony);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    DWORD handle() const { return handle_; }
    double rate() const { return rate_; }
    bool isDecoding() const { return (flags_ & BASS_STREAM_DECODE) != 0; }
    bool valid() const { return synth_ != nullptr; }

    // ---- Events (any thread) ----
    // Applies one event and runs the matching syncs on the calling thread. False, with
    // the error code set, for a channel >= 16, an unknown event type or a bad parameter.
    bool dispatchEvent(DWORD chan, DWORD type, DWORD param) { return event(chan, type, param, true); }
    // Applies one whole raw MIDI message (status byte first; system exclusive from F0 to
    // F7) and runs the syncs.
    bool dispatchRaw(const std::uint8_t* data, std::size_t length) { return rawBytes(data, length, true) > 0; }
    // The same, running the syncs only when withSyncs is set (BASS_MIDI_StreamEvent runs
    // none; BASS_MIDI_StreamEvents only with BASS_MIDI_EVENTS_SYNC).
    bool event(DWORD chan, DWORD type, DWORD param, bool withSyncs);
    // Parses a byte sequence with running status, real-time bytes between the bytes of
    // a message and system exclusive; returns the number of events processed.
    DWORD rawBytes(const std::uint8_t* data, std::size_t length, bool withSyncs);
    // The channel's current value of an event type; false when the type has none.
    bool eventValue(DWORD chan, DWORD type, DWORD& value) const;

    // ---- Song streams ----
    // Attaches the event source (once, before the stream is used).
    void setSource(std::unique_ptr<EventSource> source);
    EventSource* source() const { return source_.get(); }
    bool ended() const;

    // ---- Sinks (encoders) ----
    void addSink(std::unique_ptr<BlockSink> sink);
    // Destroys the sink; false when the stream does not hold it.
    bool removeSink(BlockSink* sink);
    bool hasSink(const BlockSink* sink) const;

    // ---- Syncs ----
    HSYNC addSync(HSYNC handle, DWORD type, QWORD param, SYNCPROC* proc, void* user);
    bool removeSync(HSYNC sync);
    // Runs the BASS_SYNC_END syncs (and event syncs watching MIDI_EVENT_END).
    void fireEnd();

    // ---- Rendering ----
    // Renders frames of 16-bit stereo into out (interleaved), feeding the sinks, in the
    // long pieces of a decoding stream (DecodeRender). Returns the frames rendered:
    // fewer than asked when the song ends.
    std::size_t render16(std::int16_t* out, std::size_t frames);
    // Renders and adds frames into float stereo buffers (mixer thread).
    std::size_t renderMix(float* left, float* right, std::size_t frames);
    // Latest rendered output as 16-bit stereo (for BASS_ChannelGetData on a played stream).
    std::size_t copyLatest(std::int16_t* out, std::size_t frames) const;

    // A played stream's position, length and end are read without a lock: the render
    // publishes them after each block.
    std::uint64_t positionFrames() const;
    std::uint64_t lengthFrames() const;
    bool seekFrames(std::uint64_t frame);
    void resetPosition();

    // ---- Commands ----
    // Bytes of the command queue: thousands of events between two renders.
    static constexpr std::size_t kCommandBytes = 256 * 1024;
    // Applies what other threads queued for the render, with the render lock held (the
    // render's own, or a caller's that applies directly); takes the stream's call lock
    // only when something is queued.
    void applyCommands();

    // ---- Sound banks ----
    // Replaces the stream's banks; a preset comes from the first bank of the list that holds it.
    bool setFonts(const std::vector<std::shared_ptr<Font>>& fonts);
    // Re-applies bank volumes to the voices that sound now (after BASS_MIDI_FontSetVolume).
    void refreshFontVolumes();

    // One channel's effect chain (it guards itself against the mixer); valid while the
    // caller holds the stream.
    FxChain& fxChain(int chan) { return *fx_[chan]; }

    // Playback state for the mixer.
    std::atomic<DWORD> state{BASS_ACTIVE_STOPPED};

private:
    friend class DecodeRender;

    // Held for a call into the synth other than a played stream's render: the stream's
    // own lock, then the library's (always in that order).
    class CallLock {
    public:
        explicit CallLock(const Stream& s) : own_(s.callMutex_), lib_(s.synthMutex_) {}

    private:
        std::lock_guard<std::recursive_mutex> own_;
        std::lock_guard<std::recursive_mutex> lib_;
    };

    struct SyncEntry {
        HSYNC handle;
        DWORD type;
        QWORD param;
        SYNCPROC* proc;
        void* user;
        std::uint64_t order;  // when it was set: syncs run in that order
        std::size_t slot;
    };
    // A sync as the render reads it without a lock: the handle (0: free) is set last when
    // the slot is filled and cleared first when it is emptied; a reader that finds it
    // changed after reading the rest drops what it read (handles are never reused).
    struct SyncSlot {
        std::atomic<HSYNC> handle{0};
        std::atomic<DWORD> type{0};
        std::atomic<QWORD> param{0};
        std::atomic<SYNCPROC*> proc{nullptr};
        std::atomic<void*> user{nullptr};
        std::atomic<std::uint64_t> order{0};
    };
    bool readSync(std::size_t slot, SyncEntry& out) const;
    struct VoiceFont {  // bank volume applied to one started voice
        unsigned int id = 0;
        int font = -1;
        float applied = 0.0f;  // centibels added to the voice's attenuation
    };

    // Whether a call from this thread goes through the command queue: a played stream the
    // output renders, called from another thread than the render's.
    bool routedToRender() const;
    enum class Command : std::uint8_t {
        Event,
        Sysex,
        Seek
    };
    // Places a command; false when it found no room in time (the caller applies it).
    bool pushCommand(Command kind, const void* data, std::size_t length);
    // A caller about to apply a call itself first applies what is still queued.
    void drainCommands();
    void applyCommand(const std::uint8_t* data, std::size_t length);
    // Fails with the error code set for a type or parameter the stream does not take.
    static bool CheckEvent(DWORD type, DWORD param);
    // record: whether the event's values are recorded for eventValue (see queuedValues_).
    void applyEvent(DWORD chan, DWORD type, DWORD param, bool record = true);
    // The values an event leaves for eventValue.
    void recordValue(int chan, DWORD type, DWORD param);
    std::atomic<std::uint32_t>& queuedValue(DWORD chan, DWORD type);
    // queued: the plan came through the command queue (its caller frees it once applied).
    void applySeekPlan(const SeekPlan& plan, bool queued);
    // Publishes the played position, length and end for the lock-free queries.
    void publishPosition();
    void emitChannelMessage(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, bool withSyncs);
    bool emitSysex(const std::uint8_t* data, std::size_t length, bool withSyncs);
    void resetValues(int chan);
    void applyNoteOn(int chan, int key, int velocity);
    void applyNoteOff(int chan, int key);
    // Played streams: a note that found samples missing waits here while the control
    // thread reads them, and starts when they are in. One whose note-off came meanwhile is
    // started and released at once if its samples come within kReleasedWaitSeconds of it,
    // else dropped; every waiting note of a channel is dropped when the channel's notes
    // are turned off or its program changes, and all of them when the synth is reset.
    void holdPendingNote(int chan, int key, int sounding, int velocity);
    void dropPendingNotes(int chan, int key = -1);  // key -1: the channel's every note
    void startPendingNotes();
    void applySystemReset(DWORD mode);
    void applyMixLevel(int chan, DWORD percent);
    void applyFontVolumes(int chan);
    void runSyncs(DWORD chan, DWORD type, DWORD param);
    // Runs the syncs for which match(entry) holds, each with data(entry).
    template <typename Match, typename Data>
    void runDueSyncs(Match&& match, Data&& data);
    std::size_t renderFloat(float* left, float* right, std::size_t frames, bool realtime);
    void renderSub(float* left, float* right, std::size_t frames, bool realtime);
    // Sums the reverb and chorus pairs and the channels' dry pairs, each through its mix
    // level above 100 % and its effects, into left and right (set, not added to).
    void mixChannels(float* const* dry, float* const* wet, float* left, float* right, std::size_t frames,
                     const std::array<float, kChannels>& boost);
    void deliver(const float* left, const float* right, std::size_t frames, std::int16_t* out);
    void silenceAll();
    void alignSynthBlocks(std::uint64_t position);

    DWORD handle_;
    double rate_;
    DWORD flags_;
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;

    std::recursive_mutex& synthMutex_;        // the library's one synth lock (SynthLock)
    mutable std::recursive_mutex callMutex_;  // this synth's own (CallLock)
    mutable std::recursive_mutex renderMutex_;
    mutable std::mutex syncMutex_;  // serialises addSync and removeSync; the render never takes it
    // Set while the synth lock is held for long (bank loading): the mixer then renders
    // silence for the stream instead of waiting.
    std::atomic<bool> busyLong_{false};

    std::array<std::unique_ptr<FxChain>, kChannels> fx_;
    ChannelMix mix_;  // sums the channels through their chains (mixChannels)
    // Per channel: mix level gain above 100 %, applied to the dry buffer.
    std::array<float, kChannels> boost_{};
    // Mix level and transposition are read without the synth lock (eventValue).
    std::array<std::atomic<DWORD>, kChannels> mixLevel_{};
    std::array<bool, kChannels> sendsHeld_{};  // reverb and chorus sends held at 0 (muted)
    std::array<std::atomic<int>, kChannels> transpose_{};
    // The two as eventValue reports them.
    std::array<std::atomic<int>, kChannels> shownTranspose_{};
    std::array<std::atomic<DWORD>, kChannels> shownMixLevel_{};
    // Key actually sounding for each incoming key (so a note-off follows its transposition).
    std::array<std::array<std::int16_t, 128>, kChannels> soundingKey_{};
    struct PendingNote {
        std::int16_t chan, key, sounding, velocity;
        bool released;
        std::uint64_t since;  // synthFrames_ when it was played
    };
    static constexpr std::size_t kMaxPending = 32;
    static constexpr double kReleasedWaitSeconds = 0.25;
    std::array<PendingNote, kMaxPending> pending_{};  // under the synth lock, like the synth
    std::size_t pendingCount_ = 0;
    // Current value of every event type with one, per channel.
    std::array<std::array<std::atomic<DWORD>, 128>, kChannels> values_{};
    std::atomic<DWORD> tempo_{500000};

    // Render buffers: 16 stereo dry pairs, reverb and chorus pairs, the sum.
    std::vector<float> dry_;
    std::vector<float> wet_;
    std::array<float*, kChannels * 2> dryPtr_{};
    std::array<float*, 4> wetPtr_{};
    std::vector<float> mixL_, mixR_;
    std::vector<std::int16_t> conv_;
    // Frames the synth has handed out since it was made: where its current block stands.
    std::uint64_t synthFrames_ = 0;
    // Keeps a decoding stream's own output clear of full scale (a played stream's output
    // is limited in the library's mix instead).
    PeakLimiter limiter_;

    // Latest output, for copyLatest: written by the render, read without a lock.
    static constexpr std::size_t kLatest = 8192;
    std::unique_ptr<std::atomic<std::int16_t>[]> latest_;
    std::atomic<std::size_t> latestPos_{0};

    // Commands from other threads (see the top of the file); producers take pushMutex_.
    MidiMessageQueue commands_;
    std::mutex pushMutex_;
    std::atomic<std::size_t> queuedCommands_{0};
    // Per channel and event type (the two types above 127 at the end): queued events not
    // applied yet. A queued event's values are recorded when it is sent, so the caller sees
    // them at once; when the render applies it, it records them again only if it is the
    // last of its kind in the queue, so an older one never hides a newer one, and an event
    // the render applied meanwhile (a song's) does not stay shown over it.
    std::array<std::array<std::atomic<std::uint32_t>, 130>, kChannels> queuedValues_{};
    // Seeks handed to the render: the plans stay here until the render has applied them.
    // A leaf lock of the callers: the render never takes it.
    std::mutex seekMutex_;
    std::vector<std::unique_ptr<SeekPlan>> plans_;
    std::atomic<int> seeksQueued_{0};  // queued seeks the render has not applied yet
    // Published by the render (publishPosition).
    std::atomic<std::uint64_t> shownPosition_{0};
    std::atomic<std::uint64_t> shownLength_{0};
    std::atomic<bool> shownEnded_{false};

    std::array<SyncSlot, kMaxSyncs> syncs_;
    std::uint64_t syncOrder_ = 0;  // under syncMutex_
    std::vector<std::unique_ptr<BlockSink>> sinks_;
    std::unique_ptr<EventSource> source_;
    bool endFired_ = false;

    std::atomic<std::uint64_t> position_{0};

    // Sound banks: the stream's list, with the synth's soundfont id of each.
    std::vector<std::shared_ptr<Font>> fonts_;
    std::vector<int> sfontIds_;
    std::vector<fluid_sfont_t*> oldViews_;  // replaced by setFonts, deleted with the synth
    std::vector<VoiceFont> voiceFonts_;
    long long maxVoiceId_ = -1;  // newest voice id seen (ids only grow)
    std::vector<fluid_voice_t*> voiceBuf_;

    // A decoding stream's long-piece renderer (DecodeRender), made on its first render.
    std::unique_ptr<DecodeRender> decode_;
};

// Creates and registers a stream (song code passes its source). Returns its handle, or 0
// with the error code set (no output initialised, bad rate).
HSTREAM CreateStream(DWORD flags, DWORD freq, std::unique_ptr<EventSource> source);
// The live stream of a handle (stream or library channel), or null with BASS_ERROR_HANDLE.
std::shared_ptr<Stream> FindStream(DWORD handle);

}  // namespace audiolib
