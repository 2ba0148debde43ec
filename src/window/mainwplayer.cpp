// The player panel: the switch between live mode and player mode, the eleven player
// buttons (transport, position, open, tempo, transposition, export), the seek by a click
// on the progress bar, and the song's open and save dialogs.
//
// An export runs inside the export button's handler and hands the window its events
// between blocks, so these handlers can run nested in it: every player control that
// would change the song under the export ends the export first.

#include "mainw.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>

#include "audiolib.h"
#include "channelstate.h"
#include "dialogs.h"
#include "enginestate.h"
#include "songexport.h"
#include "songplayer.h"
#include "ui_mainw.h"
#include "utility.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

constexpr float MinTempo = 40.0f;
constexpr float MaxTempo = 250.0f;
constexpr std::int32_t MaxTranspose = 12;

// A regular file, a symbolic link followed. Folders, FIFOs and devices do not count: the
// song loader would read a folder as nothing and block on a FIFO.
bool IsExistingFile(const std::string& path)
{
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

// The file name of path without its folder and without the part from its last ".".
QString SongBaseName(const std::string& path)
{
    const std::string name = path.substr(path.find_last_of('/') + 1);
    return QString::fromStdString(name.substr(0, name.find_last_of('.')));
}

// The abort a player control gives a running export; nothing while none runs.
void EndRunningExport()
{
    if (ExportRunning())
        ExportAbort.store(1, relaxed);
}

}  // namespace

void TFormMain::SwitchMidiPlayerSwitch(QObject* Sender)
{
    auto* control = qobject_cast<VSwitch*>(Sender);
    const bool on = (control ? control : ui_->SwitchMidiPlayer)->isChecked();
    // The steps keep their order: the resets act on the stream of the mode in force at
    // the moment of the call.
    if (on) {
        ui_->LabelMidiInDisabled->setVisible(true);
        ResetMidiSystem(SynthMode.load(relaxed));  // still live mode: the live stream
        PlayerMode.store(1, relaxed);
        SetOpacity(ui_->PanelPlayer, 1.0);
        ui_->LabelMidiIn->setEnabled(false);
        ui_->ComboMidiIn->setEnabled(false);
        EnablePlayerButtons(true);
        EnableDrumEdit(false);
        ClearPianoNotes();
    } else {
        // An export renders through the player path and would take the stop below for
        // its end, reporting a truncated file as saved.
        EndRunningExport();
        ui_->LabelMidiInDisabled->setVisible(false);
        SongTransport(0);  // stopped where it is, still loaded
        SetOpacity(ui_->PanelPlayer, 0.5);
        ui_->LabelMidiIn->setEnabled(true);
        ui_->ComboMidiIn->setEnabled(true);
        PlayerMode.store(0, relaxed);
        EnablePlayerButtons(false);
        EnableDrumEdit(true);
        ClearPianoNotes();
        ResetMidiSystem(SynthMode.load(relaxed));  // live mode again: the live stream
    }
    ResetSongOverrides();
    ResetChannelState();  // bank fallback on the stream of the new mode
}

void TFormMain::CtrlButtons(QObject* Sender)
{
    if (Sender)
        PlayerCommand(static_cast<std::uint8_t>(TagOf(Sender) & 0xFF));
}

