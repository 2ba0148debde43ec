#pragma once
// The engine's shared state: the stream, sync and sound-bank handles, the channel state,
// the song values and overrides, the name tables and the option values. The
// modules that act on this state declare their functions in their own headers; a module
// that only reads or writes the state includes this header alone.
//
// Threads: values that the MIDI input thread or the mixer thread touch are relaxed atomics
// written whole, without locks; the strings and the bank records are handled on the main
// thread only. Each comment gives the value at the program's start, which
// ResetEngineState restores.

#include <atomic>
#include <cstdint>
#include <string>

#include "audiolib.h"

// Puts every value of this header back to its start value. Only while no engine thread
// runs: no output started (before BASS_Init or after BASS_Free), no MIDI input open.
void ResetEngineState();

// ---- Streams, syncs and sound banks ----

// Handles written only by InitAudioEngine (0 before the first start or when the library
// could not create them).
extern std::atomic<HSTREAM> ParserStream;
extern std::atomic<HSTREAM> LiveStream;
// The event sync InitAudioEngine set on ParserStream (0 when none could be set).
extern std::atomic<HSYNC> ParserSync;

// The four sound banks in library order: a preset comes from the first bank holding it.
inline constexpr int FontCount = 4;
inline constexpr const char* FontFileNames[FontCount] = {
    "H_DataI.dat",    // melodic instruments: bank 0, first choice for banks 1..127
    "H_DataD.dat",    // drum kits 0..71
    "H_DataB.dat",    // second choice for banks 1..127; drum kits 72..95
    "H_DataIce.dat",  // third choice for banks 1..127; drum kits 96..127
};
extern BASS_MIDI_FONT Fonts[FontCount];   // preset -1 and bank 0 in every entry; all 0 at start
extern std::string FontPaths[FontCount];  // full paths of the four files; empty

// Sizes in bytes of "H_DataI.dat" and "H_DataD.dat", measured at each start, for the
// sound-bank check; 0.
extern std::int32_t MelodicBankSize;
extern std::int32_t DrumBankSize;

// ---- Channel state (see channelstate.h for the operations) ----
// Channels are 0..15 (9 is the General MIDI drum channel) except SecondDrumChannel, which
// counts from 1. The main thread, the MIDI input thread and the mixer thread all write
// these, and the display polls them.

// Per-channel state: bank and program as requested (after the remap, before the preset
// swap), the last controller values, the multi-effect preset in force and the meter. All 0
// at start; the comments give the value after a channel reset.
extern std::atomic<std::uint8_t> ChannelBank[16];        // 0 after a reset (unless locked)
extern std::atomic<std::uint8_t> ChannelProgram[16];     // 0 after a reset (unless locked)
extern std::atomic<std::uint8_t> ChannelVolume[16];      // 127
extern std::atomic<std::uint8_t> ChannelExpression[16];  // 127
extern std::atomic<std::uint8_t> ChannelPan[16];         // 64
extern std::atomic<std::uint8_t> ChannelReverb[16];      // 0; 255 = forced off on the drum channel
extern std::atomic<std::uint8_t> ChannelChorus[16];      // 0; 255 as ChannelReverb
extern std::atomic<std::uint8_t> ChannelMfx[16];         // preset 0..24, index into MfxNames
extern std::atomic<std::uint8_t> ChannelVelocity[16];    // level meter; never reset

// 1 when the channel's notes are drawn on the on-screen piano; 1 on every channel at start.
extern std::atomic<std::uint8_t> PianoShow[16];

// Lights raised by the filter and cleared by the display on every tick; 0.
extern std::atomic<std::uint8_t> DrumGroupActivity[8];
extern std::atomic<std::uint8_t> MidiInActivity;

// The channel the display's detail lines show and the on-screen piano plays (window only);
// 0.
extern std::atomic<std::int32_t> CurrentChannel;

// The mode last requested, an index into ModeNames (channelstate.h); 4 before the engine
// first starts. The synthesizer itself always runs in GS mode.
extern std::atomic<std::uint8_t> SynthMode;

// One-based: -1 none, 9 (channel 8 is a drum channel) or 11 (channel 10 is one). 0 before
// the first channel reset.
extern std::atomic<std::int32_t> SecondDrumChannel;

// ---- Song values and the user's song overrides ----
// The event filter and the channel reset read them on the MIDI input and mixer threads;
// the player writes most of them on the main thread.

