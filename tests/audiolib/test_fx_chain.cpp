// The effect chain of one library channel: order, removal, parameters by id.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "effectfactory.h"
#include "fxchain.h"
#include "support/signals.h"

using audiolib::CreateEffect;
using audiolib::FxChain;
using namespace testsig;

namespace {

constexpr BASS_DX8_PARAMEQ kBoost{1000.0f, 12.0f, 12.0f};
constexpr BASS_DX8_DISTORTION kDrive{-6.0f, 40.0f, 2000.0f, 4000.0f, 6000.0f};
constexpr BASS_DX8_COMPRESSOR kSquash{3.0f, 1.0f, 100.0f, -30.0f, 8.0f, 0.0f};
constexpr BASS_DX8_FLANGER kSweep{50.0f, 80.0f, 40.0f, 3.0f, 0, 2.0f, BASS_DX8_PHASE_90};

struct Setting {
    DWORD type;
    const void* params;
};

Stereo Through(FxChain& chain, Stereo s)
{
    RunBlocks([&](float* l, float* r, std::size_t n) { chain.process(l, r, n); }, s, 256);
    return s;
}

// The same signal through fresh single effects, one after another in the given order.
Stereo ThroughInOrder(const std::vector<Setting>& order, Stereo s)
{
    for (const Setting& setting : order) {
        auto effect = CreateEffect(setting.type, kRate);
        effect->setParameters(setting.params);
        RunBlocks([&](float* l, float* r, std::size_t n) { effect->process(l, r, n); }, s, 256);
    }
    return s;
}

Stereo TestSignal()
{
    Stereo s = Sine(440.0, 0.4, 8192);
    const Stereo high = Sine(3100.0, 0.2, 8192);
    for (std::size_t i = 0; i < s.size(); ++i) {
        s.left[i] += high.left[i];
        s.right[i] -= high.right[i];
    }
    return s;
}

}  // namespace

TEST(FxChain, RunsHigherPriorityFirstAndEqualPrioritiesInTheOrderSet)
{
    FxChain chain(kRate);
    // Added out of order: ids 1..4 with priorities 0, 1, 2, 1.
    ASSERT_TRUE(chain.add(1, BASS_FX_DX8_DISTORTION, 0));
    ASSERT_TRUE(chain.add(2, BASS_FX_DX8_PARAMEQ, 1));
    ASSERT_TRUE(chain.add(3, BASS_FX_DX8_FLANGER, 2));
    ASSERT_TRUE(chain.add(4, BASS_FX_DX8_COMPRESSOR, 1));
    ASSERT_TRUE(chain.setParameters(1, &kDrive));
    ASSERT_TRUE(chain.setParameters(2, &kBoost));
    ASSERT_TRUE(chain.setParameters(3, &kSweep));
    ASSERT_TRUE(chain.setParameters(4, &kSquash));
    EXPECT_EQ(chain.size(), 4u);

    const Setting flanger{BASS_FX_DX8_FLANGER, &kSweep}, eq{BASS_FX_DX8_PARAMEQ, &kBoost},
        comp{BASS_FX_DX8_COMPRESSOR, &kSquash}, dist{BASS_FX_DX8_DISTORTION, &kDrive};
    const Stereo out = Through(chain, TestSignal());
    EXPECT_EQ(out.left, ThroughInOrder({flanger, eq, comp, dist}, TestSignal()).left);
    EXPECT_EQ(out.right, ThroughInOrder({flanger, eq, comp, dist}, TestSignal()).right);
    // The order matters for these four: the other order of the equal pair differs.
    EXPECT_NE(out.left, ThroughInOrder({flanger, comp, eq, dist}, TestSignal()).left);
}

TEST(FxChain, RemovingEveryEffectGivesTheDrySignalBack)
{
    FxChain chain(kRate);
    const Stereo dry = TestSignal();
    EXPECT_EQ(Through(chain, dry).left, dry.left);

    const DWORD types[] = {BASS_FX_DX8_COMPRESSOR, BASS_FX_DX8_DISTORTION, BASS_FX_DX8_FLANGER, BASS_FX_DX8_PARAMEQ};
    for (DWORD id = 1; id <= 8; ++id) {
        ASSERT_TRUE(chain.add(id, types[id % 4], int(id % 3)));
    }
    ASSERT_TRUE(chain.setParameters(7, &kBoost));
    EXPECT_NE(Through(chain, dry).left, dry.left);
    for (DWORD id = 8; id >= 1; --id) {
        ASSERT_TRUE(chain.remove(id));
    }
    EXPECT_EQ(chain.size(), 0u);
    const Stereo out = Through(chain, dry);
    EXPECT_EQ(out.left, dry.left);
    EXPECT_EQ(out.right, dry.right);
}

