#pragma once
// The engine's live path as the program opens it, for the tests and benchmarks that play
// into it from a JACK client of their own: the virtual port pair made and "Vorlane Synth
// IN" selected as the MIDI input; and the engine freed again after a start.

#include <filesystem>
#include <string>

// The port another program plays into, as JACK names it.
inline constexpr const char* kVirtualDestination = "QTMMIDIclient:Vorlane Synth OUT";

// Writes the two banks a start needs into folder (a sine and a drum kit), makes it the
// executable's folder and sets a quick start on the default output (JACK's while a JACK
// server runs), no samples read ahead, no channel muted.
void PrepareLiveStart(const std::filesystem::path& folder);

// Position of the last MIDI input whose name contains text, or -1.
int MidiInputIndex(const std::string& text);

// Makes the virtual port pair (replacing one made before) and selects "Vorlane Synth IN"
// as the MIDI input. False when the input is not listed.
bool OpenVirtualInput();

// Closes every MIDI input the engine may have opened.
void CloseMidiInputs();

// Closes the MIDI inputs, frees the output and the banks, so that the engine can start again.
void FreeEngine();
