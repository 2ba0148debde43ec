#include "mainw.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QTimer>

#include <cmath>
#include <vector>

#include "Equalizer.h"
#include "dialogs.h"
#include "enginehooks.h"
#include "enginestate.h"
#include "fOpen.h"
#include "midiengine.h"
#include "mididevices.h"
#include "remapSounds.h"
#include "songexport.h"
#include "songplayer.h"
#include "soundnames.h"
#include "ui_mainw.h"
#include "utility.h"
#include "virtualports.h"
#include "webutility.h"
#include "windowutility.h"

std::int32_t FormReady = 0;
std::uint8_t ConfirmExit = 1;
std::uint8_t Closing = 0;
TFormMain* FormMain = nullptr;

namespace {

constexpr int kFullWidth = 800;
constexpr int kFullHeight = 468;
constexpr const char* kExitQuestion = "EXIT Vorlane Synth Driver?";
constexpr const char* kNoMidiInputs = "ERROR! No midi DEVICES open AUDIO/MIDI SETUP";

QStringList ToStringList(const std::vector<std::string>& names)
{
    QStringList items;
    items.reserve(static_cast<qsizetype>(names.size()));
    for (const std::string& name : names)
        items << QString::fromStdString(name);
    return items;
}

// Rounds to the nearest whole number, a tie to the even neighbour.
long RoundHalfEven(double value) { return std::lrint(value); }

}  // namespace

template <typename T>
T* TFormMain::Control(const QString& name)
{
    return qobject_cast<T*>(FindControl(this, name));
}

TFormMain::TFormMain(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::FormMain>())
{
    ui_->setupUi(this);
    ApplyLayoutFonts(this);
    ApplyLayoutOpacity(this);
    for (QWidget* w : findChildren<QWidget*>()) {
        if (w->property("startHidden").toBool())
            w->hide();
    }
    // The steel background is the style book's; a plain QWidget draws no sheet background.
    setAttribute(Qt::WA_StyledBackground);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kFullWidth, kFullHeight);

    CreateComponents();
    unbound_ = BindHandlers(this, this);
    // A choice in these lists restarts the engine or reopens the input: only a deliberate
    // one counts, never a wheel turned while scrolling past them.
    for (VComboBox* heavy : {ui_->ComboAudio, ui_->ComboMidiIn})
        heavy->SetWheelNeedsFocus(true);
    // Choosing the entry already shown raises no change; after a fallback it is still the
    // user's choice to store.
    connect(ui_->ComboAudio, &QComboBox::activated, this, [this](int index) { ComboAudioChosen(index); });
    connect(ui_->ComboMidiIn, &QComboBox::activated, this, [this](int index) { ComboMidiInChosen(index); });
    FormMain = this;
    SetDialogParent(this);
    FillEngineHooks();
}

TFormMain::~TFormMain()
{
    // The engine must not call into a window that is gone.
    Hooks.EqualizerSwitchIsOn = nullptr;
    Hooks.ReapplyEqualizer = nullptr;
    Hooks.ResetTrackVolumes = nullptr;
    Hooks.ProcessMessages = nullptr;
    if (FormMain == this)
        FormMain = nullptr;
    SetDialogParent(nullptr);
}

void TFormMain::CreateComponents()
{
    DrawingTimer = new QTimer(this);
    DrawingTimer->setObjectName("DrawingTimer");
    DrawingTimer->setInterval(100);

    InitTimer = new QTimer(this);
    InitTimer->setObjectName("InitTimer");
    InitTimer->setInterval(2000);
    connect(InitTimer, &QTimer::timeout, this, [this] { InitTimerTimer(InitTimer); });
    connect(DrawingTimer, &QTimer::timeout, this, [this] { DrawingTimerTimer(DrawingTimer); });

    PopupTools = new QMenu(this);
    PopupTools->setObjectName("PopupTools");
    const auto item = [this](const char* name, const char* text) {
        QAction* action = PopupTools->addAction(QString::fromUtf8(text));
        action->setObjectName(name);
        return action;
    };
    MenuItemOptions = item("MenuItemOptions", "Options");
    MenuItemSupport = item("MenuItemSupport", "Support");
    MenuItemHelp = item("MenuItemHelp", "Help / Guide");
    MenuItemCheckUpgrade = item("MenuItemCheckUpgrade", "Check Upgrades");
    MenuItemExit = item("MenuItemExit", "Exit");
    connect(MenuItemOptions, &QAction::triggered, this, [this] { MenuItemOptionsClick(MenuItemOptions); });
    connect(MenuItemSupport, &QAction::triggered, this, [this] { MenuItemSupportClick(MenuItemSupport); });
    connect(MenuItemHelp, &QAction::triggered, this, [this] { MenuItemHelpClick(MenuItemHelp); });
    connect(MenuItemCheckUpgrade, &QAction::triggered, this,
            [this] { MenuItemCheckUpgradeClick(MenuItemCheckUpgrade); });
    connect(MenuItemExit, &QAction::triggered, this, [this] { MenuItemExitClick(MenuItemExit); });
}

