#include "stream.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fonts.h"
#include "internal.h"
#include "library.h"

namespace audiolib {

namespace {
constexpr std::size_t kVoiceRecords = 1024;

// Changes made through fluid_voice_* are queued for the voices' renderer and handed over
// when a synth API call returns; any cheap call does it.
void CommitVoiceChanges(fluid_synth_t* synth)
{
    int value = 0;
    fluid_synth_get_cc(synth, 0, 0, &value);
}

std::int16_t ToPcm(float v)
{
    const float s = v * 32768.0f;
    if (s >= 32767.0f)
        return 32767;
    if (s <= -32768.0f)
        return -32768;
    return static_cast<std::int16_t>(std::lrintf(s));
}
}  // namespace

Stream::Stream(DWORD handle, double rate, DWORD flags, int polyphony)
    : handle_(handle), rate_(rate), flags_(flags), synthMutex_(SynthLock()), limiter_(rate)
{
    settings_ = NewSynthSettings(rate, polyphony);
    fluid_settings_setint(settings_, "synth.audio-channels", kChannels);
    fluid_settings_setint(settings_, "synth.audio-groups", kChannels);
    fluid_settings_setnum(settings_, "synth.gain", kSynthGain);
    // Every call into the synth is already serialised by the stream's locks (stream.h).
    fluid_settings_setint(settings_, "synth.threadsafe-api", 0);
    synth_ = isDecoding() ? NewDecodeSynth(settings_) : new_fluid_synth(settings_);

    for (auto& fx : fx_)
        fx = std::make_unique<FxChain>(rate);
    boost_.fill(1.0f);
    for (auto& level : mixLevel_)
        level.store(100, std::memory_order_relaxed);
    for (auto& level : shownMixLevel_)
        level.store(100, std::memory_order_relaxed);
    for (auto& semitones : transpose_)
        semitones.store(0, std::memory_order_relaxed);
    for (auto& semitones : shownTranspose_)
        semitones.store(0, std::memory_order_relaxed);
    for (auto& keys : soundingKey_)
        keys.fill(-1);
    for (int c = 0; c < kChannels; ++c)
        resetValues(c);

    dry_.assign(kChannels * 2 * kSubBlock, 0.0f);
    wet_.assign(4 * kSubBlock, 0.0f);
    for (std::size_t i = 0; i < dryPtr_.size(); ++i)
        dryPtr_[i] = dry_.data() + i * kSubBlock;
    for (std::size_t i = 0; i < wetPtr_.size(); ++i)
        wetPtr_[i] = wet_.data() + i * kSubBlock;
    mixL_.assign(kSubBlock, 0.0f);
    mixR_.assign(kSubBlock, 0.0f);
    conv_.assign(2 * kSubBlock, 0);
    latest_ = std::make_unique<std::atomic<std::int16_t>[]>(2 * kLatest);
    commands_.reset(kCommandBytes);
    voiceFonts_.resize(kVoiceRecords);
    voiceBuf_.resize(static_cast<std::size_t>(std::max(polyphony, 1)) + 1);
}

Stream::~Stream()
{
    sinks_.clear();
    source_.reset();
    decode_.reset();
    if (synth_) {
        const CallLock lock(*this);
        delete_fluid_synth(synth_);
        for (fluid_sfont_t* view : oldViews_)
            DeleteFontView(view);
    }
    if (settings_)
        delete_fluid_settings(settings_);
}

// ---------------------------------------------------------------- song source, sinks

void Stream::setSource(std::unique_ptr<EventSource> source)
{
    std::lock_guard lock(renderMutex_);
    source_ = std::move(source);
    endFired_ = false;
    publishPosition();
}

bool Stream::ended() const
{
    if (!isDecoding())
        return shownEnded_.load(std::memory_order_acquire);
    std::lock_guard lock(renderMutex_);
    return source_ && source_->ended();
}

void Stream::publishPosition()
{
    // While a seek waits for the render, the position it set stands.
    if (seeksQueued_.load(std::memory_order_acquire) == 0)
        shownPosition_.store(source_ ? source_->positionFrames() : position_.load(std::memory_order_relaxed),
                             std::memory_order_relaxed);
    shownLength_.store(source_ ? source_->lengthFrames() : 0, std::memory_order_relaxed);
    shownEnded_.store(source_ && source_->ended(), std::memory_order_release);
}

void Stream::addSink(std::unique_ptr<BlockSink> sink)
{
    std::lock_guard lock(renderMutex_);
    sinks_.push_back(std::move(sink));
}

bool Stream::removeSink(BlockSink* sink)
{
    std::unique_ptr<BlockSink> gone;
    {
        std::lock_guard lock(renderMutex_);
        auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& s) { return s.get() == sink; });
        if (it == sinks_.end())
            return false;
        gone = std::move(*it);
        sinks_.erase(it);
    }
    return true;
}

