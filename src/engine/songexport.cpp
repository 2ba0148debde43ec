#include "songexport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "audiolib.h"
#include "enginehooks.h"
#include "enginestate.h"
#include "songplayer.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

bool running = false;
// Set when the running export is ended because the program ends: nobody is left to
// answer a message, and the song is not loaded again.
bool endingProgram = false;
// The encoder of the running export while its block loop runs (0 otherwise), for
// AbortExport.
HENCODE activeEncoder = 0;

// Marks the export as running for the lifetime of the object.
class RunningMark {
public:
    RunningMark() { running = true; }
    ~RunningMark()
    {
        running = false;
        endingProgram = false;
        activeEncoder = 0;
    }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;
};

// The MP3 encoder's options by quality code (two blanks before the bit rate).
const char* Mp3Options(std::int32_t quality)
{
    switch (quality) {
    case ExportMp3_128: return "-b  128";
    case ExportMp3_192: return "-b  192";
    case ExportMp3_320: return "-b  320";
    default: return nullptr;
    }
}

HENCODE StartEncoder(HSTREAM song, const std::string& path, std::int32_t quality)
{
    if (quality == ExportWav)
        return BASS_Encode_Start(song, path.c_str(), DWORD{BASS_ENCODE_PCM} | BASS_ENCODE_AUTOFREE | BASS_UNICODE,
                                 nullptr, nullptr);
    return BASS_Encode_MP3_StartFile(song, Mp3Options(quality), DWORD{BASS_ENCODE_AUTOFREE} | BASS_UNICODE,
                                     path.c_str());
}

namespace fs = std::filesystem;

// Removes a partial export. Only a regular file is removed: anything else of that name is
// never the export's to delete.
void DeleteFile(const std::string& path)
{
    std::error_code ignored;
    if (fs::is_regular_file(fs::symlink_status(path, ignored)))
        fs::remove(path, ignored);
}

// The file that a completed export replaces: a link's target, so that the link stays.
std::string FinalFile(const std::string& path)
{
    std::error_code error;
    if (fs::is_symlink(fs::symlink_status(path, error)) && fs::exists(fs::status(path, error))) {
        const fs::path target = fs::canonical(path, error);
        if (!error)
            return target.string();
    }
    return path;
}

// Makes way for the partial file. One left by an export that never ended (a crash) is
// replaced, and so is a link (only the link goes); anything else of that name, and the
// song under that name, is not the export's to remove. Empty when the way is clear.
std::string ClearPartial(const std::string& part, const std::string& path)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(part, error);
    if (!fs::exists(status))
        return {};
    const bool isSong = !SongPath.empty() && fs::equivalent(part, SongPath, error);
    if ((fs::is_symlink(status) || (fs::is_regular_file(status) && !isSong)) && fs::remove(part, error))
        return {};
    return "Cannot export to " + path + ": the file " + part + " is in the way";
}

// Gives the complete partial file the final name. Its data reaches the disk first, so
// that a crash just after the rename cannot leave an empty file where the old one was;
// the old file's permissions carry over, as when it was written in place.
bool Complete(const std::string& part, const std::string& finalFile)
{
    std::error_code error;
    const fs::file_status old = fs::status(finalFile, error);
    if (fs::is_regular_file(old))
        fs::permissions(part, old.permissions(), error);
    const int fd = ::open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced && ::rename(part.c_str(), finalFile.c_str()) == 0;
}

// The folder of path, up to and including its last separator.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Why path cannot take the export, or empty when it can. A target that exists must be a
// regular file other than the song: the encoder would overwrite the song while reading it
// (and delete it on an abort), and opening a FIFO or a device blocks or writes elsewhere.
std::string TargetProblem(const std::string& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status))
        return {};
    if (!fs::is_regular_file(status))
        return "Cannot export to " + path + ": it is not a regular file";
    if (!SongPath.empty() && fs::equivalent(path, SongPath, error))
        return "Cannot export into the song's own file " + path;
    return {};
}

enum class Outcome {
    Finished,
    Aborted,
    LoadFailed,
    WriteFailed
};

// A song stream that ended before its song's end stopped at the library's bound on the
// time a song plays (a slow tempo override stretches the song past it): the length of
// what was rendered, as h:mm:ss. Empty when the song played to its end.
std::string BoundedAfter(HSTREAM song, QWORD renderedBytes)
{
    const QWORD position = BASS_ChannelGetPosition(song, BASS_POS_BYTE);
    const QWORD length = BASS_ChannelGetLength(song, BASS_POS_BYTE);
    if (position == static_cast<QWORD>(-1) || length == static_cast<QWORD>(-1) || position >= length)
        return {};
    const auto seconds = static_cast<long long>(BASS_ChannelBytes2Seconds(song, renderedBytes));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
    return text;
}

}  // namespace

std::string ExportPartPath(const std::string& path)
{
    // Longer names than a folder entry holds are cut, so that any name that takes the
    // export also takes its partial file.
    constexpr std::size_t kMaxName = 255;
    constexpr std::string_view prefix = ".", suffix = ".part";
    const fs::path finalFile = FinalFile(path);
    std::string name = finalFile.filename().string();
    name.resize(std::min(name.size(), kMaxName - prefix.size() - suffix.size()));
    return (finalFile.parent_path() / (std::string(prefix) + name + std::string(suffix))).string();
}

