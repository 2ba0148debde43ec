#pragma once
// The main window: its layout (mainw.ui), the start of the application in a fixed order,
// the device choosers, the close with its exit question, the colour themes and the
// controls whose stored values a start restores.
//
// Threads: everything here runs on the main thread. The engine's threads never touch a
// widget; the window reads the engine's atomics on its timers.

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "widgets.h"

namespace Ui {
class FormMain;
}
class QMenu;
class QAction;
class QTimer;

// Window state shared with the other parts of the window.
extern std::int32_t FormReady;    // 0 while the main window is being created, then 1
extern std::uint8_t ConfirmExit;  // 1: ask before the main window closes
extern std::uint8_t Closing;      // 1 once the main window has closed

// The start of the application could not finish (a sound-bank file is missing); what()
// is the message for the user.
class StartFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TFormMain : public QWidget {
    Q_OBJECT
public:
    explicit TFormMain(QWidget* parent = nullptr);
    ~TFormMain() override;

    // The creation handler: brings the engine, the MIDI input and the controls up in
    // order. Throws StartFailure when the engine cannot start; nothing after the failing
    // step has run.
    void FormCreate(QObject* Sender);

    // Close query and close handler, run by closeEvent.
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void FormClose(QObject* Sender);

    Ui::FormMain& ui() { return *ui_; }

    // Number of engine starts this window has run (from the device list's handler).
    int EngineStarts() const { return engineStarts_; }

    // Handler names the layout binds that this window does not have.
    const QStringList& UnboundHandlers() const { return unbound_; }

    // Control arrays, filled once by BuildControlArrays.
    std::array<VRectangle*, 16> RectMeters{};
    std::array<VLabel*, 16> LabelInsts{};
    std::array<VLabel*, 60> LabelInstrs{};
    std::array<VRectangle*, 16> RectPianos{};
    std::array<VTrackBar*, 16> TrackVols{};
    std::array<VRectangle*, 16> RectLeds{};
    std::array<VLabel*, 16> LabelFamilys{};
    std::array<VLabel*, 8> LabelDMs{};
    std::array<VLabel*, 16> LabelTrs{};
    std::array<VTrackBar*, 8> TrackDMs{};
    std::array<VTrackBar*, 6> TrackEqus{};

    // Components without a place on screen.
    QTimer* DrawingTimer = nullptr;
    QTimer* InitTimer = nullptr;
    QMenu* PopupTools = nullptr;
    QAction* MenuItemOptions = nullptr;
    QAction* MenuItemSupport = nullptr;
    QAction* MenuItemHelp = nullptr;
    QAction* MenuItemCheckUpgrade = nullptr;
    QAction* MenuItemExit = nullptr;

    // True while the window has its compact size.
    bool pianoStop = false;

    // Display ticks since the instrument panel was last filled or a voice was picked.
    std::uint32_t panelinstrcycles = 0;
    // Free-running display tick counter, 0..1000.
    std::uint32_t panelcycles = 0;

public slots:
    void InitTimerTimer(QObject* Sender);
    void ComboAudioChange(QObject* Sender);
    void ComboMidiInChange(QObject* Sender);
    // The user chose entry index of the list, whether or not it was the one shown: stores
    // it as the device (the change handler has already run for a different entry).
    void ComboAudioChosen(int index);
    void ComboMidiInChosen(int index);
    void ButtonRefreshAudioClick(QObject* Sender);
    void ButtonRefreshMidiInClick(QObject* Sender);
    void MenuItemExitClick(QObject* Sender);
    void ButtonToolsClick(QObject* Sender);

    void TrackBarMainVolumeChange(QObject* Sender);
    void TrackEqChange(QObject* Sender);
    void SwitchEqualizerSwitch(QObject* Sender);
    void TrackDmChange(QObject* Sender);
    void SwitchRemapSwitch(QObject* Sender);

    void ButtonStyClick(QObject* Sender);
    void ImageChangeDimClick(QObject* Sender);

