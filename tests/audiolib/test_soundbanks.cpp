// Sound banks: which bank a preset comes from, bank volume, preset names, bad files.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "audiolib.h"
#include "support/midistreamrig.h"

using bankmaker::Wave;

namespace {

// Frames pulled per measurement; every Tone and Peak window below, 4410 to 17640, has to fit
// inside it.
constexpr std::size_t kBlock = 22050;

class SoundBanks : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Device 0 is BASS's no-sound device, which is enough here because every stream in these
        // tests decodes.
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
        // Program 0 is in both banks (a sine in A, a square in B); program 2 only in B.
        a = rig::OpenBank(dir.path / "a.sf2", {{"Sine A", 0, 0, Wave::Sine, 0.5}});
        // Bank b holds programs 0 and 2, bank a only program 0.
        b = rig::OpenBank(dir.path / "b.sf2", {{"Square B", 0, 0, Wave::Square, 0.5}, {"Saw B", 0, 2, Wave::Saw, 0.5}});
    }
    void TearDown() override
    {
        BASS_Free();
        // A test that frees a bank itself sets its handle to 0 first, so this call never frees it
        // twice.
        BASS_MIDI_FontFree(a);
        BASS_MIDI_FontFree(b);
    }
    // Each entry is {font, -1, 0}: preset -1 maps all of the font's presets into bank 0. The list
    // order is the lookup order.
    HSTREAM StreamWith(std::initializer_list<HSOUNDFONT> fonts)
    {
        const HSTREAM s = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 0);
        std::vector<BASS_MIDI_FONT> list;
        for (HSOUNDFONT f : fonts)
            list.push_back({f, -1, 0});
        EXPECT_TRUE(BASS_MIDI_StreamSetFonts(s, list.data(), static_cast<DWORD>(list.size())));
        return s;
    }
    static void Event(HSTREAM s, DWORD chan, DWORD type, DWORD param)
    {
        // An ASSERT in a void helper returns only from the helper, so the calling test carries on
        // after a failure here.
        ASSERT_TRUE(BASS_MIDI_StreamEvent(s, chan, type, param));
    }
    // A square wave has a strong third harmonic; a sine has none.
    static bool IsSquare(const rig::Pcm& p, double f)
    {
        // A square's third harmonic is a third of its fundamental, above the 0.2 threshold; a
        // sine's is near 0. For f = 440, 1320 Hz is compared against 440 Hz.
        return rig::Tone(p.left, 3 * f, 4410, 17640) > 0.2 * rig::Tone(p.left, f, 4410, 17640);
    }

    rig::TempDir dir;
    HSOUNDFONT a = 0, b = 0;
};

TEST_F(SoundBanks, PresetComesFromTheFirstBankOfTheListThatHoldsIt)
{
    const HSTREAM ab = StreamWith({a, b});
    // The note parameter packs the key in the low byte and the velocity in the next: 69 | 100 << 8
    // = 25669, key 69 (440 Hz) at velocity 100.
    Event(ab, 0, MIDI_EVENT_NOTE, 69 | 100 << 8);
    EXPECT_FALSE(IsSquare(rig::Pull(ab, kBlock), 440));

    const HSTREAM ba = StreamWith({b, a});
    Event(ba, 0, MIDI_EVENT_NOTE, 69 | 100 << 8);
    EXPECT_TRUE(IsSquare(rig::Pull(ba, kBlock), 440));

    // A preset only the second bank holds still plays.
    Event(ab, 1, MIDI_EVENT_PROGRAM, 2);
    // Program 2 exists only in b, so this note (key 76, 659.26 Hz) can only sound if the lookup
    // falls through to the second bank.
    Event(ab, 1, MIDI_EVENT_NOTE, 76 | 100 << 8);
    EXPECT_GT(rig::Tone(rig::Pull(ab, kBlock).left, 659.26, 4410, 17640), 0.006);
}

TEST_F(SoundBanks, DefaultBanksApplyToStreamsCreatedLater)
{
    BASS_MIDI_FONT list[] = {{b, -1, 0}, {0, -1, 0}, {a, -1, 0}};  // a bank that failed to open is skipped
    // Handle 0 sets the default list for streams created afterwards; b comes first, so program 0
    // should give a square.
    ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, list, 3));
    const HSTREAM s = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 0);
    Event(s, 0, MIDI_EVENT_NOTE, 69 | 100 << 8);
    EXPECT_TRUE(IsSquare(rig::Pull(s, kBlock), 440));
    // Empties the default list so that it does not reach any stream created later.
    BASS_MIDI_StreamSetFonts(0, nullptr, 0);
}

