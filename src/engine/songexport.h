#pragma once
// Export of the loaded song to a WAV or MP3 file, faster than real time, through the same
// event filter, channel effects, equalizer and song overrides as playback. Runs on the main
// thread and lets the window handle its events between two blocks; any player command sets
// ExportAbort (enginestate.h) and so ends the export at its next block.

#include <cstdint>
#include <string>

// Quality codes of the ExportQuality option.
inline constexpr std::int32_t ExportWav = 0;
inline constexpr std::int32_t ExportMp3_128 = 1;
inline constexpr std::int32_t ExportMp3_192 = 2;
inline constexpr std::int32_t ExportMp3_320 = 3;

// Bytes pulled from the song per block, between two rounds of the window's events.
inline constexpr std::uint32_t ExportBlockBytes = 32769;

// Renders SongPath into path (UTF-8) with quality 0..3, then loads the song again for
// playback, stopped at its start, with the overrides kept; when SongPath was emptied
// meanwhile (an engine restart that drops the song), no song is left loaded
// (SongStream 0) and nothing is loaded. Reports its outcome itself:
//  - finished: asks "File saved in: <path>\r\nFind file on disk ?" and on yes shows the
//    folder through the window; a song that the tempo override stretches past the longest
//    time a song may play (4 hours) ends there, and a message naming that time comes first;
//  - aborted by a player command: deletes the partial file, "Conversion aborted by user";
//  - the file cannot be written (the encoder does not start or stops early): an error
//    naming the path; a partial file is deleted;
//  - the rendering goes to ExportPartPath(path), which only a completed export renames to
//    path (to a link's target, when path is a link); so an abort, a failure, the program's
//    end or a crash leaves an old file at path whole. A partial file of that name left
//    behind (a crash) is replaced; anything else there refuses the export with a message
//    naming path;
//  - asked for while an export runs, or with an unknown quality: refused with a message,
//    nothing else changes (a running export goes on);
//  - a target that is the song's own file (by any name: a link, another spelling of the
//    path), or that exists and is no regular file (a folder, a FIFO, a device): refused
//    with a message naming the path, nothing is written.
void ExportMidiFile(const std::string& path, std::int32_t quality);

// The hidden file beside path's final file that an export to path writes until it is
// complete: "." + its name (cut to fit a folder entry) + ".part".
std::string ExportPartPath(const std::string& path);

// Ends a running export before the output it renders on is released (an engine restart):
// raises ExportAbort and stops the encoder, so nothing more is written; when control
// returns to the export it deletes the partial file and reports "Conversion aborted by
// user". Does nothing while no export runs.
void AbortExport();

// Ends a running export because the program ends: as AbortExport, but when control
// returns to the export it only deletes the partial file and frees the song: no message,
// no question, no reload.
// Does nothing while no export runs.
void AbortExportForExit();

// True while ExportMidiFile runs (its block loop hands the window its events, so a window
// handler can run inside it).
bool ExportRunning();
