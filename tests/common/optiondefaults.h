#pragma once
// Puts every option variable back to its initial value (the engine's defaults), for
// tests that write or read the options file.

#include "utility.h"

inline void ResetOptionsToDefaults()
{
    AudioDevice = 1;
    MidiInDevice = 0;
    BufferLength = 100;
    Polyphony = 64;
    MasterVolume = 80;
    DrumEffects = 0;
    MuteChannel = 0;
    DisplayStyle = 0;
    LedLock = 0;
    PreloadSamples = 1;
    AutoPlay = 1;
    CheckUpgrades = 1;
    AutoMfx = 1;
    ExportQuality = 2;
    RemapEnabled = 1;
    EqualizerEnabled = 0;
    for (auto& gain : EqGains)
        gain = 0;
    for (auto& level : DrumLevels)
        level = 100;
}
