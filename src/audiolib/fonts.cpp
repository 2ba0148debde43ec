#include "fonts.h"

#include <fluidsynth.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "housekeepingrequest.h"
#include "internal.h"
#include "library.h"

namespace audiolib {

namespace {

// Banks still open when the process ends: freeing thousands of samples only delays the
// end. Reachable from here, so the leak checker does not count them.
std::vector<std::shared_ptr<Font>>& KeptAtExit()
{
    static detail::NeverDestroyed<std::vector<std::shared_ptr<Font>>> kept;
    return kept.get();
}

struct FontTable {
    std::mutex mutex;
    std::vector<std::weak_ptr<Font>> open;  // every open bank, for LoadRequestedSamples
    std::map<HSOUNDFONT, std::shared_ptr<Font>> fonts;
    std::vector<std::shared_ptr<Font>> defaults;
    HSOUNDFONT next = 1;

    ~FontTable()
    {
        std::map<HSOUNDFONT, std::shared_ptr<Font>> handles;
        std::vector<std::shared_ptr<Font>> chosen;
        std::vector<std::weak_ptr<Font>> listed;
        {
            // The control thread may still walk the list at exit: it finds it empty, and
            // the table marked gone, under the lock.
            std::lock_guard lock(mutex);
            handles.swap(fonts);
            chosen.swap(defaults);
            listed.swap(open);
            alive = false;
        }
        std::vector<std::shared_ptr<Font>>& kept = KeptAtExit();
        for (auto& [handle, font] : handles)
            kept.push_back(std::move(font));
        for (auto& font : chosen)
            kept.push_back(std::move(font));
        // Banks still held by streams at exit stay loaded until the process ends.
    }
    static inline std::atomic<bool> alive{true};
};

FontTable& Table()
{
    static FontTable table;
    return table;
}

// Samples asked for and not loaded yet: never below the number in state kAsked.
std::atomic<int> asked{0};
std::atomic<void (*)()> sampleReadHook{nullptr};

// The library reports through its error codes; FluidSynth's messages on missing presets
// and substitutions would only flood the program's output.
void QuietFluidSynth()
{
    static const bool quiet = [] {
        for (int level : {FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, nullptr, nullptr);
        return true;
    }();
    (void)quiet;
}

// FluidSynth's OpenMP regions (see GOMP_parallel below) run with one thread.
void OneOpenMpThread()
{
    using SetThreads = void (*)(int);
    static const auto setThreads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (setThreads)
        setThreads(1);
}

// Marks a sample or preset asked for, counted once; the control thread is asked for a
// round. Allocates nothing and never waits.
void AskOnce(std::atomic<int>& state)
{
    if (state.load(std::memory_order_acquire) != Font::kIdle)
        return;
    asked.fetch_add(1);
    int idle = Font::kIdle;
    if (!state.compare_exchange_strong(idle, Font::kAsked)) {
        asked.fetch_sub(1);
        return;
    }
    detail::RequestHousekeeping();
}

// Once the library is freed its streams are gone: what they asked for is left unread,
// and the end of the process does not wait for it.
bool LibraryFreed()
{
    std::lock_guard lock(detail::Lib().mutex);
    return !detail::Lib().initialized;
}

// Calls visit(sample index) for every sample the zones of a preset play, in order (one
// met twice is visited twice), until visit returns false; false when it was stopped so.
template <typename Visit>
bool ForEachPresetSample(const sf2::Bank& b, const sf2::PresetHeader& header, Visit&& visit)
{
    for (std::uint32_t p = header.zoneBegin; p < header.zoneEnd; ++p) {
        if (b.zones[p].link < 0)
            continue;
        const sf2::Layer& inst = b.instruments[static_cast<std::size_t>(b.zones[p].link)];
        for (std::uint32_t i = inst.zoneBegin; i < inst.zoneEnd; ++i) {
            if (b.zones[i].link >= 0 && !visit(b.zones[i].link))
                return false;
        }
    }
    return true;
}

}  // namespace

}  // namespace audiolib

// FluidSynth (built with OpenMP) mixes its reverb and chorus in an OpenMP parallel
// region on every block it renders, with one thread as the library sets it up; for a
// team of one, libgomp allocates and frees a team on each region, on the render thread.
// Such a region runs here on the calling thread without a team, which is what a team of
// one does: inside it there is one thread, number 0, and barriers and single sections
// pass straight through. Every other region goes to libgomp. Defined in this file, which
// every program of the library links, so that the symbol takes libgomp's place.
extern "C" void GOMP_parallel(void (*fn)(void*), void* data, unsigned numThreads, unsigned flags)
{
    using Parallel = void (*)(void (*)(void*), void*, unsigned, unsigned);
    static const auto real = reinterpret_cast<Parallel>(dlsym(RTLD_NEXT, "GOMP_parallel"));
    if (numThreads == 1 || !real) {
        fn(data);
        return;
    }
    real(fn, data, numThreads, flags);
}

namespace audiolib {

std::recursive_mutex& SynthLock()
{
    static std::recursive_mutex lock;
    return lock;
}

fluid_settings_t* NewSynthSettings(double rate, int polyphony)
{
    QuietFluidSynth();
    fluid_settings_t* s = new_fluid_settings();
    fluid_settings_setnum(s, "synth.sample-rate", rate);
    fluid_settings_setint(s, "synth.polyphony", polyphony);
    // Locking the pages of banks this size in memory fails for an ordinary user.
    fluid_settings_setint(s, "synth.lock-memory", 0);
    return s;
}

std::shared_ptr<Font> Font::Open(const std::string& path)
{
    OneOpenMpThread();
    std::shared_ptr<Font> font(new Font());
    font->fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (font->fd_ < 0)
        return nullptr;
    std::unique_ptr<sf2::Bank> bank = sf2::Bank::Read(font->fd_);
    if (!bank)
        return nullptr;
    font->path_ = path;
    font->samples_ = std::make_unique<SampleSlot[]>(bank->samples.size());
    font->presets_ = std::vector<Preset>(bank->presets.size());
    for (std::size_t i = 0; i < bank->presets.size(); ++i) {
        Preset& slot = font->presets_[i];
        slot.index = static_cast<int>(i);
        slot.bank = bank->presets[i].bank;
        slot.program = bank->presets[i].program;
    }
    font->bank_ = std::move(bank);
    FontTable& t = Table();
    std::lock_guard lock(t.mutex);
    t.open.push_back(font);
    return font;
}

Font::~Font()
{
    // Never destroyed while a synth plays a sample of it: its views, which hold it, go
    // with their synth.
    if (bank_) {
        for (std::size_t i = 0; i < bank_->samples.size(); ++i) {
            if (fluid_sample_t* s = samples_[i].sample.load(std::memory_order_acquire))
                delete_fluid_sample(s);
        }
    }
    if (fd_ >= 0)
        ::close(fd_);
}

Font::Preset* Font::findPreset(int bank, int program)
{
    // Sorted by bank and program; the first of equal ones is FluidSynth's choice.
    auto it = std::lower_bound(
        presets_.begin(), presets_.end(), std::pair(bank, program),
        [](const Preset& p, const std::pair<int, int>& key) { return std::pair(p.bank, p.program) < key; });
    return it != presets_.end() && it->bank == bank && it->program == program ? &*it : nullptr;
}

void Font::ask(int sampleIndex) { AskOnce(samples_[static_cast<std::size_t>(sampleIndex)].state); }

void Font::ask(Preset& preset) { AskOnce(preset.state); }

bool Font::loadSample(int index)
{
    // The thread that claims the sample reads it; another that wants it meanwhile waits
    // for that one sample.
    SampleSlot& slot = samples_[static_cast<std::size_t>(index)];
    int state = slot.state.load(std::memory_order_acquire);
    while (true) {
        if (state >= kLoaded)
            return state == kLoaded;
        if (state == kLoading) {
            slot.state.wait(kLoading, std::memory_order_acquire);
            state = slot.state.load(std::memory_order_acquire);
        } else if (slot.state.compare_exchange_weak(state, kLoading, std::memory_order_acq_rel)) {
            break;
        }
    }
    const bool wasAsked = state == kAsked;
    const bool ok = readSample(index);
    slot.state.store(ok ? kLoaded : kFailed, std::memory_order_release);
    slot.state.notify_all();
    if (wasAsked)
        asked.fetch_sub(1);
    return ok;
}

bool Font::readSample(int index)
{
    SampleSlot& slot = samples_[static_cast<std::size_t>(index)];
    const sf2::SampleHeader& h = bank_->samples[static_cast<std::size_t>(index)];
    if (auto hook = sampleReadHook.load())
        hook();
    // Read straight into the buffer the synths play: the sample's words and its loop.
    const std::size_t words = h.bufferEnd - h.start;
    auto data = std::make_unique_for_overwrite<short[]>(words);
    bool ok = sf2::ReadAt(fd_, data.get(), words * 2, bank_->smplOffset + std::uint64_t{h.start} * 2);
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < words; ++i) {
            const auto v = static_cast<std::uint16_t>(data[i]);
            data[i] = static_cast<short>(static_cast<std::uint16_t>(v >> 8 | v << 8));
        }
    }
    std::unique_ptr<char[]> data24;
    if (ok && bank_->sm24Offset != 0) {
        // The low bytes of 24-bit samples; without them the sample still plays.
        data24 = std::make_unique_for_overwrite<char[]>(words);
        if (!sf2::ReadAt(fd_, data24.get(), words, bank_->sm24Offset + h.start))
            data24.reset();
    }
    fluid_sample_t* sample = ok ? new_fluid_sample() : nullptr;
    ok = sample &&
        fluid_sample_set_sound_data(sample, data.get(), data24.get(), h.end - h.start + 1, h.rate, 0) == FLUID_OK;
    if (ok) {
        fluid_sample_set_loop(sample, h.loopStart - h.start, h.loopEnd - h.start);
        fluid_sample_set_pitch(sample, h.rootKey, h.fineTune);
        fluid_voice_optimize_sample(sample);
        slot.data = std::move(data);
        slot.data24 = std::move(data24);
        slot.sample.store(sample, std::memory_order_release);
    } else if (sample) {
        delete_fluid_sample(sample);
    }
    return ok;
}

