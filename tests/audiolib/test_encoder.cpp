// WAV and MP3 encoders on their own: files read back with libsndfile (MP3 through its
// mpg123 decoder), the bit rate in the frame headers, and failures to create or write.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "audiolib.h"
#include "encoder.h"

namespace fs = std::filesystem;
using audiolib::BlockEncoder;

namespace {

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("encoder test " + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
    std::string file(const std::string& name) const
    {
        auto s = (path / fs::path(reinterpret_cast<const char8_t*>(name.c_str()))).u8string();
        return std::string(s.begin(), s.end());
    }
};

std::vector<std::int16_t> Tone(std::size_t frames, double hz)
{
    std::vector<std::int16_t> pcm(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const double s = std::sin(2 * M_PI * hz * double(i) / 44100.0);
        pcm[2 * i] = std::int16_t(12000 * s);
        pcm[2 * i + 1] = std::int16_t(-8000 * s);
    }
    return pcm;
}

// Feeds pcm in uneven blocks, as a stream's requests would.
void Feed(BlockEncoder& enc, const std::vector<std::int16_t>& pcm)
{
    const std::size_t frames = pcm.size() / 2;
    for (std::size_t done = 0, block = 1000; done < frames; done += block, block = block * 3 % 9000 + 1)
        ASSERT_TRUE(enc.write(pcm.data() + 2 * done, std::min(block, frames - done)));
}

std::vector<std::int16_t> ReadAll(const std::string& path, SF_INFO& info)
{
    info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<std::int16_t> out(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_short(f, out.data(), info.frames);
    sf_close(f);
    return out;
}

// Bit rates (kbit/s) of the MPEG-1 layer III frames of a file, walking frame headers.
std::vector<int> FrameBitRates(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const int kKbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    std::vector<int> rates;
    std::size_t pos = 0;
    while (pos + 4 <= b.size() && b[pos] == 0xFF && (b[pos + 1] & 0xFE) == 0xFA) {   // MPEG-1 L3
        const int kbps = kKbps[b[pos + 2] >> 4];
        const int rateIndex = (b[pos + 2] >> 2) & 3;
        if (kbps == 0 || rateIndex != 0)   // 44,100 Hz only here
            break;
        rates.push_back(kbps);
        pos += 144000 * kbps / 44100 + ((b[pos + 2] >> 1) & 1);
    }
    if (pos != b.size())
        rates.push_back(-1);   // something that is not a frame
    return rates;
}

}  // namespace

TEST(Encoder, Mp3OptionsGiveTheBitRate)
{
    struct Case {
        const char* options;
        int kbps;
    };
    for (Case c : {Case{"-b  128", 128}, Case{"-b  192", 192}, Case{"-b  320", 320}, Case{"-b 64", 64},
                   Case{" -b\t256 ", 256}, Case{"-b  100", -1}, Case{"-b", -1}, Case{"", -1},
                   Case{"-V 2", -1}, Case{"-b 192 -q 0", -1}, Case{"-b 192x", -1}, Case{"-b 00000192", -1},
                   Case{"-b192", -1}}) {
        EXPECT_EQ(audiolib::ParseMp3Options(c.options), c.kbps) << c.options;
    }
    EXPECT_EQ(audiolib::ParseMp3Options(nullptr), -1);
}

TEST(Encoder, WavHoldsExactlyTheSamplesWritten)
{
    TempDir dir;
    const std::string path = dir.file("Ünïcode \"take\" 1.wav");
    const auto pcm = Tone(30001, 440);
    int error = -1;
    auto enc = audiolib::OpenWavEncoder(path, 44100, error);
    ASSERT_TRUE(enc);
    EXPECT_EQ(error, BASS_OK);
    Feed(*enc, pcm);
    EXPECT_TRUE(enc->active());
    EXPECT_TRUE(enc->finish());
    EXPECT_FALSE(enc->active());
    EXPECT_FALSE(enc->write(pcm.data(), 1));   // finished: nothing more goes in

    SF_INFO info;
    const auto back = ReadAll(path, info);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(back, pcm);
}

TEST(Encoder, Mp3IsConstantBitRateAndDecodesToItsLength)
{
    TempDir dir;
    const auto pcm = Tone(44100 * 2 + 123, 1000);
    for (int kbps : {128, 192, 320}) {
        const std::string path = dir.file("song " + std::to_string(kbps) + ".mp3");
        int error = -1;
        auto enc = audiolib::OpenMp3Encoder(path, 44100, kbps, error);
        ASSERT_TRUE(enc) << kbps;
        Feed(*enc, pcm);
        ASSERT_TRUE(enc->finish());
        enc.reset();

        const auto rates = FrameBitRates(path);
        ASSERT_GT(rates.size(), 70u) << kbps;
        for (int r : rates)
            ASSERT_EQ(r, kbps);

        SF_INFO info;
        const auto back = ReadAll(path, info);
        EXPECT_EQ(info.samplerate, 44100);
        EXPECT_EQ(info.channels, 2);
        // The tag frame lets the decoder drop the encoder's delay and padding.
        EXPECT_EQ(info.frames, sf_count_t(pcm.size() / 2)) << kbps;
        // And the tone is there, in time: compare the middle of the left channel.
        double err = 0, sig = 0;
        for (std::size_t i = 20000; i < 60000 && 2 * i < back.size(); ++i) {
            err += std::pow(back[2 * i] - pcm[2 * i], 2);
            sig += std::pow(pcm[2 * i], 2);
        }
        EXPECT_LT(err, sig * 0.01) << kbps;
    }
}

TEST(Encoder, UncreatableFilesFailAtTheStart)
{
    TempDir dir;
    int error = BASS_OK;
    for (const std::string& path : {dir.file("no such folder/x.wav"), dir.path.string()}) {
        EXPECT_FALSE(audiolib::OpenWavEncoder(path, 44100, error)) << path;
        EXPECT_EQ(error, BASS_ERROR_FILEOPEN);
        error = BASS_OK;
        EXPECT_FALSE(audiolib::OpenMp3Encoder(path, 44100, 192, error)) << path;
        EXPECT_EQ(error, BASS_ERROR_FILEOPEN);
    }
    EXPECT_FALSE(audiolib::OpenMp3Encoder(dir.file("x.mp3"), 44100, 100, error));
    EXPECT_EQ(error, BASS_ERROR_FORMAT);
    EXPECT_FALSE(fs::exists(dir.file("x.mp3")));
}

TEST(Encoder, AWriteFailureStopsTheEncoderAndLeavesNoFile)
{
    // A file-size limit stands in for a full disk: writes past it fail with EFBIG.
    TempDir dir;
    const auto pcm = Tone(44100, 300);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    for (bool mp3 : {false, true}) {
        const std::string path = dir.file(mp3 ? "full.mp3" : "full.wav");
        int error = -1;
        auto enc = mp3 ? audiolib::OpenMp3Encoder(path, 44100, 320, error)
                       : audiolib::OpenWavEncoder(path, 44100, error);
        ASSERT_TRUE(enc);
        rlimit small = old;
        small.rlim_cur = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        bool failed = false;
        for (int i = 0; i < 200 && !failed; ++i)
            failed = !enc->write(pcm.data(), pcm.size() / 2);
        EXPECT_TRUE(failed) << path;
        EXPECT_FALSE(enc->active());
        EXPECT_FALSE(enc->finish());
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_FALSE(enc->active());
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    std::signal(SIGXFSZ, SIG_DFL);
}