TEST(FxChain, UnknownIdsAndTypesAreRefusedAndChangeNothing)
{
    FxChain chain(kRate);
    ASSERT_TRUE(chain.add(5, BASS_FX_DX8_PARAMEQ, 0));
    ASSERT_TRUE(chain.setParameters(5, &kBoost));

    EXPECT_FALSE(chain.add(5, BASS_FX_DX8_FLANGER, 0));  // id taken
    EXPECT_FALSE(chain.add(6, 3, 0));                    // no such type
    EXPECT_FALSE(chain.remove(6));
    EXPECT_FALSE(chain.remove(0));
    BASS_DX8_PARAMEQ p{};
    EXPECT_FALSE(chain.setParameters(6, &kBoost));
    EXPECT_FALSE(chain.getParameters(6, &p));

    EXPECT_EQ(chain.size(), 1u);
    ASSERT_TRUE(chain.getParameters(5, &p));
    EXPECT_EQ(p.fCenter, kBoost.fCenter);
    EXPECT_EQ(p.fGain, kBoost.fGain);

    ASSERT_TRUE(chain.remove(5));
    EXPECT_FALSE(chain.remove(5));
    EXPECT_FALSE(chain.contains(5));
}

TEST(FxChain, ParameterChangeWhilePlayingGlidesWithoutAJump)
{
    // A fully wet flanger whose delay goes from 0.5 ms to 4 ms mid-sine: the delay sweeps
    // over instead of jumping, so the output never steps much further between two samples
    // than the sine does.
    FxChain chain(kRate);
    ASSERT_TRUE(chain.add(1, BASS_FX_DX8_FLANGER, 0));
    BASS_DX8_FLANGER p{100.0f, 0.0f, 0.0f, 0.0f, 1, 0.5f, BASS_DX8_PHASE_ZERO};
    ASSERT_TRUE(chain.setParameters(1, &p));
    Stereo s = Sine(1000.0, 0.5, 44100);
    const double sineStep = 0.5 * 2.0 * std::numbers::pi * 1000.0 / kRate;
    std::size_t at = 0;
    for (; at < 22050; at += 256) {
        chain.process(s.left.data() + at, s.right.data() + at, 256);
    }
    p.fDelay = 4.0f;
    ASSERT_TRUE(chain.setParameters(1, &p));
    for (; at + 256 <= s.size(); at += 256) {
        chain.process(s.left.data() + at, s.right.data() + at, 256);
    }
    for (std::size_t i = 1; i < at; ++i) {
        ASSERT_LE(std::fabs(s.left[i] - s.left[i - 1]), 1.3 * sineStep) << i;
    }
    // Settled: 4 ms behind the input.
    const Stereo late = Sine(1000.0, 0.5, 44100);
    EXPECT_NEAR(s.left[at - 1], late.left[at - 1 - 176] * 0.6f + late.left[at - 1 - 177] * 0.4f, 1e-3);
}

TEST(FxChain, SilenceAfterSoundKeepsEveryTailAndTheNextSoundMatches)
{
    // Burst, three seconds of silence, burst again, through one effect with a long tail:
    // the chain, which stops working on silence once the tail has died away, gives what
    // the effect gives when always run.
    const BASS_DX8_FLANGER ringing{60.0f, 50.0f, 97.0f, 1.0f, 1, 4.0f, BASS_DX8_PHASE_90};
    const BASS_DX8_COMPRESSOR releasing{0.0f, 5.0f, 1000.0f, -40.0f, 10.0f, 4.0f};
    const BASS_DX8_PARAMEQ resonant{100.0f, 1.0f, 15.0f};
    const BASS_DX8_DISTORTION narrow{0.0f, 50.0f, 1000.0f, 100.0f, 8000.0f};
    const Setting cases[] = {{BASS_FX_DX8_FLANGER, &ringing},
                             {BASS_FX_DX8_COMPRESSOR, &releasing},
                             {BASS_FX_DX8_PARAMEQ, &resonant},
                             {BASS_FX_DX8_DISTORTION, &narrow}};

    const std::size_t gap = 3 * 44100;
    const Stereo burst = TestSignal();
    Stereo in = Constant(0.0, 2 * burst.size() + gap);
    for (std::size_t i = 0; i < burst.size(); ++i) {
        in.left[i] = in.left[burst.size() + gap + i] = burst.left[i];
        in.right[i] = in.right[burst.size() + gap + i] = burst.right[i];
    }
    for (const Setting& c : cases) {
        FxChain chain(kRate);
        ASSERT_TRUE(chain.add(1, c.type, 0));
        ASSERT_TRUE(chain.setParameters(1, c.params));
        const Stereo out = Through(chain, in);
        const Stereo always = ThroughInOrder({c}, in);
        double worst = 0.0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            worst = std::max({worst, double(std::fabs(out.left[i] - always.left[i])),
                              double(std::fabs(out.right[i] - always.right[i]))});
        }
        EXPECT_LT(worst, 1e-5) << "type " << c.type;
    }
}

