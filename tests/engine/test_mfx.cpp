// Multi-effect presets: the automatic table, and the effects each preset places on a
// channel of a stream on the "No sound" device.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kreMfx.h"

namespace {

TEST(AutoMfxTable, PicksThePresetOfEachInstrument)
{
    // The table must be filled before it is read; each test fills it again.
    InitAutoMfxTable();
    struct Case {
        int program, bank, preset;
        const char* name;
    };
    const Case cases[] = {
        {29, 0, 2, "Warm Distortion"}, {29, 3, 0, "No Mfx"},
        {18, 64, 7, "Contour"},        {26, 64, 20, "Bass + Comp"},
        {0, 0, 0, "No Mfx"},           {0, 2, 16, "Medium Emphasis 2"},
        {73, 65, 24, "Brilliance 3"},  {90, 66, 10, "Light Compressor"},
        {109, 0, 7, "Contour"},        {84, 1, 6, "Heavy metal"},
    };
    for (const Case& c : cases) {
        // Rows are offset by one, so program 0 is row 1 and program 127 is row 128; the column is
        // the bank.
        const int preset = AutoMfxTable[c.program + 1][c.bank];
        EXPECT_EQ(preset, c.preset) << c.program << "/" << c.bank;
        EXPECT_STREQ(MfxNames[preset], c.name);
        // The lookup function must agree with the raw table on every case.
        EXPECT_EQ(AutoMfxFor(c.program, c.bank), c.preset);
    }
    int nonZero = 0;
    for (int row = 0; row < 256; ++row) {
        for (int bank = 0; bank < 256; ++bank) {
            if (AutoMfxTable[row][bank] == 0)
                continue;
            ++nonZero;
            // Every entry that is set falls in rows 1..128, the programs 0..127, and in banks
            // 0..66; the whole 256 × 256 table is scanned to prove this.
            EXPECT_TRUE(row >= 1 && row <= 128 && bank <= 66) << row << "/" << bank;
        }
    }
    EXPECT_EQ(nonZero, 91);
    EXPECT_EQ(AutoMfxFor(200, 0), 0);  // no program above 127 reaches past the table
}

// The parameters an effect holds, as numbers in the record's field order, read back
// through the record of the given effect type.
std::vector<double> ParamsOf(HFX fx, DWORD type)
{
    std::vector<double> out;
    switch (type) {
    case BASS_FX_DX8_DISTORTION: {
        BASS_DX8_DISTORTION p{};
        if (!BASS_FXGetParameters(fx, &p))
            return {};
        // The float fields are widened to double; the integer fields of the other records are cast
        // explicitly.
        out = {p.fGain, p.fEdge, p.fPostEQCenterFrequency, p.fPostEQBandwidth, p.fPreLowpassCutoff};
        break;
    }
    case BASS_FX_DX8_FLANGER: {
        BASS_DX8_FLANGER p{};
        if (!BASS_FXGetParameters(fx, &p))
            return {};
        out = {p.fWetDryMix, p.fDepth, p.fFeedback, p.fFrequency, double(p.lWaveform), p.fDelay, double(p.lPhase)};
        break;
    }
    case BASS_FX_DX8_COMPRESSOR: {
        BASS_DX8_COMPRESSOR p{};
        if (!BASS_FXGetParameters(fx, &p))
            return {};
        out = {p.fGain, p.fAttack, p.fRelease, p.fThreshold, p.fRatio, p.fPredelay};
        break;
    }
    case BASS_FX_DX8_PARAMEQ: {
        BASS_DX8_PARAMEQ p{};
        if (!BASS_FXGetParameters(fx, &p))
            return {};
        out = {p.fCenter, p.fBandwidth, p.fGain};
        break;
    }
    }
    // A type that no case handles also gives an empty result, which ExpectParams reports as a
    // missing effect.
    return out;
}

void ExpectParams(HFX fx, DWORD type, const std::vector<double>& expected)
{
    const std::vector<double> got = ParamsOf(fx, type);
    // An empty result, from a failed read or an unknown type, stops this check here instead of the
    // field loop running zero times and passing.
    ASSERT_EQ(got.size(), expected.size()) << "no effect of type " << type;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-5) << "field " << i;
}

class MfxStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Device 0 is the library's no-sound device, so the test needs no audio hardware.
        ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
        stream = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 44100);
        ASSERT_NE(stream, 0u);
        InitAutoMfxTable();
    }
    void TearDown() override { BASS_Free(); }

    // True while the effect exists in the library.
    static bool Alive(HFX fx)
    {
        alignas(8) unsigned char any[64] = {};  // room for the largest record
        // A zero handle is rejected without calling the library; for any other handle the result
        // depends on whether the library still accepts it, which is how freed effects are
        // detected.
        return fx != 0 && BASS_FXGetParameters(fx, any);
    }

    HSTREAM stream = 0;
};

