#pragma once
// The effects of one library channel (one MIDI channel of a stream), run in priority
// order on that channel's own buffer before the channels are summed.
//
// The mixer reads an immutable snapshot of the chain, published atomically; every change
// publishes a new snapshot. An old snapshot (and an effect that is no longer in any
// snapshot) is freed once the mixer has left every process() that could still see it,
// so process() never waits, allocates or frees.
//
// A change may come from a real-time thread (a sync on the mixer thread placing the
// effects of a program change): it then takes a spare snapshot made ahead of time and an
// effect from the pool (fxpool.h), recycles replaced snapshots as spares and leaves the
// effects it removed to maintain() on the control thread, so that it allocates and frees
// nothing. Elsewhere a change frees what it can and makes its spares itself.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audiolib.h"

namespace audiolib {

class Effect;
class ParamEqEffect;

class FxChain {
public:
    explicit FxChain(double sampleRate);
    ~FxChain();
    FxChain(const FxChain&) = delete;
    FxChain& operator=(const FxChain&) = delete;

    // Control side: any thread, never from inside process().
    // Adds a new effect of the type under id (unique in the chain). Effects run higher
    // priority first, equal priorities in the order they were added. False for an
    // unknown type or an id already present.
    bool add(DWORD id, DWORD type, int priority);
    // False when the chain holds no effect with that id.
    bool remove(DWORD id);
    bool contains(DWORD id) const;
    // params is the record of the effect's type. False for an unknown id.
    bool setParameters(DWORD id, const void* params);
    bool getParameters(DWORD id, void* params) const;
    std::size_t size() const;

    // Control thread: frees the snapshots (and effects) that no process() can still see
    // and makes the spare snapshots that changes on a real-time thread take.
    void maintain();

    // Mixer thread: runs every effect on one block in place. Never allocates or blocks.
    void process(float* left, float* right, std::size_t frames) noexcept;

    // True when every sample of the stereo block is zero (of either sign).
    static bool IsSilent(const float* left, const float* right, std::size_t frames) noexcept;

    // Mixer thread: the chain's effects held for one block, as process() holds them, for a
    // mix that looks at them before it runs them. Never allocates or blocks.
    class Held {
    public:
        explicit Held(FxChain& chain) noexcept;
        ~Held();
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        // The chain's equalizer bands, in the order they run, when it holds nothing else;
        // none otherwise.
        std::span<ParamEqEffect* const> onlyBands() const noexcept;
        // process() on the held effects.
        void run(float* left, float* right, std::size_t frames) noexcept;

    private:
        FxChain& chain_;
        const void* snapshot_;
    };

    // Spare snapshots kept, and the effects each can hold without growing.
    static constexpr std::size_t kSpares = 4;
    static constexpr std::size_t kSnapshotRoom = 8;

private:
    struct Slot {
        int priority;
        std::uint64_t order;
        DWORD id;
        DWORD type;
        std::shared_ptr<Effect> effect;
    };
    // What process() calls in turn: one effect, or a run of equalizer bands in a row.
    struct Step {
        Effect* effect;  // null for a run of bands
        std::size_t firstBand;
        std::size_t bandCount;
    };
    struct Snapshot {
        std::vector<Slot> slots;  // in the order they run
        std::vector<Step> steps;
        std::vector<ParamEqEffect*> bands;
        void buildSteps();
    };
    struct Retired {
        std::unique_ptr<Snapshot> snapshot;
        std::uint64_t epoch;  // the mixer's epoch when it was replaced
    };

    const Slot* find(DWORD id) const;
    // An empty snapshot with room for `slots` effects: a spare when one is left.
    std::unique_ptr<Snapshot> takeSpare(std::size_t slots);
    void publish(std::unique_ptr<Snapshot> next);
    void reclaim();
    void makeSpares();

    double sampleRate_;
    bool pooled_;                      // registered with the effect pool
    mutable std::mutex controlMutex_;  // serialises control calls; the mixer never takes it
    std::unique_ptr<Snapshot> current_;
    std::vector<Retired> retired_;                   // room reserved for the changes between two rounds
    std::vector<std::unique_ptr<Snapshot>> spares_;  // capacity kSpares
    std::vector<std::shared_ptr<Effect>> orphans_;   // removed on a real-time thread
    std::uint64_t nextOrder_ = 0;
    std::atomic<const Snapshot*> live_{nullptr};
    // Odd while process() runs: tells control threads when a replaced snapshot is free.
    std::atomic<std::uint64_t> epoch_{0};
};

}  // namespace audiolib
