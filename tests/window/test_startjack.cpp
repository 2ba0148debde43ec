// The start on a JACK server of the test's own: the engine plays on "Default" (the JACK
// output), the virtual ports exist before the MIDI inputs are listed, the stored input is
// opened after the engine started and opened again by the start-up timer.

#include <QTimer>

#include <algorithm>

#include "enginestate.h"
#include "jackserver.h"
#include "mainw.h"
#include "midiengine.h"
#include "support/widgetinput.h"
#include "support/windowrig.h"
#include "ui_mainw.h"
#include "utility.h"

class StartOnJackTest : public WindowRig {
protected:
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
