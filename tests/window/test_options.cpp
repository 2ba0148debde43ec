// The options panel through its widgets: opened from the tools menu, loaded from the
// options (out-of-range values shown as the nearest entry), the buffer slider and its
// latency presets, Cancel, and Apply with its engine restart, its error and its save.

#include <QAction>
#include <QCheckBox>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Equalizer.h"
#include "application.h"
#include "audiolib.h"
#include "enginestate.h"
#include "jackserver.h"
#include "mainw.h"
#include "midiengine.h"
#include "support/widgetinput.h"
#include "support/windowrig.h"
#include "ui_mainw.h"
#include "utility.h"

using widgetinput::Click;
using widgetinput::DoubleClick;

namespace {

const QString kNoLatency = "Cannot detect audio latency for this audio device";

// Reads the whole file as raw bytes so a test can check that Cancel or a failed Apply leaves the
// options file byte for byte as it was; a file that cannot be opened gives an empty vector.
std::vector<char> FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins the messages with " | " into one std::string, so that a failed expectation prints the
// whole list at once.
std::string Joined(const QStringList& texts) { return texts.join(" | ").toStdString(); }

// Reads a channel's current mix level from the stream; after the Apply test's restart the muted
// channel reads 0 and every other channel reads 100.
DWORD MixLevel(HSTREAM stream, int channel)
{
    return BASS_MIDI_StreamGetEvent(stream, static_cast<DWORD>(channel), MIDI_EVENT_MIXLEVEL);
}

}  // namespace

// Builds the main form but does not start it, so Start must run before Open or Apply; the JACK
// fixture relies on this to store its device first.
class OptionsRig : public WindowRig {
protected:
    // The equalizer and the song globals outlive the form, so they are freed or reset here;
    // otherwise the song set by the Apply test would reach the next test.
    ~OptionsRig() override
    {
        FreeEqualizer(LiveStream);
        SongPath.clear();
        SongFileName = "No song loaded";
    }

    // The drawing and init timers are stopped after show, so refreshes happen only when a test
    // calls them, as DrawingTimerTimer does in the Apply test.
    void Start()
    {
        form.FormCreate(&form);
        form.show();
        form.DrawingTimer->stop();
        form.InitTimer->stop();
    }
    void Open() { form.MenuItemOptions->trigger(); }
    void Apply() { Click(ui.ButtonApply); }

    // Reads the form's channel volume sliders in order; the Cancel test expects sixteen at 100.
    std::vector<double> ChannelSliders() const
    {
        std::vector<double> values;
        for (const VTrackBar* slider : form.TrackVols)
            values.push_back(slider->value());
        return values;
    }

    TFormMain form;
    Ui::FormMain& ui = form.ui();
};

class OptionsTest : public OptionsRig {
protected:
    OptionsTest() { Start(); }
};

