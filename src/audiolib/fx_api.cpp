// The public effect functions. An HFX is unique for the whole process and never reused;
// a registry maps it to the library channel that carries it, and every call looks the
// chain up again through that channel, so an effect of a freed stream simply is gone.

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_map>

#include "effect.h"
#include "fxchain.h"
#include "internal.h"

namespace {

using audiolib::FxChain;
using audiolib::detail::Fail;
using audiolib::detail::Succeed;
using audiolib::detail::WithFxChain;

std::atomic<HFX> nextHandle{1};

class Registry {
public:
    void add(HFX fx, DWORD channel)
    {
        std::lock_guard lock(mutex_);
        owners_[fx] = channel;
    }
    // The channel that carries fx, or 0 when fx is unknown.
    DWORD owner(HFX fx) const
    {
        std::lock_guard lock(mutex_);
        const auto it = owners_.find(fx);
        return it == owners_.end() ? 0 : it->second;
    }
    void drop(HFX fx)
    {
        std::lock_guard lock(mutex_);
        owners_.erase(fx);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<HFX, DWORD> owners_;
};

Registry& Effects()
{
    // Syncs on the mixer thread set effects. Made after the output started, a registry
    // destroyed at exit would go before the output stops (see OutputStart).
    static audiolib::detail::NeverDestroyed<Registry> registry;
    return registry.get();
}

// Runs op(chain) on the chain that carries fx. False, with the error code set, when fx
// is 0, unknown or gone with its stream, or when op finds no such effect on the chain.
template <typename Op>
bool OnEffect(HFX fx, Op op)
{
    const DWORD channel = fx == 0 ? 0 : Effects().owner(fx);
    if (channel == 0) {
        return Fail(BASS_ERROR_HANDLE, false);
    }
    bool found = false;
    if (!WithFxChain(channel, [&](FxChain& chain) { found = op(chain); })) {
        Effects().drop(fx);  // its stream was freed
        return false;
    }
    if (!found) {
        Effects().drop(fx);
        return Fail(BASS_ERROR_HANDLE, false);
    }
    return true;
}

}  // namespace

HFX BASS_ChannelSetFX(DWORD handle, DWORD type, int priority)
{
    HFX fx = 0;
    bool outOfMemory = false;
    // The effect is built here, on the caller's thread; the mixer only sees it once the
    // chain publishes it whole.
    const bool live = WithFxChain(handle, [&](FxChain& chain) {
        if (!audiolib::IsEffectType(type)) {
            return;
        }
        try {
            const HFX id = nextHandle.fetch_add(1);
            if (chain.add(id, type, priority)) {
                fx = id;
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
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
    try {
        Effects().add(fx, handle);
    } catch (const std::bad_alloc&) {
        WithFxChain(handle, [&](FxChain& chain) { chain.remove(fx); });
        return Fail(BASS_ERROR_MEM, HFX(0));
    }
    return Succeed(fx);
}

BOOL BASS_ChannelRemoveFX(DWORD handle, HFX fx)
{
    // An effect is removed only through the channel that carries it.
    if (fx == 0 || handle == 0 || Effects().owner(fx) != handle) {
        return Fail(BASS_ERROR_HANDLE, FALSE);
    }
    if (!OnEffect(fx, [&](FxChain& chain) { return chain.remove(fx); })) {
        return FALSE;
    }
    Effects().drop(fx);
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
