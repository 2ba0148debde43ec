#pragma once
// Audio output devices and MIDI inputs: the lists the window shows, and opening exactly
// the chosen MIDI input with the event filter as its input procedure.
//
// A device is its number in the audio library: outputs 0..255 (0 is the no-sound
// device), MIDI inputs 0..31. The position of a name in a list is the device number.
// None of these reports a failure: an input that cannot be opened leaves none open.
// Main thread only.

#include <cstdint>
#include <string>
#include <vector>

// list := the names of the output devices the library gives a record for, in device
// order; index := AudioDevice, unchecked against the list.
void ListAudioDevices(std::vector<std::string>& list, std::int16_t& index);

// list := the names of the MIDI inputs (at most 32, empty when there is none);
// index := MidiInDevice, unchecked.
void ListMidiInDevices(std::vector<std::string>& list, std::int16_t& index);

// Opens and starts MIDI input device with MidiInProc as its input procedure. The start
// is tried also when the opening failed.
void OpenMidiIn(std::int16_t device);

// Stops MIDI input device, resets the MIDI system in the current SynthMode, then frees
// the input. The reset happens also when the input was not open. After the stop no
// further message of that input reaches the event filter.
void CloseMidiIn(std::int16_t device);

// Closes every input the library lists (one reset each), then opens device.
void SelectMidiIn(std::int16_t device);
