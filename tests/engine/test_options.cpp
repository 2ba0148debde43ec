// Folders, the options file and its byte layout, and the Documents folder lookup.

#include "enginestate.h"
#include "support/optionshome.h"
#include "utility.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// The file a first start writes: every field at its default, little-endian.
const Bytes kDefaultFile = {
    0,   0,                                              // DrumEffects
    100, 0,                                              // BufferLength
    80,  0,                                              // MasterVolume
    1,   0,                                              // AudioDevice
    0,   0,                                              // MidiInDevice
    64,  0,                                              // Polyphony
    1,   1,   1,                                         // PreloadSamples, AutoPlay, CheckUpgrades
    64,  0,                                              // Polyphony again
    0,   0,                                              // DisplayStyle, LedLock
    100, 100, 100, 100, 100, 100, 100, 100,              // DrumLevels
    1,                                                   // AutoMfx
    2,   0,                                              // ExportQuality
    1,   0,                                              // RemapEnabled, EqualizerEnabled
    0,   0,   0,   0,   0,   0,   0,   0,   0, 0, 0, 0,  // EqGains 0..2
    0,   0,   0,   0,   0,   0,   0,   0,   0, 0, 0, 0,  // EqGains 3..5
};

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector, because
// the stream reports end of input at once.
Bytes ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Truncates before writing, so a shorter vector fully replaces a longer old file; write errors are
// not checked.
void WriteFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class OptionsTest : public OptionsHome {
protected:
    OptionsTest() : OptionsHome("vorlane-options") {}

    // Folders and paths as at start-up, then the options file.
    void Start()
    {
        // InitFolders has to run first: it sets OptionsPath and the other paths, which LoadOptions
        // then reads or creates.
        InitFolders();
        LoadOptions();
    }

    std::string Documents() const { return (home.path() / "Documents").string(); }
    // The path that OptionsPath is expected to equal after InitFolders; the tests build it by hand
    // rather than reading it from the engine.
    std::string OptionsFile() const { return Documents() + "/Vorlane Synth Driver/kreopt.ini"; }
};

}  // namespace

TEST_F(OptionsTest, FirstStartCreatesFoldersAndWritesTheDefaultFile)
{
    Start();

    EXPECT_EQ(AppFolder, Documents() + "/Vorlane Synth Driver");
    EXPECT_EQ(ExportFolder, AppFolder + "/Exported Songs");
    EXPECT_EQ(OptionsPath, OptionsFile());
    EXPECT_TRUE(fs::is_directory(ExportFolder));
    EXPECT_EQ(RemapPath, ExecutableFolder() + "sremap.ini");
    // With no file present, LoadOptions writes the defaults and posts exactly one message.
    ASSERT_EQ(messages, std::vector<std::string>{"Option file created, default option used!"});

    const Bytes stored = ReadFile(OptionsPath);
    // 56 bytes is the full record; offsets 10 and 15 are the two copies of Polyphony, and both
    // hold 64.
    ASSERT_EQ(stored.size(), 56u);
    EXPECT_EQ(stored, kDefaultFile);
    EXPECT_EQ(stored[10], 64);
    EXPECT_EQ(stored[15], 64);

    // The second start finds the file: no message, nothing changes.
    messages.clear();
    // Run again over the existing file: a complete 56-byte record is read without a message and is
    // not rewritten.
    Start();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(ReadFile(OptionsPath), kDefaultFile);
}

