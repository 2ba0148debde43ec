#pragma once
// Bank recipes: small text files that say which presets of which SoundFonts make a bank.
//
//   # comment
//   name Vorlane Melodic          the bank's name (INAM)
//   info ICOP Some text           any other INFO text chunk
//   source gm FluidR3_GM.sf2      a source font, relative to the source folder
//   take gm 0:43 0:0              one preset, renumbered (both must be free/present)
//   take gm 0:* 0:*               every preset of bank 0 not yet taken, same numbers
//   take gs 1-8:120-127           ranges; a missing target means the same numbers
//
// A numbered pick must exist and its target must be free; a pick with `*` or a range
// takes what exists and leaves targets that earlier lines filled.

#include "sf2.h"

#include <filesystem>

namespace bankmaker {

// Reads the recipe and builds the font it describes; throws BankError naming the recipe
// (with its line) or the source file at fault.
SoundFont BuildFromRecipe(const std::filesystem::path& recipe, const std::filesystem::path& sourceDir);

}  // namespace bankmaker
