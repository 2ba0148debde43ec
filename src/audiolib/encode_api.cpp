// The public encoder functions: an encoder attached to a decoding stream runs on a thread
// of its own and receives every block the stream renders.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "audiolib.h"
#include "encoder.h"
#include "encoderthread.h"
#include "internal.h"
#include "library.h"
#include "stream.h"

namespace {

using audiolib::BlockEncoder;
using audiolib::detail::Fail;
using audiolib::detail::Succeed;

// An encoder attached to a stream: it receives every block the stream renders and
// finishes its file when it is removed or its stream is freed.
class EncoderSink final : public audiolib::BlockSink {
public:
    EncoderSink(std::unique_ptr<BlockEncoder> encoder, std::shared_ptr<std::atomic<bool>> active)
        : encoder_(std::move(encoder)), active_(std::move(active))
    {
    }
    ~EncoderSink() override
    {
        encoder_->finish();
        active_->store(false, std::memory_order_relaxed);
    }

    void write(const std::int16_t* interleaved, std::size_t frames) noexcept override
    {
        if (active_->load(std::memory_order_relaxed) && !encoder_->write(interleaved, frames))
            active_->store(false, std::memory_order_relaxed);
    }

private:
    std::unique_ptr<BlockEncoder> encoder_;
    std::shared_ptr<std::atomic<bool>> active_;  // also read by BASS_Encode_IsActive
};

struct EncoderEntry {
    DWORD stream;
    const EncoderSink* sink;  // owned by the stream; only compared, never followed
    std::shared_ptr<std::atomic<bool>> active;
};

struct Encoders {
    std::mutex mutex;
    std::map<HENCODE, EncoderEntry> entries;
    HENCODE next = 1;
};

Encoders& EncoderTable()
{
    static Encoders encoders;
    return encoders;
}

HENCODE Attach(DWORD handle, const std::function<std::unique_ptr<BlockEncoder>(std::uint32_t, int&)>& open)
{
    if (audiolib::detail::ChannelOfHandle(handle) != -1)
        return Fail(BASS_ERROR_HANDLE, HENCODE(0));
    std::shared_ptr<audiolib::Stream> stream = audiolib::FindStream(handle);
    if (!stream)
        return 0;
    // Encoders write files, which the mixer thread must never do: only a decoding
    // stream, rendered on the caller's thread, can carry one.
    if (!stream->isDecoding())
        return Fail(BASS_ERROR_DECODE, HENCODE(0));
    int error = BASS_OK;
    auto encoder = open(static_cast<std::uint32_t>(std::lround(stream->rate())), error);
    if (!encoder)
        return Fail(error, HENCODE(0));
    auto active = std::make_shared<std::atomic<bool>>(true);
    auto sink = std::make_unique<EncoderSink>(audiolib::EncodeOnOwnThread(std::move(encoder)), active);
    const EncoderSink* raw = sink.get();
    stream->addSink(std::move(sink));
    std::lock_guard lock(EncoderTable().mutex);
    const HENCODE h = EncoderTable().next++;
    EncoderTable().entries[h] = {handle, raw, std::move(active)};
    return Succeed(h);
}

// The stream still holding the encoder, or null (the entry is then dropped).
std::shared_ptr<audiolib::Stream> Holder(HENCODE handle, EncoderEntry& entry)
{
    {
        std::lock_guard lock(EncoderTable().mutex);
        auto it = EncoderTable().entries.find(handle);
        if (it == EncoderTable().entries.end())
            return nullptr;
        entry = it->second;
    }
    std::shared_ptr<audiolib::Stream> stream = audiolib::FindStream(entry.stream);
    if (!stream || !stream->hasSink(entry.sink)) {
        std::lock_guard lock(EncoderTable().mutex);
        EncoderTable().entries.erase(handle);
        return nullptr;
    }
    return stream;
}

}  // namespace

HENCODE BASS_Encode_Start(DWORD handle, const char* cmdline, DWORD flags, ENCODEPROC* proc, void*)
{
    // Only the built-in PCM writer: a command line is never run as a program.
    if (!(flags & BASS_ENCODE_PCM) || !cmdline || !*cmdline || proc)
        return Fail(BASS_ERROR_ILLPARAM, HENCODE(0));
    const std::string path(cmdline);
    return Attach(handle, [&](std::uint32_t rate, int& error) { return audiolib::OpenWavEncoder(path, rate, error); });
}

HENCODE BASS_Encode_MP3_StartFile(DWORD handle, const char* options, DWORD, const char* filename)
{
    const int kbps = audiolib::ParseMp3Options(options);
    if (kbps < 0 || !filename || !*filename)
        return Fail(BASS_ERROR_ILLPARAM, HENCODE(0));
    const std::string path(filename);
    return Attach(handle,
                  [&](std::uint32_t rate, int& error) { return audiolib::OpenMp3Encoder(path, rate, kbps, error); });
}

DWORD BASS_Encode_IsActive(DWORD handle)
{
    EncoderEntry entry{};
    if (!Holder(handle, entry))
        return Fail(BASS_ERROR_HANDLE, DWORD(BASS_ACTIVE_STOPPED));
    return Succeed(DWORD(entry.active->load(std::memory_order_relaxed) ? BASS_ACTIVE_PLAYING : BASS_ACTIVE_STOPPED));
}

BOOL BASS_Encode_Stop(DWORD handle)
{
    EncoderEntry entry{};
    std::shared_ptr<audiolib::Stream> stream = Holder(handle, entry);
    if (!stream)
        return Fail(BASS_ERROR_HANDLE, FALSE);
    // Destroys the sink, which finishes the file.
    stream->removeSink(const_cast<EncoderSink*>(entry.sink));
    std::lock_guard lock(EncoderTable().mutex);
    EncoderTable().entries.erase(handle);
    return Succeed(TRUE);
}
