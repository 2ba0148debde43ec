// The main window's life: the start in its fixed order, the restored controls, the
// device lists, the start-up timer, the close with its question, the themes and the
// compact size. Offscreen, with a temporary HOME and generated banks, on "No sound".

#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "application.h"
#include "audiolib.h"
#include "channelstate.h"
#include "dialogs.h"
#include "enginestate.h"
#include "mainw.h"
#include "midiengine.h"
#include "support/widgetinput.h"
#include "support/windowrig.h"
#include "supportW.h"
#include "ui_mainw.h"
#include "utility.h"
#include "windowutility.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened yields an empty vector, because the stream fails and the iterators
// meet at once.
std::vector<char> FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Grabs the widget into a pixmap and reads one pixel as ARGB; the theme tests compare the same
// point of Panel1.
QRgb PixelAt(QWidget* widget, QPoint at) { return widget->grab().toImage().pixel(at); }

}  // namespace

class MainWindowTest : public WindowRig {};

TEST_F(MainWindowTest, StartsTheEngineOnceInsideTheAudioStepBeforeTheMidiInput)
{
    for (const std::int16_t stored : {std::int16_t{0}, std::int16_t{1}}) {
        SCOPED_TRACE(stored);
        AudioDevice = stored;
        MidiInDevice = 0;
        StoreOptions();
        TFormMain form;
        int startsWhenListed = -1;
        int startsWhenInputChosen = -1;
        // Each lambda records the engine's start count at the moment its list sends Change, which
        // shows where in FormCreate's order the start happened.
        QObject::connect(form.ui().ComboAudio, &VComboBox::Change, [&] { startsWhenListed = form.EngineStarts(); });
        QObject::connect(form.ui().ComboMidiIn, &VComboBox::Change,
                         [&] { startsWhenInputChosen = form.EngineStarts(); });

        form.FormCreate(&form);

        EXPECT_EQ(form.EngineStarts(), 1);
        EXPECT_EQ(startsWhenListed, 1);  // the start ran inside the list's change
        // The input list's Change fires only when there is an input to choose.
        if (form.ui().ComboMidiIn->count() > 0) {
            EXPECT_EQ(startsWhenInputChosen, 1);
        }
        EXPECT_EQ(FormReady, 1);
        if (stored == 0) {
            EXPECT_NE(LiveStream.load(), 0u);  // "Default" may have no device behind it here
        }
        EXPECT_EQ(AudioDevice, stored);
        EXPECT_EQ(MidiInDevice, 0);
        EXPECT_TRUE(form.DrawingTimer->isActive());
        EXPECT_TRUE(form.InitTimer->isActive());
        EXPECT_EQ(form.ui().LabelAppMode->text(), "Vorlane Synth Driver (mac) v:4.0.2");
        EXPECT_EQ(form.ui().ComboAudio->itemText(0), "No sound");
        // Stops the engine so the next pass, with the other stored device, starts from a stopped
        // engine.
        ShutDownEngine();
    }
}

TEST_F(MainWindowTest, RefreshRestartsTheEngineEvenWhenNothingChanged)
{
    TFormMain form;
    form.FormCreate(&form);
    form.ButtonRefreshAudioClick(form.ui().ButtonRefreshAudio);
    // The refresh finds the same list yet still restarts, taking the count from 1 to 2, with "No
    // sound" still chosen.
    EXPECT_EQ(form.EngineStarts(), 2);
    EXPECT_EQ(form.ui().ComboAudio->ItemIndex(), 0);
}

TEST_F(MainWindowTest, StoredDeviceMissingFromTheListFallsBackAndKeepsTheOption)
{
    // Neither 77 nor 5 is in the list, so the window shows "Default", while the stored values
    // survive a save and reload unchanged.
    AudioDevice = 77;
    MidiInDevice = 5;
    StoreOptions();
    TFormMain form;
    form.FormCreate(&form);
    EXPECT_EQ(form.EngineStarts(), 1);
    EXPECT_EQ(form.ui().ComboAudio->ItemIndex(), 1);  // "Default"
    EXPECT_EQ(AudioDevice, 77);
    EXPECT_EQ(MidiInDevice, 5);
    SaveOptions();
    InitFolders();
    AudioDevice = 0;
    LoadOptions();
    EXPECT_EQ(AudioDevice, 77);
}

