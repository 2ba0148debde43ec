// The public effect functions. An HFX is unique for the whole process and never reused;
// a registry maps it to the library channel that carries it, and every call looks the
// chain up again through that channel, so an effect of a freed stream simply is gone.
// Syncs on the mixer thread call these: nothing here allocates, frees or waits.

#include <atomic>
#include <cstdint>
#include <new>

#include "effectfactory.h"
#include "fxchain.h"
#include "internal.h"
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

}  // namespace

HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority)
{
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
