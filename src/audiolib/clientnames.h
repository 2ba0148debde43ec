#pragma once
// The names the library registers with the sound and MIDI systems (BASS_CONFIG_NAME_*),
// set by the program through BASS_SetConfigPtr.

#include <string>

#include "audiolib.h"

namespace audiolib::detail {

// The name set for option (a BASS_CONFIG_NAME_* value), else its default; empty for any
// other option. A copy: the caller opens its client or stream with it. Not on the mixer
// or an input thread (it allocates).
std::string ClientName(DWORD option);

}  // namespace audiolib::detail