void TFormMain::FillEngineHooks()
{
    Hooks.ShowMessage = [](const std::string& text) { ShowMessage(QString::fromStdString(text)); };
    Hooks.AskYesNo = [](const std::string& text) { return AskYesNo(QString::fromStdString(text)); };
    Hooks.OpenFolder = [](const std::string& folder) { TURL::Open(QString::fromStdString(folder)); };
    Hooks.ProcessMessages = [] { QCoreApplication::processEvents(); };
    Hooks.EqualizerSwitchIsOn = [this] { return ui_->SwitchEqualizer->isChecked(); };
    Hooks.ReapplyEqualizer = [this] { TrackEqChange(nullptr); };
    Hooks.ResetTrackVolumes = [this] { ResetTrackVolumes(); };
}

// ---- Start ----

namespace {

// The entry to select for a stored device: the stored one when the list has it, else
// the fallback (clamped to the list), or none for an empty list.
int ListIndexFor(int stored, int count, int fallback)
{
    if (count <= 0)
        return -1;
    if (stored >= 0 && stored < count)
        return stored;
    return std::min(fallback, count - 1);
}

}  // namespace

void TFormMain::FormCreate(QObject*)
{
    FormReady = 0;
    creating_ = true;
    startError_.clear();
    struct CreatingEnds {
        bool& flag;
        ~CreatingEnds() { flag = false; }
    } creatingEnds{creating_};

    InitFolders();
    LoadOptions();

    CreateVirtualMidiPorts();

    // The engine starts here, from the list's change handler: the list is emptied first
    // so that selecting the stored device is a change.
    ButtonRefreshAudioClick(ui_->ComboAudio);
    if (!startError_.empty())
        throw StartFailure(startError_);

    FillMidiInList();

    LoadSoundRemap();
    InitKeyboardLayout();
    BuildControlArrays();
    ui_->LabelAppMode->setText(QStringLiteral("Vorlane Synth Driver (mac) v:") + QString::fromLatin1(VersionText));

    DrawingTimer->start();
    InitTimer->start();
    FormReady = 1;
}

void TFormMain::BuildControlArrays()
{
    for (int i = 0; i < 16; ++i) {
        RectMeters[i] = Control<VRectangle>(QString("RectMeter%1").arg(i));
        RectPianos[i] = Control<VRectangle>(QString("RectPiano%1").arg(i));
        LabelInsts[i] = Control<VLabel>(QString("LabelInst%1").arg(i));
        RectLeds[i] = Control<VRectangle>(QString("RectLed%1").arg(i));
        TrackVols[i] = Control<VTrackBar>(QString("TrackVol%1").arg(i));
        LabelFamilys[i] = Control<VLabel>(QString("LabelFamily%1").arg(i));
        LabelTrs[i] = Control<VLabel>(QString("LabelTr%1").arg(i));
    }
    for (int j = 0; j < 60; ++j) {
        VLabel* label = Control<VLabel>(QString("LabelInstr%1").arg(j));
        LabelInstrs[j] = label;
        label->setProperty("Tag", j);
        label->setProperty("onClick", "ChangePatchOnClick");
        const QStringList missing = BindHandlers(label, this);
        for (const QString& name : missing) {
            if (!unbound_.contains(name))
                unbound_ << name;
        }
    }
    for (int g = 0; g < 8; ++g) {
        LabelDMs[g] = Control<VLabel>(QString("LabelDM%1").arg(g));
        TrackDMs[g] = Control<VTrackBar>(QString("TrackDM%1").arg(g));
        LabelDMs[g]->hide();
    }
    // Setting the stored values runs each control's change handler where the value
    // differs from the layout's, which applies it and stores the (range-limited) value.
    for (int g = 0; g < 8; ++g)
        TrackDMs[g]->setValue(DrumLevels[g].load());
    for (int b = 0; b < EqBandCount; ++b)
        TrackEqus[b] = Control<VTrackBar>(QString("TrackEqu%1").arg(b));
    for (int b = 0; b < EqBandCount; ++b)
        TrackEqus[b]->setValue(-static_cast<double>(EqGains[b].load()));
    ui_->TrackBarMainVolume->setValue(MasterVolume.load());
    ui_->SwitchRemap->setChecked(RemapEnabled.load() != 0);
    ui_->SwitchEqualizer->setChecked(EqualizerEnabled.load() != 0);
}

