#pragma once
// The voices a note starts from a preset of a SoundFont 2 bank (sf2bank.h), started through
// FluidSynth's voice API as its own SoundFont loader starts them: every instrument zone in
// the ranges of the key and velocity under every preset zone in them (both walked from the
// file's last zone to its first), the instrument's generators set (a zone's own over the
// instrument's global ones), the preset's added (likewise), the instrument's modulators
// replacing the voice's defaults and the preset's added to them (a zone's own modulator
// over an identical global one). Allocates nothing.

#include <fluidsynth/types.h>

#include "sf2bank.h"

namespace audiolib::sf2 {

// Calls visit(presetZone, instrumentZone, instrumentGlobal) for each zone pair that a note
// of key and velocity sounds, in the order their voices start; instrumentZone.link is a
// usable sample. instrumentGlobal is the instrument's global zone or null.
template <typename Visit>
void ForEachVoiceZone(const Bank& bank, const PresetHeader& preset, int key, int vel, Visit&& visit)
{
    for (std::uint32_t p = preset.zoneEnd; p-- > preset.zoneBegin;) {
        const Zone& pz = bank.zones[p];
        if (pz.link < 0 || !pz.range.contains(key, vel))
            continue;
        const Layer& inst = bank.instruments[static_cast<std::size_t>(pz.link)];
        const Zone* global = inst.global >= 0 ? &bank.zones[static_cast<std::size_t>(inst.global)] : nullptr;
        for (std::uint32_t i = inst.zoneEnd; i-- > inst.zoneBegin;) {
            const Zone& iz = bank.zones[i];
            if (iz.link >= 0 && iz.range.contains(key, vel))
                visit(pz, iz, global);
        }
    }
}

// The loaded sample of an index, or null when it is not in memory (its voice is skipped).
using SampleLookup = fluid_sample_t* (*)(const void* owner, int index);

// Starts the note's voices on the synth (from inside a preset's note-on). FLUID_FAILED
// when the synth had no voice left, as FluidSynth's loader reports it.
int StartVoices(const Bank& bank, const PresetHeader& preset, fluid_synth_t* synth, int chan, int key, int vel,
                SampleLookup sampleOf, const void* owner);

}  // namespace audiolib::sf2