bool Stream::hasSink(const BlockSink* sink) const
{
    std::lock_guard lock(renderMutex_);
    return std::any_of(sinks_.begin(), sinks_.end(), [&](const auto& s) { return s.get() == sink; });
}

// ---------------------------------------------------------------- syncs

HSYNC Stream::addSync(HSYNC handle, DWORD type, QWORD param, SYNCPROC* proc, void* user)
{
    std::lock_guard lock(syncMutex_);
    // Bounded, so that every due sync fits the render's list (runDueSyncs), and a sync set
    // from a sync never allocates.
    for (SyncSlot& slot : syncs_) {
        if (slot.handle.load(std::memory_order_relaxed) != 0)
            continue;
        slot.type.store(type & ~DWORD(BASS_SYNC_MIXTIME), std::memory_order_relaxed);
        slot.param.store(param, std::memory_order_relaxed);
        slot.proc.store(proc, std::memory_order_relaxed);
        slot.user.store(user, std::memory_order_relaxed);
        slot.order.store(++syncOrder_, std::memory_order_relaxed);
        slot.handle.store(handle, std::memory_order_release);
        return handle;
    }
    return 0;
}

bool Stream::removeSync(HSYNC sync)
{
    std::lock_guard lock(syncMutex_);
    for (SyncSlot& slot : syncs_) {
        if (sync != 0 && slot.handle.load(std::memory_order_relaxed) == sync) {
            slot.handle.store(0, std::memory_order_relaxed);
            // What fills the slot next is written after the handle is seen cleared.
            std::atomic_thread_fence(std::memory_order_release);
            return true;
        }
    }
    return false;
}

bool Stream::readSync(std::size_t slot, SyncEntry& out) const
{
    const SyncSlot& s = syncs_[slot];
    const HSYNC handle = s.handle.load(std::memory_order_acquire);
    if (handle == 0)
        return false;
    out = {handle,
           s.type.load(std::memory_order_relaxed),
           s.param.load(std::memory_order_relaxed),
           s.proc.load(std::memory_order_relaxed),
           s.user.load(std::memory_order_relaxed),
           s.order.load(std::memory_order_relaxed),
           slot};
    std::atomic_thread_fence(std::memory_order_acquire);
    return s.handle.load(std::memory_order_relaxed) == handle;
}

