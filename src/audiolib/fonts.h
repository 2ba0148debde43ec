#pragma once
// SoundFont banks. A bank file is read once, when it is opened: its preset data into flat
// arrays (sf2bank.h), its samples not at all. A sample is read on its first use, into a
// buffer of its own that every stream then plays (a FluidSynth sample over the bank's
// memory), or all of a preset's at once by BASS_MIDI_FontLoad (the engine's "Preload
// samples"). Each stream's synth gets a light view of the bank whose presets start their
// voices themselves (sf2voices.h). The bank stays open while a handle or a view holds it.
//
// Loading on first use: a played stream's program change asks for all the samples of its
// preset, and a note whose samples are not in memory for them. A played stream never
// reads them itself (its render and its events run on the device's and the inputs' threads):
// the library's control thread does, and the note stays silent until then. A decoding
// stream reads what a note lacks on its own thread, so its notes always sound; before it
// renders, BASS_MIDI_StreamLoadSamples reads what its song plays (songsamples.h).
//
// No lock is held while the disk is read: a sample is read and prepared first, then
// published with release order; a note-on (under the library's synth lock) takes it with
// acquire order. FluidSynth counts a sample's voices without atomics, so the synths
// start and end voices under that one lock.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audiolib.h"
#include "sf2bank.h"

#include <fluidsynth/types.h>

namespace audiolib {

class Font {
public:
    // Opens a SoundFont file; null when the file cannot be read or is not a SoundFont 2
    // file this loader can play (a damaged one included).
    static std::shared_ptr<Font> Open(const std::string& path);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // One preset of the bank, and whether all its samples were asked for or loaded.
    struct Preset {
        int index = 0;  // in bank().presets
        int bank = 0;
        int program = 0;
        std::atomic<int> state{0};  // kIdle, kAsked, kLoaded or kFailed
    };
    static constexpr int kIdle = 0, kAsked = 1, kLoading = 2, kLoaded = 3, kFailed = 4;

    const std::string& path() const { return path_; }
    const sf2::Bank& bank() const { return *bank_; }
    std::vector<Preset>& presets() { return presets_; }
    // The preset of a bank and program, or null.
    Preset* findPreset(int bank, int program);

    // The sample in memory, or null. Any thread.
    fluid_sample_t* sample(int index) const
    {
        return samples_[static_cast<std::size_t>(index)].sample.load(std::memory_order_acquire);
    }
    // True once the sample is loaded or could not be read (no use waiting for it).
    bool settled(int index) const
    {
        return samples_[static_cast<std::size_t>(index)].state.load(std::memory_order_acquire) >= kLoaded;
    }
    // Asks the control thread for a sample, or for all of a preset's. Any thread;
    // allocates nothing and never waits.
    void ask(int sampleIndex);
    void ask(Preset& preset);

    // Loads the samples of the presets of a program (-1 = all) in a bank (-1 = all). False
    // when some could not be read.
    bool load(int program, int bank);
    // Loads the samples that were asked for, until the library is freed.
    void loadAsked();
    // Loads the samples of these indices (repeats allowed) on the calling thread.
    bool loadSamples(const int* indices, std::size_t count);

    // Volume of the bank's voices: 1 normal, 0 silent.
    float volume() const { return volume_.load(std::memory_order_relaxed); }
    void setVolume(float v) { volume_.store(v, std::memory_order_relaxed); }
    // Attenuation in centibels that gives the bank's volume (0 at volume 1 or more).
    float attenuationCb() const;
    // The name of a preset (bank 128 holds the drum kits), or null when absent.
    const char* presetName(int preset, int bank) const;

private:
    struct SampleSlot {
        std::atomic<fluid_sample_t*> sample{nullptr};
        std::atomic<int> state{kIdle};  // kIdle, kAsked, kLoading (claimed), kLoaded, kFailed
        std::unique_ptr<short[]> data;
        std::unique_ptr<char[]> data24;
    };

    Font() = default;
    bool loadSample(int index);
    // Reads every sample the bank's presets play, on a few threads.
    void loadEverySample();
    // Lists the samples a preset plays that are not listed yet.
    void addPresetSamples(const sf2::PresetHeader& header, std::vector<bool>& listed, std::vector<int>& indices) const;
    // Reads the samples on a few threads when they are many; stops early when stop() says so.
    void loadInParallel(const std::vector<int>& indices, bool (*stop)() = nullptr);
    // False when some sample could not be read, or stop() said to stop.
    bool loadPreset(Preset& preset, bool (*stop)() = nullptr);
    bool readSample(int index);  // by the thread that claimed it

    std::string path_;
    int fd_ = -1;  // the file stays open: a file replaced on disk meanwhile is not read
    std::unique_ptr<sf2::Bank> bank_;
    std::unique_ptr<SampleSlot[]> samples_;
    std::vector<Preset> presets_;  // never resized once the bank is open
    std::atomic<float> volume_{1.0f};
};

// The samples a note would play on a synth's channel that are not in memory yet (with
// their bank), for a decoding stream to read before it sends the note. Called with the
// synth lock held.
struct NoteSamples {
    std::shared_ptr<Font> font;
    std::vector<int> indices;
};
NoteSamples MissingNoteSamples(fluid_synth_t* synth, int chan, int key, int vel);

// Set on the calling thread when a played stream's note-on found samples missing (the
// note then started no voice); whoever sent the note clears it before and reads it after.
bool& NoteLackedSamples() noexcept;

// A new view of the bank for one synth, which owns it once it is added there. The views
// made while a DecodingViews object lives on the thread are a decoding stream's.
fluid_sfont_t* NewFontView(const std::shared_ptr<Font>& font);
// Deletes a view that was taken out of its synth (fluid_synth_remove_sfont).
void DeleteFontView(fluid_sfont_t* view);
class DecodingViews {
public:
    explicit DecodingViews(bool decoding);
    ~DecodingViews();
    DecodingViews(const DecodingViews&) = delete;
    DecodingViews& operator=(const DecodingViews&) = delete;

private:
    bool previous_;
};

// Loads the samples that synths have asked for since the last call, on the calling
// thread; never on a real-time thread. Cheap when none was asked.
void LoadRequestedSamples();
// Called on the thread that reads a sample from disk, just before it does (tests slow the
// disk down with it); null for none.
void SetSampleReadHook(void (*hook)());

// The lock under which every synth of the library is used. The synths share the banks'
// samples, whose use counts FluidSynth keeps without atomics; it is held for one event or
// one short sub-block of rendering at a time.
std::recursive_mutex& SynthLock();

// The open bank of a handle, or null.
std::shared_ptr<Font> FindFont(HSOUNDFONT handle);
// The banks BASS_MIDI_StreamSetFonts(0, ...) chose for streams created later.
std::vector<std::shared_ptr<Font>> DefaultFonts();
namespace detail {
// Replaces the banks DefaultFonts returns.
void SetDefaultFonts(std::vector<std::shared_ptr<Font>> fonts);
}  // namespace detail
// Shared FluidSynth settings of every synth and bank of the library (rate set per synth).
fluid_settings_t* NewSynthSettings(double rate, int polyphony);

}  // namespace audiolib
