#pragma once
// Shared by the library's own source files; not part of the public interface.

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

}  // namespace audiolib::detail

#include <functional>

namespace audiolib {
class FxChain;
}

namespace audiolib::detail {

// Runs fn on the effect chain of a library channel (a handle from
// BASS_MIDI_StreamGetChannel) while its stream cannot be freed. Returns false, with the
// error code set, when the handle is not a live library channel. fn may be called from a
// sync on the mixer thread; it must not call back into stream creation or freeing.
bool WithFxChain(DWORD channelHandle, const std::function<void(FxChain&)>& fn);

}  // namespace audiolib::detail