TEST_F(OptionsTest, EveryFieldRoundTripsAtItsOffset)
{
    // Only the folders are set up here, with no load, so the values assigned below reach
    // SaveOptions exactly as written.
    InitFolders();
    DrumEffects = 1;
    BufferLength = 250;
    // Stored as two's-complement little-endian: -3 becomes 0xFD 0xFF at offset 4.
    MasterVolume = -3;
    // 0x0203 is written low byte first, giving {3, 2} at offset 6.
    AudioDevice = 0x0203;
    MidiInDevice = 7;
    // 300 is 0x012C, so both Polyphony copies (offsets 10 and 15) read {44, 1}.
    Polyphony = 300;
    PreloadSamples = 0;
    AutoPlay = 0;
    CheckUpgrades = 0;
    DisplayStyle = 4;
    LedLock = 1;
    for (int i = 0; i < 8; ++i)
        DrumLevels[i] = static_cast<std::uint8_t>(10 + i);
    AutoMfx = 0;
    ExportQuality = 3;
    RemapEnabled = 0;
    EqualizerEnabled = 1;
    for (int i = 0; i < 6; ++i)
        EqGains[i] = -12 + 5 * i;
    MuteChannel = 5;
    SaveOptions();

    const Bytes stored = ReadFile(OptionsPath);
    ASSERT_EQ(stored.size(), 56u);
    struct Field {
        std::size_t offset;
        Bytes bytes;
    };
    const Field fields[] = {
        {0, {1, 0}},         {2, {250, 0}},
        {4, {0xFD, 0xFF}},   {6, {3, 2}},
        {8, {7, 0}},         {10, {44, 1}},
        {12, {0, 0, 0}},     {15, {44, 1}},
        {17, {4, 1}},        {19, {10, 11, 12, 13, 14, 15, 16, 17}},
        {27, {0}},           {28, {3, 0}},
        {30, {0, 1}},        {32, {0xF4, 0xFF, 0xFF, 0xFF}},
        {52, {13, 0, 0, 0}},
    };
    for (const Field& field : fields) {
        // Cuts the stored bytes at each field's offset and length, so a mismatch names the offset
        // at fault.
        const Bytes actual(stored.begin() + static_cast<long>(field.offset),
                           stored.begin() + static_cast<long>(field.offset + field.bytes.size()));
        EXPECT_EQ(actual, field.bytes) << "at offset " << field.offset;
    }

    // MuteChannel has no field: the file is the same whatever it holds.
    MuteChannel = 0;
    SaveOptions();
    // The file is byte-identical whether MuteChannel is 0 or 5, which shows it is never written.
    EXPECT_EQ(ReadFile(OptionsPath), stored);

    MuteChannel = 5;
    ResetEngineState();
    // Set again after the reset so the check below proves that LoadOptions leaves the field alone,
    // not that the reset left it at 5.
    MuteChannel = 5;
    LoadOptions();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(MasterVolume, -3);
    EXPECT_EQ(AudioDevice, 0x0203);
    EXPECT_EQ(Polyphony, 300);
    EXPECT_EQ(DisplayStyle, 4);
    EXPECT_EQ(DrumLevels[7], 17);
    EXPECT_EQ(ExportQuality, 3);
    EXPECT_EQ(EqualizerEnabled, 1);
    EXPECT_EQ(EqGains[0], -12);
    EXPECT_EQ(EqGains[5], 13);
    EXPECT_EQ(MuteChannel, 5);  // loading leaves it as the options panel set it
}

TEST_F(OptionsTest, FailedSaveLeavesTheOldFileWhole)
{
    InitFolders();
    Bytes file = kDefaultFile;
    file[4] = 55;  // MasterVolume
    WriteFile(OptionsPath, file);
    // Snapshot of the folder's entries, so the test can tell whether a failed save leaves an extra
    // file behind.
    const std::vector<std::string> before = FolderNames(AppFolder);

    // A file-size limit below the file's size: every write past it fails (the signal it
    // would raise is ignored, as the program ignores it).
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
    // process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 20 bytes is below the 56-byte record, so no complete record can be written.
    small.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    MasterVolume = 70;
    SaveOptions();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(messages, std::vector<std::string>{"ERROR :Cannot save Options"});
    // After the failed save, the old file must still be byte-identical (MasterVolume 55) and the
    // folder must hold the same names.
    EXPECT_EQ(ReadFile(OptionsPath), file);
    EXPECT_EQ(FolderNames(AppFolder), before);

    // The next start reads the old file without a message.
    messages.clear();
    LoadOptions();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(MasterVolume, 55);
}

