/*
 * Starts the engine for the player's tests. It either writes synthetic banks into its own
 * temporary folder or uses the shipped ones, resets engine state and the options the start reads,
 * and replaces the window hooks with lambdas that record into the public members. It then starts
 * the audio engine in player mode. The destructor turns player mode off, frees the library, and
 * clears the state, the hooks and the folder again.
 */
#include "playerengine.h"

#include "channelstate.h"
#include "enginehooks.h"
#include "enginestate.h"
#include "midiengine.h"
#include "synthbank.h"
#include "utility.h"

PlayerEngine::PlayerEngine(Banks banks) : folder_("vorlane-player")
{
    if (banks == Banks::Synthetic) {
        std::vector<bankmaker::SynthPreset> melodic;
        // Writes one sine preset in bank 0 for each program from 0 to 127, named after its
        // program; program 5, for example, becomes "Sine 5".
        for (int program = 0; program < 128; ++program)
            melodic.push_back({"Sine " + std::to_string(program), 0, program, bankmaker::Wave::Sine, 0.5});
        bankmaker::WriteSyntheticBank(folder_.path() / "H_DataI.dat", melodic);
        // The drum bank holds only kits 0 and 40, both in bank 128.
        bankmaker::WriteSyntheticBank(
            folder_.path() / "H_DataD.dat",
            {{"Kit 0", 128, 0, bankmaker::Wave::Noise, 0.3}, {"Kit 40", 128, 40, bankmaker::Wave::Noise, 0.3}});
        SetExecutableFolder(folder_.path().string());
    } else {
        SetExecutableFolder("");
    }

    // The state is reset before the option values are set, so the assignments below are not
    // overwritten.
    ResetEngineState();
    AudioDevice = 0;
    AutoPlay = 0;
    RemapEnabled = 0;
    AutoMfx = 0;
    PreloadSamples = 0;

    // Clearing Hooks first leaves any hook not set below empty.
    Hooks = {};
    Hooks.ShowMessage = [this](const std::string& text) { messages.push_back(text); };
    // Records the question and answers with answerYes, which a test sets before the call.
    Hooks.AskYesNo = [this](const std::string& text) {
        questions.push_back(text);
        return answerYes;
    };
    Hooks.OpenFolder = [this](const std::string& f) { openedFolders.push_back(f); };
    Hooks.EqualizerSwitchIsOn = [this] { return equalizerSwitchOn; };
    Hooks.ReapplyEqualizer = [this] { ++equalizerReapplied; };
    Hooks.ResetTrackVolumes = [this] { ++trackVolumesReset; };

    // Runs after the folder and options are set, because the start reads them.
    InitAudioEngine();
    PlayerMode = 1;
}

PlayerEngine::~PlayerEngine()
{
    PlayerMode = 0;
    BASS_Free();
    ResetEngineState();
    Hooks = {};
    SetExecutableFolder("");
}
