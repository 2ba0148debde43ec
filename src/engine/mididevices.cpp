/*
 * Lists the audio outputs and MIDI inputs by name for the window, and switches which MIDI input
 * feeds the event filter. SelectMidiIn closes every listed input through CloseMidiIn, which stops,
 * resets and frees each one, and only then opens the chosen one with MidiInProc as its procedure.
 */
#include "mididevices.h"

#include <array>

#include "audiolib.h"
#include "channelstate.h"
#include "enginestate.h"
#include "eventfilter.h"
#include "utility.h"

void ListAudioDevices(std::vector<std::string>& list, std::int16_t& index)
{
    // Entry 0 keeps "No sound" only when the library has no record for its device 0.
    std::array<std::string, 256> entries;
    entries[0] = "No sound";
    int count = 0;
    // count grows only when a record is found, so a device number without one shifts the later
    // names down instead of leaving a gap.
    for (DWORD d = 0; d < 256; ++d) {
        BASS_DEVICEINFO info{};
        if (BASS_GetDeviceInfo(d, &info)) {
            entries[count] = info.name ? info.name : "";
            ++count;
        }
    }
    list.assign(entries.begin(), entries.begin() + count);
    index = AudioDevice.load(std::memory_order_relaxed);
}

void ListMidiInDevices(std::vector<std::string>& list, std::int16_t& index)
{
    list.clear();
    // Stops at the first number without a record, so inputs past a gap are not listed.
    for (DWORD i = 0; i < 32; ++i) {
        BASS_MIDI_DEVICEINFO info{};
        if (!BASS_MIDI_InGetDeviceInfo(i, &info))
            break;
        list.emplace_back(info.name ? info.name : "");
    }
    index = MidiInDevice.load(std::memory_order_relaxed);
}

void OpenMidiIn(std::int16_t device)
{
    // A negative number reaches the library as a huge one, which it refuses.
    const auto d = static_cast<DWORD>(static_cast<std::int32_t>(device));
    BASS_MIDI_InInit(d, MidiInProc, nullptr);
    BASS_MIDI_InStart(d);
}

void CloseMidiIn(std::int16_t device)
{
    const auto d = static_cast<DWORD>(static_cast<std::int32_t>(device));
    BASS_MIDI_InStop(d);
    ResetMidiSystem(SynthMode.load(std::memory_order_relaxed));
    BASS_MIDI_InFree(d);
}

void SelectMidiIn(std::int16_t device)
{
    for (std::int16_t i = 0; i < 32; ++i) {
        BASS_MIDI_DEVICEINFO info{};
        if (!BASS_MIDI_InGetDeviceInfo(static_cast<DWORD>(i), &info))
            break;
        // The chosen device is closed too when it is listed, so it is reopened from a fresh init.
        CloseMidiIn(i);
    }
    OpenMidiIn(device);
}
