// The options panel: the options that need an engine restart or concern the player and
// the export. Opening it loads the controls from the options; Cancel only hides it; Apply
// stores the controls, resets the channel sliders, drops the loaded song, restarts the
// engine, resets the MIDI system and saves the options file. The check boxes and lists
// only hold values until Apply.

#include "mainw.h"

#include <QCheckBox>

#include <algorithm>
#include <cmath>
#include <exception>

#include "channelstate.h"
#include "dialogs.h"
#include "enginestate.h"
#include "midiengine.h"
#include "ui_mainw.h"
#include "utility.h"

namespace {

constexpr const char* kNoLatency = "Cannot detect audio latency for this audio device";
constexpr const char* kNoSong = "No Song Loaded";
constexpr double kDefaultBufferMs = 100.0;
// ComboPoly lists 8, 16, ..., 128 voices.
constexpr int kVoiceStep = 8;

// The output device's own latency in ms: the delay it adds after the library's buffer
// (JACK: its periods and port latency; PulseAudio: the stream's reported latency), without
// that buffer, which is what the presets set. 0 or less when none is known ("No sound", no
// output started). The one place where the window asks for it.
std::int32_t DeviceLatencyMs() { return GetOutputLatency(); }

// Selects entry index, or the nearest entry of the list when it has no such entry (an
// option stored outside the panel's range), so that Apply never reads "no selection".
void SelectNearest(VComboBox* combo, int index)
{
    combo->SetItemIndex(std::clamp(index, 0, std::max(combo->count() - 1, 0)));
}

// The selected entry, 0 when none is selected.
int SelectedEntry(const VComboBox* combo) { return std::max(combo->ItemIndex(), 0); }

std::uint8_t Flag(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

std::int16_t Truncated(double value) { return static_cast<std::int16_t>(std::trunc(value)); }

}  // namespace

bool TFormMain::ShortIsOne(std::int32_t value) { return value == 1; }

std::int32_t TFormMain::ByteIsOne(std::uint8_t value) { return value == 1 ? 1 : 0; }

void TFormMain::ShowOptions()
{
    Ui::FormMain& ui = *ui_;
    ui.TrackBuffer->setValue(BufferLength.load());
    // A value the slider already held raises no change, and the layout's label does not
    // match the layout's slider: the label is set here as well.
    TrackBufferChange(ui.TrackBuffer);
    ui.CheckBoxAutoPlay->setChecked(AutoPlay.load() != 0);
    ui.CheckBoxUpgrades->setChecked(CheckUpgrades.load() != 0);
    // 64..71 voices show "64"; fewer than 8 show "8", more than 135 "128".
    SelectNearest(ui.ComboPoly, Polyphony.load() / kVoiceStep - 1);
    SelectNearest(ui.ComboMuteTr, MuteChannel.load());
    ui.CheckBoxEFX->setChecked(ShortIsOne(DrumEffects.load()));
    ui.CheckBoxPreload->setChecked(PreloadSamples.load() != 0);
    ui.CheckBoxMfx->setChecked(AutoMfx.load() != 0);
    SelectNearest(ui.ComboExportQuality, ExportQuality.load());
    ui.PanelOptions->raise();
    ui.PanelOptions->show();
}

void TFormMain::MenuItemOptionsClick(QObject*) { ShowOptions(); }

void TFormMain::TrackBufferChange(QObject*)
{
    ui_->LabelBuffer->setText(QString::number(Truncated(ui_->TrackBuffer->value())));
}

void TFormMain::TrackBufferDblClick(QObject*) { ui_->TrackBuffer->setValue(kDefaultBufferMs); }

void TFormMain::ButtonLatencyClick(QObject* Sender)
{
    const std::int32_t latency = DeviceLatencyMs();
    if (latency <= 0) {
        ShowMessage(QString::fromLatin1(kNoLatency));
        return;
    }
    double buffer = 0.0;
    switch (TagOf(Sender)) {
    case 0:  // Very Low
        buffer = latency;
        break;
    case 1:  // Low
        buffer = latency + 5.0;
        break;
    case 2:  // Medium
        buffer = latency + 25.0;
        break;
    case 3:  // Default Midiplayer
        buffer = kDefaultBufferMs;
        break;
    default: return;
    }
    ui_->TrackBuffer->setValue(buffer);
}

void TFormMain::ButtonCancelClick(QObject*) { ui_->PanelOptions->hide(); }

void TFormMain::ButtonApplyClick(QObject*)
{
    Ui::FormMain& ui = *ui_;
    BufferLength = Truncated(ui.TrackBuffer->value());
    AutoPlay = Flag(ui.CheckBoxAutoPlay);
    CheckUpgrades = Flag(ui.CheckBoxUpgrades);
    Polyphony = static_cast<std::int16_t>(SelectedEntry(ui.ComboPoly) * kVoiceStep + kVoiceStep);
    MuteChannel = static_cast<std::int16_t>(SelectedEntry(ui.ComboMuteTr));
    DrumEffects = static_cast<std::int16_t>(ByteIsOne(Flag(ui.CheckBoxEFX)));
    PreloadSamples = Flag(ui.CheckBoxPreload);
    AutoMfx = Flag(ui.CheckBoxMfx);
    ButtonAllClick(ui.ButtonAll);
    const std::int16_t muted = MuteChannel;
    if (muted > 0 && muted <= 16 && TrackVols[muted - 1])
        TrackVols[muted - 1]->setValue(0.0);
    ExportQuality = static_cast<std::int16_t>(SelectedEntry(ui.ComboExportQuality));
    SongPath.clear();
    SongFileName = kNoSong;
    ui.PanelOptions->hide();

    try {
        InitAudioEngine();
    } catch (const std::exception& e) {
        ShowMessage(QString::fromStdString(e.what()));
        return;
    }
    RebuildEqualizer();
    ResetMidiSystem(SynthMode.load());
    SaveOptions();
}