TEST_F(OptionsTest, SaveReplacesTheFileALinkNamesAndKeepsItsPermissions)
{
    InitFolders();
    const std::string real = home.file("kept-options.ini");
    WriteFile(real, kDefaultFile);
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    // OptionsPath becomes a link to a file elsewhere whose mode is 0600.
    fs::create_symlink(real, OptionsPath);

    MasterVolume = 33;
    SaveOptions();
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(fs::is_symlink(OptionsPath));
    const Bytes stored = ReadFile(real);
    ASSERT_EQ(stored.size(), 56u);
    EXPECT_EQ(stored[4], 33);
    // After the save, the path is still a link, the target holds the new MasterVolume, and the
    // target keeps mode 0600.
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(OptionsTest, SecondPolyphonyCopyWinsAndIsWrittenTwice)
{
    InitFolders();
    Bytes file = kDefaultFile;
    file[10] = 32;
    // The two copies disagree: 32 at offset 10 and 128 at offset 15.
    file[15] = 128;
    WriteFile(OptionsPath, file);

    LoadOptions();
    // The later copy is read last and overwrites the first, so 128 wins; the save then writes 128
    // to both offsets.
    EXPECT_EQ(Polyphony, 128);
    EXPECT_TRUE(messages.empty());

    SaveOptions();
    const Bytes stored = ReadFile(OptionsPath);
    EXPECT_EQ(stored[10], 128);
    EXPECT_EQ(stored[15], 128);
}

TEST_F(OptionsTest, ShortFileKeepsDefaultsAfterItsEndAndIsRewritten)
{
    InitFolders();
    // 20 bytes: DrumEffects .. LedLock and DrumLevels 0 present.
    Bytes file = {1, 0, 50, 0, 90, 0, 2, 0, 3, 0, 0x20, 0x03, 0, 0, 0, 0x10, 0x02, 3, 1, 150};
    // The first Polyphony copy is 0x0320 and the second is 0x0210; byte 17 is DisplayStyle 3, byte
    // 18 is LedLock 1, and byte 19 is DrumLevels[0] = 150.
    WriteFile(OptionsPath, file);

    LoadOptions();
    // A short file counts as needing to be created: the bytes present are kept, the fields after
    // the file's end stay at their defaults, and the whole record is rewritten.
    ASSERT_EQ(messages, std::vector<std::string>{"Option file created, default option used!"});
    EXPECT_EQ(DrumEffects, 1);
    EXPECT_EQ(BufferLength, 50);
    EXPECT_EQ(MasterVolume, 90);
    EXPECT_EQ(AudioDevice, 2);
    EXPECT_EQ(MidiInDevice, 3);
    // 0x0210 comes from the second copy at offset 15, which overrides 0x0320.
    EXPECT_EQ(Polyphony, 0x0210);
    EXPECT_EQ(PreloadSamples, 0);
    EXPECT_EQ(DisplayStyle, 3);
    EXPECT_EQ(LedLock, 1);
    EXPECT_EQ(DrumLevels[0], 150);
    EXPECT_EQ(DrumLevels[1], 100);
    EXPECT_EQ(AutoMfx, 1);
    EXPECT_EQ(ExportQuality, 2);
    EXPECT_EQ(RemapEnabled, 1);

    const Bytes stored = ReadFile(OptionsPath);
    ASSERT_EQ(stored.size(), 56u);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 10, stored.begin()));
    EXPECT_EQ(stored[10], 0x10);  // Polyphony as the file's second copy gave it
    EXPECT_EQ(stored[15], 0x10);
    // Offset 20 onward is the untouched defaults, starting at DrumLevels[1] = 100.
    EXPECT_TRUE(std::equal(kDefaultFile.begin() + 20, kDefaultFile.end(), stored.begin() + 20));
}

TEST_F(OptionsTest, FileEndingInsideAFieldKeepsTheBytesPresent)
{
    InitFolders();
    // The high byte 0x01 set here survives the load: only the low byte is present in the file.
    Polyphony = 0x0140;
    // 11 bytes: the low byte of Polyphony at offset 10 is the file's last.
    WriteFile(OptionsPath, {0, 0, 100, 0, 80, 0, 1, 0, 0, 0, 0x20});

    LoadOptions();
    // The low byte 0x20 replaces 0x40 and the high byte stays 0x01, giving 0x0120; the second copy
    // at 15 is absent, so it does not override.
    EXPECT_EQ(Polyphony, 0x0120);
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(ReadFile(OptionsPath).size(), 56u);
}

