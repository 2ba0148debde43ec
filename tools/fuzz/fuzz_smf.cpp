// libFuzzer target: the MIDI file reader over arbitrary bytes in memory. Every input
// must be read or refused without a fault, a hang or runaway memory.
#include <cstddef>
#include <cstdint>

#include "smf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    audiolib::SmfSong song;
    if (audiolib::ReadSmf({data, size}, 44100, song) == 0) {
        // What a song stream relies on: time order and positions within the song.
        for (std::size_t i = 0; i < song.events.size(); ++i) {
            const auto& e = song.events[i];
            if (e.frame > song.lengthFrames || (i > 0 && song.events[i - 1].tick > e.tick))
                __builtin_trap();
            if (e.payloadLength > 0 && std::size_t(e.payloadOffset) + e.payloadLength > song.payload.size())
                __builtin_trap();
        }
    }
    return 0;
}