template <typename Match, typename Data>
void Stream::runDueSyncs(Match&& match, Data&& data)
{
    // Copy the matching syncs first: a sync may add or remove syncs, or send events. Every
    // sync of the stream fits (addSync holds them to kMaxSyncs).
    std::array<SyncEntry, kMaxSyncs> due;
    std::size_t n = 0;
    for (std::size_t slot = 0; slot < kMaxSyncs; ++slot) {
        SyncEntry e;
        if (readSync(slot, e) && match(e)) {
            // In the order they were set.
            std::size_t at = n++;
            for (; at > 0 && due[at - 1].order > e.order; --at)
                due[at] = due[at - 1];
            due[at] = e;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Skip a sync that an earlier one removed.
        if (syncs_[due[i].slot].handle.load(std::memory_order_acquire) != due[i].handle)
            continue;
        due[i].proc(due[i].handle, handle_, data(due[i]), due[i].user);
    }
}

void Stream::runSyncs(DWORD chan, DWORD type, DWORD param)
{
    const DWORD data = (param & 0xFFFF) | (chan & 0xFF) << 16 | (type & 0xFF) << 24;
    runDueSyncs([&](const SyncEntry& e) { return e.type == BASS_SYNC_MIDI_EVENT && (e.param == 0 || e.param == type); },
                [&](const SyncEntry&) { return data; });
}

void Stream::fireEnd()
{
    runDueSyncs(
        [](const SyncEntry& e) {
            return e.type == BASS_SYNC_END || (e.type == BASS_SYNC_MIDI_EVENT && e.param == MIDI_EVENT_END);
        },
        [](const SyncEntry& e) { return e.type == BASS_SYNC_END ? DWORD{0} : DWORD(MIDI_EVENT_END) << 24; });
}

// ---------------------------------------------------------------- rendering

void Stream::renderSub(float* left, float* right, std::size_t frames, bool realtime)
{
    std::unique_lock lock(synthMutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (realtime && busyLong_.load(std::memory_order_relaxed)) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
            return;
        }
        lock.lock();
    }
    if (pendingCount_ > 0)
        startPendingNotes();
    for (float* p : dryPtr_)
        std::fill(p, p + frames, 0.0f);
    for (float* p : wetPtr_)
        std::fill(p, p + frames, 0.0f);
    fluid_synth_process(synth_, static_cast<int>(frames), static_cast<int>(wetPtr_.size()), wetPtr_.data(),
                        static_cast<int>(dryPtr_.size()), dryPtr_.data());
    synthFrames_ += frames;
    // The rest works on this stream's own buffers (one render at a time, under the render
    // lock) and on effect chains that guard themselves: the synth lock, which every other
    // stream and event sender waits for, is let go before the effects run.
    const std::array<float, kChannels> boost = boost_;
    lock.unlock();
    mixChannels(dryPtr_.data(), wetPtr_.data(), left, right, frames, boost);
}

void Stream::mixChannels(float* const* dry, float* const* wet, float* left, float* right, std::size_t frames,
                         const std::array<float, kChannels>& boost)
{
    std::copy(wet[0], wet[0] + frames, left);
    std::copy(wet[1], wet[1] + frames, right);
    for (std::size_t i = 0; i < frames; ++i) {
        left[i] += wet[2][i];
        right[i] += wet[3][i];
    }
    mix_.mix(fx_, dry, left, right, frames, boost);
}

std::size_t Stream::renderFloat(float* left, float* right, std::size_t frames, bool realtime)
{
    std::size_t done = 0;
    while (done < frames) {
        // What other threads sent reaches the synth here, at a block edge.
        applyCommands();
        std::size_t n = std::min(frames - done, kSubBlock);
        if (source_) {
            if (source_->ended())
                break;
            if (source_->framesToNextEvent() == 0) {
                source_->dispatchDue(*this);
                // Events standing at the song's very end leave nothing more to render.
                if (source_->ended())
                    break;
            }
            // Every render stops at the next event's frame, so that event reaches the synth
            // before the synth's block after that frame is rendered, as if the synth were
            // fed each event at its own frame. A source that still reports an event due
            // now gets one frame rendered anyway, so rendering always moves on.
            const std::uint64_t due = source_->framesToNextEvent();
            n = static_cast<std::size_t>(std::min<std::uint64_t>(n, std::max<std::uint64_t>(due, 1)));
        }
        renderSub(left + done, right + done, n, realtime);
        if (source_)
            source_->advance(n);
        done += n;
    }
    position_.fetch_add(done, std::memory_order_relaxed);
    publishPosition();
    if (source_ && source_->ended() && !endFired_) {
        endFired_ = true;
        fireEnd();
    }
    return done;
}

void Stream::deliver(const float* left, const float* right, std::size_t frames, std::int16_t* out)
{
    std::int16_t* pcm = out ? out : conv_.data();
    for (std::size_t i = 0; i < frames; ++i) {
        pcm[2 * i] = ToPcm(left[i]);
        pcm[2 * i + 1] = ToPcm(right[i]);
    }
    for (auto& sink : sinks_)
        sink->write(pcm, frames);
    std::size_t pos = latestPos_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < 2 * frames; ++i) {
        latest_[pos].store(pcm[i], std::memory_order_relaxed);
        pos = (pos + 1) % (2 * kLatest);
    }
    latestPos_.store(pos, std::memory_order_release);
}