bool Font::loadPreset(Preset& preset, bool (*stop)())
{
    bool ok = true;
    const bool whole =
        ForEachPresetSample(*bank_, bank_->presets[static_cast<std::size_t>(preset.index)], [&](int index) {
            if (stop && stop())
                return false;
            ok = loadSample(index) && ok;
            return true;
        });
    if (!whole)
        return false;
    if (preset.state.exchange(ok ? kLoaded : kFailed, std::memory_order_acq_rel) == kAsked)
        asked.fetch_sub(1);
    return ok;
}

void Font::addPresetSamples(const sf2::PresetHeader& header, std::vector<bool>& listed, std::vector<int>& indices) const
{
    ForEachPresetSample(*bank_, header, [&](int index) {
        if (!listed[static_cast<std::size_t>(index)]) {
            listed[static_cast<std::size_t>(index)] = true;
            indices.push_back(index);
        }
        return true;
    });
}

void Font::loadInParallel(const std::vector<int>& indices, bool (*stop)())
{
    // Reading many samples is mostly the kernel's work (fresh pages, copies from its
    // cache): a few threads side by side, each claiming the next sample.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < indices.size() && !(stop && stop()); i = next.fetch_add(1))
            loadSample(indices[i]);
    };
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < threads && indices.size() > 64; ++t)
        helpers.emplace_back(work);
    work();
}