TEST(FxChain, ASingleSampleEndsTheRestWhereverItLies)
{
    // A fully wet flanger at rest is skipped on silence; a block with one sounding sample,
    // at any place (the check goes a chunk at a time) and either sign, is processed: the
    // sample leaves the dry path and comes back delayed.
    const BASS_DX8_FLANGER wetOnly{100.0f, 0.0f, 0.0f, 0.0f, 1, 1.0f, BASS_DX8_PHASE_ZERO};
    const std::size_t block = 37;
    for (std::size_t at : {0u, 5u, 15u, 16u, 31u, 32u, 36u}) {
        for (float level : {0.5f, -1e-30f}) {
            FxChain chain(kRate);
            ASSERT_TRUE(chain.add(1, BASS_FX_DX8_FLANGER, 0));
            ASSERT_TRUE(chain.setParameters(1, &wetOnly));
            Stereo s = Constant(0.0, 200 * block);
            s.left[100 * block + at] = level;
            RunBlocks([&](float* l, float* r, std::size_t n) { chain.process(l, r, n); }, s, block);
            EXPECT_EQ(s.left[100 * block + at], 0.0f) << "at " << at << " level " << level;
        }
    }
}

TEST(FxChain, BandsInARowGiveWhatTheyGiveOneAfterAnother)
{
    // Up to 18 bands back to back (the chain runs them together), some at 0 dB, with a
    // flanger in the middle splitting the row; against each band run on its own.
    for (std::size_t count : {2u, 6u, 18u}) {
        std::vector<BASS_DX8_PARAMEQ> bands;
        for (std::size_t b = 0; b < count; ++b) {
            bands.push_back(
                {float(80.0 * std::pow(1.35, double(b))), 18.0f, b % 5 == 2 ? 0.0f : float(int(b % 7) - 3) * 2.5f});
        }
        FxChain chain(kRate);
        std::vector<Setting> order;
        for (std::size_t b = 0; b < count; ++b) {
            if (b == count / 2) {
                ASSERT_TRUE(chain.add(100, BASS_FX_DX8_FLANGER, 0));
                ASSERT_TRUE(chain.setParameters(100, &kSweep));
                order.push_back({BASS_FX_DX8_FLANGER, &kSweep});
            }
            ASSERT_TRUE(chain.add(DWORD(b + 1), BASS_FX_DX8_PARAMEQ, 0));
            ASSERT_TRUE(chain.setParameters(DWORD(b + 1), &bands[b]));
            order.push_back({BASS_FX_DX8_PARAMEQ, &bands[b]});
        }
        // The first half in blocks of 256, the rest in blocks from 1 to 34 frames, shorter
        // than the row of bands is long; the same blocks for every effect on its own.
        const auto inBlocks = [](auto&& process, Stereo& s) {
            const std::size_t sizes[] = {1, 2, 3, 5, 8, 13, 21, 34};
            for (std::size_t at = 0, k = 0; at < s.size(); ++k) {
                const std::size_t n = std::min(at < s.size() / 2 ? 256 : sizes[k % 8], s.size() - at);
                process(s.left.data() + at, s.right.data() + at, n);
                at += n;
            }
        };
        Stereo together = TestSignal();
        inBlocks([&](float* l, float* r, std::size_t n) { chain.process(l, r, n); }, together);
        Stereo apart = TestSignal();
        for (const Setting& setting : order) {
            auto effect = CreateEffect(setting.type, kRate);
            effect->setParameters(setting.params);
            inBlocks([&](float* l, float* r, std::size_t n) { effect->process(l, r, n); }, apart);
        }
        for (std::size_t i = 0; i < together.size(); ++i) {
            ASSERT_NEAR(together.left[i], apart.left[i], 1e-5) << count << " bands, frame " << i;
            ASSERT_NEAR(together.right[i], apart.right[i], 1e-5) << count << " bands, frame " << i;
        }
    }
}
