// Export of the loaded song to WAV and MP3: the files, the overrides in the rendering, the
// abort, the question at the end, refusals and write errors, the partial file that keeps
// an old file of the same name whole until the export completes, and the reload afterwards.

#include "channelstate.h"
#include "enginehooks.h"
#include "enginestate.h"
#include "midiengine.h"
#include "songexport.h"
#include "songplayer.h"
#include "songstream.h"
#include "support/playerengine.h"
#include "support/smfbuilder.h"
#include "utility.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using Track = testsmf::SongTrack;
namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t Division = 480;  // at 120 bpm a quarter note is 0.5 s

struct Decoded {
    int rate = 0;
    int channels = 0;
    std::vector<float> left;  // first channel
};

// Decodes a WAV or MP3 file with libsndfile; empty when it cannot.
Decoded Decode(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    Decoded out;
    if (file == nullptr)
        return out;
    out.rate = info.samplerate;
    out.channels = info.channels;
    std::vector<float> frames(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    for (sf_count_t i = 0; i < read; ++i)
        out.left.push_back(frames[static_cast<std::size_t>(i * info.channels)]);
    return out;
}

double Seconds(const Decoded& d) { return d.rate > 0 ? static_cast<double>(d.left.size()) / d.rate : 0.0; }

// Frequency from the upward zero crossings of samples [from, to) seconds.
double Frequency(const Decoded& d, double from, double to)
{
    const auto first = static_cast<std::size_t>(from * d.rate);
    const auto last = std::min(d.left.size(), static_cast<std::size_t>(to * d.rate));
    int crossings = 0;
    std::size_t firstCross = 0, lastCross = 0;
    for (std::size_t i = first + 1; i < last; ++i) {
        if (d.left[i - 1] < 0 && d.left[i] >= 0) {
            if (crossings++ == 0)
                firstCross = i;
            lastCross = i;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * static_cast<double>(d.rate) / static_cast<double>(lastCross - firstCross);
}

// Runs run with writes limited to limit bytes a file (a write past it fails, as on a full
// disk) and then lifts the limit again.
void WithFileSizeLimit(rlim_t limit, const std::function<void()>& run)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit lowered = old;
    lowered.rlim_cur = std::min(limit, old.rlim_max);
    setrlimit(RLIMIT_FSIZE, &lowered);
    run();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
}

class ExportFixture : public ::testing::Test {
protected:
    explicit ExportFixture(PlayerEngine::Banks banks) : engine_(banks) {}

    // Three tracks, 4 s: tempo and time signature, a melody on channel 0, bass on channel 1
    // and drums on channel 9.
    void SetUp() override
    {
        Track conductor;
        conductor.tempo(0, 500000).timeSig(0, 4, 2);
        Track melody;
        melody.program(0, 0, 1);
        for (int beat = 0; beat < 8; ++beat)
            melody.note(beat * Division, 0, static_cast<std::uint8_t>(69 + beat % 3), Division - 20);
        Track bass;
        bass.program(0, 1, 33).note(0, 1, 45, 8 * Division - 20);
        Track drums;
        for (int beat = 0; beat < 8; ++beat)
            drums.note(beat * Division, 9, 36, 100);
        songPath_ = engine_.file("Multi Track.mid");
        testsmf::WriteSong(songPath_, Division, {conductor, melody, bass, drums});
        LoadMidiFile(songPath_, false, false);
        ASSERT_NE(SongStream, 0u);
    }

    // The song after an export: loaded again for playback, stopped at its start.
    void ExpectReloadedStopped()
    {
        EXPECT_NE(SongStream, 0u);
        EXPECT_EQ(SongPath, songPath_);
        EXPECT_EQ(BASS_ChannelIsActive(SongStream), BASS_ACTIVE_STOPPED);
        EXPECT_EQ(GetSongPositionMs(), 0.0);
        EXPECT_TRUE(BASS_ChannelPlay(SongStream, FALSE)) << "not a playable stream";
        SongTransport(0);
    }

    // Exports the song to WAV and to MP3 at 192 kbps: each file decodes, at 44,100 Hz in
    // stereo, with the song's length, sound in it and the expected bit rate.
    void ExpectWavAndMp3Decode()
    {
        const struct {
            std::int32_t quality;
            const char* name;
            double kbps;
        } cases[] = {{ExportWav, "song.wav", 1411.2}, {ExportMp3_192, "song.mp3", 192}};
        for (const auto& c : cases) {
            const std::string path = engine_.file(c.name);
            ExportMidiFile(path, c.quality);
            EXPECT_TRUE(engine_.messages.empty()) << engine_.messages.front();
            const Decoded d = Decode(path);
            EXPECT_EQ(d.rate, 44100) << c.name;
            EXPECT_EQ(d.channels, 2) << c.name;
            EXPECT_NEAR(Seconds(d), SongLengthMs / 1000.0, 0.1) << c.name;
            float peak = 0;
            for (const float v : d.left)
                peak = std::max(peak, std::abs(v));
            EXPECT_GT(peak, 0.015f) << c.name;
            const double kbps = fs::file_size(path) * 8.0 / 1000.0 / (SongLengthMs / 1000.0);
            EXPECT_NEAR(kbps, c.kbps, c.kbps * 0.05) << c.name;
            ExpectReloadedStopped();
        }
    }

    PlayerEngine engine_;
    std::string songPath_;
};

class ExportTest : public ExportFixture {
protected:
    ExportTest() : ExportFixture(PlayerEngine::Banks::Synthetic) {}
};

class ShippedBanksExportTest : public ExportFixture {
protected:
    ShippedBanksExportTest() : ExportFixture(PlayerEngine::Banks::Shipped) {}
};

TEST_F(ExportTest, WavAndMp3HaveTheSongsLengthAndDecode) { ExpectWavAndMp3Decode(); }

TEST_F(ShippedBanksExportTest, WavAndMp3HaveTheSongsLengthAndDecode) { ExpectWavAndMp3Decode(); }

TEST_F(ExportTest, TranspositionDoublesTheMelodysFrequency)
{
    Track melody;
    melody.program(0, 0, 1).note(0, 0, 69, 4 * Division);
    testsmf::WriteSong(songPath_, Division, {melody});
    LoadMidiFile(songPath_, false, false);

    ExportMidiFile(engine_.file("plain.wav"), ExportWav);
    SongTranspose = 12;
    ExportMidiFile(engine_.file("octave.wav"), ExportWav);

    const double plain = Frequency(Decode(engine_.file("plain.wav")), 0.5, 1.5);
    const double octave = Frequency(Decode(engine_.file("octave.wav")), 0.5, 1.5);
    EXPECT_NEAR(plain, 440.0, 2.0);
    EXPECT_NEAR(octave, 880.0, 4.0);
    EXPECT_EQ(SongTranspose, 12);
}

TEST_F(ExportTest, PlayerCommandDuringExportAbortsAndReloadsWithTheOverrides)
{
    TempoOverride = 130.0f;
    SongTranspose = 3;
    LockProgram[2] = 40;  // as the instrument panel locks a channel
    LockBank[2] = 0;
    ChannelProgram[2] = 40;
    TrackMixLevel[4] = 150;
    int blocks = 0;
    Hooks.ProcessMessages = [&] {
        if (++blocks == 3) {  // the stop button: ExportAbort, stop, back to the start
            ExportAbort = 1;
            SongTransport(0);
            SeekSongPercent(0);
        }
    };
    const std::string path = engine_.file("aborted.mp3");
    ExportMidiFile(path, ExportMp3_128);

    EXPECT_EQ(blocks, 3);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(engine_.messages, std::vector<std::string>{"Conversion aborted by user"});
    EXPECT_TRUE(engine_.questions.empty());
    EXPECT_EQ(ExportAbort, 1);
    ExpectReloadedStopped();
    EXPECT_EQ(TempoOverride, 130.0f);
    EXPECT_EQ(SongTranspose, 3);
    EXPECT_EQ(LockProgram[2], 40);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(SongStream, 0, MIDI_EVENT_TEMPO), 461538u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(SongStream, 2, MIDI_EVENT_PROGRAM), 40u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(SongStream, 4, MIDI_EVENT_MIXLEVEL), 150u);
}

TEST_F(ExportTest, OpeningAnotherSongDuringExportAbortsAndKeepsTheNewSong)
{
    const std::string other = engine_.file("Other.mid");
    testsmf::WriteSong(other, Division, {Track().note(0, 0, 60, 8 * Division)});
    int blocks = 0;
    Hooks.ProcessMessages = [&] {
        if (++blocks == 2) {  // the open button
            ExportAbort = 1;
            LoadMidiFile(other, false, false);
        }
    };
    const std::string path = engine_.file("aborted.wav");
    ExportMidiFile(path, ExportWav);

    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(engine_.messages, std::vector<std::string>{"Conversion aborted by user"});
    songPath_ = other;
    ExpectReloadedStopped();
    EXPECT_EQ(SongFileName, "Other.mid");
}

TEST_F(ExportTest, FinishedExportAsksBeforeFreeingAndOpensTheFolderOnYes)
{
    bool streamAliveAtQuestion = false;
    Hooks.AskYesNo = [&](const std::string& text) {
        engine_.questions.push_back(text);
        streamAliveAtQuestion = BASS_ChannelGetLength(SongStream, BASS_POS_BYTE) != static_cast<QWORD>(-1);
        return engine_.answerYes;
    };
    const std::string path = engine_.file("song.wav");
    ExportMidiFile(path, ExportWav);
    ASSERT_EQ(engine_.questions.size(), 1u);
    EXPECT_EQ(engine_.questions[0], "File saved in: " + path + "\r\nFind file on disk ?");
    EXPECT_TRUE(streamAliveAtQuestion);
    EXPECT_TRUE(engine_.openedFolders.empty());

    engine_.answerYes = true;
    ExportMidiFile(path, ExportWav);
    EXPECT_EQ(engine_.openedFolders, std::vector<std::string>{engine_.file("")});
    ExpectReloadedStopped();
}

TEST_F(ExportTest, UnwritableTargetIsAnErrorNamingThePath)
{
    const struct {
        const char* name;
        std::string path;
        rlim_t sizeLimit;  // a file-size limit stands in for a full disk
    } cases[] = {{"missing folder", engine_.file("missing folder/song.mp3"), RLIM_INFINITY},
                 {"full disk", engine_.file("full.wav"), 100000}};
    for (const auto& c : cases) {
        engine_.messages.clear();
        WithFileSizeLimit(c.sizeLimit, [&] { ExportMidiFile(c.path, ExportWav); });
        ASSERT_EQ(engine_.messages.size(), 1u) << c.name;
        EXPECT_NE(engine_.messages[0].find(c.path), std::string::npos) << engine_.messages[0];
        EXPECT_TRUE(engine_.questions.empty()) << c.name;
        EXPECT_FALSE(fs::exists(c.path)) << c.name;
        ExpectReloadedStopped();
    }
}

TEST_F(ExportTest, SongStretchedPastTheTimeBoundStopsThereAndSaysSo)
{
    // The 4-second song at a quarter of its tempo would play 16 seconds; the bound on the
    // time a song plays is lowered to 6 seconds for the test (it is 4 hours).
    audiolib::SetSongTimeBound(6);
    TempoOverride = 30.0f;
    const std::string path = engine_.file("stretched.wav");
    ExportMidiFile(path, ExportWav);
    audiolib::SetSongTimeBound(audiolib::kMaxSongSeconds);

    ASSERT_EQ(engine_.messages.size(), 1u);
    EXPECT_NE(engine_.messages[0].find("stopped after 0:00:06"), std::string::npos) << engine_.messages[0];
    EXPECT_EQ(engine_.questions.size(), 1u);  // the file is kept, as far as it goes
    EXPECT_NEAR(Seconds(Decode(path)), 6.0, 0.01);

    // Within the bound at its own tempo: played whole, nothing said.
    engine_.messages.clear();
    TempoOverride = -1.0f;
    ExportMidiFile(path, ExportWav);
    EXPECT_TRUE(engine_.messages.empty());
    EXPECT_NEAR(Seconds(Decode(path)), SongLengthMs / 1000.0, 0.1);
}

TEST_F(ExportTest, RefusedRequestsChangeNothing)
{
    // A second export asked for from the window during the first: refused, the first goes on.
    const std::string first = engine_.file("first.wav");
    const std::string second = engine_.file("second.wav");
    int blocks = 0;
    Hooks.ProcessMessages = [&] {
        if (++blocks == 2) {
            ExportAbort = 1;  // every player command raises it first
            ExportMidiFile(second, ExportWav);
        }
    };
    ExportMidiFile(first, ExportWav);
    EXPECT_GT(blocks, 2);
    ASSERT_EQ(engine_.messages.size(), 1u);
    EXPECT_NE(engine_.messages[0].find("already running"), std::string::npos);
    EXPECT_EQ(engine_.questions.size(), 1u);
    EXPECT_NEAR(Seconds(Decode(first)), SongLengthMs / 1000.0, 0.1);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(ExportRunning());

    // An unknown quality code: no load, no file.
    Hooks.ProcessMessages = nullptr;
    const HSTREAM before = SongStream;
    ExportMidiFile(engine_.file("odd.wav"), 4);
    EXPECT_EQ(engine_.messages.size(), 2u);
    EXPECT_EQ(SongStream, before);
    EXPECT_FALSE(fs::exists(engine_.file("odd.wav")));
}

TEST_F(ExportTest, EngineRestartDuringExportAbortsItAndDeletesThePartialFile)
{
    // The device chooser and Refresh restart with the song kept; Apply drops the song
    // before its restart, so there is nothing to load again afterwards.
    struct Case {
        std::int32_t quality;
        bool dropsSong;
    };
    for (const Case c : {Case{ExportWav, false}, Case{ExportMp3_192, false}, Case{ExportWav, true}}) {
        SCOPED_TRACE(std::to_string(c.quality) + (c.dropsSong ? ", song dropped" : ", song kept"));
        if (SongPath.empty())
            LoadMidiFile(songPath_, false, false);
        engine_.messages.clear();
        bool fileWhileRunning = false;
        int blocks = 0;
        Hooks.ProcessMessages = [&] {
            if (++blocks == 3) {
                fileWhileRunning = fs::exists(ExportPartPath(engine_.file("restart.out")));
                if (c.dropsSong)
                    SongPath.clear();
                InitAudioEngine();
            }
        };
        const std::string path = engine_.file("restart.out");
        ExportMidiFile(path, c.quality);
        Hooks.ProcessMessages = nullptr;

        EXPECT_TRUE(fileWhileRunning);
        EXPECT_EQ(blocks, 3);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_FALSE(fs::exists(ExportPartPath(path)));
        EXPECT_EQ(engine_.messages, std::vector<std::string>{"Conversion aborted by user"});
        EXPECT_TRUE(engine_.questions.empty());
        EXPECT_FALSE(ExportRunning());
        EXPECT_EQ(GetStatusText().find("Error Loading"), std::string::npos) << GetStatusText();
        if (c.dropsSong) {
            EXPECT_TRUE(SongPath.empty());
            EXPECT_EQ(SongStream, 0u);
        } else {
            ExpectReloadedStopped();  // on the restarted output
        }
    }
}

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(ExportTest, TargetThatIsTheSongOrNoRegularFileIsRefused)
{
    const std::string songBytes = FileText(songPath_);
    const fs::path folder = fs::path(songPath_).parent_path();
    fs::create_directory(folder / "sub");
    fs::create_symlink(songPath_, folder / "sub" / "link.mp3");
    fs::create_hard_link(songPath_, folder / "hard.wav");
    const std::string fifo = engine_.file("pipe.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader, so that an open for writing by mistake would not hang the test at once.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    const struct {
        std::string path;
        const char* says;
    } cases[] = {{songPath_, "own file"},
                 {(folder / "sub" / ".." / fs::path(songPath_).filename()).string(), "own file"},
                 {(folder / "sub" / "link.mp3").string(), "own file"},
                 {(folder / "hard.wav").string(), "own file"},
                 {fifo, "not a regular file"},
                 {(folder / "sub").string(), "not a regular file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        engine_.messages.clear();
        const HSTREAM before = SongStream;
        ExportMidiFile(c.path, ExportMp3_128);
        ASSERT_EQ(engine_.messages.size(), 1u);
        EXPECT_NE(engine_.messages[0].find(c.says), std::string::npos) << engine_.messages[0];
        EXPECT_NE(engine_.messages[0].find(c.path), std::string::npos) << engine_.messages[0];
        EXPECT_TRUE(engine_.questions.empty());
        EXPECT_EQ(SongStream, before);  // the song was not even reloaded
        EXPECT_EQ(FileText(songPath_), songBytes);
    }
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0);  // nothing was written into the FIFO
    close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));

    // An existing regular file of another name is replaced as before.
    const std::string other = engine_.file("old.wav");
    testsmf::WriteFile(other, {1, 2, 3});
    engine_.messages.clear();
    ExportMidiFile(other, ExportWav);
    EXPECT_TRUE(engine_.messages.empty());
    EXPECT_NEAR(Seconds(Decode(other)), SongLengthMs / 1000.0, 0.1);
}

}  // namespace

