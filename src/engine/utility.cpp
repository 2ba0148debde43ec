#include "utility.h"

#include "enginehooks.h"
#include "enginestate.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sstream>
#include <system_error>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

std::string AppFolder;
std::string ExportFolder;
std::string OptionsPath;
std::string RemapPath;

// ---------------------------------------------------------------- folders

namespace {

std::string executableFolderOverride;

std::string withTrailingSeparator(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// "Combined": exactly one separator between the two parts.
std::string combine(const std::string& folder, const std::string& name)
{
    std::string result = folder;
    while (result.size() > 1 && result.back() == '/')
        result.pop_back();
    if (!result.empty() && result.back() != '/')
        result += '/';
    return result + name;
}

std::string envOrEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The whole of a small regular file, or nothing.
std::string readSmallFile(const std::string& path)
{
    std::string text;
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t got = 0;
    while (text.size() < (1u << 20) && (got = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// Reads XDG_DOCUMENTS_DIR from user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/..." or an
// absolute path in quotes. Empty when absent or not usable.
std::string documentsFromUserDirs(const std::string& home)
{
    std::string configHome = envOrEmpty("XDG_CONFIG_HOME");
    if (configHome.empty() || configHome.front() != '/')
        configHome = combine(home, ".config");
    std::istringstream file(readSmallFile(combine(configHome, "user-dirs.dirs")));
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(file, line)) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, key.size(), key) != 0)
            continue;
        std::string value = line.substr(start + key.size());
        if (value.size() < 2 || value.front() != '"')
            return {};
        const auto close = value.find('"', 1);
        if (close == std::string::npos)
            return {};
        value = value.substr(1, close - 1);
        if (value.rfind("$HOME", 0) == 0)
            value = home + value.substr(5);
        if (value.empty() || value.front() != '/')
            return {};
        while (value.size() > 1 && value.back() == '/')
            value.pop_back();
        return value;
    }
    return {};
}

void createFolder(const std::string& folder)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        fs::create_directories(folder, error);  // failures show at the first save
}

}  // namespace

std::string DocumentsFolder()
{
    const std::string home = envOrEmpty("HOME");
    std::string documents = documentsFromUserDirs(home);
    if (documents.empty())
        documents = combine(home.empty() ? std::string("/") : home, "Documents");
    return documents;
}

std::string ExecutableFolder()
{
    if (!executableFolderOverride.empty())
        return executableFolderOverride;
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return withTrailingSeparator(fs::current_path(error).string());
    return withTrailingSeparator(exe.parent_path().string());
}

void SetExecutableFolder(const std::string& folder)
{
    executableFolderOverride = folder.empty() ? std::string() : withTrailingSeparator(folder);
}