TEST_F(MainWindowTest, ChoosingTheFallbackEntryShownStoresItAsTheDevice)
{
    AudioDevice = 77;
    StoreOptions();
    TFormMain form;
    form.FormCreate(&form);
    form.show();
    ASSERT_EQ(form.ui().ComboAudio->ItemIndex(), 1);  // "Default", shown for the missing device
    // Choosing the shown fallback explicitly makes it the stored choice: AudioDevice goes from 77
    // to 1, while the start count stays 1 because that device already plays.
    widgetinput::Choose(form.ui().ComboAudio, 1);

    EXPECT_FALSE(form.ui().ComboAudio->view()->isVisible());
    EXPECT_EQ(AudioDevice, 1);
    EXPECT_EQ(form.EngineStarts(), 1);  // it plays already
    // The queued true answers Yes to the exit question the close asks.
    answers = {true};
    form.close();     // saves the options
    RunEventLoop(0);  // the quit the close asks for, here rather than in a later wait
    AudioDevice = 77;
    LoadOptions();
    EXPECT_EQ(AudioDevice, 1);
}

TEST_F(MainWindowTest, RestoresStoredValuesThroughTheControlsWithinTheirRanges)
{
    // Values outside the controls' ranges: EqGains[5] -20 comes back as -15, DrumLevels[2] 250 as
    // 200 and MasterVolume 120 as 100. TrackEqu0 shows the gain with its sign turned, so 3 reads
    // -3.
    EqGains[0] = 3;
    EqGains[5] = -20;
    DrumLevels[2] = 250;
    MasterVolume = 120;
    EqualizerEnabled = 1;
    StoreOptions();
    {
        TFormMain form;
        form.FormCreate(&form);
        Ui::FormMain& ui = form.ui();
        EXPECT_EQ(ui.TrackEqu0->value(), -3.0);
        EXPECT_EQ(ui.TrackEqu5->value(), 15.0);
        EXPECT_EQ(EqGains[0], 3);
        EXPECT_EQ(EqGains[5], -15);
        EXPECT_EQ(DrumLevels[2], 200);
        EXPECT_EQ(ui.TrackBarMainVolume->value(), 100.0);
        EXPECT_EQ(MasterVolume, 100);
        EXPECT_TRUE(ui.SwitchEqualizer->isChecked());
        EXPECT_EQ(form.TrackDMs[2], ui.TrackDm2);  // found whatever the letter case
        SaveOptions();
    }
    // A second start that saves again must write the same bytes, so restoring and then saving
    // changes nothing.
    const std::vector<char> first = FileBytes(OptionsFile());
    ShutDownEngine();
    {
        TFormMain form;
        form.FormCreate(&form);
        SaveOptions();
    }
    EXPECT_EQ(FileBytes(OptionsFile()), first);
}

TEST_F(MainWindowTest, StartShowsTheDimDisplayAndHidesThePanels)
{
    TFormMain form;
    form.FormCreate(&form);
    form.show();
    Ui::FormMain& ui = form.ui();
    EXPECT_EQ(form.size(), QSize(800, 468));
    EXPECT_EQ(ui.Panel1->property("styleLookup").toString(), "panelstyledisplayDimOff");
    EXPECT_FALSE(ui.PanelInstruments->isVisible());
    EXPECT_FALSE(ui.PanelOptions->isVisible());
    EXPECT_FALSE(ui.LabelMidiInDisabled->isVisible());
    for (QWidget* button :
         {static_cast<QWidget*>(ui.ButtonPlay), static_cast<QWidget*>(ui.ButtonPause),
          static_cast<QWidget*>(ui.ButtonStop), static_cast<QWidget*>(ui.ButtonRR), static_cast<QWidget*>(ui.ButtonFF),
          static_cast<QWidget*>(ui.ButtonEjt), static_cast<QWidget*>(ui.ButtonTempoM),
          static_cast<QWidget*>(ui.ButtonTempoP), static_cast<QWidget*>(ui.ButtonToneM),
          static_cast<QWidget*>(ui.ButtonToneP), static_cast<QWidget*>(ui.ButtonExport)})
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();
    for (VLabel* label : form.LabelDMs)
        EXPECT_FALSE(label->isVisible());
    // The dim theme's colour at one point of the display panel.
    EXPECT_EQ(PixelAt(ui.Panel1, {300, 295}), 0xFF568088u);
}