void Font::loadEverySample()
{
    // The samples some preset plays (a bank may hold others), each once.
    std::vector<bool> listed(bank_->samples.size(), false);
    std::vector<int> indices;
    for (const sf2::PresetHeader& header : bank_->presets)
        addPresetSamples(header, listed, indices);
    loadInParallel(indices);
}

bool Font::load(int program, int bank)
{
    if (program < 0 && bank < 0)
        loadEverySample();
    bool ok = true;
    for (Preset& p : presets_) {
        if (p.state.load(std::memory_order_acquire) == kLoaded)
            continue;
        if ((program < 0 || p.program == program) && (bank < 0 || p.bank == bank))
            ok = loadPreset(p) && ok;
    }
    return ok;
}

void Font::loadAsked()
{
    // Notes first: they are silent until then. A sample another thread reads now is
    // waited for, so what was asked before the call is in memory after it.
    for (std::size_t i = 0; i < bank_->samples.size(); ++i) {
        const int state = samples_[i].state.load(std::memory_order_acquire);
        if ((state == kAsked || state == kLoading) && !LibraryFreed())
            loadSample(static_cast<int>(i));
    }
    // Then the presets asked for, their samples read side by side (a drum kit is hundreds).
    std::vector<bool> listed(bank_->samples.size(), false);
    std::vector<int> indices;
    for (const Preset& p : presets_) {
        if (p.state.load(std::memory_order_acquire) == kAsked)
            addPresetSamples(bank_->presets[static_cast<std::size_t>(p.index)], listed, indices);
    }
    loadInParallel(indices, &LibraryFreed);
    for (Preset& p : presets_) {
        if (p.state.load(std::memory_order_acquire) == kAsked)
            loadPreset(p, &LibraryFreed);
    }
}

bool Font::loadSamples(const int* indices, std::size_t count)
{
    bool ok = true;
    for (std::size_t i = 0; i < count; ++i)
        ok = loadSample(indices[i]) && ok;
    return ok;
}

void LoadRequestedSamples()
{
    if (detail::OnRealtimeThread() || asked.load() == 0)
        return;
    std::vector<std::shared_ptr<Font>> fonts;
    {
        FontTable& t = Table();
        std::lock_guard lock(t.mutex);
        if (!FontTable::alive)
            return;
        std::erase_if(t.open, [](const std::weak_ptr<Font>& f) { return f.expired(); });
        for (const auto& weak : t.open)
            if (auto font = weak.lock())
                fonts.push_back(std::move(font));
    }
    for (const auto& font : fonts)
        font->loadAsked();
}

