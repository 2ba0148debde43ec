// The channels' mix: equalizer bands set alike on several channels run once on their sum,
// and the sum sounds as each channel through its own bands would, to within 16-bit
// rounding, while the bands change, channels fall silent and one takes a multi-effect.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "channelmix.h"
#include "fxchain.h"

using audiolib::ChannelMix;
using audiolib::FxChain;

namespace {

constexpr double kRate = 44100.0;
constexpr int kChannels = ChannelMix::kChannels;
constexpr float kCentres[] = {80, 200, 500, 1000, 4000, 12000};
constexpr DWORD kDistortionId = 100;

// 16 channels, each with the six bands of the program's equalizer, and their mix.
struct Rig {
    std::array<std::unique_ptr<FxChain>, kChannels> chains;
    ChannelMix mix;

    Rig()
    {
        for (auto& chain : chains) {
            chain = std::make_unique<FxChain>(kRate);
            for (DWORD b = 0; b < 6; ++b)
                chain->add(b + 1, BASS_FX_DX8_PARAMEQ, 1);
        }
        setGains({4, -3, 2, -6, 5, 9});
    }
    void setGains(const std::array<float, 6>& gains, int only = -1)
    {
        for (int c = 0; c < kChannels; ++c) {
            for (DWORD b = 0; b < 6; ++b) {
                const BASS_DX8_PARAMEQ p{kCentres[b], 12.0f, gains[b]};
                if (only < 0 || only == c)
                    chains[c]->setParameters(b + 1, &p);
            }
        }
    }
};

// Channel c's signal at frame i: tones and noise of its own, silent for a stretch on
// every third channel.
float Source(int c, std::size_t i, std::minstd_rand& noise)
{
    if (c % 3 == 0 && i > 30000 && i < 70000)
        return 0.0f;
    const double t = static_cast<double>(i) / kRate;
    const float n = static_cast<float>(noise() % 2001) / 2000.0f - 0.5f;
    return static_cast<float>(0.05 * std::sin(2 * M_PI * (60.0 + 97.0 * c) * t)) + 0.01f * n;
}

// Runs both rigs over the same signals in blocks of varied length, `change` called on both
// before each block; returns the largest difference between their outputs.
float Compare(Rig& shared, Rig& own, const std::function<void(Rig&, std::size_t)>& change, std::size_t& sharedAtEnd)
{
    std::minstd_rand noise(3);
    const std::size_t sizes[] = {128, 1000, 64, 4096, 333};
    std::vector<float> dry(2 * kChannels * 4096);
    std::vector<float> copy(dry.size());
    std::array<float*, 2 * kChannels> ptr{}, copyPtr{};
    for (std::size_t k = 0; k < ptr.size(); ++k) {
        ptr[k] = dry.data() + k * 4096;
        copyPtr[k] = copy.data() + k * 4096;
    }
    std::array<float, kChannels> unity;
    unity.fill(1.0f);
    float worst = 0.0f;
    std::size_t frame = 0;
    for (std::size_t block = 0; frame < 120000; ++block) {
        const std::size_t n = sizes[block % 5];
        change(shared, frame);
        change(own, frame);
        for (int c = 0; c < kChannels; ++c)
            for (std::size_t i = 0; i < n; ++i)
                ptr[2 * c][i] = ptr[2 * c + 1][i] = Source(c, frame + i, noise);
        copy = dry;
        std::vector<float> l1(n, 0.0f), r1(n, 0.0f), l2(n, 0.0f), r2(n, 0.0f);
        audiolib::SetBandSharing(true);
        shared.mix.mix(shared.chains, ptr.data(), l1.data(), r1.data(), n, unity);
        audiolib::SetBandSharing(false);
        own.mix.mix(own.chains, copyPtr.data(), l2.data(), r2.data(), n, unity);
        audiolib::SetBandSharing(true);
        for (std::size_t i = 0; i < n; ++i)
            worst = std::max({worst, std::fabs(l1[i] - l2[i]), std::fabs(r1[i] - r2[i])});
        frame += n;
    }
    sharedAtEnd = shared.mix.sharedChannels();
    return worst;
}

TEST(ChannelMix, BandsSetAlikeRunOnceOnTheSumAndSoundAsEachChannelsOwn)
{
    const float lsb = 1.0f / 32768.0f;
    struct Case {
        const char* what;
        std::function<void(Rig&, std::size_t)> change;
        std::size_t shared;  // channels in the group at the end
    };
    const Case cases[] = {
        {"bands unchanged", [](Rig&, std::size_t) {}, 16},
        {"every channel's gains moved mid-song (the bands glide)",
         [](Rig& rig, std::size_t frame) {
             if (frame >= 50000 && frame < 51000)
                 rig.setGains({-8, 6, 0, 3, -2, 12});
         },
         16},
        {"a silent channel takes a distortion before it sounds again",
         [](Rig& rig, std::size_t frame) {
             if (frame >= 60000 && !rig.chains[3]->contains(kDistortionId)) {
                 rig.chains[3]->add(kDistortionId, BASS_FX_DX8_DISTORTION, 0);
                 const BASS_DX8_DISTORTION drive{-10.0f, 30.0f, 2400.0f, 2400.0f, 8000.0f};
                 rig.chains[3]->setParameters(kDistortionId, &drive);
             }
         },
         15},
        {"the equalizer removed from one silent channel and set again",
         [](Rig& rig, std::size_t frame) {
             if (frame >= 60000 && rig.chains[6]->contains(1) && frame < 65000)
                 for (DWORD b = 1; b <= 6; ++b)
                     rig.chains[6]->remove(b);
             if (frame >= 65000 && !rig.chains[6]->contains(1)) {
                 for (DWORD b = 0; b < 6; ++b)
                     rig.chains[6]->add(b + 1, BASS_FX_DX8_PARAMEQ, 1);
                 rig.setGains({4, -3, 2, -6, 5, 9}, 6);
             }
         },
         16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig shared, own;
        std::size_t inGroup = 0;
        EXPECT_LT(Compare(shared, own, c.change, inGroup), lsb);
        EXPECT_EQ(inGroup, c.shared);
        EXPECT_EQ(own.mix.sharedChannels(), 0u);
    }
}

}  // namespace