int OpenRegularFile(const std::string& path, int flags)
{
    // Opened without waiting (a FIFO would wait for its other end), then looked at.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

void InitFolders()
{
    AppFolder = combine(DocumentsFolder(), AppFolderName);
    createFolder(AppFolder);
    ExportFolder = combine(AppFolder, ExportFolderName);
    createFolder(ExportFolder);
    OptionsPath = combine(AppFolder, OptionsFileName);
    RemapPath = combine(ExecutableFolder(), RemapFileName);
}

// ---------------------------------------------------------------- options file

namespace {

// The file's fields in order, each little-endian at its full width; Polyphony appears
// twice (offsets 10 and 15), so the record is packed and the second copy is unaligned.
template <typename T>
void putField(std::array<unsigned char, OptionsFileSize>& bytes, std::size_t& offset, T value)
{
    using U = std::make_unsigned_t<T>;
    const U raw = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[offset + i] = static_cast<unsigned char>((raw >> (8 * i)) & 0xFFu);
    offset += sizeof(T);
}

// Stores the bytes present of one field into its variable. A field that the file cuts
// short keeps its low-order bytes from the file (its high bytes from the current value);
// returns false when the field was not complete.
template <typename T>
bool takeField(const unsigned char* bytes, std::size_t available, std::size_t& offset, std::atomic<T>& variable)
{
    using U = std::make_unsigned_t<T>;
    if (offset >= available)
        return false;
    const std::size_t present = std::min(sizeof(T), available - offset);
    U raw = static_cast<U>(variable.load(std::memory_order_relaxed));
    for (std::size_t i = 0; i < present; ++i) {
        raw = static_cast<U>(raw & ~(static_cast<U>(0xFFu) << (8 * i)));
        raw = static_cast<U>(raw | (static_cast<U>(bytes[offset + i]) << (8 * i)));
    }
    variable.store(static_cast<T>(raw), std::memory_order_relaxed);
    offset += present;
    return present == sizeof(T);
}

// Applies `fn` to each field of the layout in file order.
template <typename Fn>
void forEachField(Fn&& fn)
{
    fn(DrumEffects);
    fn(BufferLength);
    fn(MasterVolume);
    fn(AudioDevice);
    fn(MidiInDevice);
    fn(Polyphony);
    fn(PreloadSamples);
    fn(AutoPlay);
    fn(CheckUpgrades);
    fn(Polyphony);
    fn(DisplayStyle);
    fn(LedLock);
    for (auto& level : DrumLevels)
        fn(level);
    fn(AutoMfx);
    fn(ExportQuality);
    fn(RemapEnabled);
    fn(EqualizerEnabled);
    for (auto& gain : EqGains)
        fn(gain);
}

}  // namespace

namespace {

// Writes all of bytes to fd; false on any failure.
bool writeAll(int fd, const unsigned char* bytes, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The options as they would be saved.
std::array<unsigned char, OptionsFileSize> optionBytes()
{
    std::array<unsigned char, OptionsFileSize> bytes{};
    std::size_t offset = 0;
    forEachField([&](auto& variable) { putField(bytes, offset, variable.load(std::memory_order_relaxed)); });
    return bytes;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const void* data, std::size_t size)
{
    // A link is followed, so the file it names is the one replaced; anything in place
    // that is not a regular file (a FIFO, a device, a folder) is never replaced.
    fs::path target = path;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::error_code error;
        target = fs::weakly_canonical(target, error);
        if (error)
            return false;
    }
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode))
        return false;

    // The new contents go to a file beside the old one and take its name only once they
    // are whole on disk: a failed write (a full disk, a size limit) leaves the old file as
    // it was.
    const std::string temporary = target.string() + ".new-" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool written = writeAll(fd, static_cast<const unsigned char*>(data), size);
    if (written && exists)
        written = ::fchmod(fd, old.st_mode & 07777) == 0;
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (written && ::rename(temporary.c_str(), target.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}

namespace {

bool saveOptionsFile()
{
    const auto bytes = optionBytes();
    return ReplaceFileContents(OptionsPath, bytes.data(), bytes.size());
}

}  // namespace

void SaveOptions()
{
    if (!saveOptionsFile())
        HookShowMessage("ERROR :Cannot save Options");
}

void LoadOptions()
{
    std::array<unsigned char, OptionsFileSize> bytes{};
    std::size_t available = 0;
    if (const int fd = OpenRegularFile(OptionsPath, O_RDONLY); fd >= 0) {
        while (available < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + available, bytes.size() - available);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            available += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }

    std::size_t offset = 0;
    bool complete = true;
    forEachField([&](auto& variable) {
        if (complete)
            complete = takeField(bytes.data(), available, offset, variable);
    });

    if (!complete) {
        // One message, saying whether the file with the values now in force was written.
        HookShowMessage(saveOptionsFile() ? "Option file created, default option used!"
                                          : "Option file cannot be created, default option used!");
    }
}

// ---------------------------------------------------------------- status line

namespace {

// The status line is written by the MIDI input thread and the mixer thread too, so no
// writer may wait: each text goes into the next of a few slots, whose sequence number is
// odd while it is written; the line is the newest text of the slots. A writer that finds
// its slot being written by another takes the next; only the reader (the window's
// thread) ever reads again, when every slot changed under it.
constexpr std::size_t StatusSlots = 4;
struct StatusSlot {
    std::atomic<std::uint64_t> sequence{0};
    std::atomic<std::uint64_t> ticket{0};  // which text it holds
    std::atomic<std::size_t> length{0};
    std::array<std::atomic<char>, StatusTextCapacity> text{};
};
struct StatusLine {
    std::array<StatusSlot, StatusSlots> slots;
    std::atomic<std::uint64_t> nextTicket{1};
};
StatusLine statusLine;

}  // namespace

void SetStatusText(std::string_view text)
{
    const std::size_t length = std::min(text.size(), StatusTextCapacity);
    const std::uint64_t ticket = statusLine.nextTicket.fetch_add(1, std::memory_order_relaxed);
    for (std::size_t tries = 0; tries < StatusSlots; ++tries) {
        StatusSlot& slot = statusLine.slots[(ticket + tries) % StatusSlots];
        std::uint64_t seq = slot.sequence.load(std::memory_order_relaxed);
        if (seq % 2 != 0 || !slot.sequence.compare_exchange_strong(seq, seq + 1, std::memory_order_acquire))
            continue;
        for (std::size_t i = 0; i < length; ++i)
            slot.text[i].store(text[i], std::memory_order_relaxed);
        slot.length.store(length, std::memory_order_relaxed);
        slot.ticket.store(ticket, std::memory_order_relaxed);
        slot.sequence.store(seq + 2, std::memory_order_release);
        return;
    }
    // Every slot was being written at once: this text is dropped, as newer ones follow.
}

std::string GetStatusText()
{
    for (;;) {
        std::uint64_t best = 0;
        std::string line;
        bool changed = false;
        for (const StatusSlot& slot : statusLine.slots) {
            const std::uint64_t before = slot.sequence.load(std::memory_order_acquire);
            const std::uint64_t ticket = slot.ticket.load(std::memory_order_relaxed);
            if (before % 2 != 0) {
                changed = true;
                continue;
            }
            if (ticket <= best)
                continue;
            char copy[StatusTextCapacity];
            const std::size_t length = std::min(slot.length.load(std::memory_order_relaxed), StatusTextCapacity);
            for (std::size_t i = 0; i < length; ++i)
                copy[i] = slot.text[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (slot.sequence.load(std::memory_order_relaxed) != before) {
                changed = true;
                continue;
            }
            best = ticket;
            line.assign(copy, length);
        }
        // A text being written may be newer than every one read: read again.
        if (best != 0 || !changed)
            return line;
    }
}

// ---------------------------------------------------------------- debug log

void DebugLog(std::string_view tag, std::string_view text)
{
    if constexpr (DebugEnabled != 0)
        std::clog << tag << " : " << text << '\n';
    else {
        (void)tag;
        (void)text;
    }
}

void DebugLogValue(std::string_view tag, std::int32_t value)
{
    if constexpr (DebugEnabled != 0)
        DebugLog(tag, std::to_string(value));
    else {
        (void)tag;
        (void)value;
    }
}

void DebugLogText(std::string_view text) { DebugLog({}, text); }

// ---------------------------------------------------------------- piano keys

void SetPianoNote(std::int16_t note, std::int16_t velocity)
{
    if (note < 0 || note > 127)
        return;
    SIMNOTE_TYPE& key = PianoNotes[note];
    if (velocity != 0) {
        key.count.store(1, std::memory_order_relaxed);
        key.dyn.store(velocity, std::memory_order_relaxed);
    } else {
        key.count.store(0, std::memory_order_relaxed);
    }
}

void ClearPianoNotes()
{
    for (std::int16_t note = 1; note <= 127; ++note) {
        SetPianoNote(note, 0);
        PianoNotes[note].count.store(0, std::memory_order_relaxed);
        PianoNotes[note].dyn.store(0, std::memory_order_relaxed);
    }
}
