// The equalizer's presets and the double-click reset of a band, and the reset of the
// drum-group levels. The change handlers of these sliders and the two switches
// (TrackEqChange, SwitchEqualizerSwitch, TrackDmChange, SwitchRemapSwitch) live with the
// controls a start restores, in mainw.cpp.
//
// Every operation here moves sliders only: their change events, raised only on a real
// change, apply and store the values.

#include "mainw.h"

#include <array>

#include "Equalizer.h"

namespace {

// Gains in dB of the bands 80 Hz, 200 Hz, 500 Hz, 1 kHz, 4 kHz and 12 kHz, by preset
// button Tag 1..6.
constexpr int kPresetCount = 6;
constexpr std::array<std::array<int, EqBandCount>, kPresetCount> kEqPresets = {{
    {0, 0, 0, 0, 0, 0},     // Flat
    {3, 1, -1, 1, 3, 4},    // Loudness
    {3, 2, 0, -1, -2, -3},  // More Bass
    {-3, -2, 0, 0, 2, 5},   // More High
    {-2, 0, 4, 3, 0, -2},   // Pop Music
    {1, 2, -3, 2, 1, 3},    // Dance
}};

constexpr double kDrumLevelNormal = 100.0;

}  // namespace

void TFormMain::TrackEqDblClick(QObject* Sender)
{
    if (auto* slider = qobject_cast<VTrackBar*>(Sender))
        slider->setValue(0.0);
}

void TFormMain::ButtonEqPClick(QObject* Sender)
{
    const int preset = TagOf(Sender);
    if (preset < 1 || preset > kPresetCount)
        return;
    // A slider stands at the negated gain: the top of its range is the lowest gain.
    const auto& gains = kEqPresets[static_cast<std::size_t>(preset - 1)];
    for (int b = 0; b < EqBandCount; ++b) {
        if (TrackEqus[b])
            TrackEqus[b]->setValue(static_cast<double>(-gains[static_cast<std::size_t>(b)]));
    }
}

void TFormMain::LabelDmResetClick(QObject*)
{
    for (VTrackBar* slider : TrackDMs) {
        if (slider)
            slider->setValue(kDrumLevelNormal);
    }
}