TEST_F(OptionsTest, OpeningLoadsEveryControlFromTheOptions)
{
    // These globals are set directly, without the options file; Open loads the controls from them.
    BufferLength = 100;
    AutoPlay = 0;
    CheckUpgrades = 1;
    Polyphony = 64;
    MuteChannel = 5;
    PreloadSamples = 1;
    AutoMfx = 0;
    ExportQuality = 1;
    ASSERT_FALSE(ui.PanelOptions->isVisible());
    struct Case {
        std::int16_t drumEffects;
        bool checked;
    };
    // Only a stored value of 1 checks the drum effects box; 2, 0 and -1 all leave it unchecked.
    for (const Case& c : {Case{1, true}, Case{2, false}, Case{0, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.drumEffects);
        DrumEffects = c.drumEffects;
        Open();
        EXPECT_TRUE(ui.PanelOptions->isVisible());
        EXPECT_EQ(ui.TrackBuffer->value(), 100.0);
        EXPECT_EQ(ui.LabelBuffer->text(), "100");
        EXPECT_FALSE(ui.CheckBoxAutoPlay->isChecked());
        EXPECT_TRUE(ui.CheckBoxUpgrades->isChecked());
        EXPECT_EQ(ui.ComboPoly->currentText(), "64");
        EXPECT_EQ(ui.ComboMuteTr->currentText(), "5");
        EXPECT_EQ(ui.CheckBoxEFX->isChecked(), c.checked);
        EXPECT_TRUE(ui.CheckBoxPreload->isChecked());
        EXPECT_FALSE(ui.CheckBoxMfx->isChecked());
        EXPECT_EQ(ui.ComboExportQuality->currentText(), "MP3 128 kbps");
    }
}

TEST_F(OptionsTest, StoredValuesOutOfRangeShowTheNearestEntryAndApplyStoresIt)
{
    struct Case {
        std::int16_t polyphony, quality;
        QString shownPolyphony, shownQuality;
        std::int16_t storedPolyphony, storedQuality;
    };
    // Each stored value is shown as the nearest combo entry, and Apply stores the shown entry:
    // polyphony 71 shows "64" and is stored as 64, 12 becomes 8 and 135 becomes 128; quality -1
    // becomes Wave (0), and 4 or 99 becomes MP3 320 (3).
    const Case cases[] = {
        {64, 2, "64", "MP3 192 kbps", 64, 2},     {71, 0, "64", "Wave", 64, 0},
        {12, 3, "8", "MP3 320 kbps", 8, 3},       {7, -1, "8", "Wave", 8, 0},
        {0, 4, "8", "MP3 320 kbps", 8, 3},        {135, 1, "128", "MP3 128 kbps", 128, 1},
        {136, 99, "128", "MP3 320 kbps", 128, 3}, {-9, 2, "8", "MP3 192 kbps", 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.polyphony);
        Polyphony = c.polyphony;
        ExportQuality = c.quality;
        Open();
        EXPECT_EQ(ui.ComboPoly->currentText(), c.shownPolyphony);
        EXPECT_EQ(ui.ComboExportQuality->currentText(), c.shownQuality);
        Apply();
        EXPECT_EQ(Polyphony, c.storedPolyphony);
        EXPECT_EQ(ExportQuality, c.storedQuality);
    }
}

TEST_F(OptionsTest, BufferSliderShowsItsTruncatedValueAndADoubleClickSets100)
{
    // 500 is where the layout puts the slider, under a label reading "100"; 900 is held
    // at the slider's end.
    for (const std::int16_t stored : {500, 900}) {
        SCOPED_TRACE(stored);
        BufferLength = stored;
        Open();
        EXPECT_EQ(ui.TrackBuffer->value(), 500.0);
        EXPECT_EQ(ui.LabelBuffer->text(), "500");
    }
    Apply();
    EXPECT_EQ(BufferLength, 500);

    Open();
    // The label truncates rather than rounds, so 250.9 reads "250"; Apply stores the same
    // truncated value, as the Apply test shows with 250.
    ui.TrackBuffer->setValue(250.9);
    EXPECT_EQ(ui.LabelBuffer->text(), "250");
    DoubleClick(ui.TrackBuffer);
    EXPECT_EQ(ui.TrackBuffer->value(), 100.0);
    EXPECT_EQ(ui.LabelBuffer->text(), "100");
}

TEST_F(OptionsTest, WithNoDeviceLatencyEveryPresetShowsTheMessageAndKeepsTheSlider)
{
    // "No sound" has no device behind it; a freed output has no record at all.
    for (const bool freed : {false, true}) {
        SCOPED_TRACE(freed ? "output freed" : "No sound");
        messages.clear();
        Open();
        // The slider is moved off its stored value first, so any preset that changed it would show
        // in the check below.
        ui.TrackBuffer->setValue(250);
        if (freed)
            BASS_Free();
        for (VLabel* preset : {ui.LabelLatency1, ui.LabelLatency2, ui.LabelLatency3, ui.LabelLatency4})
            Click(preset);
        // Each of the four preset clicks adds exactly one message.
        EXPECT_EQ(Joined(messages), Joined(QStringList(4, kNoLatency)));
        EXPECT_EQ(ui.TrackBuffer->value(), 250.0);
    }
}

TEST_F(OptionsTest, CancelChangesNothingAndReopeningShowsTheStoredValues)
{
    // The file bytes and the live stream handle are captured first, so the checks after Cancel can
    // prove that no save and no engine restart happened.
    const std::vector<char> file = FileBytes(OptionsFile());
    const HSTREAM live = LiveStream;
    Open();
    ui.TrackBuffer->setValue(333);
    ui.CheckBoxAutoPlay->setChecked(true);
    ui.CheckBoxEFX->setChecked(true);
    // Every control is moved away from its stored value, so any value that leaked through Cancel
    // would show.
    ui.ComboPoly->SetItemIndex(15);
    ui.ComboMuteTr->SetItemIndex(3);
    ui.ComboExportQuality->SetItemIndex(0);
    Click(ui.ButtonCancel);

    EXPECT_FALSE(ui.PanelOptions->isVisible());
    // These are the values the rig starts with, and they are unchanged after Cancel.
    EXPECT_EQ(BufferLength, 100);
    EXPECT_EQ(AutoPlay, 1);
    EXPECT_EQ(DrumEffects, 0);
    EXPECT_EQ(Polyphony, 64);
    EXPECT_EQ(MuteChannel, 0);
    EXPECT_EQ(ExportQuality, 2);
    EXPECT_EQ(LiveStream.load(), live);
    EXPECT_EQ(FileBytes(OptionsFile()), file);
    EXPECT_EQ(ChannelSliders(), std::vector<double>(16, 100.0));

    Open();
    EXPECT_EQ(ui.TrackBuffer->value(), 100.0);
    EXPECT_EQ(ui.LabelBuffer->text(), "100");
    EXPECT_TRUE(ui.CheckBoxAutoPlay->isChecked());
    EXPECT_FALSE(ui.CheckBoxEFX->isChecked());
    EXPECT_EQ(ui.ComboPoly->currentText(), "64");
    EXPECT_EQ(ui.ComboMuteTr->currentText(), "-off-");
    EXPECT_EQ(ui.ComboExportQuality->currentText(), "MP3 192 kbps");
}

TEST_F(OptionsTest, ApplyStoresRestartsWithTheMutedChannelDropsTheSongAndSaves)
{
    SongPath = "/songs/My Song.mid";
    SongFileName = "My Song";
    form.TrackVols[5]->setValue(30);
    const HSTREAM oldLive = LiveStream;
    Open();
    // The volume of channel 5 was set to 30 before opening, and the restart puts it back to 100.
    ui.TrackBuffer->setValue(250.9);
    ui.CheckBoxAutoPlay->setChecked(false);
    ui.CheckBoxUpgrades->setChecked(true);
    ui.ComboPoly->SetItemIndex(11);  // "96"
    ui.ComboMuteTr->SetItemIndex(3);
    ui.CheckBoxEFX->setChecked(true);
    ui.CheckBoxMfx->setChecked(false);
    ui.ComboExportQuality->SetItemIndex(0);
    Apply();

    EXPECT_FALSE(ui.PanelOptions->isVisible());
    EXPECT_TRUE(messages.isEmpty()) << Joined(messages);
    EXPECT_EQ(BufferLength, 250);
    EXPECT_EQ(AutoPlay, 0);
    EXPECT_EQ(CheckUpgrades, 1);
    EXPECT_EQ(Polyphony, 96);
    EXPECT_EQ(MuteChannel, 3);
    EXPECT_EQ(DrumEffects, 1);
    EXPECT_EQ(AutoMfx, 0);
    EXPECT_EQ(ExportQuality, 0);

    std::vector<double> sliders(16, 100.0);
    // MuteChannel counts from 1 and 0 means off, so a stored 3 silences slider and stream channel
    // index 2.
    sliders[2] = 0.0;
    EXPECT_EQ(ChannelSliders(), sliders);
    // Apply restarts the engine, so the live stream gets a new handle, and the old one is stopped.
    ASSERT_NE(LiveStream.load(), oldLive);
    EXPECT_EQ(BASS_ChannelIsActive(oldLive), BASS_ACTIVE_STOPPED);  // gone with the restart
    EXPECT_EQ(MixLevel(LiveStream, 2), 0u);
    EXPECT_EQ(MixLevel(LiveStream, 5), 100u);

    EXPECT_TRUE(SongPath.empty());
    // The drawing timer is stopped, so the refresh is called directly to update the title after
    // Apply drops the song.
    form.DrawingTimerTimer(form.DrawingTimer);
    EXPECT_EQ(ui.LabelTitle->text(), "No Song Loaded");

    // The file holds what Apply stored.
    SetDefaultOptions();
    // Defaults are loaded first so that the values checked below can only come from the file that
    // Apply saved.
    LoadOptions();
    EXPECT_EQ(BufferLength, 250);
    EXPECT_EQ(Polyphony, 96);
    EXPECT_EQ(DrumEffects, 1);
    EXPECT_EQ(AutoPlay, 0);
    EXPECT_EQ(ExportQuality, 0);
}

TEST_F(OptionsTest, ApplyBuildsTheSwitchedOnEqualizerAgainOnTheRestartedStream)
{
    // This preset sets band 0 to +3 and band 5 to -3 on all sixteen channels, and those gains must
    // be rebuilt on the restarted stream.
    Click(ui.ButtonEqP3);  // More Bass
    Click(ui.SwitchEqualizer);
    Open();
    Apply();
    ASSERT_EQ(EqState, 1);
    for (int ch = 0; ch < 16; ++ch) {
        BASS_DX8_PARAMEQ p{};
        ASSERT_TRUE(BASS_FXGetParameters(EqHandles[0][ch], &p)) << "channel " << ch;
        EXPECT_FLOAT_EQ(p.fGain, 3.0f);
        ASSERT_TRUE(BASS_FXGetParameters(EqHandles[5][ch], &p)) << "channel " << ch;
        EXPECT_FLOAT_EQ(p.fGain, -3.0f);
    }
    // A move of a slider reaches the new equalizer.
    ui.TrackEqu1->setValue(-6);
    BASS_DX8_PARAMEQ p{};
    ASSERT_TRUE(BASS_FXGetParameters(EqHandles[1][9], &p));
    EXPECT_FLOAT_EQ(p.fGain, 6.0f);
}

TEST_F(OptionsTest, ApplyWhoseStartFailsShowsTheErrorKeepsTheValuesAndSavesNothing)
{
    const std::vector<char> file = FileBytes(OptionsFile());
    // Removing this bank file makes the restart fail; the error must name the file. BufferLength
    // keeps the new 250 in memory, but nothing is written to disk.
    std::filesystem::remove(banks.path() / "H_DataD.dat");
    Open();
    ui.TrackBuffer->setValue(250);
    Apply();

    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("H_DataD.dat")) << messages[0].toStdString();
    EXPECT_FALSE(ui.PanelOptions->isVisible());
    EXPECT_EQ(BufferLength, 250);
    EXPECT_EQ(FileBytes(OptionsFile()), file);
}

