// The public effect functions. An HFX is unique for the whole process and never reused;
// a registry maps it to the library channel that carries it, and every call looks the
// chain up again through that channel, so an effect of a freed stream simply is gone.
// Syncs on the mixer thread call these. On a real-time thread a change of a chain is not
// made there: it goes, whole, into a lock-free queue that the control thread applies on
// its next round (housekeeping.h), so that the render never waits for a chain's lock or
// the effect pool's, and never builds, snapshots or frees an effect. The handle is given
// out at once; the effect sounds from that round on.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "boundedqueue.h"
#include "effectfactory.h"
#include "fxchain.h"
#include "housekeeping.h"
#include "internal.h"
#include "library.h"
#include "stream.h"

namespace {

using audiolib::FxChain;
using audiolib::detail::Fail;
using audiolib::detail::Succeed;
using audiolib::detail::WithFxChain;

// The registry: one slot per handle value modulo its size, holding the handle and its
// channel. A handle is given out only with its slot free, so live handles never share a
// slot. Plain atomics, constant-initialised: usable until the process ends.
constexpr std::size_t kSlots = std::size_t{1} << 14;  // effects alive at once, at most
std::atomic<std::uint64_t> owners[kSlots];
std::atomic<DWORD> types[kSlots];  // the effect type of the handle in the same slot
std::atomic<HFX> nextHandle{1};

constexpr std::uint64_t Entry(HFX fx, DWORD channel) { return std::uint64_t{fx} << 32 | channel; }

// A handle not given out before (until 2^32 handles have been), registered to channel;
// 0 when every slot is taken. A slot still naming an effect of a freed stream is free:
// that stream's handles never come back, and its effects went with it.
HFX Claim(DWORD channel)
{
    for (std::size_t tries = 0; tries < kSlots; ++tries) {
        const HFX fx = nextHandle.fetch_add(1);
        if (fx == 0) {
            continue;
        }
        std::atomic<std::uint64_t>& slot = owners[fx % kSlots];
        std::uint64_t expected = 0;
        if (slot.compare_exchange_strong(expected, Entry(fx, channel))) {
            return fx;
        }
        if (!audiolib::FindStream(static_cast<DWORD>(expected)) &&
            slot.compare_exchange_strong(expected, Entry(fx, channel))) {
            return fx;
        }
    }
    return 0;
}

// The channel that carries fx, or 0 when fx is unknown.
DWORD Owner(HFX fx)
{
    const std::uint64_t entry = owners[fx % kSlots].load();
    return fx != 0 && entry >> 32 == fx ? static_cast<DWORD>(entry) : 0;
}

void Drop(HFX fx)
{
    std::atomic<std::uint64_t>& slot = owners[fx % kSlots];
    std::uint64_t entry = slot.load();
    while (fx != 0 && entry >> 32 == fx && !slot.compare_exchange_weak(entry, 0)) {}
}

// Runs op(chain) on the chain that carries fx. False, with the error code set, when fx
// is 0, unknown or gone with its stream, or when op finds no such effect on the chain.
template <typename Op>
bool OnEffect(HFX fx, Op op)
{
    const DWORD channel = Owner(fx);
    if (channel == 0) {
        return Fail(BASS_ERROR_HANDLE, false);
    }
    bool found = false;
    if (!WithFxChain(channel, [&](FxChain& chain) { found = op(chain); })) {
        Drop(fx);  // its stream was freed
        return false;
    }
    if (!found) {
        Drop(fx);
        return Fail(BASS_ERROR_HANDLE, false);
    }
    return true;
}

// A chain change made on a real-time thread, for the control thread.
struct Change {
    enum Op : std::uint8_t {
        Add,
        Remove,
        Parameters
    } op = Add;
    DWORD channel = 0;
    HFX fx = 0;
    DWORD type = 0;
    int priority = 0;
    alignas(8) unsigned char params[32] = {};
};

std::size_t ParamSize(DWORD type)
{
    switch (type) {
    case BASS_FX_DX8_COMPRESSOR: return sizeof(BASS_DX8_COMPRESSOR);
    case BASS_FX_DX8_DISTORTION: return sizeof(BASS_DX8_DISTORTION);
    case BASS_FX_DX8_FLANGER: return sizeof(BASS_DX8_FLANGER);
    case BASS_FX_DX8_PARAMEQ: return sizeof(BASS_DX8_PARAMEQ);
    default: return 0;
    }
}

// Room for the changes of hundreds of program changes between two rounds.
using ChangeQueue = audiolib::BoundedQueue<Change, 4096>;

ChangeQueue& Changes()
{
    static audiolib::detail::NeverDestroyed<ChangeQueue> queue;
    return queue.get();
}

// Whether a change on this thread goes to the control thread.
bool Deferred() { return audiolib::detail::OnRealtimeThread() && audiolib::detail::HousekeepingRuns(); }

bool Defer(const Change& change)
{
    if (!Changes().push(change))
        return Fail(BASS_ERROR_MEM, false);
    audiolib::detail::RequestHousekeeping();
    return true;
}

HFX DeferAdd(DWORD handle, DWORD type, int priority)
{
    const int chan = audiolib::detail::ChannelOfHandle(handle);
    if (chan < 0 || chan >= audiolib::Stream::kChannels || !audiolib::FindStream(handle))
        return Fail(BASS_ERROR_HANDLE, HFX(0));
    if (!audiolib::IsEffectType(type))
        return Fail(BASS_ERROR_ILLTYPE, HFX(0));
    const HFX id = Claim(handle);
    if (id == 0)
        return Fail(BASS_ERROR_MEM, HFX(0));
    types[id % kSlots].store(type, std::memory_order_relaxed);
    if (!Defer({Change::Add, handle, id, type, priority, {}})) {
        Drop(id);
        return 0;
    }
    return Succeed(id);
}

}  // namespace