    // ---- Display refresh and channel strips (mainwdisplay.cpp, mainwstrips.cpp) ----
    // The 100 ms display tick: repaints the piano (unless the window is compact), then
    // refreshes the display.
    void DrawingTimerTimer(QObject* Sender);
    // A channel slider (Tag = channel) changed: sends its level to both streams, keeps it
    // in TrackMixLevel and lights the channel's light while the slider is above 0.
    void TrackVolChange(QObject* Sender);
    // Channel light or "M" (Tag = channel): the right button solos the channel, or un-solos
    // when it is the only one audible at 100; any other button toggles 100 and 0.
    void SwitchSoloTrack(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, float X, float Y);
    // The double-clicked slider back to 100.
    void TrackAutoDblClick(QObject* Sender);
    // Quick buttons: channels 2 and 10 only, channel 10 only, all channels at 100.
    void ButtonBassAndDrumClick(QObject* Sender);
    void ButtonDrumsClick(QObject* Sender);
    void ButtonAllClick(QObject* Sender);
    // A press on a channel name (Tag = channel), any button: makes it the current channel.
    void Click_onDisplay(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, float X, float Y);
    // After a song load: every channel slider to 100, the one of MuteChannel to 0.
    void ResetTrackVolumes();

private:
    // One display tick: copies the engine's state into the controls, decays the meters
    // and clears the activity flags. Does nothing once the window has closed.
    void RefreshDisplay();

public slots:

    // ---- On-screen piano (mainwpiano.cpp) ----
public:
    // Width and height of a key marker in pixels.
    static constexpr std::array<std::int16_t, 2> KeyMarkerSize = {11, 18};

public slots:
    // Paints the 85 key markers with the painter PaintPiano hands over.
    void PaintPianoPaint(QObject* Sender, QPainter* Canvas);
    // Plays the key under X (the strip's own coordinate) on the current channel; Y, the
    // button and the modifiers do not matter.
    void PaintPianoMouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, float X, float Y);
    // Silences the current channel and releases every key of the display.
    void PaintPianoMouseUp(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, float X, float Y);
    // Left click on the piano light of channel Sender.Tag: shows or hides that channel.
    void SwitchOnPiano(QObject* Sender);
    // Any press on a piano light; the right button solos channel Sender.Tag, or shows
    // every channel again when it was the only one shown.
    void SwitchSoloPiano(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, float X, float Y);

private:
    void DrawPiano(QPainter* canvas);

public slots:

    // ---- Instrument panel (mainwinstruments.cpp) ----
public slots:
    // Open the panel: on the channel Sender.Tag (a channel name), or on the current
    // channel (the patch and multi-effect lines).
    void LabelInst0Click(QObject* Sender);
    void LabelDispPatchNameClick(QObject* Sender);
    // Lists the family Sender.Tag.
    void LabelFamilyClick(QObject* Sender);
    // Gives the current channel the voice Voicelist[Sender.Tag] (bound to LabelInstr0..59
    // at start-up).
    void ChangePatchOnClick(QObject* Sender);
    void RectExitInstClick(QObject* Sender);
    // Turns the "Lock when change" option (LedLock) over.
    void RectLedLockClick(QObject* Sender);

public:
    // One voice of the panel's list: its shown name, program 0..127 (the kit number on a
    // drum channel) and bank MSB 0..127 (0 for a kit).
    struct DYSP_VOICE_TYPE {
        std::string name;
        std::int16_t PC = 0;
        std::int16_t MSB = 0;
    };
    // Entry j is the voice shown on LabelInstrs[j]; entries 60..88 are never used.
    std::array<DYSP_VOICE_TYPE, 89> Voicelist{};

    // Opens the panel on channel Sender.Tag (0..15; any other Tag does nothing), listing
    // the family of the channel's program.
    void OpenInstrumentPanel(QObject* Sender);
    // Fills the family labels, the voice labels and Voicelist for family 0..15 (any
    // other number lists family 0), or with the kits on a drum channel.
    void SelectInstrument(std::int16_t family);

public slots:
    // ---- Player panel (mainwplayer.cpp) ----
    // Enters player mode (switch on) or goes back to live mode (off).
    void SwitchMidiPlayerSwitch(QObject* Sender);
    // A player button: runs the command given by the low 8 bits of its Tag.
    void CtrlButtons(QObject* Sender);
    // Seeks the song to the clicked percentage of the bar, for any button, in either mode.
    void ProgressBarPlayerMouseDown(QObject* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, float X,
                                    float Y);

private:
    // Ends a running export, then runs one command: 0 stop, 1 play, 2 pause, 3 rewind and
    // 4 forward by one percent, 5 open, 6 / 7 tempo down / up, 8 / 9 transpose down / up,
    // 10 export; higher values only end the export.
    void PlayerCommand(std::uint8_t command);
    // The open and export commands; false when the command ended with an error message.
    bool OpenSong();
    bool ExportSong();
    // Enabled state of the eleven player buttons / of the eight drum-group sliders.
    void EnablePlayerButtons(bool enabled);
    void EnableDrumEdit(bool enabled);

public slots:
    // ---- Equalizer, drum-level and remap controls (mainwcontrols.cpp) ----
    // The double-clicked equalizer slider back to 0 (0 dB).
    void TrackEqDblClick(QObject* Sender);
    // Sets the six equalizer sliders to the preset Sender.Tag (1..6; any other Tag does
    // nothing); their change events apply and store the gains.
    void ButtonEqPClick(QObject* Sender);
    // Every drum-group slider back to 100.
    void LabelDmResetClick(QObject* Sender);

