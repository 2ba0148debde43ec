#pragma once
// Real songs for the tests (the planetblupi-music-midi package): multi-track General MIDI
// songs of 10 to 30 minutes, in loops, so the tests bound how much of them they render.

#include "songstream.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The package's MIDI files, sorted; empty when it is not installed.
inline std::vector<std::string> PlanetblupiSongs()
{
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator("/usr/share/planetblupi",
                                                    fs::directory_options::skip_permission_denied, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && it->path().extension() == ".mid")
            found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Exports and renders stop after this much of each song: the song stream's time bound,
// lowered for the test and restored after it.
class SongTimeBound {
public:
    explicit SongTimeBound(std::uint64_t seconds) { audiolib::SetSongTimeBound(seconds); }
    ~SongTimeBound() { audiolib::SetSongTimeBound(audiolib::kMaxSongSeconds); }
    SongTimeBound(const SongTimeBound&) = delete;
    SongTimeBound& operator=(const SongTimeBound&) = delete;
};