namespace audiolib::detail {

void ApplyDeferredEffectChanges()
{
    Change c;
    while (Changes().pop(c)) {
        switch (c.op) {
        case Change::Add: {
            // An effect removed before it was placed (its handle dropped) is not placed.
            if (Owner(c.fx) != c.channel)
                break;
            bool added = false;
            WithFxChain(c.channel, [&](FxChain& chain) {
                try {
                    added = chain.add(c.fx, c.type, c.priority);
                } catch (const std::bad_alloc&) {
                }
            });
            if (!added)
                Drop(c.fx);
            break;
        }
        case Change::Remove: WithFxChain(c.channel, [&](FxChain& chain) { chain.remove(c.fx); }); break;
        case Change::Parameters:
            WithFxChain(c.channel, [&](FxChain& chain) { chain.setParameters(c.fx, c.params); });
            break;
        }
    }
}

}  // namespace audiolib::detail

HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority)
{
    if (Deferred())
        return DeferAdd(handle, type, priority);
    HFX fx = 0;
    bool outOfMemory = false;
    // The chain publishes the effect whole: the mixer sees it only then.
    const bool live = WithFxChain(handle, [&](FxChain& chain) {
        if (!audiolib::IsEffectType(type)) {
            return;
        }
        const HFX id = Claim(handle);
        if (id == 0) {
            outOfMemory = true;
            return;
        }
        try {
            types[id % kSlots].store(type, std::memory_order_relaxed);
            if (chain.add(id, type, priority)) {
                fx = id;
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
        }
        if (fx == 0) {
            Drop(id);
        }
    });
    if (!live) {
        return 0;
    }
    if (outOfMemory) {
        return Fail(BASS_ERROR_MEM, HFX(0));
    }
    if (fx == 0) {
        return Fail(BASS_ERROR_ILLTYPE, HFX(0));
    }
    return Succeed(fx);
}

BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx)
{
    // An effect is removed only through the channel that carries it.
    if (fx == 0 || handle == 0 || Owner(fx) != handle) {
        return Fail(BASS_ERROR_HANDLE, FALSE);
    }
    if (Deferred()) {
        if (!Defer({Change::Remove, handle, fx, 0, 0, {}}))
            return FALSE;
        Drop(fx);
        return Succeed(TRUE);
    }
    if (!OnEffect(fx, [&](FxChain& chain) { return chain.remove(fx); })) {
        return FALSE;
    }
    Drop(fx);
    return Succeed(TRUE);
}

BOOL BASS_FXSetParameters(HFX handle, const void* params)
{
    if (params == nullptr) {
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    }
    if (Deferred()) {
        const DWORD channel = Owner(handle);
        if (channel == 0) {
            return Fail(BASS_ERROR_HANDLE, FALSE);
        }
        Change c{Change::Parameters, channel, handle, types[handle % kSlots].load(std::memory_order_relaxed), 0, {}};
        const std::size_t size = ParamSize(c.type);
        if (size == 0) {
            return Fail(BASS_ERROR_HANDLE, FALSE);
        }
        std::memcpy(c.params, params, std::min(size, sizeof c.params));
        return Defer(c) ? Succeed(TRUE) : FALSE;
    }
    if (!OnEffect(handle, [&](FxChain& chain) { return chain.setParameters(handle, params); })) {
        return FALSE;
    }
    return Succeed(TRUE);
}

BOOL BASS_FXGetParameters(HFX handle, void* params)
{
    if (params == nullptr) {
        return Fail(BASS_ERROR_ILLPARAM, FALSE);
    }
    if (!OnEffect(handle, [&](FxChain& chain) { return chain.getParameters(handle, params); })) {
        return FALSE;
    }
    return Succeed(TRUE);
}
