#pragma once
// What a song plays, read before a decoding stream renders it: the song's events are
// followed channel by channel (drum part, bank, program) and the samples of the zones
// of each note's preset, key and velocity are loaded, on the caller's thread and with no
// lock held. A note the scan did not foresee (a program chosen by a sync, a transposed
// key) still sounds: a decoding stream reads what a note lacks when it plays it.

#include <memory>
#include <vector>

#include "audiolib.h"

namespace audiolib {

class Font;

// Loads the samples the notes of a song stream play, presets taken from the banks in
// order as FluidSynth chooses them (with its fallbacks for a preset no bank holds).
void LoadSongSamples(HSTREAM song, const std::vector<std::shared_ptr<Font>>& fonts);

}  // namespace audiolib