TEST_F(OptionsTest, LongerFileUsesItsFirst56BytesAndIsKept)
{
    InitFolders();
    Bytes file = kDefaultFile;
    file[4] = 55;  // MasterVolume
    file.insert(file.end(), {9, 9, 9, 9});
    WriteFile(OptionsPath, file);

    LoadOptions();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(MasterVolume, 55);
    // Extra bytes past 56 are ignored on load and the file is not rewritten, so the four trailing
    // bytes remain.
    EXPECT_EQ(ReadFile(OptionsPath), file);
}

TEST_F(OptionsTest, FolderThatCannotBeCreatedFailsAtTheSave)
{
    // A regular file where the Documents folder should be: nothing can be created below.
    WriteFile(Documents(), {1});
    // With Documents as a regular file, neither the app folder nor the options file can be made.
    Start();

    EXPECT_FALSE(fs::exists(AppFolder));
    EXPECT_EQ(messages, std::vector<std::string>{"Option file cannot be created, default option used!"});
    // The defaults stay in effect (Polyphony 64), the only report is the message, and the status
    // text is left empty.
    EXPECT_EQ(Polyphony, 64);
    EXPECT_EQ(GetStatusText(), "");
}

TEST_F(OptionsTest, DocumentsFolderComesFromTheUserDirsFile)
{
    const auto writeUserDirs = [&](const fs::path& configFolder, const std::string& line) {
        fs::create_directories(configFolder);
        std::ofstream(configFolder / "user-dirs.dirs") << "# written by a test\n" << line << "\n";
    };
    const std::string home = this->home.path().string();

    writeUserDirs(this->home.path() / ".config", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"");
    // $HOME expands to the fixture's home path; the file is found under HOME/.config while
    // XDG_CONFIG_HOME is unset.
    EXPECT_EQ(DocumentsFolder(), home + "/Papers");

    const fs::path otherConfig = this->home.path() / "cfg";
    writeUserDirs(otherConfig, "XDG_DOCUMENTS_DIR=\"/srv/docs/\"");
    ::setenv("XDG_CONFIG_HOME", otherConfig.c_str(), 1);
    // XDG_CONFIG_HOME takes precedence over HOME/.config, and the entry's trailing slash is
    // dropped.
    EXPECT_EQ(DocumentsFolder(), "/srv/docs");

    // A relative entry is not usable: the usual folder below HOME.
    writeUserDirs(otherConfig, "XDG_DOCUMENTS_DIR=\"Papers\"");
    EXPECT_EQ(DocumentsFolder(), home + "/Documents");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(OptionsTest, ExecutableFolderCanBeOverriddenAndEndsWithASeparator)
{
    const std::string real = ExecutableFolder();
    ASSERT_FALSE(real.empty());
    EXPECT_EQ(real.back(), '/');
    // The real folder is the test binary's own, with a trailing separator.
    EXPECT_TRUE(fs::exists(real + "engine_test_options"));

    SetExecutableFolder("/opt/banks");
    // A separator is appended to an override given without one, and InitFolders builds RemapPath
    // from the override.
    EXPECT_EQ(ExecutableFolder(), "/opt/banks/");
    InitFolders();
    EXPECT_EQ(RemapPath, "/opt/banks/sremap.ini");
    // An empty string removes the override and brings back the real folder.
    SetExecutableFolder("");
    EXPECT_EQ(ExecutableFolder(), real);
}

TEST(PianoNotes, ReleaseKeepsVelocityUntilCleared)
{
    SetPianoNote(60, 100);
    EXPECT_EQ(PianoNotes[60].count, 1u);
    EXPECT_EQ(PianoNotes[60].dyn, 100);
    SetPianoNote(60, 0);
    EXPECT_EQ(PianoNotes[60].count, 0u);
    // Releasing a note drops the count to 0 but keeps the last velocity; only ClearPianoNotes
    // zeroes it.
    EXPECT_EQ(PianoNotes[60].dyn, 100);
    ClearPianoNotes();
    EXPECT_EQ(PianoNotes[60].dyn, 0);

    // Notes outside the table are ignored rather than written past it.
    SetPianoNote(128, 90);
    SetPianoNote(-1, 90);
    // Reached only if the out-of-range calls above returned normally.
    SUCCEED();
}
