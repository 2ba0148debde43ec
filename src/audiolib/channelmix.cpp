/*
 * Mixes each block of the 16 channels. mix scales each channel's dry signal by its boost and
 * collects the chains' equalizer bands. updateGroup then settles which channels share one band
 * run, and runGroup filters their summed signal once. Channels outside the group run their own
 * chains and add into the same outputs. The group's state (members, lead, joined band pointers,
 * memories) lasts from block to block and changes only inside mix.
 */
#include "channelmix.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace audiolib {

namespace {
// Read once per block in mix. When it is off, every channel's bands span stays empty, so
// updateGroup empties the group.
std::atomic<bool> bandSharing{true};
}  // namespace

void SetBandSharing(bool on) { bandSharing.store(on, std::memory_order_relaxed); }

// The sum buffers hold one chunk; runGroup splits longer blocks into chunks of this size.
ChannelMix::ChannelMix() : sumL_(kMaxFrames), sumR_(kMaxFrames) {}

namespace {
// True when both channels' bands turn the same input into the same output.
bool SameSettings(std::span<ParamEqEffect* const> a, std::span<ParamEqEffect* const> b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        // Bands are compared pairwise by position, so the same bands in another order count as
        // different.
        if (!a[k]->sameSetting(*b[k]))
            return false;
    }
    return true;
}
}  // namespace

void ChannelMix::updateGroup(const std::array<Bands, kChannels>& bands, const std::bitset<kChannels>& silent) noexcept
{
    // A member whose chain no longer holds the bands it joined with has left.
    for (int c = 0; c < kChannels; ++c) {
        if (!members_[c])
            continue;
        // Only pointers are compared here: a band object that was set differently still passes,
        // and the settings check below catches it.
        const Bands now = bands[c];
        const bool same = now.size() == joinedCount_[c] &&
            std::equal(now.begin(), now.end(), joined_[c].begin(),
                       [](const ParamEqEffect* a, const ParamEqEffect* b) { return a == b; });
        if (!same)
            members_.reset(c);
    }
    // A member takes the parameters set since the last block when its own chain would: when
    // it sounds or its bands still glide (a chain skips silence once its effects are
    // quiet). The lead is a member that took them, when one did.
    int firstActive = -1;
    for (int c = 0; c < kChannels; ++c) {
        // A silent member whose bands are settled takes nothing this block, so it can fall out of
        // step with the lead and leave below.
        if (!members_[c] || (silent[c] && ParamEqEffect::Settled(bands[c].data(), bands[c].size())))
            continue;
        ParamEqEffect::TakeParameters(bands[c].data(), bands[c].size());
        if (firstActive < 0)
            firstActive = c;
    }
    // The lead stays while it is a member set like the first active member. Otherwise that member
    // leads, so the lead holds the parameters just taken.
    if (firstActive >= 0 && (lead_ < 0 || !members_[lead_] || !SameSettings(bands[lead_], bands[firstActive])))
        lead_ = firstActive;
    // A lead that left is replaced by the lowest-numbered remaining member, or by -1 when none
    // remain.
    if (lead_ >= 0 && !members_[lead_]) {
        lead_ = -1;
        for (int c = 0; c < kChannels && lead_ < 0; ++c)
            if (members_[c])
                lead_ = c;
    }
    // Members set otherwise than the lead leave.
    for (int c = 0; c < kChannels; ++c) {
        // When lead_ is -1 here no member remains, so bands[lead_] is never reached.
        if (members_[c] && c != lead_ && !SameSettings(bands[c], bands[lead_]))
            members_.reset(c);
    }
    if (members_.none()) {
        // The group's ring ends with its last member, as each channel's would with its bands.
        lead_ = -1;
        memory_.fill({});
    }
    for (int c = 0; c < kChannels; ++c) {
        const Bands b = bands[c];
        // A channel with no bands (its chain is not bands only, or sharing is off) or with more
        // bands than joined_ can record stays alone.
        if (members_[c] || b.empty() || b.size() > kMaxBands)
            continue;
        // With no group, the first eligible channel becomes the lead and joins without a settings
        // check.
        if (lead_ < 0)
            lead_ = c;
        else if (!SameSettings(b, bands[lead_]))
            continue;
        members_.set(c);
        joinedCount_[c] = b.size();
        for (std::size_t k = 0; k < b.size(); ++k) {
            joined_[c][k] = b[k];
            // Band k's memory goes to group slot k, which needs every member to have the same band
            // count; SameSettings checks the sizes.
            b[k]->moveMemory(memory_[k]);
        }
    }
}

