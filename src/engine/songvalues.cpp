/*
 * Defines the song values and overrides with the state of no song loaded: no stream or sync, zero
 * length and position, the "No song loaded" title and "00:00" length, no tempo override, no
 * channel locked and every mix level at normal.
 */
#include "songvalues.h"

std::atomic<std::uint8_t> PlayerMode{0};

std::atomic<HSTREAM> SongStream{0};
std::atomic<HSYNC> SongSync{0};

std::string SongPath;
std::string SongFileName = "No song loaded";
std::string SongLengthText = "00:00";
std::string SongTimeSig;

std::atomic<std::int32_t> SongLengthMs{0};
std::atomic<float> SongTempo{0.0f};
std::atomic<std::int32_t> SongTranspose{0};
std::atomic<std::int32_t> SongPositionMs{0};
std::atomic<float> SongPercent{0.0f};

std::atomic<float> TempoOverride{-1.0f};
// 255 in every entry, so all 16 channels start unlocked.
std::atomic<std::uint8_t> LockBank[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                         255, 255, 255, 255, 255, 255, 255, 255};
std::atomic<std::uint8_t> LockProgram[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                            255, 255, 255, 255, 255, 255, 255, 255};
std::atomic<std::uint8_t> TrackMixLevel[16] = {100, 100, 100, 100, 100, 100, 100, 100,
                                              100, 100, 100, 100, 100, 100, 100, 100};

std::atomic<std::uint8_t> ExportAbort{0};