void TFormMain::PlayerCommand(std::uint8_t command)
{
    // Every command ends a running export; the command itself then runs as usual.
    ExportAbort.store(1, relaxed);
    const HSTREAM song = SongStream.load(relaxed);
    switch (command) {
    case 0:
        SongTransport(0);
        SeekSongPercent(0);
        break;
    case 1: SongTransport(1); break;
    case 2: SongTransport(2); break;
    case 3:
    case 4: {
        // The position as last shown, to the nearest whole percent, halves to even.
        const float shown = SongPercent.load(relaxed);
        const double held = std::isfinite(shown) ? std::clamp<double>(shown, -1000.0, 1000.0) : 0.0;
        const auto percent = static_cast<std::int32_t>(std::nearbyint(held));
        SeekSongPercent(command == 3 ? percent - 1 : percent + 1);
        break;
    }
    case 5:
        if (!OpenSong())
            return;
        break;
    case 6:
    case 7: {
        float tempo = SongTempo.load(relaxed);
        // No song has set a tempo yet: nothing to move, nothing to divide by.
        if (!(tempo > 0.0f))
            break;
        // A song's own tempo outside the range moves towards it, never further out.
        if (command == 6 && tempo > MinTempo)
            tempo -= 1.0f;
        if (command == 7 && tempo < MaxTempo)
            tempo += 1.0f;
        SongTempo.store(tempo, relaxed);
        SendMidiEvent(song, 0, MIDI_EVENT_TEMPO, static_cast<DWORD>(60000000.0 / tempo));
        TempoOverride.store(tempo, relaxed);
        break;
    }
    case 8:
    case 9: {
        std::int32_t transpose = SongTranspose.load(relaxed);
        if (command == 8 && transpose > -MaxTranspose)
            --transpose;
        if (command == 9 && transpose < MaxTranspose)
            ++transpose;
        SongTranspose.store(transpose, relaxed);
        // Sounding notes would end at the wrong key: they are cut first.
        for (DWORD channel = 0; channel < 16; ++channel) {
            if (IsDrumChannel(channel))
                continue;
            SendMidiEvent(song, channel, MIDI_EVENT_SOUNDOFF, 0);
            SendMidiEvent(song, channel, MIDI_EVENT_TRANSPOSE, static_cast<DWORD>(transpose + 100));
        }
        break;
    }
    case 10:
        if (!ExportSong())
            return;
        break;
    default: break;
    }
    ClearPianoNotes();
}

bool TFormMain::OpenSong()
{
    const QString chosen = OpenFileName(QString(), QStringLiteral("Midi files (*.mid *.kar *.midi)"), QString());
    if (chosen.isEmpty())
        return true;
    const std::string path = chosen.toStdString();
    if (!IsExistingFile(path)) {
        ShowMessage(QStringLiteral("File does not exist."));
        return false;
    }
    LoadMidiFile(path, false, false);
    return true;
}

bool TFormMain::ExportSong()
{
    // Pressed during an export: the abort raised by the command ends that export, and a
    // second one cannot run beside it.
    if (ExportRunning())
        return true;
    const std::int16_t quality = ExportQuality.load(relaxed);
    const bool mp3 = quality != 0;
    const QString suffix = mp3 ? QStringLiteral("mp3") : QStringLiteral("wav");
    const QString title = QStringLiteral("Export your midifile in .") + suffix;
    const QString filter = mp3 ? QStringLiteral("MP3 file (*.mp3)") : QStringLiteral("Wave file (*.wav)");
    const QString suggested =
        QDir(QString::fromStdString(ExportFolder)).filePath(SongBaseName(SongPath) + QLatin1Char('.') + suffix);
    if (SongPath.empty()) {
        ShowMessage(QStringLiteral("Nothing to export"));
        return false;
    }
    if (!IsExistingFile(SongPath)) {
        ShowMessage(QStringLiteral("Nothing to export: the song's file ") + QString::fromStdString(SongPath) +
                    QStringLiteral(" no longer exists"));
        return false;
    }
    const QString target = SaveFileName(title, filter, suggested, suffix);
    if (target.isEmpty())
        return true;
    ExportMidiFile(target.toStdString(), quality);
    return true;
}

void TFormMain::ProgressBarPlayerMouseDown(QObject* Sender, Qt::MouseButton, Qt::KeyboardModifiers, float X, float)
{
    auto* bar = qobject_cast<QWidget*>(Sender);
    const int width = (bar ? bar : ui_->ProgressBarPlayer)->width();
    if (width <= 0 || !std::isfinite(X))
        return;
    // A seek under a running export would leave a gap or a repeat in its file.
    EndRunningExport();
    const double percent = std::trunc(std::clamp(static_cast<double>(X) / width * 100.0, -1000.0, 1000.0));
    SeekSongPercent(static_cast<std::int32_t>(percent));
}

void TFormMain::EnablePlayerButtons(bool enabled)
{
    for (VButton* button :
         {ui_->ButtonPlay, ui_->ButtonPause, ui_->ButtonStop, ui_->ButtonEjt, ui_->ButtonFF, ui_->ButtonRR,
          ui_->ButtonTempoM, ui_->ButtonTempoP, ui_->ButtonToneM, ui_->ButtonToneP, ui_->ButtonExport})
        button->setEnabled(enabled);
}

void TFormMain::EnableDrumEdit(bool enabled)
{
    for (VTrackBar* slider : TrackDMs) {
        if (slider)
            slider->setEnabled(enabled);
    }
}
