#pragma once
// Songs for the tests of the state a seek restores: each sets one part of a channel's
// state early on, then plays a note well after the middle of the song. A seek to the
// middle skips the setting; the note must sound as in a render from the start.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "smfbuilder.h"

namespace chase {

inline constexpr std::uint16_t kDivision = 480;   // 120 bpm: a quarter note is 0.5 s
inline constexpr std::uint32_t kNoteTick = 1440;  // 1.5 s
inline constexpr std::uint32_t kNoteLength = 480;
inline constexpr std::uint32_t kEndTick = 2400;  // 2.5 s
inline constexpr std::uint8_t kChannel = 1;

struct Case {
    std::string name;
    // Adds the messages before the middle (all within the first half second).
    std::function<void(testsmf::SongTrack&)> setup;
    std::uint8_t key = 69;
};

// Volume, pan, expression, modulation, reverb and chorus sends, channel pressure, the
// pitch-bend range with the wheel, fine and coarse tuning, a reset of all controllers,
// the GS rhythm part, the GM and GS system resets.
std::vector<Case> Cases();

// The song of a case on one track; withGsReset puts a GS reset at its very start.
testsmf::SongTrack Song(const Case& c, bool withGsReset);

}  // namespace chase
