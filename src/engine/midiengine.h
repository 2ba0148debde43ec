#pragma once
// Engine start: the audio output, the four sound banks, the parser stream (never played,
// raw MIDI input is fed into it and its event sync runs the event filter) and the playing
// live stream. Everything here runs on the main thread; the stream handles are atomics
// because the MIDI input thread and the mixer thread read them.

#include "audiolib.h"

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

// A file that must exist does not (or cannot be opened). what() names the file and why.
class FileNotFoundError : public std::runtime_error {
public:
    FileNotFoundError(const std::string& path, const std::string& reason);
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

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
extern BASS_MIDI_FONT Fonts[FontCount];     // preset -1 and bank 0 in every entry
extern std::string FontPaths[FontCount];    // full paths of the four files

// Sizes in bytes of "H_DataI.dat" and "H_DataD.dat", measured at each start, for the
// sound-bank check.
extern std::int32_t MelodicBankSize;
extern std::int32_t DrumBankSize;

// Gives the audio library the names other programs see: the output "Vorlane Synth
// Driver" (JACK client, PulseAudio stream), the MIDI inputs' client "Vorlane Synth MIDI
// In" and the JACK query client "vorlane-query". InitAudioEngine and
// CreateVirtualMidiPorts call it first, before either opens a client.
void NameAudioClients();

// (Re)starts the audio side: ends a running export as aborted (AbortExport), releases
// the previous output and banks, starts AudioDevice at 44,100 Hz, creates ParserStream
// and LiveStream, opens the banks from the executable's folder, sets the master volume,
// resets the MIDI system, mutes MuteChannel and attaches MidiEventSync to ParserStream.
// Failures are reported in the status line and the start goes on; an error text set by a
// step of this start stays visible.
// Throws FileNotFoundError when "H_DataD.dat" or "H_DataI.dat" is missing: the start
// ends there (the live stream plays without banks, no event reaches the filter).
void InitAudioEngine();

// Sets the volume of the four banks to percent / 100 (100 = normal, 0 = silent); no
// clamping. Acts on every stream, live and song.
void SetMasterVolume(std::int16_t percent);

// Size in bytes of a file. Throws FileNotFoundError when the file (or its folder) is
// missing or cannot be opened for reading.
std::int64_t GetFileSize(const std::string& path);

// The output device's own latency in ms, without the buffer; 0 on "No sound" or when
// no output is started.
std::int32_t GetOutputLatency();
