/*
 * Helpers that ready the engine's live MIDI path for tests and take it down again: bank files and
 * start options are written before a start, the virtual input is found by name and selected, and
 * afterwards the MIDI inputs, the audio library and the loaded banks are freed.
 */
#include "support/liveengine.h"

#include <cstdint>
#include <vector>

#include "audiolib.h"
#include "enginestate.h"
#include "mididevices.h"
#include "midiengine.h"
#include "synthbank.h"
#include "utility.h"
#include "virtualports.h"

void PrepareLiveStart(const std::filesystem::path& folder)
{
    bankmaker::WriteSyntheticBank(folder / "H_DataI.dat", {{"Sine", 0, 43}});
    bankmaker::WriteSyntheticBank(folder / "H_DataD.dat", {{"Standard", 128, 40}});
    SetExecutableFolder(folder.string());
    AudioDevice = 1;
    PreloadSamples = 0;
    MuteChannel = 0;
}

int MidiInputIndex(const std::string& text)
{
    std::vector<std::string> inputs;
    std::int16_t stored = 0;
    ListMidiInDevices(inputs, stored);
    int index = -1;
    // The loop does not stop at a match, so the last input containing text wins; with no match
    // index stays -1.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i].find(text) != std::string::npos)
            index = static_cast<int>(i);
    return index;
}

bool OpenVirtualInput()
{
    CreateVirtualMidiPorts();
    const int in = MidiInputIndex("Vorlane Synth IN");
    // A negative index means the port was not listed, so no input is selected.
    if (in < 0)
        return false;
    SelectMidiIn(static_cast<std::int16_t>(in));
    return true;
}

void CloseMidiInputs()
{
    for (DWORD i = 0; i < 32; ++i)
        BASS_MIDI_InFree(i);
}

void FreeEngine()
{
    CloseMidiInputs();
    BASS_Free();
    // Each handle is zeroed after it is freed, so Fonts keeps no freed handle.
    for (auto& font : Fonts) {
        BASS_MIDI_FontFree(font.font);
        font.font = 0;
    }
}