void SetSampleReadHook(void (*hook)()) { sampleReadHook.store(hook); }

float Font::attenuationCb() const
{
    const float v = volume();
    if (v >= 1.0f)
        return 0.0f;
    if (v <= 0.0f)
        return 1440.0f;
    return std::min(1440.0f, -200.0f * std::log10(v));
}

const char* Font::presetName(int preset, int bank) const
{
    const Preset* p = const_cast<Font*>(this)->findPreset(bank, preset);
    return p ? bank_->presets[static_cast<std::size_t>(p->index)].name.c_str() : nullptr;
}

std::shared_ptr<Font> FindFont(HSOUNDFONT handle)
{
    FontTable& t = Table();
    std::lock_guard lock(t.mutex);
    auto it = t.fonts.find(handle);
    return it == t.fonts.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Font>> DefaultFonts()
{
    FontTable& t = Table();
    std::lock_guard lock(t.mutex);
    return t.defaults;
}

namespace detail {

void SetDefaultFonts(std::vector<std::shared_ptr<Font>> fonts)
{
    FontTable& t = Table();
    std::vector<std::shared_ptr<Font>> old;
    {
        std::lock_guard lock(t.mutex);
        old.swap(t.defaults);
        t.defaults = std::move(fonts);
    }
}

}  // namespace detail

}  // namespace audiolib

using namespace audiolib;
using audiolib::detail::Fail;
using audiolib::detail::Succeed;

HSOUNDFONT BASS_MIDI_FontInit(const void* file, DWORD /*flags*/)
{
    if (!file)
        return Fail(BASS_ERROR_ILLPARAM, HSOUNDFONT(0));
    const std::string path(static_cast<const char*>(file));
    // Only a regular file is read: a FIFO or a device in its place would block the
    // caller (the program's start) until something wrote to it, if ever. Opened without
    // waiting, then looked at.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(BASS_ERROR_FILEOPEN, HSOUNDFONT(0));
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular)
        return Fail(BASS_ERROR_FILEOPEN, HSOUNDFONT(0));
    std::shared_ptr<Font> font = Font::Open(path);
    if (!font)
        return Fail(BASS_ERROR_FILEFORM, HSOUNDFONT(0));
    FontTable& t = Table();
    std::lock_guard lock(t.mutex);
    const HSOUNDFONT h = t.next++;
    t.fonts[h] = std::move(font);
    return Succeed(h);
}

BOOL BASS_MIDI_FontFree(HSOUNDFONT handle)
{
    FontTable& t = Table();
    std::shared_ptr<Font> font;
    {
        std::lock_guard lock(t.mutex);
        auto it = t.fonts.find(handle);
        if (it == t.fonts.end())
            return Fail(BASS_ERROR_HANDLE, FALSE);
        font = std::move(it->second);
        t.fonts.erase(it);
    }
    // Streams that use the bank keep it until they change banks or end.
    font.reset();
    return Succeed(TRUE);
}

BOOL BASS_MIDI_FontLoad(HSOUNDFONT handle, int preset, int bank)
{
    std::shared_ptr<Font> font = FindFont(handle);
    if (!font)
        return Fail(BASS_ERROR_HANDLE, FALSE);
    if (preset < -1 || preset > 127 || bank < -1 || bank > 128)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    if (!font->load(preset, bank))
        return Fail(BASS_ERROR_FILEFORM, FALSE);
    return Succeed(TRUE);
}

// Loaded samples stay until the bank is freed: a preset in use is never left silent, so
// unloading only checks its arguments.
BOOL BASS_MIDI_FontUnload(HSOUNDFONT handle, int preset, int bank)
{
    std::shared_ptr<Font> font = FindFont(handle);
    if (!font)
        return Fail(BASS_ERROR_HANDLE, FALSE);
    if (preset < -1 || preset > 127 || bank < -1 || bank > 128)
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    return Succeed(TRUE);
}

float BASS_MIDI_FontGetVolume(HSOUNDFONT handle)
{
    std::shared_ptr<Font> font = FindFont(handle);
    if (!font)
        return Fail(BASS_ERROR_HANDLE, -1.0f);
    return Succeed(font->volume());
}

const char* BASS_MIDI_FontGetPreset(HSOUNDFONT handle, int preset, int bank)
{
    std::shared_ptr<Font> font = FindFont(handle);
    if (!font)
        return Fail(BASS_ERROR_HANDLE, static_cast<const char*>(nullptr));
    const char* name = font->presetName(preset, bank);
    if (!name)
        return Fail(BASS_ERROR_NOTAVAIL, static_cast<const char*>(nullptr));
    return Succeed(name);
}