TEST_F(MfxStreamTest, EachPresetPlacesItsEffectsWithTheirParameters)
{
    constexpr DWORD D = BASS_FX_DX8_DISTORTION, F = BASS_FX_DX8_FLANGER, C = BASS_FX_DX8_COMPRESSOR,
                    Q = BASS_FX_DX8_PARAMEQ;
    struct Case {
        DWORD preset;
        DWORD type;
        std::vector<double> params;
        DWORD secondType;  // 0: one effect only
        std::vector<double> secondParams;
    };
    // The combined presets reuse single presets' parameters: 18 is the flanger of 9 with the EQ of
    // 15, 19 is distortion 4 with compressor 11, 20 is EQ 14 with compressor 10, and 21 is flanger
    // 9 with compressor 10.
    const Case cases[] = {
        {1, D, {-24, 10, 4400, 2400, 8000}, 0, {}},
        {2, D, {-28, 15, 2400, 1400, 8000}, 0, {}},
        {3, D, {-27, 15, 3500, 2200, 8000}, 0, {}},
        {4, D, {-27, 15, 4000, 2000, 8000}, 0, {}},
        {5, D, {-28, 22, 4800, 1400, 8000}, 0, {}},
        {6, D, {-30, 35, 5800, 3200, 8000}, 0, {}},
        {7, F, {36, 46, 70, 7, 1, 0.4f, 2}, 0, {}},
        {8, F, {48, 44, -24, 4, 1, 3.2f, 1}, 0, {}},
        {9, F, {56, 88, -24, 0.3f, 1, 2, 3}, 0, {}},
        {10, C, {3, 3, 1500, -18, 3, 0}, 0, {}},
        {11, C, {4, 3, 1500, -25, 4, 0}, 0, {}},
        {12, C, {5, 3, 1500, -26, 10, 0}, 0, {}},
        {13, C, {7, 3, 1500, -32, 16, 0}, 0, {}},
        {14, Q, {590, 12, -15}, 0, {}},
        {15, Q, {1200, 25, -11}, 0, {}},
        {16, Q, {7000, 12, 13}, 0, {}},
        {17, Q, {100, 28, -15}, 0, {}},
        {18, F, {56, 88, -24, 0.3f, 1, 2, 3}, Q, {1200, 25, -11}},
        {19, D, {-27, 15, 4000, 2000, 8000}, C, {4, 3, 1500, -25, 4, 0}},
        {20, Q, {590, 12, -15}, C, {3, 3, 1500, -18, 3, 0}},
        {21, F, {56, 88, -24, 0.3f, 1, 2, 3}, C, {3, 3, 1500, -18, 3, 0}},
        {22, Q, {10000, 28, 4}, 0, {}},
        {23, Q, {12000, 24, 7}, 0, {}},
        {24, Q, {12000, 36, 9}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "preset " << c.preset << " " << MfxNames[c.preset]);
        // The cases run one after another on the same channel, so every preset is applied over the
        // previous one; MfxLiveSet's handles sit in row 1 of the handle tables.
        SetChannelMfx(stream, 3, c.preset, MfxLiveSet);
        ExpectParams(MfxHandles[1][3], c.type, c.params);
        if (c.secondType != 0)
            ExpectParams(MfxSecondHandles[1][3], c.secondType, c.secondParams);
        else
            EXPECT_EQ(MfxSecondHandles[1][3], 0u);
    }
}

TEST_F(MfxStreamTest, ApplyingAPresetReplacesTheChannelsEffectsOfItsSet)
{
    SetChannelMfx(stream, 5, 0, MfxLiveSet);  // nothing to remove
    EXPECT_EQ(MfxHandles[1][5], 0u);

    SetChannelMfx(stream, 5, 9, MfxLiveSet);
    const HFX flanger = MfxHandles[1][5];
    EXPECT_TRUE(Alive(flanger));
    SetChannelMfx(stream, 5, 9, MfxLiveSet);  // the same preset again: a fresh effect
    // The old handle is freed even though the preset is the same.
    EXPECT_FALSE(Alive(flanger));
    const HFX again = MfxHandles[1][5];
    EXPECT_TRUE(Alive(again));

    // 25 and above leave the effect as it is.
    for (DWORD preset : {25u, 200u, 0xFFFFFFFFu}) {
        SetChannelMfx(stream, 5, preset, MfxLiveSet);
        EXPECT_EQ(MfxHandles[1][5], again);
        EXPECT_TRUE(Alive(again));
    }

    // A combined preset, then a single one: both of the old effects go.
    SetChannelMfx(stream, 5, 21, MfxLiveSet);
    const HFX first = MfxHandles[1][5], second = MfxSecondHandles[1][5];
    EXPECT_TRUE(Alive(first) && Alive(second));
    SetChannelMfx(stream, 5, 14, MfxLiveSet);
    // Switching to a single preset frees both old effects, not only the one in the first slot.
    EXPECT_FALSE(Alive(first));
    EXPECT_FALSE(Alive(second));
    EXPECT_EQ(MfxSecondHandles[1][5], 0u);

    SetChannelMfx(stream, 5, 0, MfxLiveSet);
    EXPECT_EQ(MfxHandles[1][5], 0u);
}

TEST_F(MfxStreamTest, ChannelsAndSetsKeepEffectsOfTheirOwn)
{
    SetChannelMfx(stream, 1, 12, MfxLiveSet);
    SetChannelMfx(stream, 2, 12, MfxLiveSet);
    SetChannelMfx(stream, 1, 12, MfxSongSet);
    const HFX a = MfxHandles[1][1], b = MfxHandles[1][2], song = MfxHandles[0][1];
    EXPECT_TRUE(Alive(a) && Alive(b) && Alive(song));
    // The same preset on another channel or in the other set gets a handle of its own, not a
    // shared one.
    EXPECT_NE(a, b);
    EXPECT_NE(a, song);

    SetChannelMfx(stream, 1, 0, MfxSongSet);
    // Clearing channel 1 in the song set leaves the live set's effect on the same channel alive.
    EXPECT_FALSE(Alive(song));
    EXPECT_TRUE(Alive(a));

    // Out of range: nothing happens.
    SetChannelMfx(stream, 16, 9, MfxLiveSet);
    // Channel 16 is past the stream's 16 channels (0..15), and set 2 is past the sets 0 and 1 used
    // here.
    SetChannelMfx(stream, 1, 9, 2);
    EXPECT_EQ(MfxHandles[1][1], a);
}

}  // namespace
