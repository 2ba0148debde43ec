#include "internal.h"

namespace {
// Per thread, so that a sync or the MIDI-input thread never reads another thread's code.
thread_local int lastError = BASS_OK;
}  // namespace

namespace audiolib::detail {
void SetError(int code) { lastError = code; }
}  // namespace audiolib::detail

int BASS_ErrorGetCode() { return lastError; }
