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
