// The public effect functions on the library channels of MIDI streams.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "audiolib.h"
#include "support/midistreamrig.h"

using bankmaker::Wave;

namespace {

// Half a second of frames at 44,100 Hz.
constexpr std::size_t kHalfSecond = 22050;

// Each test starts the library on the no-sound device, makes the bank the default for all streams
// and opens a 16-channel decoding stream. TearDown frees them in the reverse order.
class FxApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
        font = rig::OpenBank(dir.path / "fx.sf2", {{"Sine", 0, 0, Wave::Sine, 0.5}, {"Kit", 128, 0, Wave::Noise, 0.5}});
        // Font, preset -1 for all presets, bank 0.
        BASS_MIDI_FONT f{font, -1, 0};
        ASSERT_TRUE(BASS_MIDI_StreamSetFonts(0, &f, 1));
        stream = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 0);
        ASSERT_NE(stream, 0u);
    }
    void TearDown() override
    {
        BASS_Free();
        BASS_MIDI_StreamSetFonts(0, nullptr, 0);
        BASS_MIDI_FontFree(font);
    }
    // Returns the library channel handle of a MIDI channel, using the fixture stream when s is 0.
    DWORD Channel(DWORD chan, HSTREAM s = 0) { return BASS_MIDI_StreamGetChannel(s ? s : stream, chan); }

    rig::TempDir dir;
    HSOUNDFONT font = 0;
    HSTREAM stream = 0;
};

}  // namespace

TEST_F(FxApi, EffectOnChannelThreeLeavesChannelFourUntouched)
{
    // Two streams play the same notes: A (440 Hz) on channel 3, A an octave up on channel
    // 4. Only the first stream has a -15 dB band at 440 Hz on channel 3.
    const HSTREAM plain = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 0);
    ASSERT_NE(plain, 0u);
    const HFX band = BASS_ChannelSetFX(Channel(3), BASS_FX_DX8_PARAMEQ, 0);
    ASSERT_NE(band, 0u);
    // Centre 440 Hz, bandwidth 2 semitones, gain -15 dB.
    const BASS_DX8_PARAMEQ cut{440.0f, 2.0f, -15.0f};
    ASSERT_TRUE(BASS_FXSetParameters(band, &cut));
    for (HSTREAM s : {stream, plain}) {
        // Key 69 is A4 at 440 Hz and key 81 is A5 at 880 Hz. The velocity, 100, goes in the second
        // byte of the parameter.
        ASSERT_TRUE(BASS_MIDI_StreamEvent(s, 3, MIDI_EVENT_NOTE, 69 | 100 << 8));
        ASSERT_TRUE(BASS_MIDI_StreamEvent(s, 4, MIDI_EVENT_NOTE, 81 | 100 << 8));
    }
    const rig::Pcm fx = rig::Pull(stream, kHalfSecond);
    const rig::Pcm dry = rig::Pull(plain, kHalfSecond);
    // Tone levels are compared over frames 4410 to 17640, which is 0.1 s to 0.4 s into the note.
    const double lowFx = rig::Tone(fx.left, 440, 4410, 17640);
    const double lowDry = rig::Tone(dry.left, 440, 4410, 17640);
    ASSERT_GT(lowDry, 0.01);
    // 20 log10 of the amplitude ratio is the cut in dB, expected within 1 dB of -15.
    EXPECT_NEAR(20 * std::log10(lowFx / lowDry), -15.0, 1.0);
    // The 880 Hz note on channel 4 matches the plain stream within 1e-4.
    EXPECT_NEAR(rig::Tone(fx.left, 880, 4410, 17640), rig::Tone(dry.left, 880, 4410, 17640), 1e-4);
}

