#include "fxchain.h"

#include <algorithm>

#include "effect.h"
#include "fx_parameq.h"

namespace audiolib {

FxChain::FxChain(double sampleRate)
    : sampleRate_(sampleRate), current_(std::make_unique<const Snapshot>())
{
    live_.store(current_.get());
}

// The owner guarantees that no process() runs any more.
FxChain::~FxChain() = default;

const FxChain::Slot* FxChain::find(DWORD id) const
{
    for (const Slot& slot : current_->slots) {
        if (slot.id == id) {
            return &slot;
        }
    }
    return nullptr;
}

bool FxChain::add(DWORD id, DWORD type, int priority)
{
    std::shared_ptr<Effect> effect = CreateEffect(type, sampleRate_);
    if (!effect) {
        return false;
    }
    std::lock_guard lock(controlMutex_);
    if (find(id) != nullptr) {
        return false;
    }
    auto next = std::make_unique<Snapshot>(*current_);
    const Slot slot{priority, nextOrder_++, id, type, std::move(effect)};
    // After every slot of higher or equal priority: equal priorities keep their order.
    const auto at = std::find_if(next->slots.begin(), next->slots.end(),
                                 [&](const Slot& s) { return s.priority < priority; });
    next->slots.insert(at, slot);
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
    auto next = std::make_unique<Snapshot>(*current_);
    std::erase_if(next->slots, [&](const Slot& s) { return s.id == id; });
    next->buildSteps();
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
void FxChain::publish(std::unique_ptr<const Snapshot> next)
{
    live_.store(next.get());
    // Read after the store: a process() that starts later sees the new snapshot, so the
    // old one is in use at most by the process() running now, if the epoch is odd.
    const std::uint64_t epoch = epoch_.load();
    retired_.push_back({std::move(current_), epoch});
    current_ = std::move(next);
    reclaim();
}

// Called with controlMutex_ held. Frees the snapshots no process() can still be reading.
void FxChain::reclaim()
{
    const std::uint64_t now = epoch_.load();
    std::erase_if(retired_, [&](const Retired& r) { return r.epoch % 2 == 0 || r.epoch != now; });
}

namespace {
bool IsSilent(const float* left, const float* right, std::size_t frames)
{
    for (std::size_t i = 0; i < frames; ++i) {
        if (left[i] != 0.0f || right[i] != 0.0f) {
            return false;
        }
    }
    return true;
}
}  // namespace

void FxChain::process(float* left, float* right, std::size_t frames) noexcept
{
    epoch_.fetch_add(1);
    const Snapshot* snapshot = live_.load();
    // Most channels of a song are silent most of the time: once every effect's tail has
    // died away, silence passes through untouched.
    const bool skip = !snapshot->slots.empty() && IsSilent(left, right, frames) &&
                      std::all_of(snapshot->slots.begin(), snapshot->slots.end(),
                                  [](const Slot& s) { return s.effect->quiet(); });
    if (skip) {
        for (const Slot& slot : snapshot->slots) {
            slot.effect->skip(frames);
        }
    } else {
        for (const Step& step : snapshot->steps) {
            if (step.effect != nullptr) {
                step.effect->process(left, right, frames);
            } else {
                ParamEqEffect::ProcessRun(snapshot->bands.data() + step.firstBand, step.bandCount,
                                          left, right, frames);
            }
        }
    }
    epoch_.fetch_add(1, std::memory_order_release);
}

}  // namespace audiolib
