// The engine's own files are read (and the options file written) only when they are
// regular files: a FIFO in the place of the options file, the user-dirs file, the remap
// file or a sound bank is refused at once, where opening it would wait for a writer (or
// reader) that never comes and hang the start.

#include "audiolib.h"
#include "enginestate.h"
#include "midiengine.h"
#include "remapSounds.h"
#include "support/optionshome.h"
#include "support/tempfolder.h"
#include "synthbank.h"
#include "utility.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs step on a thread of its own; true when it ended within two seconds. A step that
// hangs on the FIFO is set free by opening the FIFO's other ends, so the test ends anyway.
bool EndsPromptly(const fs::path& fifo, const std::function<void()>& step)
{
    auto done = std::async(std::launch::async, step);
    if (done.wait_for(2s) == std::future_status::ready) {
        done.get();
        return true;
    }
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    done.wait();
    if (reader >= 0)
        ::close(reader);
    return false;
}

void MakeFifo(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

class FifoFiles : public OptionsHome {
protected:
    FifoFiles() : OptionsHome("vorlane-fifo") {}

    void TearDown() override
    {
        BASS_Free();
        SetExecutableFolder("");
        OptionsHome::TearDown();
        ResetRemapTables();
    }
};

TEST_F(FifoFiles, OptionsFileIsNeitherReadNorWritten)
{
    InitFolders();
    MakeFifo(OptionsPath);
    BufferLength = 40;
    ASSERT_TRUE(EndsPromptly(OptionsPath, [] { LoadOptions(); })) << "the options FIFO blocked";
    // Nothing read: the values stay; the file is neither read nor replaced.
    EXPECT_EQ(BufferLength.load(), 40);
    EXPECT_EQ(messages, std::vector<std::string>{"Option file cannot be created, default option used!"});
    EXPECT_TRUE(fs::is_fifo(OptionsPath));
}

TEST_F(FifoFiles, UserDirsFileIsSkipped)
{
    const fs::path userDirs = home.path() / ".config" / "user-dirs.dirs";
    MakeFifo(userDirs);
    std::string documents;
    ASSERT_TRUE(EndsPromptly(userDirs, [&] { documents = DocumentsFolder(); })) << "the user-dirs FIFO blocked";
    EXPECT_EQ(documents, (home.path() / "Documents").string());
}

TEST_F(FifoFiles, RemapFileLeavesTheTablesEmpty)
{
    SetExecutableFolder(home.path().string());
    InitFolders();
    MakeFifo(RemapPath);
    ASSERT_TRUE(EndsPromptly(RemapPath, [] { LoadSoundRemap(); })) << "the remap FIFO blocked";
    const SoundRemapOut same = RemapSound(14, 9, false);
    EXPECT_EQ(same.PCG, 14);
    EXPECT_EQ(same.MSB, 9);
}

TEST_F(FifoFiles, SoundBankEndsTheStartWithAnErrorNamingIt)
{
    for (const char* file : {"H_DataI.dat", "H_DataD.dat", "H_DataB.dat"}) {
        SCOPED_TRACE(file);
        TempFolder banks{"vorlane-fifo-banks"};
        bankmaker::WriteSyntheticBank(banks.path() / "H_DataI.dat", {{"Piano", 0, 43}});
        bankmaker::WriteSyntheticBank(banks.path() / "H_DataD.dat", {{"Standard", 128, 40}});
        bankmaker::WriteSyntheticBank(banks.path() / "H_DataB.dat", {{"Orchestra", 128, 72}});
        fs::remove(banks.path() / file);
        MakeFifo(banks.path() / file);
        SetExecutableFolder(banks.path().string());
        AudioDevice = 0;
        PreloadSamples = 0;

        std::string error;
        ASSERT_TRUE(EndsPromptly(banks.path() / file, [&] {
            try {
                InitAudioEngine();
            } catch (const FileNotFoundError& e) {
                error = e.path();
            }
        })) << "the bank FIFO blocked the start";
        // The melodic and drum banks are required; the others are only left out.
        EXPECT_EQ(error, std::string(file) == "H_DataB.dat" ? "" : banks.file(file));
        EXPECT_EQ(BASS_MIDI_FontInit(banks.file(file).c_str(), 0), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
        BASS_Free();
    }
}

}  // namespace
