#pragma once
// Folders, the options file, the status line, the debug log, the piano's key table and a
// few word helpers shared by the engine and the window. The option values and the key
// table themselves are declared in enginestate.h.
//
// Threads: the paths and the options file are handled on the main thread only. StatusText
// is set from any thread through SetStatusText (no allocation, no long wait) and read with
// GetStatusText.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// ---- Paths (set once by InitFolders, never changed afterwards) ----

inline constexpr const char* OptionsFileName = "kreopt.ini";
inline constexpr const char* AppFolderName = "Vorlane Synth Driver";
inline constexpr const char* ExportFolderName = "Exported Songs";
inline constexpr const char* RemapFileName = "sremap.ini";

extern std::string AppFolder;     // <Documents>/Vorlane Synth Driver
extern std::string ExportFolder;  // AppFolder/Exported Songs
extern std::string OptionsPath;   // AppFolder/kreopt.ini
extern std::string RemapPath;     // <executable's folder>/sremap.ini

// The user's Documents folder: XDG_DOCUMENTS_DIR from the user-dirs configuration
// ($XDG_CONFIG_HOME or ~/.config, file user-dirs.dirs), else $HOME/Documents.
std::string DocumentsFolder();

// The folder of the running executable, with a trailing separator; the sound banks and
// the remap file lie there. Taken from /proc/self/exe unless SetExecutableFolder has set
// another one (tests point the engine at folders of their own this way).
std::string ExecutableFolder();
// folder: any path; a trailing separator is added when missing. An empty string goes
// back to the real executable's folder.
void SetExecutableFolder(const std::string& folder);

// Opens path (open(2) flags: O_RDONLY, or O_WRONLY with O_CREAT) only when it is a
// regular file: a FIFO or a device in its place would block the start, or never end.
// The descriptor is in blocking mode; -1 with errno set otherwise (EINVAL for a file
// that is not regular).
int OpenRegularFile(const std::string& path, int flags);

// Sets the four paths and creates AppFolder and ExportFolder when missing. A folder that
// cannot be created is not reported here (the first save then fails).
void InitFolders();

// ---- Options file (the option values are declared in enginestate.h) ----

// Size of the options file in bytes; stored files depend on its layout.
inline constexpr int OptionsFileSize = 56;

// Reads the options file into the option variables. When the file is missing, unreadable
// or shorter than 56 bytes, the fields read so far stay and a whole file is written; one
// message box then says "Option file created, default option used!", or "Option file
// cannot be created, default option used!" when that write failed.
void LoadOptions();
// Writes the option variables to the options file (56 bytes), through
// ReplaceFileContents. On failure a message box says "ERROR :Cannot save Options" and
// nothing else changes: the file keeps its old contents.
void SaveOptions();

// Replaces the contents of the file at path (a link is followed) with size bytes: they
// are written to a new file in the same folder, flushed to disk and renamed over the old
// one, which keeps its permissions. False, with the old file untouched and no new file
// left, when any step fails or when something other than a regular file is in place.
bool ReplaceFileContents(const std::string& path, const void* data, std::size_t size);

// ---- Status line ----
// One line of text; a leading '!' marks an error. SetStatusText may be called from any
// thread, including the MIDI input thread and the mixer thread: it copies into a fixed
// buffer without a lock, never waits and never allocates. Texts longer than
// StatusTextCapacity bytes are cut there.
inline constexpr std::size_t StatusTextCapacity = 255;
void SetStatusText(std::string_view text);
std::string GetStatusText();

// ---- Debug log (switched off: every call does nothing) ----
inline constexpr std::uint8_t DebugEnabled = 0;
void DebugLog(std::string_view tag, std::string_view text);
void DebugLogValue(std::string_view tag, std::int32_t value);
void DebugLogText(std::string_view text);

// ---- On-screen piano key table (PianoNotes, enginestate.h) ----
// velocity not 0: the key sounds with that velocity; 0: released, dyn kept. A note outside
// 0..127 is ignored.
void SetPianoNote(std::int16_t note, std::int16_t velocity);
// Releases notes 1..127 and sets their dyn to 0 (note 0 is left as it is).
void ClearPianoNotes();

// ---- Word helpers for the library's 32-bit event words ----
constexpr std::uint16_t LoWordOf(std::uint32_t value) { return static_cast<std::uint16_t>(value & 0xFFFFu); }
constexpr std::uint16_t HiWordOf(std::uint32_t value) { return static_cast<std::uint16_t>(value >> 16); }
// hi shifted left by 8 bits, or-ed with lo (a note parameter: key | velocity << 8).
constexpr std::uint16_t MakeMidiWord(std::uint8_t lo, std::uint8_t hi)
{
    return static_cast<std::uint16_t>((hi << 8) | lo);
}
