// Output to a real device: a JACK server of the test's own, which the library picks
// before PulseAudio and ALSA, carries a playing stream's sound.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audiolib.h"
#include "jackserver.h"
#include "jacktestclient.h"
#include "support/midistreamrig.h"

using namespace std::chrono_literals;

TEST(JackOutput, PlayingStreamIsHeardOnTheDefaultDevice)
{
    testsupport::JackServer server;
    REQUIRE_JACK(server);
    rig::TempDir dir;

    BASS_DEVICEINFO info;
    ASSERT_TRUE(BASS_GetDeviceInfo(1, &info));
    EXPECT_STREQ(info.name, "Default");
    EXPECT_STREQ(info.driver, "jack");
    ASSERT_TRUE(BASS_Init(1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_BUFFER, 100));
    BASS_INFO bi;
    ASSERT_TRUE(BASS_GetInfo(&bi));
    // The device's own latency (two periods of 1024 frames), without the library's buffer.
    EXPECT_GE(bi.latency, 40u);
    EXPECT_LT(bi.latency, 100u);

    const HSOUNDFONT font = rig::OpenBank(dir.path / "a.sf2", {{"Sine", 0, 0, bankmaker::Wave::Sine, 0.5}});
    BASS_MIDI_FONT f{font, -1, 0};
    ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, &f, 1));
    const HSTREAM s = BASS_MIDI_StreamCreate(16, 0, 1);
    ASSERT_TRUE(BASS_ChannelPlay(s, FALSE));

    testsupport::JackTestClient recorder("vorlane-recorder", 5);
    ASSERT_EQ(recorder.RecordFrom("Vorlane Synth Driver"), 2);
    ASSERT_TRUE(BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTE, 69 | 127 << 8));
    recorder.StartRecording();
    std::this_thread::sleep_for(1500ms);
    const std::vector<float> heard = recorder.Recording();
    ASSERT_GT(heard.size(), 22050u);
    EXPECT_GT(rig::Tone(heard, 440, heard.size() - 22050, 22050), 0.02);
    EXPECT_GT(BASS_ChannelBytes2Seconds(s, BASS_ChannelGetPosition(s, BASS_POS_BYTE)), 1.0);

    ASSERT_TRUE(BASS_Free());
    EXPECT_TRUE(recorder.Ports("Vorlane Synth Driver:.*").empty());
    BASS_MIDI_StreamSetFonts(0, nullptr, 0);
    BASS_MIDI_FontFree(font);
}
