#pragma once
// Starts the engine on the no-sound device, by default with small synthetic sound banks
// (sine tones for every melodic program, noise for the drum kits), for the player's tests.
// The window's hooks are replaced by recording fakes.

#include <string>
#include <vector>

#include "support/tempfolder.h"

class PlayerEngine {
public:
    enum class Banks {
        Synthetic,
        Shipped
    };
    // Starts the engine with player mode on, AutoPlay off, the remap and the automatic
    // multi-effects off, nothing muted. Synthetic banks are written into a folder of the
    // engine's own; the shipped banks are those the build makes beside the test programs.
    explicit PlayerEngine(Banks banks = Banks::Synthetic);
    ~PlayerEngine();
    PlayerEngine(const PlayerEngine&) = delete;
    PlayerEngine& operator=(const PlayerEngine&) = delete;

    // A path in the engine's folder.
    std::string file(const std::string& name) const { return folder_.file(name); }

    // What the hooks saw.
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    std::vector<std::string> openedFolders;
    bool answerYes = false;
    bool equalizerSwitchOn = false;
    int equalizerReapplied = 0;
    int trackVolumesReset = 0;

private:
    TempFolder folder_;
};
