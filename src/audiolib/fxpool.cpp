#include "fxpool.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "effectfactory.h"
#include "housekeepingrequest.h"
#include "internal.h"

namespace audiolib {

namespace {

using detail::NeverDestroyed;

constexpr std::size_t kMaxRates = 8;
constexpr std::array<DWORD, 4> kTypes = {BASS_FX_DX8_COMPRESSOR, BASS_FX_DX8_DISTORTION, BASS_FX_DX8_FLANGER,
                                         BASS_FX_DX8_PARAMEQ};

int TypeIndex(DWORD type)
{
    for (std::size_t i = 0; i < kTypes.size(); ++i)
        if (kTypes[i] == type)
            return static_cast<int>(i);
    return -1;
}

using EffectList = std::vector<std::shared_ptr<Effect>>;

struct RatePool {
    double rate = 0.0;
    int users = 0;
    std::array<EffectList, kTypes.size()> ready;  // capacity kReady each: taking frees nothing
};

// Never destroyed: a real-time thread may still take an effect while the process ends.
struct Pools {
    std::mutex mutex;  // held only to move effects in and out, never while one is built
    std::array<RatePool, kMaxRates> rates;
    std::atomic<std::size_t> misses{0};
};

Pools& ThePools()
{
    static NeverDestroyed<Pools> pools;
    return pools.get();
}

RatePool* Find(Pools& p, double rate)
{
    for (RatePool& r : p.rates)
        if (r.users > 0 && r.rate == rate)
            return &r;
    return nullptr;
}

// Tops one rate's pools up: the effects are built without the lock, then moved in as far
// as the rate is still in use and the pool has room.
void Fill(double rate)
{
    Pools& p = ThePools();
    for (std::size_t t = 0; t < kTypes.size(); ++t) {
        std::size_t missing = 0;
        {
            std::lock_guard lock(p.mutex);
            const RatePool* r = Find(p, rate);
            if (!r)
                return;
            missing = EffectPool::kReady - r->ready[t].size();
        }
        if (missing == 0)
            continue;
        EffectList made;
        made.reserve(missing);
        for (std::size_t i = 0; i < missing; ++i)
            made.push_back(std::shared_ptr<Effect>(CreateEffect(kTypes[t], rate)));
        std::lock_guard lock(p.mutex);
        RatePool* r = Find(p, rate);
        if (!r)
            return;  // the effects made go with `made`, outside the lock
        for (auto& e : made) {
            if (r->ready[t].size() == EffectPool::kReady)
                break;
            r->ready[t].push_back(std::move(e));
        }
    }
}

}  // namespace

bool EffectPool::AddUser(double sampleRate)
{
    Pools& p = ThePools();
    std::array<EffectList, kTypes.size()> dropped;
    {
        std::lock_guard lock(p.mutex);
        if (RatePool* r = Find(p, sampleRate)) {
            ++r->users;
            return true;
        }
        // A free entry; effects left there for an earlier rate go outside the lock.
        RatePool* free = nullptr;
        for (RatePool& r : p.rates)
            if (r.users == 0) {
                free = &r;
                if (r.rate == sampleRate)
                    break;
            }
        if (!free)
            return false;
        if (free->rate != sampleRate)
            dropped.swap(free->ready);
        free->rate = sampleRate;
        free->users = 1;
        for (EffectList& list : free->ready)
            list.reserve(kReady);
    }
    // The first chain at a rate: its effects are ready before the stream can play.
    Fill(sampleRate);
    return true;
}

void EffectPool::RemoveUser(double sampleRate)
{
    Pools& p = ThePools();
    std::lock_guard lock(p.mutex);
    if (RatePool* r = Find(p, sampleRate))
        --r->users;  // the effects go at the next refill
}

std::shared_ptr<Effect> EffectPool::Take(DWORD type, double sampleRate)
{
    const int t = TypeIndex(type);
    if (t < 0)
        return nullptr;
    Pools& p = ThePools();
    std::shared_ptr<Effect> effect;
    {
        std::lock_guard lock(p.mutex);
        if (RatePool* r = Find(p, sampleRate); r && !r->ready[t].empty()) {
            effect = std::move(r->ready[t].back());
            r->ready[t].pop_back();
        }
    }
    detail::RequestHousekeeping();
    if (effect)
        return effect;
    if (detail::OnRealtimeThread())
        p.misses.fetch_add(1, std::memory_order_relaxed);
    return std::shared_ptr<Effect>(CreateEffect(type, sampleRate));
}

void EffectPool::Refill()
{
    Pools& p = ThePools();
    std::array<double, kMaxRates> inUse{};
    std::size_t count = 0;
    std::array<EffectList, kTypes.size()> dropped;
    {
        std::lock_guard lock(p.mutex);
        for (RatePool& r : p.rates) {
            if (r.users > 0) {
                inUse[count++] = r.rate;
            } else {
                // Unused rates: their effects go, outside the lock.
                for (std::size_t t = 0; t < kTypes.size(); ++t)
                    for (auto& e : r.ready[t])
                        dropped[t].push_back(std::move(e));
                for (EffectList& list : r.ready)
                    list.clear();
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        Fill(inUse[i]);
}

std::size_t EffectPool::Misses() { return ThePools().misses.load(std::memory_order_relaxed); }

}  // namespace audiolib