bool TFormMain::StartEngine()
{
    std::string error;
    ++engineStarts_;
    try {
        InitAudioEngine();
        BuildSoundNames();
        RebuildEqualizer();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
    }
    const std::string message = "The synthesizer cannot start. " + error;
    if (creating_)
        startError_ = message;
    else
        ShowMessage(QString::fromStdString(message));
    return false;
}

void TFormMain::RebuildEqualizer()
{
    // A restart ends the streams that carried the equalizer: with its switch on it is
    // built again where the switch would build it now.
    if (ui_->SwitchEqualizer->isChecked())
        SwitchEqualizerSwitch(ui_->SwitchEqualizer);
}

void TFormMain::ComboAudioChange(QObject* Sender)
{
    auto* combo = qobject_cast<VComboBox*>(Sender);
    if (!combo || combo->ItemIndex() < 0)
        return;
    const auto chosen = static_cast<std::int16_t>(combo->ItemIndex());
    if (audioFallback_) {
        // A stored device the list lacks: play on the fallback, keep the stored choice.
        audioFallback_ = false;
        const std::int16_t stored = AudioDevice;
        AudioDevice = chosen;
        StartEngine();
        AudioDevice = stored;
        return;
    }
    AudioDevice = chosen;
    StartEngine();
}

void TFormMain::ComboMidiInChange(QObject* Sender)
{
    auto* combo = qobject_cast<VComboBox*>(Sender);
    if (!combo || combo->ItemIndex() < 0)
        return;
    const auto chosen = static_cast<std::int16_t>(combo->ItemIndex());
    if (midiFallback_)
        midiFallback_ = false;
    else
        MidiInDevice = chosen;
    SelectMidiIn(chosen);
}

void TFormMain::ComboAudioChosen(int index)
{
    // A different entry has run the change handler already; the one shown after a
    // fallback plays already and is stored as the device.
    if (index >= 0 && index == ui_->ComboAudio->ItemIndex())
        AudioDevice = static_cast<std::int16_t>(index);
}

void TFormMain::ComboMidiInChosen(int index)
{
    if (index >= 0 && index == ui_->ComboMidiIn->ItemIndex())
        MidiInDevice = static_cast<std::int16_t>(index);
}

void TFormMain::ButtonRefreshAudioClick(QObject*)
{
    // The virtual ports come back with their MIDI system (a JACK server that restarted)
    // before the engine starts on it again; the input is then opened on them anew. At the
    // window's start they were just made.
    const VirtualPorts ports = creating_ ? VirtualPorts::Kept : RestoreVirtualMidiPorts();
    FillAudioList();
    if (ports == VirtualPorts::Remade)
        ButtonRefreshMidiInClick(ui_->ButtonRefreshMidiIn);
    else if (ports == VirtualPorts::Missing && GetStatusText().empty())
        SetStatusText(VirtualPortsProblem());
}

void TFormMain::FillAudioList()
{
    VComboBox* combo = ui_->ComboAudio;
    combo->ClearItems();
    std::vector<std::string> names;
    std::int16_t index = 0;
    ListAudioDevices(names, index);
    combo->AddItems(ToStringList(names));
    const int count = static_cast<int>(names.size());
    // "Default" is entry 1; a list holding only "No sound" falls back to it.
    const int selected = ListIndexFor(index, count, 1);
    audioFallback_ = selected >= 0 && selected != index;
    combo->SetItemIndex(selected);
    audioFallback_ = false;
}

std::int16_t TFormMain::FillMidiInList()
{
    VComboBox* combo = ui_->ComboMidiIn;
    combo->ClearItems();
    CloseMidiIn(MidiInDevice);
    std::vector<std::string> names;
    std::int16_t index = 0;
    ListMidiInDevices(names, index);
    combo->AddItems(ToStringList(names));
    // A stored input the list lacks: open the first one, keep the stored choice.
    const int selected = ListIndexFor(index, static_cast<int>(names.size()), 0);
    midiFallback_ = selected >= 0 && selected != index;
    combo->SetItemIndex(selected);
    midiFallback_ = false;
    return index;
}

