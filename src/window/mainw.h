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
extern std::int32_t FormReady;  // 0 while the main window is being created, then 1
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

    // ---- On-screen piano (mainwpiano.cpp) ----

    // ---- Instrument panel (mainwinstruments.cpp) ----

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
