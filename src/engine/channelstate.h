#pragma once
// The engine's picture of the sixteen MIDI channels, the drum-channel test, the preset
// swaps of bank 0, and the operations that bring the synthesizer back to a known state.
//
// Channels are 0..15 (9 is the General MIDI drum channel) except SecondDrumChannel and
// the argument of SetDrumChannel, which count from 1. The channel values themselves
// (ChannelBank, SynthMode, SecondDrumChannel, ...) are declared in enginestate.h.

#include <cstdint>

#include "audiolib.h"

inline constexpr const char* ModeNames[6] = {"GMoff", "GM", "GM2", "XG", "GS", "GM+"};

// True for channel 9, for channel 8 while SecondDrumChannel is 9, and for channel 10
// while it is 11.
bool IsDrumChannel(DWORD channel);

// The presence tables of the sound banks, read safely: a bank or program above 127 (a
// remap entry may name one) is absent.
bool InstrumentExists(std::uint8_t bank, std::uint8_t program);
bool DrumKitExists(std::uint8_t program);

// Bank 0 of the sound banks numbers these presets differently from the MIDI programs.
// A program of a pair becomes its partner; any other program stays.
struct SwapPair {
    std::uint8_t a;
    std::uint8_t b;
};
inline constexpr SwapPair MelodicSwap[3] = {{0, 43}, {24, 123}, {26, 122}};
inline constexpr SwapPair KitSwap[2] = {{0, 40}, {8, 56}};

// The partner of program in MelodicSwap / KitSwap, or program itself when it has none.
std::uint8_t MelodicSwapOf(std::uint8_t program);
std::uint8_t KitSwapOf(std::uint8_t program);
// True when program belongs to a pair of the table.
bool HasMelodicSwap(std::uint8_t program);
bool HasKitSwap(std::uint8_t program);

// Resets the live synthesizer (and the song stream in player mode) into GS mode and the
// channel state to its defaults, removes every live multi-effect, releases the piano
// keys and records mode (0..5) in SynthMode. Safe on any engine thread.
void ResetMidiSystem(std::uint8_t mode);

// Sends the drum switch (on 1 = drums, 0 = melodic) to channel number - 1 of LiveStream.
// number counts from 1 (1..16); other numbers send nothing.
void SetDrumChannel(std::int16_t number, std::uint32_t on);

// Sets the per-channel defaults (locked channels keep bank and program) and
// SecondDrumChannel := -1, then applies the bank fallback to the stream of the current
// mode. Sends none of the values themselves.
void ResetChannelState();

// Clears every bank and program lock and the tempo override. Sends nothing.
void ResetSongOverrides();

// Sends on each channel of stream the kit swap (drum channels) or the bank fallback and
// the melodic swap that the channel's recorded bank and program call for. Changes no
// variable.
void ApplyBankFallback(HSTREAM stream);

// Sends one event to a stream; the library's result is dropped.
void SendMidiEvent(DWORD stream, DWORD channel, DWORD event, DWORD param);
