// The six-band equalizer on the live stream alone and on the song and live streams.

#include "Equalizer.h"
#include "enginestate.h"
#include "midiengine.h"
#include "support/playerengine.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace {

// The parameters of an effect, or nothing when the library no longer knows the handle.
std::optional<BASS_DX8_PARAMEQ> Params(HFX fx)
{
    BASS_DX8_PARAMEQ p{};
    if (!BASS_FXGetParameters(fx, &p))
        return std::nullopt;
    return p;
}

// Expects every band of a set on all 16 channels to carry its own centre, bandwidth 18 and
// the given gains.
void ExpectSet(const HFX (&set)[EqBandCount][16], const float (&gains)[EqBandCount])
{
    for (int ch = 0; ch < 16; ++ch) {
        for (int b = 0; b < EqBandCount; ++b) {
            const auto p = Params(set[b][ch]);
            ASSERT_TRUE(p) << "band " << b << " channel " << ch;
            EXPECT_FLOAT_EQ(p->fCenter, EqCenters[b]) << "band " << b << " channel " << ch;
            EXPECT_FLOAT_EQ(p->fBandwidth, 18.0f);
            EXPECT_FLOAT_EQ(p->fGain, gains[b]) << "band " << b << " channel " << ch;
        }
    }
}

std::size_t LiveHandles(const HFX (&set)[EqBandCount][16])
{
    std::set<HFX> handles;
    for (const auto& band : set)
        for (const HFX fx : band)
            if (Params(fx))
                handles.insert(fx);
    return handles.size();
}

class EqualizerTest : public ::testing::Test {
protected:
    void SetUp() override { song_ = BASS_MIDI_StreamCreate(16, 0, 44100); }
    void TearDown() override
    {
        FreeEqualizerPair(song_, LiveStream);
        FreeEqualizer(LiveStream);
    }
    PlayerEngine engine_;
    HSTREAM song_ = 0;
};

TEST_F(EqualizerTest, LiveStreamGetsSixBandsPerChannelAndUnroundedGains)
{
    InitEqualizer(LiveStream);
    EXPECT_EQ(EqState, 1);
    EXPECT_EQ(LiveHandles(EqHandles), 96u);
    ExpectSet(EqHandles, {0, 0, 0, 0, 0, 0});

    SetEqualizerGains(2.5f, 0, 0, 0, 0, -15);
    ExpectSet(EqHandles, {2.5f, 0, 0, 0, 0, -15});
}

TEST_F(EqualizerTest, PairGivesBothStreamsTheSameGains)
{
    InitEqualizerPair(song_, LiveStream);
    EXPECT_EQ(EqState, 2);
    EXPECT_EQ(LiveHandles(EqHandles) + LiveHandles(EqHandles2), 192u);

    SetEqualizerGains(3, 1, -1, 1, 3, 4);
    ExpectSet(EqHandles, {3, 1, -1, 1, 3, 4});
    ExpectSet(EqHandles2, {3, 1, -1, 1, 3, 4});
}

TEST_F(EqualizerTest, PairWithoutSongPutsTheSecondSetOnTheLiveStream)
{
    InitEqualizerPair(0, LiveStream);
    EXPECT_EQ(EqState, 2);
    EXPECT_EQ(LiveHandles(EqHandles), 0u);

    // No first set to read from: each band keeps its own centre.
    SetEqualizerGains(3, 0, 0, 0, 0, 0);
    ExpectSet(EqHandles2, {3, 0, 0, 0, 0, 0});
}

TEST_F(EqualizerTest, FreeingRemovesOnlyWhatSitsOnTheGivenStreams)
{
    InitEqualizerPair(song_, LiveStream);
    FreeEqualizer(LiveStream);
    EXPECT_EQ(EqState, 0);
    EXPECT_EQ(LiveHandles(EqHandles) + LiveHandles(EqHandles2), 192u);

    // With no equalizer in use the gains change nothing.
    SetEqualizerGains(6, 6, 6, 6, 6, 6);
    ExpectSet(EqHandles, {0, 0, 0, 0, 0, 0});

    FreeEqualizerPair(song_, LiveStream);
    EXPECT_EQ(LiveHandles(EqHandles) + LiveHandles(EqHandles2), 0u);
}

TEST_F(EqualizerTest, PlayerModeRebuildRemovesAnEqualizerBuiltInLiveMode)
{
    // Switched on in live mode, then a song loaded in player mode: the loader's free must
    // take the live set away, or the live stream would carry two equalizers.
    InitEqualizer(LiveStream);
    const HFX liveSet = EqHandles[0][0];
    FreeEqualizerPair(song_, LiveStream);
    EXPECT_FALSE(Params(liveSet));
    InitEqualizerPair(song_, LiveStream);
    EXPECT_EQ(LiveHandles(EqHandles) + LiveHandles(EqHandles2), 192u);
}

}  // namespace
