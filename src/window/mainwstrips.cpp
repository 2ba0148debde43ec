// The channel strips: each channel's volume slider (its mix level in the synthesizer),
// its on / mute light with solo on the right button, the quick buttons above the display,
// the double-click reset of a slider and the choice of the current channel.
//
// Every operation that moves a slider does so only through the slider: its change event,
// raised only on a real change, sends and stores the level.

#include "mainw.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "audiolib.h"
#include "channelstate.h"
#include "enginestate.h"
#include "utility.h"
#include "windowutility.h"

namespace {

constexpr double kNormalLevel = 100.0;

// The channel a strip's control stands for, or -1 for a Tag outside 0..15.
int ChannelOf(const QObject* control)
{
    const int c = TagOf(control);
    return c >= 0 && c < 16 ? c : -1;
}

// Sets the 16 channel sliders in channel order to level(j).
template <typename LevelOf>
void SetChannelSliders(const std::array<VTrackBar*, 16>& sliders, LevelOf level)
{
    for (int j = 0; j < 16; ++j) {
        if (sliders[j])
            sliders[j]->setValue(level(j));
    }
}

}  // namespace

void TFormMain::TrackVolChange(QObject* Sender)
{
    auto* slider = qobject_cast<VTrackBar*>(Sender);
    const int c = ChannelOf(Sender);
    if (!slider || c < 0)
        return;
    const auto level = static_cast<std::uint8_t>(std::trunc(std::clamp(slider->value(), 0.0, 200.0)));
    const auto channel = static_cast<DWORD>(c);
    SendMidiEvent(LiveStream.load(), channel, MIDI_EVENT_MIXLEVEL, level);
    // Also in live mode: with no song loaded the send fails without effect.
    SendMidiEvent(SongStream.load(), channel, MIDI_EVENT_MIXLEVEL, level);
    TrackMixLevel[c] = level;
    // Lit for any value above 0, so 0.5 sends level 0 and stays lit.
    if (RectLeds[c])
        RectLeds[c]->setFill(QColor::fromRgba(slider->value() > 0 ? DisplayColors.Highlight : DisplayColors.Normal));
}

void TFormMain::SwitchSoloTrack(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers, float, float)
{
    const int c = ChannelOf(Sender);
    if (c < 0 || !TrackVols[c])
        return;
    const bool atNormal = TrackVols[c]->value() == kNormalLevel;
    if (Button == Qt::RightButton) {
        int audible = 0;
        for (const VTrackBar* slider : TrackVols)
            audible += slider && slider->value() > 0 ? 1 : 0;
        if (audible == 1 && atNormal)
            SetChannelSliders(TrackVols, [](int) { return kNormalLevel; });
        else
            SetChannelSliders(TrackVols, [c](int j) { return j == c ? kNormalLevel : 0.0; });
    } else {
        TrackVols[c]->setValue(atNormal ? 0.0 : kNormalLevel);
    }
}

void TFormMain::TrackAutoDblClick(QObject* Sender)
{
    if (auto* slider = qobject_cast<VTrackBar*>(Sender))
        slider->setValue(kNormalLevel);
}

void TFormMain::ButtonBassAndDrumClick(QObject*)
{
    SetChannelSliders(TrackVols, [](int j) { return j == 1 || j == 9 ? kNormalLevel : 0.0; });
}

void TFormMain::ButtonDrumsClick(QObject*)
{
    SetChannelSliders(TrackVols, [](int j) { return j == 9 ? kNormalLevel : 0.0; });
}

void TFormMain::ButtonAllClick(QObject*)
{
    SetChannelSliders(TrackVols, [](int) { return kNormalLevel; });
}

void TFormMain::Click_onDisplay(QObject* Sender, Qt::MouseButton, Qt::KeyboardModifiers, float, float)
{
    const int c = ChannelOf(Sender);
    if (c < 0)
        return;
    CurrentChannel = c;
    HighlightChannel();
}

void TFormMain::ResetTrackVolumes()
{
    const int muted = MuteChannel.load();
    SetChannelSliders(TrackVols, [muted](int j) { return j + 1 == muted ? 0.0 : kNormalLevel; });
}