void TFormMain::ButtonRefreshMidiInClick(QObject*)
{
    const VirtualPorts ports = RestoreVirtualMidiPorts();
    // An output that died with its JACK server starts again as the audio Refresh starts
    // it, so that the input reopened below is heard; a live one is left alone, as a
    // restart would cut a playing song. The start's own status text stays.
    const bool restarted = AudioOutputLost();
    if (restarted)
        FillAudioList();
    if (FillMidiInList() > 0 && !restarted)
        SetStatusText("");
    if (ports == VirtualPorts::Missing)
        SetStatusText(VirtualPortsProblem());
}

void TFormMain::InitTimerTimer(QObject* Sender)
{
    InitTimer->stop();
    if (CheckUpgrades)
        CheckForUpgrade(true);
    ApplyTheme(static_cast<std::int16_t>(DisplayStyle.load()));
    ButtonRefreshMidiInClick(Sender);
    if (ui_->ComboMidiIn->count() == 0)
        SetStatusText(kNoMidiInputs);
    SetRemapEnabled(ui_->SwitchRemap->isChecked(), false);
}

// ---- Close ----

void TFormMain::FormCloseQuery(QObject*, bool& CanClose)
{
    SaveOptions();
    if (ConfirmExit) {
        CanClose = false;
        if (!AskYesNo(QString::fromLatin1(kExitQuestion)))
            return;
        ConfirmExit = 0;
        CanClose = true;
    }
}

void TFormMain::FormClose(QObject*) { Closing = 1; }

void TFormMain::closeEvent(QCloseEvent* event)
{
    bool canClose = true;
    try {
        FormCloseQuery(this, canClose);
    } catch (const std::exception& e) {
        ShowMessage(QString::fromStdString(e.what()));
    }
    if (!canClose) {
        event->ignore();
        return;
    }
    FormClose(this);
    event->accept();
    // Nobody is left to answer: the engine's later messages go to standard error and its
    // questions are answered No. An export running under this close (its loop hands the
    // window its events) ends at its next block and removes its partial file.
    Hooks.ShowMessage = nullptr;
    Hooks.AskYesNo = nullptr;
    AbortExportForExit();
    // Closing the main window ends the application, whatever other window is open.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void TFormMain::MenuItemExitClick(QObject*) { close(); }

void TFormMain::ButtonToolsClick(QObject*) { PopupTools->popup(QCursor::pos()); }

// ---- Controls restored at start ----

void TFormMain::TrackBarMainVolumeChange(QObject*)
{
    const auto volume = static_cast<std::int16_t>(RoundHalfEven(ui_->TrackBarMainVolume->value()));
    SetMasterVolume(volume);
    MasterVolume = volume;
}

void TFormMain::TrackEqChange(QObject* Sender)
{
    float gains[EqBandCount] = {};
    for (int b = 0; b < EqBandCount; ++b)
        gains[b] = TrackEqus[b] ? -static_cast<float>(TrackEqus[b]->value()) : 0.0f;
    SetEqualizerGains(gains[0], gains[1], gains[2], gains[3], gains[4], gains[5]);
    if (!Sender)
        return;
    const int band = TagOf(Sender);
    if (band < 0 || band >= EqBandCount || !TrackEqus[band])
        return;
    EqGains[band] = static_cast<std::int32_t>(-RoundHalfEven(TrackEqus[band]->value()));
}

void TFormMain::SwitchEqualizerSwitch(QObject*)
{
    if (ui_->SwitchEqualizer->isChecked()) {
        if (PlayerMode != 0)
            InitEqualizerPair(SongStream, LiveStream);
        else
            InitEqualizer(LiveStream);
        TrackEqChange(nullptr);
        EqualizerEnabled = 1;
    } else {
        FreeEqualizerPair(SongStream, LiveStream);
        FreeEqualizer(LiveStream);
        EqualizerEnabled = 0;
    }
}

void TFormMain::TrackDmChange(QObject* Sender)
{
    auto* slider = qobject_cast<VTrackBar*>(Sender);
    const int group = TagOf(Sender);
    if (!slider || group < 0 || group >= 8)
        return;
    DrumLevels[group] = static_cast<std::uint8_t>(std::trunc(slider->value()));
}

void TFormMain::SwitchRemapSwitch(QObject* Sender)
{
    auto* sw = qobject_cast<VSwitch*>(Sender);
    if (FormReady == 1 && sw)
        SetRemapEnabled(sw->isChecked(), true);
}
