#include "fxchain.h"

#include <algorithm>
#include <bit>

#include "effect.h"
#include "effectfactory.h"
#include "fx_parameq.h"
#include "fxpool.h"
#include "housekeepingrequest.h"
#include "internal.h"

namespace audiolib {

namespace {
// Room for the snapshots a real-time thread replaces while the mixer is inside
// process(), and for the effects it removes, between two rounds of the control thread.
constexpr std::size_t kRetiredRoom = 2 * FxChain::kSpares;
constexpr std::size_t kOrphanRoom = 32;
}  // namespace

FxChain::FxChain(double sampleRate)
    : sampleRate_(sampleRate), pooled_(EffectPool::AddUser(sampleRate)), current_(std::make_unique<Snapshot>())
{
    live_.store(current_.get());
    spares_.reserve(kSpares);
    makeSpares();
}

// The owner guarantees that no process() runs any more, and destroys the chain off the
// real-time threads.
FxChain::~FxChain()
{
    if (pooled_)
        EffectPool::RemoveUser(sampleRate_);
}

const FxChain::Slot* FxChain::find(DWORD id) const
{
    for (const Slot& slot : current_->slots) {
        if (slot.id == id) {
            return &slot;
        }
    }
    return nullptr;
}

// Called with controlMutex_ held.
std::unique_ptr<FxChain::Snapshot> FxChain::takeSpare(std::size_t slots)
{
    for (auto it = spares_.begin(); it != spares_.end(); ++it) {
        if ((*it)->slots.capacity() >= slots) {
            std::unique_ptr<Snapshot> spare = std::move(*it);
            spares_.erase(it);  // moves pointers down: no allocation
            detail::RequestHousekeeping();
            return spare;
        }
    }
    // None left (or none big enough): built here, which a real-time thread only does
    // when more changes came between two rounds than spares are kept.
    auto fresh = std::make_unique<Snapshot>();
    const std::size_t room = std::max(slots, kSnapshotRoom);
    fresh->slots.reserve(room);
    fresh->steps.reserve(room);
    fresh->bands.reserve(room);
    return fresh;
}

bool FxChain::add(DWORD id, DWORD type, int priority)
{
    if (!IsEffectType(type)) {
        return false;
    }
    std::lock_guard lock(controlMutex_);
    if (find(id) != nullptr) {
        return false;
    }
    std::shared_ptr<Effect> effect = EffectPool::Take(type, sampleRate_);
    if (!effect) {
        return false;
    }
    std::unique_ptr<Snapshot> next = takeSpare(current_->slots.size() + 1);
    next->slots.assign(current_->slots.begin(), current_->slots.end());
    // After every slot of higher or equal priority: equal priorities keep their order.
    const auto at =
        std::find_if(next->slots.begin(), next->slots.end(), [&](const Slot& s) { return s.priority < priority; });
    next->slots.insert(at, Slot{priority, nextOrder_++, id, type, std::move(effect)});
    next->buildSteps();
    publish(std::move(next));
    return true;
}

bool FxChain::remove(DWORD id)
{
    std::lock_guard lock(controlMutex_);
    if (find(id) == nullptr) {
        return false;
    }
    std::unique_ptr<Snapshot> next = takeSpare(current_->slots.size());
    for (const Slot& slot : current_->slots) {
        if (slot.id != id) {
            next->slots.push_back(slot);
        }
    }
    next->buildSteps();
    // The effect lives on in the replaced snapshot until that is freed.
    publish(std::move(next));
    return true;
}

bool FxChain::contains(DWORD id) const
{
    std::lock_guard lock(controlMutex_);
    return find(id) != nullptr;
}

bool FxChain::setParameters(DWORD id, const void* params)
{
    std::lock_guard lock(controlMutex_);
    const Slot* slot = find(id);
    if (slot == nullptr) {
        return false;
    }
    slot->effect->setParameters(params);
    return true;
}

bool FxChain::getParameters(DWORD id, void* params) const
{
    std::lock_guard lock(controlMutex_);
    const Slot* slot = find(id);
    if (slot == nullptr) {
        return false;
    }
    slot->effect->getParameters(params);
    return true;
}

std::size_t FxChain::size() const
{
    std::lock_guard lock(controlMutex_);
    return current_->slots.size();
}

void FxChain::maintain()
{
    std::lock_guard lock(controlMutex_);
    reclaim();
    makeSpares();
}

void FxChain::Snapshot::buildSteps()
{
    steps.clear();
    bands.clear();
    for (const Slot& slot : slots) {
        if (slot.type != BASS_FX_DX8_PARAMEQ) {
            steps.push_back({slot.effect.get(), 0, 0});
            continue;
        }
        if (steps.empty() || steps.back().effect != nullptr) {
            steps.push_back({nullptr, bands.size(), 0});
        }
        bands.push_back(static_cast<ParamEqEffect*>(slot.effect.get()));
        ++steps.back().bandCount;
    }
}

// Called with controlMutex_ held.
void FxChain::publish(std::unique_ptr<Snapshot> next)
{
    live_.store(next.get());
    // Read after the store: a process() that starts later sees the new snapshot, so the
    // old one is in use at most by the process() running now, if the epoch is odd.
    const std::uint64_t epoch = epoch_.load();
    retired_.push_back({std::move(current_), epoch});
    current_ = std::move(next);
    reclaim();
    if (detail::OnRealtimeThread()) {
        detail::RequestHousekeeping();
        return;
    }
    makeSpares();
}

// Called with controlMutex_ held. The snapshots no process() can still be reading are
// emptied and become spares (or are freed when enough spares are kept). An effect that
// was in such a snapshot only is destroyed, except on a real-time thread: there it waits
// in orphans_ for the control thread, and a snapshot whose effects do not fit there stays
// retired until then.
void FxChain::reclaim()
{
    const bool realtime = detail::OnRealtimeThread();
    const std::uint64_t now = epoch_.load();
    for (Retired& r : retired_) {
        if (r.epoch % 2 != 0 && r.epoch == now) {
            continue;
        }
        Snapshot& old = *r.snapshot;
        if (realtime) {
            // Only the snapshots of this chain hold its effects, always under this lock:
            // a count of one is the last reference.
            const auto last = std::count_if(old.slots.begin(), old.slots.end(),
                                            [](const Slot& s) { return s.effect.use_count() == 1; });
            if (spares_.size() == kSpares || orphans_.size() + static_cast<std::size_t>(last) > orphans_.capacity()) {
                continue;
            }
            for (Slot& slot : old.slots) {
                if (slot.effect.use_count() == 1) {
                    orphans_.push_back(std::move(slot.effect));
                }
            }
        }
        old.slots.clear();  // off the real-time threads, a last reference goes here
        old.steps.clear();
        old.bands.clear();
        if (spares_.size() < kSpares) {
            spares_.push_back(std::move(r.snapshot));
        } else {
            r.snapshot.reset();
        }
    }
    std::erase_if(retired_, [](const Retired& r) { return !r.snapshot; });
    if (!realtime) {
        orphans_.clear();
    }
}

// Called with controlMutex_ held, off the real-time threads: kSpares spares, each with
// room for one effect more than the chain holds.
void FxChain::makeSpares()
{
    const std::size_t room = std::max(current_->slots.size() + 1, kSnapshotRoom);
    for (auto& spare : spares_) {
        if (spare->slots.capacity() < room) {
            spare->slots.reserve(room);
            spare->steps.reserve(room);
            spare->bands.reserve(room);
        }
    }
    while (spares_.size() < kSpares) {
        auto spare = std::make_unique<Snapshot>();
        spare->slots.reserve(room);
        spare->steps.reserve(room);
        spare->bands.reserve(room);
        spares_.push_back(std::move(spare));
    }
    if (retired_.capacity() < kRetiredRoom)
        retired_.reserve(kRetiredRoom);
    if (orphans_.capacity() < kOrphanRoom)
        orphans_.reserve(kOrphanRoom);
}

// A sample is silent when its bits other than the sign are all 0. Checked a chunk at a
// time, without a branch per sample, so that the compiler checks many at once.
bool FxChain::IsSilent(const float* left, const float* right, std::size_t frames) noexcept
{
    constexpr std::size_t kChunk = 16;
    std::size_t i = 0;
    for (; i + kChunk <= frames; i += kChunk) {
        std::uint32_t sound = 0;
        for (std::size_t k = 0; k < kChunk; ++k) {
            sound |= (std::bit_cast<std::uint32_t>(left[i + k]) | std::bit_cast<std::uint32_t>(right[i + k])) << 1;
        }
        if (sound != 0) {
            return false;
        }
    }
    for (; i < frames; ++i) {
        if (left[i] != 0.0f || right[i] != 0.0f) {
            return false;
        }
    }
    return true;
}

void FxChain::process(float* left, float* right, std::size_t frames) noexcept
{
    Held held(*this);
    held.run(left, right, frames);
}

FxChain::Held::Held(FxChain& chain) noexcept : chain_(chain)
{
    chain_.epoch_.fetch_add(1);
    snapshot_ = chain_.live_.load();
}

FxChain::Held::~Held() { chain_.epoch_.fetch_add(1, std::memory_order_release); }

std::span<ParamEqEffect* const> FxChain::Held::onlyBands() const noexcept
{
    const auto* snapshot = static_cast<const Snapshot*>(snapshot_);
    if (snapshot->bands.empty() || snapshot->bands.size() != snapshot->slots.size()) {
        return {};
    }
    return {snapshot->bands.data(), snapshot->bands.size()};
}

void FxChain::Held::run(float* left, float* right, std::size_t frames) noexcept
{
    const auto* snapshot = static_cast<const Snapshot*>(snapshot_);
    // Most channels of a song are silent most of the time: once every effect's tail has
    // died away, silence passes through untouched.
    const bool skip = !snapshot->slots.empty() && IsSilent(left, right, frames) &&
        std::all_of(snapshot->slots.begin(), snapshot->slots.end(), [](const Slot& s) { return s.effect->quiet(); });
    if (skip) {
        for (const Slot& slot : snapshot->slots) {
            slot.effect->skip(frames);
        }
        return;
    }
    for (const Step& step : snapshot->steps) {
        if (step.effect != nullptr) {
            step.effect->process(left, right, frames);
        } else {
            ParamEqEffect::ProcessRun(snapshot->bands.data() + step.firstBand, step.bandCount, left, right, frames);
        }
    }
}

}  // namespace audiolib
