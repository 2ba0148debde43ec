#pragma once
// Multi-effect presets: one or two effects of the audio library placed on the library
// channel that carries one MIDI channel of a stream, and the automatic table that picks a
// preset per instrument.
//
// Handles are kept per set and channel: set 0 is used with SongStream, set 1 with
// LiveStream. Every setter runs on any engine thread (filter, reset, window) without
// locks; the handles are atomics exchanged whole, so two threads setting the same
// channel at once leave one effect on it, not two.

#include <atomic>
#include <cstdint>

#include "audiolib.h"

inline constexpr int MfxPresetCount = 25;

// Preset names; the index is the preset number. 0 is no effect.
inline constexpr const char* MfxNames[MfxPresetCount] = {
    "No Mfx",
    "Light Distortion",
    "Warm Distortion",
    "Overdrive",
    "Classic Distortion",
    "Hi Distortion",
    "Heavy metal",
    "Contour",
    "Detune",
    "Sim Phaser",
    "Light Compressor",
    "Medium Compressor",
    "Dynamic/drum comp.",
    "Stack compressor",
    "Bass emphasis",
    "Medium Emphasis 1",
    "Medium Emphasis 2",
    "Cut bass freq.",
    "Phaser + Emphasis",
    "Dist + Comp",
    "Bass + Comp",
    "Phaser + Comp",
    "Brilliance 1",
    "Brilliance 2",
    "Brilliance 3",
};

inline constexpr DWORD MfxSongSet = 0;
inline constexpr DWORD MfxLiveSet = 1;

// The effect of each set and channel (0 = none), and the second effect of the combined
// presets 18..21 (0 for every other preset).
extern std::atomic<HFX> MfxHandles[2][16];
extern std::atomic<HFX> MfxSecondHandles[2][16];

// Row = program + 1, column = bank MSB, cell = preset. Row 0, rows 129..255 and columns
// 128..255 are always 0. Written only by InitAutoMfxTable.
extern std::atomic<std::uint8_t> AutoMfxTable[256][256];

// The automatic preset of (program, bank MSB): AutoMfxTable[program + 1][bank], and 0 for
// a program above 127.
std::uint8_t AutoMfxFor(std::uint8_t program, std::uint8_t bank);

// Clears every handle (removing nothing: the library was just freed) and fills the
// automatic table. Called at every engine start.
void InitAutoMfxTable();

// Applies preset (0 removes the channel's effect of that set; 25 and above change
// nothing) to MIDI channel 0..15 of stream, with the handles of set 0 or 1. The caller
// stores the preset in ChannelMfx.
void SetChannelMfx(HSTREAM stream, DWORD channel, DWORD preset, DWORD set);

// Each replaces the channel's effects of the set by one effect of its type with the
// parameters of kind: distortion 1..6 (0 only removes), flanger 1..3, compressor 1..4,
// parametric equalizer 1..7. A kind outside the table only removes.
void SetMfxDistortion(HSTREAM stream, DWORD channel, DWORD kind, DWORD set);
void SetMfxFlanger(HSTREAM stream, DWORD channel, DWORD kind, DWORD set);
void SetMfxCompressor(HSTREAM stream, DWORD channel, DWORD kind, DWORD set);
void SetMfxParamEq(HSTREAM stream, DWORD channel, DWORD kind, DWORD set);

// Removes the effects of set and MIDI channel from the library channel c and clears
// their handles. A handle the library does not know is simply cleared.
void RemoveChannelMfx(DWORD c, DWORD channel, DWORD set);
