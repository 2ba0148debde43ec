/*
 * Starts FluidSynth voices for one note from a loaded bank, one voice per zone pair that
 * ForEachVoiceZone reports. For each pair it allocates a voice, sets the instrument's merged
 * generators and modulators, then adds the preset's on top and starts the voice. The first
 * allocation failure ends the note.
 */
#include "sf2voices.h"

#include <fluidsynth.h>

#include <array>

namespace audiolib::sf2 {

namespace {

// Modulators past this count are left out: the zone's own are taken first, so global ones are the
// first to go.
constexpr std::size_t kMaxMods = 64;  // a voice's modulator table

// The generators of a zone over those of its global zone.
struct GenTable {
    std::array<float, GEN_LAST> value{};
    std::array<bool, GEN_LAST> set{};

    // The global zone is read first, so a generator the zone also holds is overwritten by the
    // zone's value.
    GenTable(const Bank& bank, const Zone* global, const Zone& local)
    {
        if (global)
            take(bank, *global);
        take(bank, local);
    }
    void take(const Bank& bank, const Zone& zone)
    {
        for (std::uint32_t g = zone.genBegin; g < zone.genEnd; ++g) {
            value[bank.gens[g].id] = bank.gens[g].value;
            set[bank.gens[g].id] = true;
        }
    }
};

// A zone's modulators and then its global zone's that none of them replaces.
struct ModList {
    std::array<fluid_mod_t*, kMaxMods> mods{};
    std::size_t count = 0;

    ModList(const Bank& bank, const Zone* global, const Zone& local)
    {
        for (std::uint32_t m = local.modBegin; m < local.modEnd && count < kMaxMods; ++m)
            mods[count++] = bank.mods[m].get();
        // Only the zone's own modulators are compared, so two global modulators never replace each
        // other.
        const std::size_t own = count;
        if (!global)
            return;
        for (std::uint32_t m = global->modBegin; m < global->modEnd && count < kMaxMods; ++m) {
            fluid_mod_t* mod = bank.mods[m].get();
            bool replaced = false;
            for (std::size_t i = 0; i < own && !replaced; ++i)
                replaced = fluid_mod_test_identity(mod, mods[i]) != 0;
            if (!replaced)
                mods[count++] = mod;
        }
    }
};

}  // namespace

int StartVoices(const Bank& bank, const PresetHeader& preset, fluid_synth_t* synth, int chan, int key, int vel,
                SampleLookup sampleOf, const void* owner)
{
    const Zone* presetGlobal = preset.global >= 0 ? &bank.zones[static_cast<std::size_t>(preset.global)] : nullptr;
    int result = FLUID_OK;
    ForEachVoiceZone(bank, preset, key, vel, [&](const Zone& pz, const Zone& iz, const Zone* instGlobal) {
        // Once an allocation has failed, later pairs are passed over, so no more voices are
        // allocated.
        if (result != FLUID_OK)
            return;
        fluid_sample_t* sample = sampleOf(owner, iz.link);
        // A sample that is not in memory skips its voice without counting as a failure.
        if (!sample)
            return;
        fluid_voice_t* voice = fluid_synth_alloc_voice(synth, sample, chan, key, vel);
        if (!voice) {
            result = FLUID_FAILED;
            return;
        }
        // The instrument's values must be set before the preset's are added to them; the reverse
        // order would lose the preset offsets.
        const GenTable instGens(bank, instGlobal, iz);
        for (int g = 0; g < GEN_LAST; ++g) {
            if (instGens.set[g])
                fluid_voice_gen_set(voice, g, instGens.value[g]);
        }
        const ModList instMods(bank, instGlobal, iz);
        for (std::size_t m = 0; m < instMods.count; ++m)
            fluid_voice_add_mod(voice, instMods.mods[m], FLUID_VOICE_OVERWRITE);

        const GenTable presetGens(bank, presetGlobal, pz);
        for (int g = 0; g < GEN_LAST; ++g) {
            if (presetGens.set[g])
                fluid_voice_gen_incr(voice, g, presetGens.value[g]);
        }
        // A preset modulator of amount 0 would add nothing.
        const ModList presetMods(bank, presetGlobal, pz);
        for (std::size_t m = 0; m < presetMods.count; ++m) {
            if (fluid_mod_get_amount(presetMods.mods[m]) != 0)
                fluid_voice_add_mod(voice, presetMods.mods[m], FLUID_VOICE_ADD);
        }
        // The voice starts only after all its generators and modulators are in place.
        fluid_synth_start_voice(synth, voice);
    });
    return result;
}

}  // namespace audiolib::sf2