TEST_F(MainWindowTest, FocusedControlsLookAsUnfocused)
{
    TFormMain form;
    form.FormCreate(&form);
    form.show();
    form.activateWindow();
    // Focus only reaches a control in the active window, so the test waits for activation first.
    ASSERT_TRUE(RunEventLoopUntil([&] { return form.isActiveWindow(); }));
    Ui::FormMain& ui = form.ui();
    for (QWidget* control : {static_cast<QWidget*>(ui.ComboAudio), static_cast<QWidget*>(ui.ButtonMidiPanel),
                             static_cast<QWidget*>(ui.TrackBarMainVolume)}) {
        SCOPED_TRACE(control->objectName().toStdString());
        // Moves the focus away first, so the grab that follows shows the unfocused look.
        ui.LabelAppMode->setFocus();
        RunEventLoop(10);
        const QImage before = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(RunEventLoopUntil([&] { return control->hasFocus(); }, 2000));
        EXPECT_TRUE(control->grab().toImage() == before) << "it looks different with the focus";
    }
}

TEST(PictureControl, PictureLargerThanItsControlShowsWholeShrunk)
{
    // Called for its side effect before any widget is made.
    TestApp();
    // A red frame on a clear picture, larger than the control both ways: cut off at the
    // edges, none of the frame would show.
    QPixmap framed(18, 13);
    framed.fill(Qt::transparent);
    {
        QPainter painter(&framed);
        painter.setPen(Qt::red);
        // With a one-pixel pen, the rectangle runs along the outermost pixels of the 18 by 13
        // picture.
        painter.drawRect(0, 0, 17, 12);
    }
    VImage image;
    // The control is smaller both ways (15 of 18 wide, 10 of 13 high), so only a picture shrunk as
    // a whole can keep the frame at columns 0 to 1 or 13 to 14 and at rows 0 and 9.
    image.resize(15, 10);
    image.setPixmap(framed);
    const QImage shown = image.grab().toImage();
    const auto reddish = [&](int x, int y) {
        const QColor c = shown.pixelColor(x, y);
        // A margin of 40 between red and green still counts pixels the shrink blended with the
        // clear background.
        return c.red() - c.green() > 40;
    };
    const auto columnHasRed = [&](int x) {
        for (int y = 0; y < shown.height(); ++y)
            if (reddish(x, y))
                return true;
        return false;
    };
    const auto rowHasRed = [&](int y) {
        for (int x = 0; x < shown.width(); ++x)
            if (reddish(x, y))
                return true;
        return false;
    };
    EXPECT_TRUE(columnHasRed(0) || columnHasRed(1)) << "left edge";
    EXPECT_TRUE(columnHasRed(13) || columnHasRed(14)) << "right edge";
    EXPECT_TRUE(rowHasRed(0)) << "top edge";
    EXPECT_TRUE(rowHasRed(9)) << "bottom edge";
}

TEST_F(MainWindowTest, StartupTimerAppliesTheThemeAndReopensTheInput)
{
    // The stored style 2 shows up as the style lookup "panelstyledisplay3".
    DisplayStyle = 2;
    StoreOptions();
    TFormMain form;
    form.FormCreate(&form);
    form.show();
    EXPECT_TRUE(RunEventLoopUntil([&] { return !form.InitTimer->isActive(); })) << "the start-up timer never ran";
    EXPECT_EQ(form.ui().Panel1->property("styleLookup").toString(), "panelstyledisplay3");
    for (VLabel* label : form.LabelDMs)
        EXPECT_TRUE(label->isVisible());
    if (form.ui().ComboMidiIn->count() == 0) {
        // The error text is expected only when no MIDI input was listed.
        EXPECT_EQ(GetStatusText(), "ERROR! No midi DEVICES open AUDIO/MIDI SETUP");
    }
}

