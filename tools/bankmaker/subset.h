#pragma once
// Taking a chosen set of presets out of one or more SoundFonts into a new one.

#include "sf2.h"

#include <string>
#include <vector>

namespace bankmaker {

struct PresetPick {
    size_t source = 0;  // index into the sources given to ExtractPresets
    size_t preset = 0;  // index into that source's presets
    uint16_t bank = 0;  // number in the new font
    uint16_t program = 0;
};

// Builds a font holding exactly the picked presets (ordered by bank, then program) with
// only the instruments and samples they use, renumbered; a stereo sample whose partner is
// left out becomes mono. Identical (bank, program) targets are refused with BankError
// naming `target`. The INFO list is left empty for the caller.
SoundFont ExtractPresets(const std::vector<const SoundFont*>& sources, const std::vector<PresetPick>& picks,
                         const std::filesystem::path& target);

}  // namespace bankmaker