std::size_t Stream::renderMix(float* left, float* right, std::size_t frames)
{
    std::lock_guard lock(renderMutex_);
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t want = std::min(frames - done, kSubBlock);
        const std::size_t got = renderFloat(mixL_.data(), mixR_.data(), want, true);
        deliver(mixL_.data(), mixR_.data(), got, nullptr);
        for (std::size_t i = 0; i < got; ++i) {
            left[done + i] += mixL_[i];
            right[done + i] += mixR_[i];
        }
        done += got;
        if (got < want)
            break;
    }
    return done;
}

std::size_t Stream::copyLatest(std::int16_t* out, std::size_t frames) const
{
    // A block the render writes meanwhile may show in part: this is for display.
    constexpr std::size_t size = 2 * kLatest;
    const std::size_t values = std::min(frames * 2, size);
    std::size_t pos = (latestPos_.load(std::memory_order_acquire) + size - values) % size;
    for (std::size_t i = 0; i < values; ++i) {
        out[i] = latest_[pos].load(std::memory_order_relaxed);
        pos = (pos + 1) % size;
    }
    return values / 2;
}

std::uint64_t Stream::positionFrames() const
{
    if (!isDecoding())
        return source_ ? shownPosition_.load(std::memory_order_relaxed) : position_.load(std::memory_order_relaxed);
    std::lock_guard lock(renderMutex_);
    if (source_)
        return source_->positionFrames();
    return position_.load(std::memory_order_relaxed);
}

std::uint64_t Stream::lengthFrames() const
{
    if (!isDecoding())
        return shownLength_.load(std::memory_order_relaxed);
    std::lock_guard lock(renderMutex_);
    return source_ ? source_->lengthFrames() : 0;
}

void Stream::silenceAll()
{
    const CallLock lock(*this);
    fluid_synth_all_sounds_off(synth_, -1);
    for (auto& keys : soundingKey_)
        keys.fill(-1);
}

bool Stream::seekFrames(std::uint64_t frame)
{
    // The source is set once, before the stream is used: reading it needs no lock.
    if (!source_)
        return false;
    // The chase is worked out here, on the caller's thread; the render (or this thread,
    // when the output does not render the stream) only sends the synth its events.
    std::unique_ptr<SeekPlan> plan = source_->planSeek(frame);
    if (!plan)
        return false;
    if (routedToRender()) {
        std::lock_guard seekLock(seekMutex_);
        // The plans the render is done with go now, off its thread.
        std::erase_if(plans_, [](const auto& p) { return p->applied.load(std::memory_order_acquire); });
        const SeekPlan* posted = plan.get();
        plans_.push_back(std::move(plan));
        seeksQueued_.fetch_add(1, std::memory_order_acq_rel);
        shownPosition_.store(frame, std::memory_order_relaxed);
        shownEnded_.store(false, std::memory_order_release);
        if (pushCommand(Command::Seek, &posted, sizeof posted))
            return true;
        // No room in time: applied below instead.
        seeksQueued_.fetch_sub(1, std::memory_order_acq_rel);
        plan = std::move(plans_.back());
        plans_.pop_back();
    }
    std::lock_guard lock(renderMutex_);
    const CallLock call(*this);
    applyCommands();
    applySeekPlan(*plan, false);
    return true;
}

void Stream::alignSynthBlocks(std::uint64_t position)
{
    // The rest of the synth's current block was rendered before the seek: it is dropped.
    // Then the synth starts a block as if it had rendered from the song's start, so the
    // events from the new position on take effect at the blocks they would in a render
    // from the start, and a note after a seek sounds the same as without the seek.
    const CallLock lock(*this);
    const std::size_t before = (kSynthBlock - synthFrames_ % kSynthBlock) % kSynthBlock;
    const std::size_t lead = static_cast<std::size_t>(position % kSynthBlock);
    for (const std::size_t frames : {before, lead}) {
        if (frames == 0)
            continue;
        fluid_synth_process(synth_, static_cast<int>(frames), static_cast<int>(wetPtr_.size()), wetPtr_.data(),
                            static_cast<int>(dryPtr_.size()), dryPtr_.data());
        synthFrames_ += frames;
    }
}

void Stream::resetPosition() { position_.store(0, std::memory_order_relaxed); }

// ---------------------------------------------------------------- sound banks

