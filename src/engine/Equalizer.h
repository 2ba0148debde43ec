#pragma once
// The six-band graphic equalizer: one parametric-equalizer effect per band on the library
// channel of each of the 16 MIDI channels of a stream (96 effects a stream). In live mode it
// sits on the live stream; in player mode on the song stream and the live stream, which
// always get the same gains. Everything here runs on the main thread.

#include <cstdint>

#include "audiolib.h"

inline constexpr int EqBandCount = 6;
// Band centres in Hz, bands 0..5; every band is 18 semitones wide and starts at 0 dB.
inline constexpr float EqCenters[EqBandCount] = {80.0f, 200.0f, 500.0f, 1000.0f, 4000.0f, 12000.0f};
inline constexpr float EqBandwidth = 18.0f;
// A channel runs its effects highest priority first: the bands (1) come before the
// channel's multi-effect (0).
inline constexpr int EqPriority = 1;

// Effect handles of the first and second stream, by [band][MIDI channel]. They are kept
// after a removal; EqState says whether they are in use.
extern HFX EqHandles[EqBandCount][16];
extern HFX EqHandles2[EqBandCount][16];
// 0 = no equalizer, 1 = on the first stream only, 2 = on both streams.
extern std::uint8_t EqState;
// The record through which every band's parameters are written and read.
extern BASS_DX8_PARAMEQ EqParam;

// Puts the six bands at 0 dB on every channel of first and, when second is not 0, of
// second. An equalizer in place is not removed first: callers free it before. EqState
// becomes 2 when second has channels, else 1. The library's results are not reported.
void InitEqualizerPair(HSTREAM first, HSTREAM second);
// InitEqualizerPair(stream, 0).
void InitEqualizer(HSTREAM stream);
// Gains of bands 0..5 in dB (unrounded) on all 16 channels of both streams. Centre and
// bandwidth never change. Does nothing while no equalizer exists.
void SetEqualizerGains(float g0, float g1, float g2, float g3, float g4, float g5);
// Removes the bands of the first set from first and, when second is not 0, those of both
// sets from second (a set built in live mode sits on the live stream, passed as second in
// player mode); EqState becomes 0 whatever was removed. A handle that does not sit on the
// given stream is refused by the library and nothing happens.
void FreeEqualizerPair(HSTREAM first, HSTREAM second);
// FreeEqualizerPair(stream, 0).
void FreeEqualizer(HSTREAM stream);