// The presets on a JACK server of the test's own: two periods of 662 frames at 44.1 kHz
// make 30 ms of device latency, whatever buffer the previous Apply set.
class OptionsOnJackTest : public OptionsRig {
protected:
    // The destructor body runs before the server member is destroyed, so the engine shuts down
    // while JACK is still up.
    ~OptionsOnJackTest() override { ShutDownEngine(); }  // before the server goes
    testsupport::JackServer server{662};
};

TEST_F(OptionsOnJackTest, LatencyPresetsFollowTheDeviceAndHoldOnRepeatedApply)
{
    REQUIRE_JACK(server);
    // The JACK device is set and stored before Start builds the form.
    AudioDevice = 1;
    StoreOptions();
    Start();
    struct Case {
        VLabel* preset;
        double buffer;
    };
    const Case cases[] = {
        {ui.LabelLatency1, 30}, {ui.LabelLatency2, 35}, {ui.LabelLatency3, 55}, {ui.LabelLatency4, 100}};
    // A second round checks that each preset reads the device latency and not the buffer set by
    // the previous Apply; 662 frames times two at 44.1 kHz is about 30 ms, which matches the first
    // preset.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.preset->text().toStdString() + ", round " + std::to_string(round));
            Open();
            Click(c.preset);
            EXPECT_EQ(ui.TrackBuffer->value(), c.buffer);
            Apply();
            EXPECT_EQ(BufferLength, c.buffer);
        }
    }
    EXPECT_TRUE(messages.isEmpty()) << Joined(messages);
}