bool Stream::setFonts(const std::vector<std::shared_ptr<Font>>& fonts)
{
    // The views are built before the synth lock is taken: their hundreds of small
    // allocations would otherwise keep every stream of the mixer waiting.
    std::vector<fluid_sfont_t*> views(fonts.size(), nullptr);
    for (std::size_t i = 0; i < fonts.size(); ++i)
        views[i] = NewFontView(fonts[i]);
    // Raised before the lock is asked for: a render that finds the lock taken then
    // never waits for the change, whichever of the two came first.
    busyLong_.store(true, std::memory_order_relaxed);
    const CallLock lock(*this);
    fluid_synth_all_sounds_off(synth_, -1);
    // The old views leave the synth now and are deleted with it: a view removed while
    // FluidSynth may still hold one of its presets is never freed under it.
    for (int id : sfontIds_) {
        if (fluid_sfont_t* view = fluid_synth_get_sfont_by_id(synth_, id)) {
            fluid_synth_remove_sfont(synth_, view);
            oldViews_.push_back(view);
        }
    }
    sfontIds_.assign(fonts.size(), -1);
    // FluidSynth looks a preset up from the most recently added bank down, so the list
    // is added from its end: the first bank ends on top.
    bool ok = true;
    for (std::size_t i = fonts.size(); i-- > 0;) {
        fluid_sfont_t* view = views[i];
        const int id = view ? fluid_synth_add_sfont(synth_, view) : -1;
        if (view && id < 0)
            DeleteFontView(view);  // the synth did not take it
        sfontIds_[i] = id;
        ok = ok && id >= 0;
    }
    fonts_ = fonts;
    fluid_synth_program_reset(synth_);
    for (auto& r : voiceFonts_)
        r = VoiceFont{};
    busyLong_.store(false, std::memory_order_relaxed);
    return ok;
}

void Stream::applyFontVolumes(int chan)
{
    // Called after a note-on with the synth lock held: finds the voices that note-on
    // started (voice ids only grow) and lowers them by their bank's volume.
    if (fonts_.empty())
        return;
    int sfontId = -1, bank = 0, preset = 0;
    fluid_synth_get_program(synth_, chan, &sfontId, &bank, &preset);
    int font = -1;
    for (std::size_t i = 0; i < sfontIds_.size(); ++i) {
        if (sfontIds_[i] == sfontId)
            font = static_cast<int>(i);
    }
    std::fill(voiceBuf_.begin(), voiceBuf_.end(), nullptr);
    fluid_synth_get_voicelist(synth_, voiceBuf_.data(), static_cast<int>(voiceBuf_.size()) - 1, -1);
    long long newest = maxVoiceId_;
    for (fluid_voice_t* v : voiceBuf_) {
        if (!v)
            break;
        const unsigned int id = fluid_voice_get_id(v);
        if (static_cast<long long>(id) <= maxVoiceId_)
            continue;
        newest = std::max(newest, static_cast<long long>(id));
        if (font < 0)
            continue;
        const float cb = fonts_[font]->attenuationCb();
        if (cb != 0.0f) {
            fluid_voice_gen_incr(v, GEN_ATTENUATION, cb);
            fluid_voice_update_param(v, GEN_ATTENUATION);
        }
        voiceFonts_[id % voiceFonts_.size()] = VoiceFont{id, font, cb};
    }
    maxVoiceId_ = newest;
    CommitVoiceChanges(synth_);
}

void Stream::refreshFontVolumes()
{
    const CallLock lock(*this);
    if (fonts_.empty())
        return;
    std::fill(voiceBuf_.begin(), voiceBuf_.end(), nullptr);
    fluid_synth_get_voicelist(synth_, voiceBuf_.data(), static_cast<int>(voiceBuf_.size()) - 1, -1);
    for (fluid_voice_t* v : voiceBuf_) {
        if (!v)
            break;
        const unsigned int id = fluid_voice_get_id(v);
        VoiceFont& r = voiceFonts_[id % voiceFonts_.size()];
        if (r.id != id || r.font < 0 || r.font >= static_cast<int>(fonts_.size()))
            continue;
        const float cb = fonts_[r.font]->attenuationCb();
        if (cb != r.applied) {
            fluid_voice_gen_incr(v, GEN_ATTENUATION, cb - r.applied);
            fluid_voice_update_param(v, GEN_ATTENUATION);
            r.applied = cb;
        }
    }
    CommitVoiceChanges(synth_);
}

}  // namespace audiolib