void ChannelMix::runGroup(const std::array<Bands, kChannels>& bands, float* const* dry, float* left, float* right,
                          std::size_t frames) noexcept
{
    const Bands lead = bands[lead_];
    // Each chunk is at most the size of the sum buffers: 10000 frames run as 8192, then 1808.
    for (std::size_t at = 0; at < frames; at += kMaxFrames) {
        const std::size_t n = std::min(kMaxFrames, frames - at);
        float* l = sumL_.data();
        float* r = sumR_.data();
        std::fill(l, l + n, 0.0f);
        std::fill(r, r + n, 0.0f);
        for (int c = 0; c < kChannels; ++c) {
            if (!members_[c])
                continue;
            const float* dl = dry[2 * c] + at;
            const float* dr = dry[2 * c + 1] + at;
            for (std::size_t i = 0; i < n; ++i) {
                l[i] += dl[i];
                r[i] += dr[i];
            }
        }
        // The group's memories are swapped into the lead's bands and swapped back after the run,
        // so memory_ keeps the filter state and the lead's own memory is left as it was.
        for (std::size_t k = 0; k < lead.size(); ++k)
            lead[k]->swapMemory(memory_[k]);
        // A silent sum through quiet bands skips the run; the other members then do not advance
        // either, so they stay in step with the lead.
        const bool quiet = FxChain::IsSilent(l, r, n) &&
            std::all_of(lead.begin(), lead.end(), [](const ParamEqEffect* b) { return b->quiet(); });
        if (!quiet)
            ParamEqEffect::ProcessRun(lead.data(), lead.size(), l, r, n);
        for (std::size_t k = 0; k < lead.size(); ++k)
            lead[k]->swapMemory(memory_[k]);
        for (int c = 0; c < kChannels; ++c) {
            if (members_[c] && c != lead_ && !quiet)
                ParamEqEffect::AdvanceRun(bands[c].data(), bands[c].size(), n);
        }
        for (std::size_t i = 0; i < n; ++i) {
            left[at + i] += l[i];
            right[at + i] += r[i];
        }
    }
}

void ChannelMix::mix(const std::array<std::unique_ptr<FxChain>, kChannels>& chains, float* const* dry, float* left,
                     float* right, std::size_t frames, const std::array<float, kChannels>& boost) noexcept
{
    std::array<std::optional<FxChain::Held>, kChannels> held;
    std::array<Bands, kChannels> bands{};
    std::bitset<kChannels> silent;
    const bool sharing = bandSharing.load(std::memory_order_relaxed);
    for (int c = 0; c < kChannels; ++c) {
        held[c].emplace(*chains[c]);
        float* l = dry[2 * c];
        float* r = dry[2 * c + 1];
        if (sharing) {
            bands[c] = held[c]->onlyBands();
            // Silence is judged on the input before the boost is applied.
            silent[c] = FxChain::IsSilent(l, r, frames);
        }
        if (boost[c] != 1.0f) {
            const float g = boost[c];
            for (std::size_t i = 0; i < frames; ++i) {
                l[i] *= g;
                r[i] *= g;
            }
        }
    }
    updateGroup(bands, silent);
    if (lead_ >= 0)
        runGroup(bands, dry, left, right, frames);
    // Members' dry signal is already in the group's sum. Every other channel, and every channel
    // when sharing is off, runs its own chain.
    for (int c = 0; c < kChannels; ++c) {
        if (members_[c])
            continue;
        float* l = dry[2 * c];
        float* r = dry[2 * c + 1];
        held[c]->run(l, r, frames);
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] += l[i];
            right[i] += r[i];
        }
    }
}

}  // namespace audiolib
