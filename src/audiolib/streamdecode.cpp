// A decoding stream's render in long pieces (DecodeRender, stream.h).

#include <fluidsynth.h>

#include <sys/syscall.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stream.h"

namespace audiolib {

namespace {

constexpr std::size_t kMaxPiece = 8192;
std::atomic<std::size_t> pieceFrames{4096};
constexpr int kMaxCores = 16;
// Four cores at most: a fifth adds little, as the synth's own thread sums every helper's
// buffers. Only the cores the machine has idle, though: every render call wakes the helpers
// and waits for them, and on a machine already busy a woken helper waits for a core, so
// one core is then faster than four (measured: a ten-minute song 13 s on one, 20 s on four
// with twice as many threads runnable as cores).
int AutomaticDecodeCores()
{
    const int cores = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    double load = 0.0;
    std::ifstream("/proc/loadavg") >> load;
    const int idle = static_cast<int>(std::thread::hardware_concurrency()) - static_cast<int>(std::ceil(load));
    return std::clamp(idle, 1, cores);
}

std::atomic<int> decodeCores{0};  // 0: automatic

// FluidSynth's voice threads (synth.cpu-cores) run safely once each has gone to wait for
// its first block. Each block, the synth's thread hands out its voices one by one to
// itself and to the helpers it woke, and waits until every woken helper has found the list
// empty; a helper leaves its wait only when woken. A helper's very first pass, though,
// comes before any wait: were it to start late, after notes sound, it would take voices
// from a list the synth's thread is rendering alone, and render them a second time.
// So a decoding synth is used only once every helper has been seen waiting.

std::vector<int> ThreadIds()
{
    std::vector<int> ids;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        ids.push_back(std::atoi(name.c_str()));
    }
    return ids;
}

std::string ReadLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A FluidSynth helper thread ("mixer0", "mixer1", ...) asleep in a futex wait: its
// condition wait, as nothing else it waits on is held once the synth is made.
enum class Helper {
    Other,
    Running,
    Waiting
};

Helper HelperState(int tid)
{
    const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/";
    if (ReadLine(dir + "comm").rfind("mixer", 0) != 0)
        return Helper::Other;
    const std::string stat = ReadLine(dir + "stat");
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'S')
        return Helper::Running;
    const std::string call = ReadLine(dir + "syscall");
    return std::atoi(call.c_str()) == SYS_futex && call.rfind("running", 0) != 0 ? Helper::Waiting : Helper::Running;
}

// Waits until `helpers` threads that were not among `before` wait; false after a few
// seconds without (an overloaded machine, or a FluidSynth that names its threads otherwise).
bool HelpersParked(const std::vector<int>& before, int helpers)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        int waiting = 0;
        for (const int tid : ThreadIds()) {
            if (std::find(before.begin(), before.end(), tid) == before.end() && HelperState(tid) == Helper::Waiting)
                ++waiting;
        }
        if (waiting >= helpers)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace

void SetDecodePieceFrames(std::size_t frames)
{
    pieceFrames.store(std::clamp<std::size_t>(frames, Stream::kSynthBlock, kMaxPiece));
}

std::size_t DecodePieceFrames() { return pieceFrames.load(); }

void SetDecodeCores(int cores) { decodeCores.store(std::clamp(cores, 0, kMaxCores)); }

int DecodeCores()
{
    const int cores = decodeCores.load();
    return cores > 0 ? cores : AutomaticDecodeCores();
}

void ConfigureDecodeSynth(fluid_settings_t* settings)
{
    fluid_settings_setint(settings, "synth.cpu-cores", DecodeCores());
    // An export is not real-time work: its helpers run at the ordinary priority.
    fluid_settings_setint(settings, "audio.realtime-prio", 0);
}

fluid_synth_t* NewDecodeSynth(fluid_settings_t* settings)
{
    ConfigureDecodeSynth(settings);
    int cores = 1;
    fluid_settings_getint(settings, "synth.cpu-cores", &cores);
    if (cores <= 1)
        return new_fluid_synth(settings);
    // One synth made at a time, so the helper threads that appear are this one's.
    static std::mutex making;
    const std::lock_guard lock(making);
    const std::vector<int> before = ThreadIds();
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (!synth || HelpersParked(before, cores - 1))
        return synth;
    // Helpers that never showed as waiting could take a voice the synth's own thread
    // renders: the synth is made again on one core.
    delete_fluid_synth(synth);
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    return new_fluid_synth(settings);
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