public slots:
    // ---- Tools menu, update check and support window (mainwtools.cpp) ----
    // "Support" and the title label: one more support window, shown (it becomes
    // FormSupport); the ones opened before stay.
    void MenuItemSupportClick(QObject* Sender);
    void LabelAppModeClick(QObject* Sender);
    // "Help / Guide": the help page in the browser.
    void MenuItemHelpClick(QObject* Sender);
    // "Check Upgrades": the update check with its messages.
    void MenuItemCheckUpgradeClick(QObject* Sender);
    // The maker's logo: the home page in the browser.
    void ImageLOgoClick(QObject* Sender);
    // "Open Audio/Midi Setup": starts the first installed of AudioMidiSetupPrograms, or
    // says on the status line that none is installed.
    void ButtonMidiPanelClick(QObject* Sender);

public:
    // The audio and MIDI settings programs the setup button looks for, in this order.
    static const QStringList AudioMidiSetupPrograms;

private:
    // Owns the support windows opened from this window (a child object); they live as
    // long as it does.
    class SupportWindowList;
    SupportWindowList* supportWindows_ = nullptr;

public slots:

public slots:
    // ---- Options panel (mainwoptions.cpp) ----
    // The tools menu's "Options": opens the panel.
    void MenuItemOptionsClick(QObject* Sender);
    // Shows the buffer slider's value, truncated, in LabelBuffer.
    void TrackBufferChange(QObject* Sender);
    // The buffer slider back to 100 ms.
    void TrackBufferDblClick(QObject* Sender);
    // Latency preset Sender.Tag: 0 the device's latency, 1 that + 5 ms, 2 that + 25 ms,
    // 3 100 ms. With no latency known, every preset only shows a message.
    void ButtonLatencyClick(QObject* Sender);
    // Hides the panel; no option changes.
    void ButtonCancelClick(QObject* Sender);
    // Stores the panel into the options, resets the channel sliders, drops the loaded
    // song, restarts the engine (a running export is aborted first, a switched-on
    // equalizer is built again), resets the MIDI system and saves the options. A start
    // that fails shows its error; the reset and the save are then left out.
    void ButtonApplyClick(QObject* Sender);

public:
    // DrumEffects (16 bits) against a check box: true exactly for 1; 1 for 1, else 0.
    static bool ShortIsOne(std::int32_t value);
    static std::int32_t ByteIsOne(std::uint8_t value);

private:
    // Loads every control of the panel from the options and shows the panel.
    void ShowOptions();

public slots:

public:
    // Colour themes (mainwthemes.cpp).
    void ApplyTheme(int theme);
    void HighlightChannel();
    void ApplyDisplayColors();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControlArrays();
    void FillEngineHooks();
    void CreateComponents();
    // Runs an engine start from a handler; false when it failed (the message is shown,
    // or kept for FormCreate while the window is being created).
    bool StartEngine();
    // After an engine restart: the equalizer again while its switch is on.
    void RebuildEqualizer();
    // Empties the audio list, lists the devices and selects the stored one, which starts
    // the engine on it.
    void FillAudioList();
    // Empties the MIDI list, closes the stored input, lists the inputs and selects the
    // stored one (which opens it). Returns the stored index.
    std::int16_t FillMidiInList();
    template <typename T>
    T* Control(const QString& name);

    std::unique_ptr<Ui::FormMain> ui_;
    QStringList unbound_;
    bool creating_ = false;
    int engineStarts_ = 0;
    // Set while a list selects a fallback entry for a stored device it lacks.
    bool audioFallback_ = false;
    bool midiFallback_ = false;
    std::string startError_;
};

extern TFormMain* FormMain;

// The update check, which ends in closing the main window (webutility.h does the asking):
// asks the update server for the newest version, without waiting: the answer is handled
// by the event loop when it comes (within UpdateTimeoutMs). A newer one than
// CurrentVersion raises the upgrade question (in both modes); Yes opens the download page,
// and after a pause the main window closes without its exit question, which saves the
// options and ends the application. Silent only keeps back the "no upgrade" and "cannot
// check" messages. One check runs at a time: asked for while one runs, nothing new starts,
// and a check asked for not silently makes the running one show its messages. A check is
// owned by the main window and ends with it. Nothing ever leaves it: a failure ends it.
void CheckForUpgrade(bool silent);
// True while a check started by CheckForUpgrade waits for its answer.
bool UpgradeCheckRunning();