TEST_F(MainWindowTest, MidiRefreshSaysInWordsThatTheVirtualPortsAreMissing)
{
    // No JACK server and no ALSA sequencer: the ports cannot be made anywhere.
    if (fs::exists("/dev/snd/seq") || std::getenv("JACK_DEFAULT_SERVER"))
        GTEST_SKIP() << "this machine has a MIDI system";
    MidiInDevice = 3;  // a stored input: the MIDI Refresh clears the line for it
    StoreOptions();
    TFormMain form;
    form.FormCreate(&form);
    const std::string expected = "!ERROR: No MIDI system for Vorlane Synth OUT";
    // Clears the status line, so the expected text can only come from the refresh.
    SetStatusText("");
    form.ButtonRefreshMidiInClick(form.ui().ButtonRefreshMidiIn);
    EXPECT_EQ(GetStatusText(), expected);
}

TEST_F(MainWindowTest, ThemesPaintPanelsAndColours)
{
    TFormMain form;
    form.FormCreate(&form);
    form.show();
    Ui::FormMain& ui = form.ui();
    // Channel 3 becomes the only bold instrument label and the patch name's Tag, and the zero
    // volume of channel 5 makes its LED the only one with a different fill.
    CurrentChannel = 3;
    form.TrackVols[5]->setValue(0);

    // The first style button sets DisplayStyle to 1 but takes its colours from Themes[4].
    form.ButtonStyClick(ui.ButtonSty1);
    EXPECT_EQ(PixelAt(ui.Panel1, {300, 295}), 0xFFFDE54Bu);
    EXPECT_EQ(DisplayColors.Bright, Themes[4].colors.Bright);
    EXPECT_EQ(DisplayColors.Normal, Themes[4].colors.Normal);
    EXPECT_EQ(DisplayStyle, 1);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(form.LabelInsts[i]->font().bold(), i == 3) << i;
        EXPECT_EQ(form.RectLeds[i]->fill().rgba(), i == 5 ? 0xFF835300u : 0xFF000000u) << i;
        EXPECT_EQ(form.LabelTrs[i]->textColor().rgba(), 0xFFF18300u) << i;
    }
    EXPECT_EQ(TagOf(ui.LabelDispPatchName), 3);
    // Resets the shared channel so later tests start from channel 0.
    CurrentChannel = 0;
}

TEST_F(MainWindowTest, ThemeOutsideTheRangeFallsBackAndIsSavedUnchanged)
{
    // Style 7 is outside the themes: the display falls back to its initial colours, while the
    // stored 7 stays and survives a save and reload.
    DisplayStyle = 7;
    StoreOptions();
    TFormMain form;
    form.FormCreate(&form);
    form.show();
    // Runs the start-up timer's handler directly, without waiting for the timer.
    form.InitTimerTimer(form.InitTimer);
    EXPECT_EQ(PixelAt(form.ui().Panel1, {300, 295}), 0xFF404040u);
    EXPECT_EQ(DisplayStyle, 7);
    EXPECT_EQ(DisplayColors.Bright, InitialDisplayColors.Bright);
    SaveOptions();
    DisplayStyle = 0;
    LoadOptions();
    EXPECT_EQ(DisplayStyle, 7);
}

TEST_F(MainWindowTest, CompactSizeAndBack)
{
    TFormMain form;
    form.FormCreate(&form);
    form.show();
    // Each click toggles: compact 462 by 388 with the piano stopped and hidden, then back to 800
    // by 468 with the piano shown.
    form.ImageChangeDimClick(form.ui().ImageChangeDim);
    EXPECT_EQ(form.size(), QSize(462, 388));
    EXPECT_TRUE(form.pianoStop);
    EXPECT_FALSE(form.ui().PicturePiano->isVisible());
    form.ImageChangeDimClick(form.ui().ImageChangeDim);
    EXPECT_EQ(form.size(), QSize(800, 468));
    EXPECT_FALSE(form.pianoStop);
    EXPECT_TRUE(form.ui().PicturePiano->isVisible());
}