TEST_F(FxApi, ParametersRoundTripHeldToTheirRanges)
{
    const HFX comp = BASS_ChannelSetFX(Channel(0), BASS_FX_DX8_COMPRESSOR, 0);
    ASSERT_NE(comp, 0u);
    BASS_DX8_COMPRESSOR c{};
    ASSERT_TRUE(BASS_FXGetParameters(comp, &c));
    EXPECT_EQ(c.fThreshold, -20.0f);  // the defaults until set
    EXPECT_EQ(c.fRatio, 3.0f);
    // The fields are gain, attack, release, threshold, ratio and predelay. -90 dB and a ratio of
    // 300 are out of range, yet the set succeeds and they read back held to -60 dB and 100.
    c = {3.0f, 3.0f, 1500.0f, -90.0f, 300.0f, 0.0f};
    ASSERT_TRUE(BASS_FXSetParameters(comp, &c));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
    BASS_DX8_COMPRESSOR back{};
    ASSERT_TRUE(BASS_FXGetParameters(comp, &back));
    EXPECT_EQ(back.fGain, 3.0f);
    EXPECT_EQ(back.fRelease, 1500.0f);
    EXPECT_EQ(back.fThreshold, -60.0f);
    EXPECT_EQ(back.fRatio, 100.0f);

    const HFX flanger = BASS_ChannelSetFX(Channel(0), BASS_FX_DX8_FLANGER, 0);
    // A phase of 12 is outside the phase constants and reads back as BASS_DX8_PHASE_180, while the
    // 0.4 ms delay is kept.
    const BASS_DX8_FLANGER f{36.0f, 46.0f, 70.0f, 7.0f, 1, 0.4f, 12};
    ASSERT_TRUE(BASS_FXSetParameters(flanger, &f));
    BASS_DX8_FLANGER fb{};
    ASSERT_TRUE(BASS_FXGetParameters(flanger, &fb));
    EXPECT_EQ(fb.fDelay, 0.4f);
    EXPECT_EQ(fb.lPhase, BASS_DX8_PHASE_180);

    EXPECT_FALSE(BASS_FXSetParameters(comp, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    EXPECT_FALSE(BASS_FXGetParameters(comp, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
}

TEST_F(FxApi, HandlesBelongToOneChannelAndAreNeverReused)
{
    const DWORD c3 = Channel(3), c4 = Channel(4);
    const HFX fx = BASS_ChannelSetFX(c3, BASS_FX_DX8_DISTORTION, 0);
    ASSERT_NE(fx, 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);

    // Through another channel, the stream itself, or with handle 0: refused, nothing changes.
    for (DWORD wrong : {c4, DWORD(stream), DWORD(0)}) {
        // A handle used through any channel but its own is refused as unknown.
        EXPECT_FALSE(BASS_ChannelRemoveFX(wrong, fx)) << wrong;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    }
    EXPECT_FALSE(BASS_ChannelRemoveFX(c3, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    BASS_DX8_DISTORTION d{};
    // The refused removals left the effect in place.
    EXPECT_TRUE(BASS_FXGetParameters(fx, &d));

    EXPECT_TRUE(BASS_ChannelRemoveFX(c3, fx));
    EXPECT_FALSE(BASS_ChannelRemoveFX(c3, fx));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    // A removed handle is refused by every call.
    EXPECT_FALSE(BASS_FXGetParameters(fx, &d));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_FXSetParameters(fx, &d));
    EXPECT_FALSE(BASS_FXGetParameters(0, &d));

    // Every new effect, on any channel or stream, gets a number never given before.
    std::set<HFX> seen{fx};
    // 32 effects are made, each removed before the next is set, so a freed number would be free
    // for reuse; each must still be new.
    for (DWORD chan = 0; chan < 16; ++chan) {
        for (DWORD type : {BASS_FX_DX8_PARAMEQ, BASS_FX_DX8_FLANGER}) {
            const HFX h = BASS_ChannelSetFX(Channel(chan), type, 1);
            ASSERT_NE(h, 0u);
            EXPECT_TRUE(seen.insert(h).second) << h;
            ASSERT_TRUE(BASS_ChannelRemoveFX(Channel(chan), h));
        }
    }
}

TEST_F(FxApi, BadTypesAndChannelsAreRefused)
{
    // Type numbers that are not accepted are refused with ILLTYPE.
    for (DWORD type : {0u, 3u, 5u, 6u, 8u}) {
        EXPECT_EQ(BASS_ChannelSetFX(Channel(0), type, 0), 0u) << type;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
    }
    // Zero, the stream's own handle, and handles next to and far from channel handles are not
    // channels.
    for (DWORD handle : {DWORD(0), DWORD(stream), Channel(15) + 1, Channel(0) + 12345u}) {
        EXPECT_EQ(BASS_ChannelSetFX(handle, BASS_FX_DX8_PARAMEQ, 0), 0u) << handle;
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    }
}

TEST_F(FxApi, FreeingAStreamDropsItsEffects)
{
    const DWORD c = Channel(2);
    const HFX fx = BASS_ChannelSetFX(c, BASS_FX_DX8_FLANGER, 0);
    ASSERT_NE(fx, 0u);
    // Freeing the stream takes its effects with it, and the old handle is refused everywhere.
    ASSERT_TRUE(BASS_StreamFree(stream));
    BASS_DX8_FLANGER f{};
    EXPECT_FALSE(BASS_FXGetParameters(fx, &f));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_FXSetParameters(fx, &f));
    EXPECT_FALSE(BASS_ChannelRemoveFX(c, fx));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(FxApi, RemovingEveryEffectGivesTheStreamsDrySoundBack)
{
    const HSTREAM plain = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 0);
    std::vector<std::pair<DWORD, HFX>> placed;
    for (DWORD chan : {0u, 5u}) {
        for (DWORD type : {BASS_FX_DX8_PARAMEQ, BASS_FX_DX8_COMPRESSOR, BASS_FX_DX8_DISTORTION, BASS_FX_DX8_FLANGER}) {
            // The type value doubles as the priority.
            const HFX h = BASS_ChannelSetFX(Channel(chan), type, int(type));
            ASSERT_NE(h, 0u);
            placed.emplace_back(Channel(chan), h);
        }
    }
    for (HSTREAM s : {stream, plain}) {
        ASSERT_TRUE(BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_NOTE, 60 | 100 << 8));
        ASSERT_TRUE(BASS_MIDI_StreamEvent(s, 5, MIDI_EVENT_NOTE, 67 | 90 << 8));
    }
    // With eight effects on, the first 4410 frames differ from the plain stream.
    EXPECT_NE(rig::Pull(stream, 4410).left, rig::Pull(plain, 4410).left);
    for (auto [chan, h] : placed) {
        ASSERT_TRUE(BASS_ChannelRemoveFX(chan, h));
    }
    // The effects' tails are gone with them: the next block is the dry one exactly.
    const rig::Pcm after = rig::Pull(stream, 4410);
    const rig::Pcm dry = rig::Pull(plain, 4410);
    EXPECT_EQ(after.left, dry.left);
    EXPECT_EQ(after.right, dry.right);
}
