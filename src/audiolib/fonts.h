#pragma once
// SoundFont banks. A bank file is parsed and its samples loaded once, when it is opened.
// Each stream's synth gets a light view of the bank whose presets start the voices of the
// bank's own presets, so every stream plays the one loaded copy. The bank stays open while
// a handle or a view holds it.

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

    const std::string& path() const { return path_; }
    fluid_sfont_t* loaded() const { return sfont_; }
    const std::vector<fluid_preset_t*>& presets() const { return presets_; }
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
    fluid_sfont_t* sfont_ = nullptr;  // the loaded bank, owned by the holder synth
    int holderId_ = -1;
    std::map<int, std::string> names_;  // bank << 8 | preset
    std::vector<fluid_preset_t*> presets_;
    std::atomic<float> volume_{1.0f};
};

// A new view of the bank for one synth, which owns it once it is added there.
fluid_sfont_t* NewFontView(const std::shared_ptr<Font>& font);
// Deletes a view that was taken out of its synth (fluid_synth_remove_sfont).
void DeleteFontView(fluid_sfont_t* view);
// The lock under which every synth of the library is used. The synths share the banks'
// presets and samples, whose use counts FluidSynth keeps without atomics; it is held for
// one event or one short sub-block of rendering at a time.
std::recursive_mutex& SynthLock();

// The open bank of a handle, or null.
std::shared_ptr<Font> FindFont(HSOUNDFONT handle);
// The banks BASS_MIDI_StreamSetFonts(0, ...) chose for streams created later.
std::vector<std::shared_ptr<Font>> DefaultFonts();
// Shared FluidSynth settings of every synth and bank of the library (rate set per synth).
fluid_settings_t* NewSynthSettings(double rate, int polyphony);

}  // namespace audiolib
