// The start on a JACK server of the test's own: the engine plays on "Default" (the JACK
// output), the virtual ports exist before the MIDI inputs are listed, the stored input is
// opened after the engine started and opened again by the start-up timer. And the same
// server stopped and started again while the window runs: a Refresh (audio or MIDI)
// brings the ports and the sound back.

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>

#include "application.h"
#include "enginestate.h"
#include "jackserver.h"
#include "jacktestclient.h"
#include "mainw.h"
#include "midiengine.h"
#include "support/widgetinput.h"
#include "support/windowrig.h"
#include "ui_mainw.h"
#include "utility.h"

class StartOnJackTest : public WindowRig {
protected:
    // The engine ends before its server does, as the program's own end comes first.
    ~StartOnJackTest() override { ShutDownEngine(); }

    testsupport::JackServer server;
};

TEST_F(StartOnJackTest, EngineFirstThenTheStoredInputTwice)
{
    ASSERT_TRUE(server.running()) << server.error();
    AudioDevice = 1;
    StoreOptions();

    TFormMain form;
    std::vector<int> startsAtEachInputChoice;
    QObject::connect(form.ui().ComboMidiIn, &VComboBox::Change,
                     [&] { startsAtEachInputChoice.push_back(form.EngineStarts()); });
    form.FormCreate(&form);

    EXPECT_EQ(form.EngineStarts(), 1);
    EXPECT_NE(LiveStream.load(), 0u);
    EXPECT_EQ(BASS_ChannelIsActive(LiveStream), BASS_ACTIVE_PLAYING);
    QStringList inputs;
    for (int i = 0; i < form.ui().ComboMidiIn->count(); ++i)
        inputs << form.ui().ComboMidiIn->itemText(i);
    EXPECT_FALSE(inputs.filter("Vorlane Synth IN").isEmpty()) << inputs.join(", ").toStdString();
    EXPECT_EQ(startsAtEachInputChoice, std::vector<int>{1});
    EXPECT_EQ(form.ui().ComboMidiIn->ItemIndex(), 0);

    form.show();
    EXPECT_TRUE(RunEventLoopUntil([&] { return startsAtEachInputChoice.size() >= 2; }))
        << "the start-up timer never selected the input again";
    EXPECT_EQ(startsAtEachInputChoice, (std::vector<int>{1, 1}));
    EXPECT_FALSE(form.InitTimer->isActive()) << "the start-up timer runs once";
    EXPECT_NE(GetStatusText(), "ERROR! No midi DEVICES open AUDIO/MIDI SETUP");
    EXPECT_EQ(AudioDevice, 1);
    EXPECT_EQ(MidiInDevice, 0);
}

TEST_F(StartOnJackTest, ChoosingTheInputShownForAMissingOneStoresIt)
{
    ASSERT_TRUE(server.running()) << server.error();
    AudioDevice = 1;
    MidiInDevice = 9;
    StoreOptions();
    TFormMain form;
    form.FormCreate(&form);
    form.show();
    ASSERT_EQ(form.ui().ComboMidiIn->ItemIndex(), 0);
    EXPECT_EQ(MidiInDevice, 9);  // a fallback keeps the stored choice

    widgetinput::Choose(form.ui().ComboMidiIn, 0);
    EXPECT_EQ(MidiInDevice, 0);
    answers = {true};
    form.close();  // saves the options
    RunEventLoop(0);
    MidiInDevice = 9;
    LoadOptions();
    EXPECT_EQ(MidiInDevice, 0);
}

namespace {

QStringList Items(const VComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// Plays a note from a client of the server's own into "Vorlane Synth OUT" and listens to
// the synthesizer's output: the loudest sample heard within two seconds.
float PeakOfANotePlayedIntoThePort()
{
    testsupport::JackTestClient player("player", 4);
    if (!player.ok() || !player.Connect(player.MidiOutName(), "QTMMIDIclient:Vorlane Synth OUT") ||
        player.RecordFrom("Vorlane Synth Driver") != 2)
        return -1;
    player.StartRecording();
    player.Send({0x90, 60, 110});
    float peak = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (peak < 1e-2f && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const float sample : player.Recording())
            peak = std::max(peak, std::abs(sample));
    }
    player.Send({0x80, 60, 0});
    return peak;
}

}  // namespace

TEST_F(StartOnJackTest, AfterTheServerRestartsARefreshBringsThePortsTheInputAndTheSoundBack)
{
    ASSERT_TRUE(server.running()) << server.error();
    AudioDevice = 1;
    StoreOptions();
    TFormMain form;
    form.FormCreate(&form);
    ASSERT_GT(PeakOfANotePlayedIntoThePort(), 1e-2f) << "no sound before the restart";

    // The MIDI Refresh alone: the ports, the input and the output that died with the
    // server come back.
    ASSERT_TRUE(server.Restart()) << server.error();
    const int startsBefore = form.EngineStarts();
    form.ButtonRefreshMidiInClick(form.ui().ButtonRefreshMidiIn);
    const QStringList inputs = Items(form.ui().ComboMidiIn);
    ASSERT_FALSE(inputs.filter("Vorlane Synth IN").isEmpty()) << inputs.join(", ").toStdString();
    EXPECT_TRUE(form.ui().ComboMidiIn->itemText(form.ui().ComboMidiIn->ItemIndex()).contains("Vorlane Synth IN"));
    EXPECT_FALSE(GetStatusText().starts_with("!")) << GetStatusText();
    EXPECT_EQ(form.EngineStarts(), startsBefore + 1);
    EXPECT_GT(PeakOfANotePlayedIntoThePort(), 1e-2f) << "no sound after the MIDI Refresh";

    // A MIDI Refresh with the output alive leaves the engine and its live stream playing.
    const HSTREAM live = LiveStream.load();
    form.ButtonRefreshMidiInClick(form.ui().ButtonRefreshMidiIn);
    EXPECT_EQ(form.EngineStarts(), startsBefore + 1);
    EXPECT_EQ(LiveStream.load(), live);
    EXPECT_EQ(BASS_ChannelIsActive(live), BASS_ACTIVE_PLAYING);
    EXPECT_GT(PeakOfANotePlayedIntoThePort(), 1e-2f) << "no sound after a second MIDI Refresh";

    // The audio Refresh alone brings everything back.
    ASSERT_TRUE(server.Restart()) << server.error();
    form.ButtonRefreshAudioClick(form.ui().ButtonRefreshAudio);
    EXPECT_FALSE(GetStatusText().starts_with("!")) << GetStatusText();
    EXPECT_GT(PeakOfANotePlayedIntoThePort(), 1e-2f) << "no sound after the audio Refresh";
}
