#include "fonts.h"

#include <fluidsynth.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <mutex>

#include "housekeepingrequest.h"
#include "internal.h"

namespace audiolib {

namespace {

// Every open bank is loaded once, into one silent "holder" synth that owns it; the
// streams' synths play it through views (NewFontView).
struct FontTable {
    std::mutex mutex;
    // The holder synth's own calls; taken after the synth lock where both are held.
    std::mutex holderMutex;
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* holder = nullptr;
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
        handles.clear();
        chosen.clear();
        // Banks still held by streams at exit stay loaded until the process ends.
    }
    static inline std::atomic<bool> alive{true};
};

FontTable& Table()
{
    static FontTable table;
    return table;
}

// Settings of a silent synth that only holds banks, whose samples load preset by preset.
fluid_settings_t* BankHolderSettings()
{
    fluid_settings_t* s = NewSynthSettings(44100.0, 1);
    fluid_settings_setint(s, "synth.reverb.active", 0);
    fluid_settings_setint(s, "synth.chorus.active", 0);
    fluid_settings_setint(s, "synth.dynamic-sample-loading", 1);
    return s;
}

fluid_synth_t* Holder(FontTable& t)
{
    if (!t.holder) {
        t.settings = BankHolderSettings();
        t.holder = new_fluid_synth(t.settings);
    }
    return t.holder;
}

// Presets asked for and not loaded yet: never below the number in state kAsked.
std::atomic<int> presetsAsked{0};
std::atomic<void (*)()> sampleReadHook{nullptr};

// A synth looked the preset up or would start its voices: its samples are wanted. Any
// thread; allocates nothing and never waits.
void Ask(Font::Preset& p)
{
    if (p.state.load(std::memory_order_acquire) != Font::kIdle)
        return;
    presetsAsked.fetch_add(1);
    int idle = Font::kIdle;
    if (!p.state.compare_exchange_strong(idle, Font::kAsked)) {
        presetsAsked.fetch_sub(1);
        return;
    }
    detail::RequestHousekeeping();
}

// One synth's view of a bank: wrappers of the bank's presets, made up front so that a
// program change never allocates.
struct FontView {
    std::shared_ptr<Font> font;
    std::vector<fluid_preset_t*> presets;
    std::map<int, fluid_preset_t*> byNumber;  // bank << 8 | program
    std::size_t next = 0;
};

FontView& ViewOf(fluid_sfont_t* sfont) { return *static_cast<FontView*>(fluid_sfont_get_data(sfont)); }

Font::Preset& SlotOf(fluid_preset_t* preset) { return *static_cast<Font::Preset*>(fluid_preset_get_data(preset)); }

fluid_preset_t* RealPreset(fluid_preset_t* preset) { return SlotOf(preset).real; }

std::atomic<unsigned int> noteIds{1};

int ViewNoteOn(fluid_preset_t* preset, fluid_synth_t* synth, int chan, int key, int vel)
{
    // The bank's own preset starts its voices in this synth, once its samples are in
    // memory; until then the note is silent (a played stream never waits for the disk).
    Font::Preset& slot = SlotOf(preset);
    if (slot.state.load(std::memory_order_acquire) != Font::kLoaded) {
        Ask(slot);
        return FLUID_OK;
    }
    return fluid_synth_start(synth, noteIds.fetch_add(1, std::memory_order_relaxed), slot.real, 0, chan, key, vel);
}

const char* ViewPresetName(fluid_preset_t* preset) { return fluid_preset_get_name(RealPreset(preset)); }

int ViewPresetBank(fluid_preset_t* preset) { return fluid_preset_get_banknum(RealPreset(preset)); }

int ViewPresetNumber(fluid_preset_t* preset) { return fluid_preset_get_num(RealPreset(preset)); }

void ViewPresetFree(fluid_preset_t*) {}

const char* ViewName(fluid_sfont_t* sfont) { return fluid_sfont_get_name(ViewOf(sfont).font->loaded()); }

fluid_preset_t* ViewPreset(fluid_sfont_t* sfont, int bank, int program)
{
    const FontView& v = ViewOf(sfont);
    auto it = v.byNumber.find(bank << 8 | program);
    if (it == v.byNumber.end())
        return nullptr;
    // A program change chose it: its samples are loaded ahead of its notes.
    Ask(SlotOf(it->second));
    return it->second;
}

void ViewIterationStart(fluid_sfont_t* sfont) { ViewOf(sfont).next = 0; }

fluid_preset_t* ViewIterationNext(fluid_sfont_t* sfont)
{
    FontView& v = ViewOf(sfont);
    return v.next < v.presets.size() ? v.presets[v.next++] : nullptr;
}

int ViewFree(fluid_sfont_t* sfont)
{
    std::unique_ptr<FontView> view(&ViewOf(sfont));
    for (fluid_preset_t* p : view->presets)
        delete_fluid_preset(p);
    delete_fluid_sfont(sfont);
    return 0;
}

// The library reports through its error codes; FluidSynth's messages on missing presets,
// substitutions and unreadable files would only flood the program's output.
void QuietFluidSynth()
{
    static const bool quiet = [] {
        for (int level : {FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, nullptr, nullptr);
        return true;
    }();
    (void)quiet;
}

// Makes FluidSynth load a bank's samples on the calling thread.
void LoadOnThisThreadOnly()
{
    // FluidSynth loads sample data in OpenMP tasks when its build has OpenMP. A load on
    // the caller's thread keeps loading threads out of the way of the mixer and of the
    // thread checker, which cannot see their synchronisation.
    using SetThreads = void (*)(int);
    static const auto setThreads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"));
    if (setThreads)
        setThreads(1);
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

void DeleteFontView(fluid_sfont_t* view) { ViewFree(view); }

fluid_sfont_t* NewFontView(const std::shared_ptr<Font>& font)
{
    fluid_sfont_t* sfont = new_fluid_sfont(&ViewName, &ViewPreset, &ViewIterationStart, &ViewIterationNext, &ViewFree);
    if (!sfont)
        return nullptr;
    auto view = std::make_unique<FontView>();
    view->font = font;
    for (Font::Preset& slot : font->presets()) {
        fluid_preset_t* p =
            new_fluid_preset(sfont, &ViewPresetName, &ViewPresetBank, &ViewPresetNumber, &ViewNoteOn, &ViewPresetFree);
        if (!p)
            continue;
        fluid_preset_set_data(p, &slot);
        view->presets.push_back(p);
        view->byNumber[slot.bank << 8 | slot.program] = p;
    }
    fluid_sfont_set_data(sfont, view.release());
    return sfont;
}

fluid_settings_t* NewSynthSettings(double rate, int polyphony)
{
    QuietFluidSynth();
    fluid_settings_t* s = new_fluid_settings();
    fluid_settings_setnum(s, "synth.sample-rate", rate);
    fluid_settings_setint(s, "synth.polyphony", polyphony);
    // A playing synth starts voices of a foreign preset (the views) only without dynamic
    // sample loading: the banks' holder loads the samples instead (BankHolderSettings).
    // Locking the pages of banks this size in memory fails for an ordinary user.
    fluid_settings_setint(s, "synth.lock-memory", 0);
    fluid_settings_setint(s, "synth.dynamic-sample-loading", 0);
    return s;
}

std::shared_ptr<Font> Font::Open(const std::string& path)
{
    FontTable& t = Table();
    std::shared_ptr<Font> font(new Font());
    font->path_ = path;
    LoadOnThisThreadOnly();
    std::vector<fluid_preset_t*> presets;
    {
        std::lock_guard lock(t.holderMutex);
        fluid_synth_t* holder = Holder(t);
        if (!holder || (font->holderId_ = fluid_synth_sfload(holder, path.c_str(), 0)) < 0)
            return nullptr;
        font->sfont_ = fluid_synth_get_sfont_by_id(holder, font->holderId_);
        fluid_sfont_iteration_start(font->sfont_);
        while (fluid_preset_t* p = fluid_sfont_iteration_next(font->sfont_))
            presets.push_back(p);
    }
    font->presets_ = std::vector<Preset>(presets.size());
    for (std::size_t i = 0; i < presets.size(); ++i) {
        fluid_preset_t* p = presets[i];
        Preset& slot = font->presets_[i];
        slot.real = p;
        slot.bank = fluid_preset_get_banknum(p);
        slot.program = fluid_preset_get_num(p);
        const char* name = fluid_preset_get_name(p);
        font->names_[slot.bank << 8 | slot.program] = name ? name : "";
    }
    std::lock_guard lock(t.mutex);
    t.open.push_back(font);
    return font;
}

Font::~Font()
{
    // Never destroyed with the table's lock held (see BASS_MIDI_FontFree); the last view
    // may go with the synth lock held (a stream's end), which the holder's lock follows.
    if (loader_)
        delete_fluid_synth(loader_);
    if (loaderSettings_)
        delete_fluid_settings(loaderSettings_);
    if (!FontTable::alive)
        return;
    FontTable& t = Table();
    std::lock_guard lock(t.holderMutex);
    if (holderId_ >= 0)
        fluid_synth_sfunload(t.holder, holderId_, 0);
}

// Called with loadMutex_ held. The loader's copy only reads samples: a bank is parsed a
// second time only once something is to be loaded from it, and never when no preset of
// it is played (a start's spare banks, an export that uses two of four).
bool Font::openLoader()
{
    if (!loader_) {
        LoadOnThisThreadOnly();
        loaderSettings_ = BankHolderSettings();
        loader_ = new_fluid_synth(loaderSettings_);
        if (loader_)
            loaderId_ = fluid_synth_sfload(loader_, path_.c_str(), 0);
    }
    return loaderId_ >= 0;
}

bool Font::loadPreset(Preset& p)
{
    // Called with loadMutex_ held. The disk is read into FluidSynth's sample cache by the
    // loader's copy; the played copy then finds every sample there.
    if (auto hook = sampleReadHook.load())
        hook();
    bool ok = openLoader() && fluid_synth_pin_preset(loader_, loaderId_, p.bank, p.program) == FLUID_OK;
    if (ok) {
        std::lock_guard synths(SynthLock());
        std::lock_guard holder(Table().holderMutex);
        ok = fluid_synth_pin_preset(Table().holder, holderId_, p.bank, p.program) == FLUID_OK;
    }
    if (p.state.exchange(ok ? kLoaded : kFailed, std::memory_order_acq_rel) == kAsked)
        presetsAsked.fetch_sub(1);
    return ok;
}

bool Font::load(int program, int bank, bool askedOnly)
{
    std::lock_guard lock(loadMutex_);
    bool ok = true;
    for (Preset& p : presets_) {
        const int state = p.state.load(std::memory_order_acquire);
        if (state == kLoaded || (askedOnly && state != kAsked))
            continue;
        if ((program < 0 || p.program == program) && (bank < 0 || p.bank == bank))
            ok = loadPreset(p) && ok;
    }
    return ok;
}

void LoadRequestedSamples()
{
    // A preset another thread is loading now is waited for (Font::load takes the bank's
    // load lock), so whatever was asked for before this call is in memory after it.
    if (detail::OnRealtimeThread() || presetsAsked.load() == 0)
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
        font->load(-1, -1, true);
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
    auto it = names_.find(bank << 8 | preset);
    return it == names_.end() ? nullptr : it->second.c_str();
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
    QuietFluidSynth();
    if (!fluid_is_soundfont(path.c_str()))
        return Fail(BASS_ERROR_FILEFORM, HSOUNDFONT(0));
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