TEST_F(SoundBanks, HalfVolumeLowersThatBanksVoicesBySixDecibels)
{
    const HSTREAM s = StreamWith({a, b});
    Event(s, 1, MIDI_EVENT_PROGRAM, 2);
    Event(s, 0, MIDI_EVENT_REVERB, 0);  // no reverb tail in the silence measured last
    const auto levels = [&] {
        Event(s, 0, MIDI_EVENT_NOTE, 69 | 100 << 8);  // bank a, 440 Hz
        Event(s, 1, MIDI_EVENT_NOTE, 64 | 100 << 8);  // bank b, 329.6 Hz
        const rig::Pcm p = rig::Pull(s, kBlock);
        // A velocity of 0 ends the note. The extra pull then lets it die away before the next
        // measurement.
        Event(s, 0, MIDI_EVENT_NOTE, 69);
        Event(s, 1, MIDI_EVENT_NOTE, 64);
        rig::Pull(s, kBlock);
        return std::pair(rig::Tone(p.left, 440, 4410, 17640), rig::Tone(p.left, 329.63, 4410, 17640));
    };
    const auto [a1, b1] = levels();
    ASSERT_TRUE(BASS_MIDI_FontSetVolume(a, 0.5f));
    EXPECT_FLOAT_EQ(BASS_MIDI_FontGetVolume(a), 0.5f);
    const auto [a2, b2] = levels();
    // Halving the amplitude gives 20·log10(0.5) = −6.02 dB. Bank b's voice must not change.
    EXPECT_NEAR(20 * std::log10(a2 / a1), -6.02, 0.3);
    EXPECT_NEAR(20 * std::log10(b2 / b1), 0.0, 0.1);

    // A change reaches voices that already sound, on every stream.
    Event(s, 0, MIDI_EVENT_NOTE, 69 | 100 << 8);
    const double before = rig::Tone(rig::Pull(s, kBlock).left, 440, 4410, 17640);
    // 0.25 is half of 0.5, so a voice that is already sounding should drop by another 6.02 dB.
    ASSERT_TRUE(BASS_MIDI_FontSetVolume(a, 0.25f));
    const double after = rig::Tone(rig::Pull(s, kBlock).left, 440, 4410, 17640);
    EXPECT_NEAR(20 * std::log10(after / before), -6.02, 0.3);
    ASSERT_TRUE(BASS_MIDI_FontSetVolume(a, 0.0f));
    EXPECT_LT(rig::Peak(rig::Pull(s, kBlock).left, 4410, 17640), 1e-4);
}

TEST_F(SoundBanks, StreamsShareABankThatOutlivesItsHandle)
{
    const HSTREAM first = StreamWith({a});
    const HSTREAM second = StreamWith({a});
    // The handle is freed while both streams still use the bank; they must go on sounding.
    ASSERT_TRUE(BASS_MIDI_FontFree(a));
    a = 0;
    for (HSTREAM s : {first, second})
        Event(s, 0, MIDI_EVENT_NOTE, 69 | 100 << 8);
    const double one = rig::Tone(rig::Pull(first, kBlock).left, 440, 4410, 17640);
    EXPECT_GT(one, 0.02);
    EXPECT_NEAR(rig::Tone(rig::Pull(second, kBlock).left, 440, 4410, 17640), one, one * 0.01);
    ASSERT_TRUE(BASS_StreamFree(first));
    Event(second, 1, MIDI_EVENT_NOTE, 81 | 100 << 8);
    EXPECT_GT(rig::Tone(rig::Pull(second, kBlock).left, 880, 4410, 17640), 0.02);
}

TEST_F(SoundBanks, PresetNamesAndBadFiles)
{
    EXPECT_STREQ(BASS_MIDI_FontGetPreset(b, 2, 0), "Saw B");
    // Bank b has no preset 3, so the call returns null and sets NOTAVAIL.
    EXPECT_EQ(BASS_MIDI_FontGetPreset(b, 3, 0), nullptr);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);

    std::ofstream(dir.path / "text.sf2") << "not a SoundFont";
    const auto missing = (dir.path / "missing.sf2").string();
    const auto text = (dir.path / "text.sf2").string();
    EXPECT_EQ(BASS_MIDI_FontInit(missing.c_str(), BASS_UNICODE), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
    EXPECT_EQ(BASS_MIDI_FontInit(text.c_str(), 0), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);

    ASSERT_TRUE(BASS_MIDI_FontFree(b));
    // Once a bank has been freed, calls on its handle fail with BASS_ERROR_HANDLE.
    EXPECT_FALSE(BASS_MIDI_FontSetVolume(b, 1.0f));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_MIDI_FontLoad(0, -1, -1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    b = 0;
}

}  // namespace
