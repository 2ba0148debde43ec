#pragma once
// Engine start: the audio output, the four sound banks, the parser stream (never played,
// raw MIDI input is fed into it and its event sync runs the event filter) and the playing
// live stream. Everything here runs on the main thread; the handles it sets (ParserStream,
// LiveStream, Fonts, ...) are declared in enginestate.h.

#include "audiolib.h"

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

// Ends the engine for good, as the program ends: closes every MIDI input, frees the
// audio output (every stream ends with it) and closes the virtual port pair. Safe to call
// when nothing was started, and twice.
void ShutDownAudioEngine();

// True when the engine's output died with its device (the JACK server it played on shut
// down): nothing sounds until InitAudioEngine starts it again. False while it plays, and
// when no output is started.
bool AudioOutputLost();

// Sets the volume of the four banks to percent / 100 (100 = normal, 0 = silent); no
// clamping. Acts on every stream, live and song.
void SetMasterVolume(std::int16_t percent);

// Size in bytes of a file. Throws FileNotFoundError when the file (or its folder) is
// missing or cannot be opened for reading.
std::int64_t GetFileSize(const std::string& path);

// The output device's own latency in ms, without the buffer; 0 on "No sound" or when
// no output is started.
std::int32_t GetOutputLatency();