bool ExportRunning() { return running; }

void AbortExport()
{
    if (!running)
        return;
    ExportAbort.store(1, relaxed);
    // Closes the file now: the restart that calls this releases the song stream next.
    if (activeEncoder != 0)
        BASS_Encode_Stop(activeEncoder);
}

void AbortExportForExit()
{
    if (!running)
        return;
    endingProgram = true;
    AbortExport();
}

void ExportMidiFile(const std::string& path, std::int32_t quality)
{
    if (running) {
        // The export command that called us has raised the abort flag like every player
        // command; the export already running must not end because of this request.
        ExportAbort.store(0, relaxed);
        HookShowMessage("An export is already running. Wait until it ends.");
        return;
    }
    if (quality < ExportWav || quality > ExportMp3_320) {
        HookShowMessage("Unknown export quality " + std::to_string(quality));
        return;
    }
    if (const std::string problem = TargetProblem(path); !problem.empty()) {
        HookShowMessage(problem);
        return;
    }
    // The export is written beside its final file and renamed over it only once complete:
    // an abort, a failure or a crash leaves an old file of that name whole.
    const std::string finalFile = FinalFile(path);
    const std::string part = ExportPartPath(path);
    if (const std::string problem = ClearPartial(part, path); !problem.empty()) {
        HookShowMessage(problem);
        return;
    }
    const RunningMark mark;

    const std::string songPath = SongPath;  // a failed load forgets it
    LoadMidiFile(SongPath, true, false);
    const HSTREAM song = SongStream.load(relaxed);
    // The samples the song plays are read before the render, with no lock of the library
    // held (a note would otherwise read its own while it starts).
    if (song != 0)
        BASS_MIDI_StreamLoadSamples(song);
    const HENCODE encoder = song != 0 ? StartEncoder(song, part, quality) : 0;
    const int startError = BASS_ErrorGetCode();

    Outcome outcome = Outcome::Finished;
    std::string boundedAfter;  // the length of a song cut at the time bound, else empty
    if (song == 0) {
        outcome = Outcome::LoadFailed;
    } else if (encoder == 0) {
        outcome = Outcome::WriteFailed;
    } else {
        ExportAbort.store(0, relaxed);
        activeEncoder = encoder;
        std::vector<std::uint8_t> block(ExportBlockBytes);
        QWORD rendered = 0;
        // SongStream is read anew for each block: a command run by the window's event
        // processing may have replaced it.
        while (ExportAbort.load(relaxed) == 0 &&
               BASS_ChannelIsActive(SongStream.load(relaxed)) == BASS_ACTIVE_PLAYING &&
               BASS_Encode_IsActive(encoder) == BASS_ACTIVE_PLAYING) {
            const DWORD got = BASS_ChannelGetData(SongStream.load(relaxed), block.data(), ExportBlockBytes);
            if (got != static_cast<DWORD>(-1))
                rendered += got;
            HookProcessMessages();
        }
        activeEncoder = 0;
        if (ExportAbort.load(relaxed) != 0) {
            outcome = Outcome::Aborted;
        } else if (BASS_ChannelIsActive(SongStream.load(relaxed)) == BASS_ACTIVE_PLAYING) {
            // The song still had blocks to give when the encoder stopped: the file is
            // incomplete (disk full, file removed, ...).
            outcome = Outcome::WriteFailed;
        } else {
            // Completes the file before the user is told where it is. An encoder that
            // cannot complete its file removes it.
            BASS_Encode_Stop(encoder);
            if (!Complete(part, finalFile))
                outcome = Outcome::WriteFailed;
            else
                boundedAfter = BoundedAfter(SongStream.load(relaxed), rendered);
        }
    }

    if (endingProgram) {
        // The encoder has closed the file; what it holds is only part of the song.
        if (encoder != 0) {
            BASS_Encode_Stop(encoder);
            DeleteFile(part);
        }
        BASS_StreamFree(SongStream.load(relaxed));
        return;
    }

    switch (outcome) {
    case Outcome::Aborted:
        BASS_Encode_Stop(encoder);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        DeleteFile(part);
        HookShowMessage("Conversion aborted by user");
        break;
    case Outcome::LoadFailed: HookShowMessage("Cannot export: the song " + songPath + " could not be loaded"); break;
    case Outcome::WriteFailed:
        if (encoder != 0) {
            BASS_Encode_Stop(encoder);
            DeleteFile(part);
            HookShowMessage("Export failed: the file " + path + " could not be written completely");
        } else {
            HookShowMessage("Export failed: cannot write the file " + path + " (error " + std::to_string(startError) +
                            ")");
        }
        break;
    case Outcome::Finished:
        if (!boundedAfter.empty())
            HookShowMessage("The export stopped after " + boundedAfter +
                            ", the longest a song may play: at the tempo set, the song would play longer.");
        if (HookAskYesNo("File saved in: " + path + "\r\nFind file on disk ?"))
            HookOpenFolder(FolderOf(path));
        break;
    }

    // The decoding stream and, through the auto-free flag, its encoder.
    BASS_StreamFree(SongStream.load(relaxed));
    // A restart that dropped the song (Apply) leaves nothing to load again: loading the
    // empty path would only report an error for something the user did not ask.
    if (SongPath.empty()) {
        SongStream.store(0, relaxed);
        return;
    }
    LoadMidiFile(SongPath, false, true);
}
