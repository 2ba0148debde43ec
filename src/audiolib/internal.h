#pragma once
// Shared by the library's own source files; not part of the public interface.

#include <new>

#include "audiolib.h"

namespace audiolib::detail {

// Sets the calling thread's error code (BASS_ErrorGetCode).
void SetError(int code);

// Sets the error code and returns the failure value of the calling function.
template <typename T>
T Fail(int code, T result)
{
    SetError(code);
    return result;
}

// Marks success on this thread and returns value.
template <typename T>
T Succeed(T value)
{
    SetError(BASS_OK);
    return value;
}

// Holds a T made on first use and never destroyed, for state that the mixer, the device
// callback, input procedures and syncs reach: those may still run while the process's
// static objects are destroyed at exit. Trivially destructible, so nothing is registered
// to run at exit; what T owns stays reachable until the process ends.
template <typename T>
class NeverDestroyed {
public:
    NeverDestroyed() { ::new (static_cast<void*>(storage_)) T(); }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;
    T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace audiolib::detail

#include <memory>

namespace audiolib {
class FxChain;
class Stream;
}  // namespace audiolib

namespace audiolib::detail {

// Threads that must never allocate, free or wait on a user action: the mixer and the MIDI
// input procedures. Code they may run (syncs, effect changes) takes what was made ahead
// of time and leaves what it drops to the control thread (housekeeping.h).
bool OnRealtimeThread() noexcept;

// Marks the calling thread as a real-time one while it lives (scopes nest).
class RealtimeScope {
public:
    RealtimeScope() noexcept;
    ~RealtimeScope();
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;
};

// The effect chain of a library channel (a handle from BASS_MIDI_StreamGetChannel) and
// the stream that owns it, held so that the chain outlives the caller's use; a null
// stream, with the error code set, when the handle is not a live library channel.
std::shared_ptr<Stream> FxChainOf(DWORD channelHandle, FxChain*& chain);

// Runs fn(FxChain&) on the effect chain of a library channel while its stream cannot be
// freed. Returns false, with the error code set, when the handle is not a live library
// channel. fn may be called from a sync on the mixer thread; it must not call back into
// stream creation or freeing. Allocates nothing itself.
// Control thread: makes the effect changes that real-time threads queued (fx_api.cpp).
void ApplyDeferredEffectChanges();

template <typename Fn>
bool WithFxChain(DWORD channelHandle, Fn&& fn)
{
    FxChain* chain = nullptr;
    const std::shared_ptr<Stream> holder = FxChainOf(channelHandle, chain);
    if (!holder)
        return false;
    fn(*chain);
    return Succeed(true);
}

}  // namespace audiolib::detail
