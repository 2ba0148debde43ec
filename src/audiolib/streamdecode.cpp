// A decoding stream's render in long pieces (DecodeRender, stream.h).

#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "stream.h"

namespace audiolib {

namespace {

constexpr std::size_t kMaxPiece = 8192;
std::atomic<std::size_t> pieceFrames{4096};
// FluidSynth wakes one more voice thread for every this many voices of a block.
constexpr int kVoicesPerThread = 8;

}  // namespace

void SetDecodePieceFrames(std::size_t frames)
{
    pieceFrames.store(std::clamp<std::size_t>(frames, Stream::kSynthBlock, kMaxPiece));
}

std::size_t DecodePieceFrames() { return pieceFrames.load(); }

void ConfigureDecodeSynth(fluid_settings_t* settings)
{
    // One thread: FluidSynth's voice threads (synth.cpu-cores) are not safe to use. A
    // thread that was not woken for a block but has not yet gone back to waiting (it
    // worked on an earlier block, or it has just started) takes voices from the list the
    // synth's own thread is rendering too; those voices then skip ahead, and what the
    // thread rendered is never mixed. How many threads a block wakes follows the number of
    // voices sounding, so a song whose voices come and go runs into it.
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
}

DecodeRender::DecodeRender(Stream& stream) : stream_(stream), piece_(DecodePieceFrames())
{
    dry_.assign(Stream::kChannels * 2 * piece_, 0.0f);
    wet_.assign(4 * piece_, 0.0f);
    left_.assign(piece_, 0.0f);
    right_.assign(piece_, 0.0f);
    for (std::size_t i = 0; i < Stream::kChannels * 2; ++i)
        dryPtr_.push_back(dry_.data() + i * piece_);
    for (std::size_t i = 0; i < 4; ++i)
        wetPtr_.push_back(wet_.data() + i * piece_);
}

void DecodeRender::renderPiece(float* left, float* right, std::size_t frames)
{
    Stream& s = stream_;
    std::array<float, Stream::kChannels> boost;
    {
        // The stream's own lock only: see DecodeRender in stream.h.
        std::lock_guard own(s.callMutex_);
        for (float* p : dryPtr_)
            std::fill(p, p + frames, 0.0f);
        for (float* p : wetPtr_)
            std::fill(p, p + frames, 0.0f);
        fluid_synth_process(s.synth_, static_cast<int>(frames), static_cast<int>(wetPtr_.size()), wetPtr_.data(),
                            static_cast<int>(dryPtr_.size()), dryPtr_.data());
        s.synthFrames_ += frames;
        boost = s.boost_;
    }
    s.mixChannels(dryPtr_.data(), wetPtr_.data(), left, right, frames, boost);
}

std::size_t DecodeRender::renderFloat(std::size_t frames)
{
    Stream& s = stream_;
    EventSource* source = s.source_.get();
    std::size_t done = 0;
    while (done < frames) {
        std::size_t n = frames - done;
        bool stoppedByEvent = false;
        if (source) {
            if (source->ended())
                break;
            if (source->framesToNextEvent() == 0) {
                source->dispatchDue(s);
                if (source->ended())
                    break;
            }
            // The piece stops at the next event's frame, as a played stream's render does;
            // a source that still reports an event due now gets one frame rendered anyway.
            const std::uint64_t due = std::max<std::uint64_t>(source->framesToNextEvent(), 1);
            if (due <= n) {
                n = static_cast<std::size_t>(due);
                stoppedByEvent = true;
            }
        }
        if (!stoppedByEvent) {
            // Otherwise it ends on a synth block edge, where FluidSynth hands out whole
            // blocks without keeping a rest for the next call.
            const std::size_t edge = (s.synthFrames_ + n) % Stream::kSynthBlock;
            if (n > edge && n > Stream::kSynthBlock)
                n -= edge;
        }
        renderPiece(left_.data() + done, right_.data() + done, n);
        if (source)
            source->advance(n);
        done += n;
    }
    s.position_.fetch_add(done, std::memory_order_relaxed);
    if (source && source->ended() && !s.endFired_) {
        s.endFired_ = true;
        s.fireEnd();
    }
    return done;
}

std::size_t DecodeRender::render16(std::int16_t* out, std::size_t frames)
{
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t want = std::min(frames - done, piece_);
        const std::size_t got = renderFloat(want);
        stream_.limiter_.process(left_.data(), right_.data(), got);
        stream_.deliver(left_.data(), right_.data(), got, out + 2 * done);
        done += got;
        if (got < want)
            break;
    }
    return done;
}

std::size_t Stream::render16(std::int16_t* out, std::size_t frames)
{
    std::lock_guard lock(renderMutex_);
    if (!decode_)
        decode_ = std::make_unique<DecodeRender>(*this);
    return decode_->render16(out, frames);
}

}  // namespace audiolib
