#include "housekeeping.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "fonts.h"
#include "fxchain.h"
#include "fxpool.h"
#include "internal.h"
#include "library.h"
#include "stream.h"

namespace audiolib::detail {

namespace {

// How often the thread looks for work: the real-time threads only raise a flag (waking a
// thread could make them wait), so a drained pool is refilled within this time.
constexpr auto kPollPeriod = std::chrono::milliseconds(5);

struct Keeper {
    std::mutex startStop;  // start and stop, one at a time
    std::thread thread;
    std::atomic<bool> running{false};
    std::mutex wakeMutex;
    std::condition_variable wake;
};

// Never destroyed: a real-time thread may still end it while the process ends.
Keeper& TheKeeper()
{
    static NeverDestroyed<Keeper> keeper;
    return keeper.get();
}

void Loop(Keeper& k)
{
    std::unique_lock lock(k.wakeMutex);
    while (k.running.load()) {
        k.wake.wait_for(lock, kPollPeriod, [&] { return !k.running.load(); });
        if (!TakeHousekeepingRequest())
            continue;
        lock.unlock();
        Housekeep();
        lock.lock();
    }
}

// A program may end without BASS_Free: the thread ends before the objects it could reach
// are destroyed. From a real-time thread (a sync ended the process) it is only told to
// end, as that thread must not wait.
void StopAtExit()
{
    if (!OnRealtimeThread()) {
        StopHousekeeping();
        return;
    }
    Keeper& k = TheKeeper();
    k.running = false;
    k.wake.notify_all();
}

}  // namespace

void StartHousekeeping()
{
    Keeper& k = TheKeeper();
    std::lock_guard lock(k.startStop);
    if (k.thread.joinable())
        return;
    k.running = true;
    RequestHousekeeping();  // fill the pools for the streams to come
    k.thread = std::thread([&k] { Loop(k); });
    // Registered after the objects made so far, so it runs before they are destroyed.
    static const bool stopsAtExit = std::atexit(&StopAtExit) == 0;
    (void)stopsAtExit;
}

bool HousekeepingRuns() noexcept { return TheKeeper().running.load(std::memory_order_relaxed); }

void StopHousekeeping()
{
    Keeper& k = TheKeeper();
    std::lock_guard lock(k.startStop);
    if (!k.thread.joinable())
        return;
    {
        std::lock_guard wakeLock(k.wakeMutex);
        k.running = false;
    }
    k.wake.notify_all();
    k.thread.join();
    // What the real-time threads left since the last round.
    Housekeep();
}

void Housekeep()
{
    ApplyDeferredEffectChanges();
    // Samples that played streams asked for first: their notes are silent until then.
    LoadRequestedSamples();
    EffectPool::Refill();
    ForEachStream([](Stream& s) {
        for (int c = 0; c < Stream::kChannels; ++c)
            s.fxChain(c).maintain();
    });
    CollectRetired();
}

}  // namespace audiolib::detail