TEST_F(MainWindowTest, ExitQuestionOnEveryCloseUntilYesAndOptionsSavedEachTime)
{
    TFormMain form;
    form.FormCreate(&form);
    form.show();
    // The first two closes are refused, so the window stays visible, and only the third goes
    // through. The options file is removed before each close to show that every close saves it.
    answers = {false, false, true};
    for (int request = 0; request < 3; ++request) {
        fs::remove(OptionsFile());
        MasterVolume = static_cast<std::int16_t>(10 + request);
        form.close();
        EXPECT_TRUE(fs::exists(OptionsFile())) << request;
        EXPECT_EQ(form.isVisible(), request < 2) << request;
    }
    EXPECT_EQ(questions, QStringList(3, "EXIT Vorlane Synth Driver?"));
    // After the Yes, ConfirmExit is 0 and Closing is 1.
    EXPECT_EQ(ConfirmExit, 0);
    EXPECT_EQ(Closing, 1);
}

TEST_F(MainWindowTest, ToolsMenuReachesExit)
{
    TFormMain form;
    form.FormCreate(&form);
    form.show();
    QStringList names;
    for (QAction* action : form.PopupTools->actions())
        names << action->text();
    EXPECT_EQ(names, (QStringList{"Options", "Support", "Help / Guide", "Check Upgrades", "Exit"}));
    answers = {true};
    // Exit goes through the same question, answered Yes by the queued answer.
    form.MenuItemExit->trigger();
    EXPECT_FALSE(form.isVisible());
}

TEST(KeyboardLayout, PianoKeysOfTheLaidOutNotesAndZeroOutside)
{
    InitKeyboardLayout();
    struct Key {
        int note, x, y;
        TAlphaColor cl;
    };
    // White keys are 16 wide and an octave spans 112, so note 60, three octaves above 24 at x 4,
    // lies at 4 + 336 = 340. Note 108 lies at 4 + 7 × 112 = 788, and note 107, one white key
    // lower, at 772. Black keys such as 25 sit higher, at y 35.
    for (const Key& k : {Key{24, 4, 56, 0xFFFFFFFF}, Key{25, 12, 35, 0xFF000000}, Key{60, 340, 56, 0xFFFFFFFF},
                         Key{107, 772, 56, 0xFFFFFFFF}, Key{108, 788, 56, 0xFFFFFFFF}}) {
        EXPECT_EQ(PianoKeys[k.note].x, k.x) << k.note;
        EXPECT_EQ(PianoKeys[k.note].y, k.y) << k.note;
        EXPECT_EQ(PianoKeys[k.note].cl, k.cl) << k.note;
    }
    // Notes outside 24 to 108 keep zero in every field.
    for (int note : {0, 23, 109, 127}) {
        EXPECT_EQ(PianoKeys[note].x, 0) << note;
        EXPECT_EQ(PianoKeys[note].y, 0) << note;
        EXPECT_EQ(PianoKeys[note].cl, 0u) << note;
    }
}

// The whole program in a child process: its exit status and what it told the user.
class ProgramTest : public WindowRig {
protected:
    // The threadsafe style runs each child as a fresh execution of the test binary rather than a
    // plain fork of this process.
    ProgramTest() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProgramTest, MissingDrumBankEndsWithAMessageNamingIt)
{
    // Without the drum bank the program must end with status 1. Its message is printed to stderr
    // so the pattern can find the file's name there.
    fs::remove(banks.path() / "H_DataD.dat");
    EXPECT_EXIT(
        {
            Dialogs().ShowMessage = [](const QString& text) { fprintf(stderr, "MESSAGE %s\n", qPrintable(text)); };
            const int status = ProgramMain(TestApp());
            EndTestApp();
            std::exit(status);
        },
        ::testing::ExitedWithCode(1), "MESSAGE .*H_DataD\\.dat");
}

TEST_F(ProgramTest, QuitsWithStatusZeroWhileTheSupportWindowIsOpen)
{
    EXPECT_EXIT(
        {
            Dialogs().AskYesNo = [](const QString&) { return true; };
            QTimer::singleShot(300, [] {
                // After 300 ms the support window is opened and the main window is closed.
                // AskYesNo always answers Yes, so the program must quit with status 0 although the
                // support window is still open.
                FormSupport->show();
                FormMain->close();
            });
            const int status = ProgramMain(TestApp());
            EndTestApp();
            std::exit(status);
        },
        ::testing::ExitedWithCode(0), "");
}