// The MIDI-file player is on: live input is ignored and the filter takes the player path; 0.
extern std::atomic<std::uint8_t> PlayerMode;

// The loaded song's stream (0 = none) and the event sync set on it; 0.
extern std::atomic<HSTREAM> SongStream;
extern std::atomic<HSYNC> SongSync;

extern std::string SongPath;        // path of the loaded file; empty
extern std::string SongFileName;    // title shown; "No song loaded"
extern std::string SongLengthText;  // "mm:ss"; "00:00"
extern std::string SongTimeSig;     // e.g. "4/4 "; empty

extern std::atomic<std::int32_t> SongLengthMs;    // length in ms; 0
extern std::atomic<float> SongTempo;              // beats per minute, whole numbers; 0.0
extern std::atomic<std::int32_t> SongTranspose;   // semitones -12..12; 0
extern std::atomic<std::int32_t> SongPositionMs;  // position as last shown; 0
extern std::atomic<float> SongPercent;            // position in percent as last shown; 0.0

// Overrides. TempoOverride is in force while above 0 (-1.0 = none, the start value). A
// channel is locked while its LockProgram is not 255; LockBank is the bank held with it.
// Both 255 at start.
extern std::atomic<float> TempoOverride;
extern std::atomic<std::uint8_t> LockBank[16];
extern std::atomic<std::uint8_t> LockProgram[16];
extern std::atomic<std::uint8_t> TrackMixLevel[16];  // 0..200, 100 = normal; 100

// Any player command sets it; a running export stops at its next block; 0.
extern std::atomic<std::uint8_t> ExportAbort;

// ---- Name tables (built by BuildSoundNames, soundnames.h) ----
// The presence tables are read without locks by the event filter on the MIDI input and
// mixer threads; they are only ever set to 1 while the engine runs. The name strings are
// read by the window only. Empty names and 0 at start.

// Shown names: [bank MSB 0..127][program 0..127] and [kit = program on a drum channel].
extern std::string InstrumentNames[128][128];
extern std::atomic<std::uint8_t> InstrumentPresent[128][128];  // 1 = the instrument exists
extern std::string DrumKitNames[128];
extern std::atomic<std::uint8_t> DrumKitPresent[128];  // 1 = the kit exists

// ---- Option values (start value = default until the options file supplies the field) ----
// The MIDI input thread and the mixer thread read some of them while the window edits
// them.

extern std::atomic<std::int16_t> AudioDevice;       // 1; 0 = the no-sound device
extern std::atomic<std::int16_t> MidiInDevice;      // 0
extern std::atomic<std::int16_t> BufferLength;      // 100 ms
extern std::atomic<std::int16_t> Polyphony;         // 64 voices
extern std::atomic<std::int16_t> MasterVolume;      // 80 percent
extern std::atomic<std::int16_t> DrumEffects;       // 0; 1 = reverb/chorus on the drum channel
extern std::atomic<std::int16_t> MuteChannel;       // 0 = none, 1..16; never stored in the file
extern std::atomic<std::uint8_t> DisplayStyle;      // 0; colour theme 0..4
extern std::atomic<std::uint8_t> LedLock;           // 0
extern std::atomic<std::uint8_t> PreloadSamples;    // 1
extern std::atomic<std::uint8_t> AutoPlay;          // 1
extern std::atomic<std::uint8_t> CheckUpgrades;     // 1
extern std::atomic<std::uint8_t> AutoMfx;           // 1
extern std::atomic<std::int16_t> ExportQuality;     // 2; 0 WAV, 1..3 MP3 128/192/320
extern std::atomic<std::uint8_t> RemapEnabled;      // 1
extern std::atomic<std::uint8_t> EqualizerEnabled;  // 0
extern std::atomic<std::int32_t> EqGains[6];        // 0 dB each
extern std::atomic<std::uint8_t> DrumLevels[8];     // 100 percent each, 0..200

// ---- On-screen piano key table (SetPianoNote and ClearPianoNotes, utility.h) ----
// Written from the MIDI input thread, the mixer thread and the window; read by the window.
struct SIMNOTE_TYPE {
    std::atomic<std::int16_t> dyn{0};     // velocity shown, 1..127
    std::atomic<std::uint32_t> count{0};  // 1 while the key sounds, 0 when released
};
extern SIMNOTE_TYPE PianoNotes[128];