TEST_F(ExportTest, AbortedOrFailedExportLeavesTheOldFileWholeAndNoPartialFile)
{
    const std::string oldBytes = "an earlier export, kept";
    struct Case {
        const char* name;
        std::int32_t quality;
        std::function<void()> atBlock3;  // run between blocks, as the window would
        rlim_t sizeLimit;                // a file-size limit stands in for a full disk
        const char* says;                // in the one message; empty: no message
    };
    const Case cases[] = {
        {"player command", ExportMp3_128, [] { ExportAbort = 1; }, RLIM_INFINITY, "Conversion aborted by user"},
        {"engine restart", ExportWav, [] { InitAudioEngine(); }, RLIM_INFINITY, "Conversion aborted by user"},
        {"program ends", ExportWav, [] { AbortExportForExit(); }, RLIM_INFINITY, ""},
        {"full disk", ExportWav, nullptr, 100000, "could not be written completely"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = engine_.file(c.name);
        fs::create_directory(folder);
        const std::string path = (folder / "old.out").string();
        testsmf::WriteFile(path, {oldBytes.begin(), oldBytes.end()});
        const auto before = FolderNames(folder);
        engine_.messages.clear();
        std::string oldWhileRunning;
        bool partialWhileRunning = false;
        int blocks = 0;
        Hooks.ProcessMessages = [&] {
            if (++blocks != 3)
                return;
            oldWhileRunning = FileText(path);
            partialWhileRunning = fs::exists(ExportPartPath(path));
            if (c.atBlock3)
                c.atBlock3();
        };
        WithFileSizeLimit(c.sizeLimit, [&] { ExportMidiFile(path, c.quality); });
        Hooks.ProcessMessages = nullptr;

        EXPECT_EQ(oldWhileRunning, oldBytes);
        EXPECT_TRUE(partialWhileRunning);
        EXPECT_EQ(FileText(path), oldBytes);
        EXPECT_EQ(FolderNames(folder), before);  // no partial file left
        if (*c.says == '\0') {
            EXPECT_TRUE(engine_.messages.empty());
        } else {
            ASSERT_EQ(engine_.messages.size(), 1u);
            EXPECT_NE(engine_.messages[0].find(c.says), std::string::npos) << engine_.messages[0];
        }
        EXPECT_TRUE(engine_.questions.empty());
        EXPECT_FALSE(ExportRunning());
        LoadMidiFile(songPath_, false, false);  // the program's end leaves none
    }
}

TEST_F(ExportTest, WhatStandsAtThePartialFilesNameIsReplacedOnlyWhenItIsALeftover)
{
    const std::string oldBytes = "an earlier export, kept";
    const std::string path = engine_.file("song.wav");
    const std::string part = ExportPartPath(path);
    EXPECT_EQ(part, engine_.file(".song.wav.part"));

    // In the way: a folder, and the song itself under that name. Refused, naming the
    // target; nothing is touched.
    const std::string songBytes = FileText(songPath_);
    for (const bool isSong : {false, true}) {
        SCOPED_TRACE(isSong ? "the song" : "a folder");
        testsmf::WriteFile(path, {oldBytes.begin(), oldBytes.end()});
        if (isSong)
            fs::create_hard_link(songPath_, part);
        else
            fs::create_directory(part);
        engine_.messages.clear();
        ExportMidiFile(path, ExportWav);
        ASSERT_EQ(engine_.messages.size(), 1u);
        EXPECT_NE(engine_.messages[0].find("in the way"), std::string::npos) << engine_.messages[0];
        EXPECT_NE(engine_.messages[0].find(path), std::string::npos) << engine_.messages[0];
        EXPECT_EQ(FileText(path), oldBytes);
        if (isSong)
            EXPECT_EQ(FileText(part), songBytes);
        else
            EXPECT_TRUE(fs::is_directory(part));
        EXPECT_EQ(FileText(songPath_), songBytes);
        fs::remove(part);
    }

    // Left over by an export that never ended: a partial file, or a link (to a file that
    // must stay as it is). The export replaces it.
    const std::string other = engine_.file("other.bin");
    testsmf::WriteFile(other, {7, 7, 7});
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a partial file");
        if (link)
            fs::create_symlink(other, part);
        else
            testsmf::WriteFile(part, {1, 2, 3});
        engine_.messages.clear();
        ExportMidiFile(path, ExportWav);
        EXPECT_TRUE(engine_.messages.empty());
        EXPECT_NEAR(Seconds(Decode(path)), SongLengthMs / 1000.0, 0.1);
        EXPECT_FALSE(fs::exists(fs::symlink_status(part)));
        EXPECT_EQ(FileText(other), std::string({7, 7, 7}));
    }
}

