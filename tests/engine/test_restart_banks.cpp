// An engine restart loads the four banks anew: the previous start's loaded banks must be
// released, not kept alive by the streams the restart creates.

#include "audiolib.h"
#include "enginestate.h"
#include "fonts.h"
#include "midiengine.h"
#include "support/tempfolder.h"
#include "synthbank.h"
#include "utility.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(EngineRestart, PreviousBanksAreReleased)
{
    TempFolder banks{"vorlane-restart"};
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataI.dat", {{"Piano", 0, 43}});
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataD.dat", {{"Standard", 128, 40}});
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataB.dat", {{"Orchestra", 128, 72}});
    bankmaker::WriteSyntheticBank(banks.path() / "H_DataIce.dat", {{"Ice Kit", 128, 96}});
    SetExecutableFolder(banks.path().string());
    AudioDevice = 0;
    PreloadSamples = 0;

    InitAudioEngine();
    std::weak_ptr<audiolib::Font> previous[FontCount];
    for (int i = 0; i < FontCount; ++i) {
        previous[i] = audiolib::FindFont(Fonts[i].font);
        ASSERT_FALSE(previous[i].expired()) << FontFileNames[i];
    }

    InitAudioEngine();
    for (int i = 0; i < FontCount; ++i) {
        EXPECT_TRUE(previous[i].expired()) << FontFileNames[i] << " still loaded";
        EXPECT_NE(audiolib::FindFont(Fonts[i].font), nullptr) << FontFileNames[i];
    }
    // The new start plays its own banks.
    EXPECT_STREQ(BASS_MIDI_FontGetPreset(Fonts[0].font, 43, 0), "Piano");

    BASS_Free();
    SetExecutableFolder("");
}

}  // namespace
