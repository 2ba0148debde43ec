#pragma once
// SoundFont banks. A bank file is parsed once, when it is opened; each preset's samples
// are loaded on its first use, or all at once by BASS_MIDI_FontLoad (the engine's
// "Preload samples"). Each stream's synth gets a light view of the bank whose presets
// start the voices of the bank's own presets, so every stream plays the one loaded copy.
// The bank stays open while a handle or a view holds it.
//
// Loading on first use: a synth looking a preset up (a program change, a reset) asks for
// its samples; a played stream never loads them itself (its render and its events run on
// the device's and the inputs' threads): the library's control thread does, and the
// preset stays silent until then. A decoding stream loads what was asked for on its own
// thread before it applies its next event, so its notes always sound.
//
// The samples are read from disk into FluidSynth's sample cache by a second, private
// copy of the bank that no synth plays (a "loader", parsed when the bank's first preset
// is loaded); only then is the played copy told to use them, under the library's synth
// lock, which finds them in the cache. That lock
// is needed there (FluidSynth counts a sample's presets and voices without atomics and
// looks at the counts when a voice ends), but it is never held while the disk is read.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audiolib.h"

#include <fluidsynth/types.h>

namespace audiolib {

class Font {
public:
    // Opens a SoundFont file; null when the file cannot be read or is not a SoundFont.
    static std::shared_ptr<Font> Open(const std::string& path);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // One preset of the bank and the state of its samples.
    struct Preset {
        fluid_preset_t* real = nullptr;  // the played copy's preset
        int bank = 0;
        int program = 0;
        std::atomic<int> state{0};  // kIdle, kAsked, kLoaded or kFailed
    };
    static constexpr int kIdle = 0, kAsked = 1, kLoaded = 2, kFailed = 3;

    const std::string& path() const { return path_; }
    fluid_sfont_t* loaded() const { return sfont_; }
    std::vector<Preset>& presets() { return presets_; }
    // Loads the samples of the presets of a program (-1 = all) in a bank (-1 = all), or
    // with askedOnly those that synths asked for. False when some could not be read.
    bool load(int program, int bank, bool askedOnly = false);
    // Volume of the bank's voices: 1 normal, 0 silent.
    float volume() const { return volume_.load(std::memory_order_relaxed); }
    void setVolume(float v) { volume_.store(v, std::memory_order_relaxed); }
    // Attenuation in centibels that gives the bank's volume (0 at volume 1 or more).
    float attenuationCb() const;
    // The name of a preset (bank 128 holds the drum kits), or null when absent.
    const char* presetName(int preset, int bank) const;

private:
    Font() = default;
    std::string path_;
    bool loadPreset(Preset& preset);
    bool openLoader();

    fluid_sfont_t* sfont_ = nullptr;  // the played copy, owned by the holder synth
    int holderId_ = -1;
    // The loader (see above): a silent synth of the bank's own, so that reading one
    // bank's samples holds up no other bank.
    std::mutex loadMutex_;
    fluid_settings_t* loaderSettings_ = nullptr;
    fluid_synth_t* loader_ = nullptr;
    int loaderId_ = -1;
    std::map<int, std::string> names_;  // bank << 8 | preset
    std::vector<Preset> presets_;       // never resized once the bank is open
    std::atomic<float> volume_{1.0f};
};

// A new view of the bank for one synth, which owns it once it is added there.
fluid_sfont_t* NewFontView(const std::shared_ptr<Font>& font);
// Deletes a view that was taken out of its synth (fluid_synth_remove_sfont).
void DeleteFontView(fluid_sfont_t* view);
// Loads the samples that synths have asked for since the last call (on first use of a
// preset), on the calling thread; never on a real-time thread. Cheap when none was asked.
void LoadRequestedSamples();
// Called on the thread that reads a preset's samples from disk, just before it does
// (tests slow the disk down with it); null for none.
void SetSampleReadHook(void (*hook)());

// The lock under which every synth of the library is used. The synths share the banks'
// presets and samples, whose use counts FluidSynth keeps without atomics; it is held for
// one event or one short sub-block of rendering at a time.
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