TEST_F(ExportTest, CompletedExportReplacesTheOldFileAndKeepsItsPermissionsAndLink)
{
    const std::string oldBytes = "an earlier export, replaced";
    const fs::path elsewhere = engine_.file("elsewhere");
    fs::create_directory(elsewhere);
    const std::string real = (elsewhere / "real.mp3").string();
    const std::string link = engine_.file("link.mp3");
    fs::create_symlink(real, link);
    // Longer than a folder entry allows once the partial file's dot and ending are added.
    const std::string longName = engine_.file(std::string(250, 'n') + ".wav");

    const struct {
        std::string path;   // the export's target
        std::string final;  // the file that takes the export
        std::int32_t quality;
    } cases[] = {{engine_.file("plain.wav"), engine_.file("plain.wav"), ExportWav},
                 {link, real, ExportMp3_128},
                 {longName, longName, ExportWav}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        testsmf::WriteFile(c.final, {oldBytes.begin(), oldBytes.end()});
        fs::permissions(c.final, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const auto before = FolderNames(fs::path(c.final).parent_path());
        engine_.questions.clear();
        ExportMidiFile(c.path, c.quality);

        EXPECT_TRUE(engine_.messages.empty());
        EXPECT_EQ(engine_.questions, std::vector<std::string>{"File saved in: " + c.path + "\r\nFind file on disk ?"});
        EXPECT_NEAR(Seconds(Decode(c.final)), SongLengthMs / 1000.0, 0.1);
        EXPECT_EQ(fs::status(c.final).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(FolderNames(fs::path(c.final).parent_path()), before);  // no partial file left
        ExpectReloadedStopped();
    }
    EXPECT_TRUE(fs::is_symlink(link));
}
