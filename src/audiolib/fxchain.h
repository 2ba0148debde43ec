#pragma once
// The effects of one library channel (one MIDI channel of a stream), run in priority
// order on that channel's own buffer before the channels are summed.
//
// The mixer reads an immutable snapshot of the chain, published atomically; control
// threads build a new snapshot for every change. An old snapshot (and an effect that is
// no longer in any snapshot) is freed by a later control call once the mixer has left
// every process() that could still see it, so process() never waits, allocates or frees.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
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

    // Mixer thread: runs every effect on one block in place. Never allocates or blocks.
    void process(float* left, float* right, std::size_t frames) noexcept;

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
        Effect* effect;          // null for a run of bands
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
        std::unique_ptr<const Snapshot> snapshot;
        std::uint64_t epoch;  // the mixer's epoch when it was replaced
    };

    const Slot* find(DWORD id) const;
    void publish(std::unique_ptr<const Snapshot> next);
    void reclaim();

    double sampleRate_;
    mutable std::mutex controlMutex_;  // serialises control calls; the mixer never takes it
    std::unique_ptr<const Snapshot> current_;
    std::vector<Retired> retired_;
    std::uint64_t nextOrder_ = 0;
    std::atomic<const Snapshot*> live_{nullptr};
    // Odd while process() runs: tells control threads when a replaced snapshot is free.
    std::atomic<std::uint64_t> epoch_{0};
};

}  // namespace audiolib
