#pragma once
// Sums the 16 channels of a stream, each through its mix level above 100 % and its effect
// chain, into one stereo block.
//
// Channels whose chains hold nothing but equalizer bands set alike (the program's
// equalizer: the same bands on every channel) are summed first and their bands run once,
// on the sum, instead of once a channel. A band is linear: run on a sum with the sum of
// the channels' filter memories it gives the sum of what each channel's band would give,
// to within float rounding. So a channel joins the group with its band memories added to
// the group's, and the group's bands are those of one member, run with the group's
// memories; the other members' bands only move on (glides, parameters) and keep none of
// their own. A channel whose chain changes otherwise (a multi-effect added, its bands
// replaced or set differently) leaves the group and runs its own chain from then on, its
// earlier sound still ringing out through the group's bands: the one place where the sum
// differs from channel-by-channel processing, by the few milliseconds of a band's ring
// passed through the leaving channel's new effects or not. A member takes new parameters
// when its own chain would (when it sounds, or its bands glide), so a silent member that
// has not yet taken what the others took leaves, and joins again once set alike.

#include <array>
#include <bitset>
#include <cstddef>
#include <memory>
#include <vector>

#include "fx_parameq.h"
#include "fxchain.h"

namespace audiolib {

// Off, every channel runs its own chain (the sound the group must match; tests compare).
void SetBandSharing(bool on);

class ChannelMix {
public:
    static constexpr int kChannels = 16;
    static constexpr std::size_t kMaxBands = 32;  // a chain with more runs alone
    static constexpr std::size_t kMaxFrames = 8192;

    ChannelMix();

    // Mixer thread: adds the 16 channels of dry (left and right of channel c at 2c and
    // 2c + 1, changed in place), each first multiplied by its boost, through their
    // chains, into left and right. Never allocates or blocks.
    void mix(const std::array<std::unique_ptr<FxChain>, kChannels>& chains, float* const* dry, float* left,
             float* right, std::size_t frames, const std::array<float, kChannels>& boost) noexcept;

    // Channels whose bands run in the group now (mixer thread, or once it rests).
    std::size_t sharedChannels() const noexcept { return members_.count(); }

    using Bands = std::span<ParamEqEffect* const>;

private:
    void updateGroup(const std::array<Bands, kChannels>& bands, const std::bitset<kChannels>& silent) noexcept;
    void runGroup(const std::array<Bands, kChannels>& bands, float* const* dry, float* left, float* right,
                  std::size_t frames) noexcept;

    std::bitset<kChannels> members_;
    int lead_ = -1;  // the member whose bands run the group's sum
    // The band objects each member joined with: a member whose chain no longer holds
    // them has left (never read through, only compared).
    std::array<std::array<const ParamEqEffect*, kMaxBands>, kChannels> joined_{};
    std::array<std::size_t, kChannels> joinedCount_{};
    std::array<ParamEqEffect::Memory, kMaxBands> memory_{};
    std::vector<float> sumL_, sumR_;
};

}  // namespace audiolib
