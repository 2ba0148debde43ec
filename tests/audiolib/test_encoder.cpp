// WAV and MP3 encoders, on their own and attached to a decoding song stream: files read
// back with libsndfile (MP3 through its mpg123 decoder), the bit rate in the frame
// headers, and failures to create or write.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>

#include "audiolib.h"
#include "encoder.h"
#include "support/midistreamrig.h"
#include "support/smfbuilder.h"

namespace fs = std::filesystem;
using audiolib::BlockEncoder;

namespace {

using rig::TempDir;

// A file-size limit stands in for a full disk: writes past it fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Ignoring SIGXFSZ turns an oversized write into a failed write call with EFBIG, instead
        // of a signal that would end the test process.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        // Only the soft limit changes. The hard limit stays as it was, which is what lets the
        // destructor raise the soft limit back without privileges.
        rlimit small = old_;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        // The limit is restored before the default signal action returns, so no write between the
        // two can be killed by the lowered limit.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, SIG_DFL);
    }

private:
    // The limits as found at construction, zeroed until getrlimit fills them.
    rlimit old_{};
};

// Builds interleaved stereo at 44,100 Hz, two samples per frame: the left channel is a sine
// peaking at 12000 and the right an inverted copy peaking at 8000, so a channel swap or a mono
// mix-down would not match. Tone(3, 440) gives six samples, left first.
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
    // Block sizes follow b -> b*3 mod 9000 + 1, giving 1000, 3001, 4, 13, 40, 121 and so on, which
    // mixes tiny and large writes. The last block is cut to the frames left, and the first refused
    // write ends the feeding.
    for (std::size_t done = 0, block = 1000; done < frames; done += block, block = block * 3 % 9000 + 1)
        ASSERT_TRUE(enc.write(pcm.data() + 2 * done, std::min(block, frames - done)));
}

std::vector<std::int16_t> ReadAll(const std::string& path, SF_INFO& info)
{
    // libsndfile wants the format field zero when opening for reading, so the whole struct is
    // cleared. It also stays zeroed when the open fails.
    info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    // Room for every frame of every channel, since sf_readf_short counts in frames, not samples.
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
    // Maps the bit rate index to kbit/s for MPEG-1 layer III. Indexes 0 (free format) and 15
    // (invalid) map to 0, so the walk stops on them.
    static const int kKbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    std::vector<int> rates;
    std::size_t pos = 0;
    // 0xFF and the top bits of the next byte are the frame sync plus the MPEG-1 and layer III
    // bits. The low bit, CRC protection, is masked off so either form passes.
    while (pos + 4 <= b.size() && b[pos] == 0xFF && (b[pos + 1] & 0xFE) == 0xFA) {  // MPEG-1 L3
        const int kbps = kKbps[b[pos + 2] >> 4];
        // The sample rate index sits in bits 3 and 2 of the third header byte, and index 0 is
        // 44,100 Hz for MPEG-1.
        const int rateIndex = (b[pos + 2] >> 2) & 3;
        if (kbps == 0 || rateIndex != 0)  // 44,100 Hz only here
            break;
        rates.push_back(kbps);
        // A layer III frame holds 1152 samples, so its length is 144 × bit rate / sample rate
        // bytes, plus one when the padding bit is set. At 128 kbit/s, 144000 × 128 / 44100 = 417
        // by integer division, or 418 with padding.
        pos += 144000 * kbps / 44100 + ((b[pos + 2] >> 1) & 1);
    }
    // Any byte left after the last whole frame, such as a trailing tag or a cut frame, adds -1,
    // which fails the callers' per-frame equality checks.
    if (pos != b.size())
        rates.push_back(-1);  // something that is not a frame
    return rates;
}

}  // namespace

TEST(Encoder, Mp3OptionsGiveTheBitRate)
{
    struct Case {
        const char* options;
        int kbps;
    };
    // Only "-b", whitespace and one of the listed rates without leading zeros is accepted. A rate
    // outside the layer III table (100), a missing value, other or extra options, trailing
    // characters and a rate glued to "-b" all give -1.
    for (Case c : {Case{"-b  128", 128}, Case{"-b  192", 192}, Case{"-b  320", 320}, Case{"-b 64", 64},
                   Case{" -b\t256 ", 256}, Case{"-b  100", -1}, Case{"-b", -1}, Case{"", -1}, Case{"-V 2", -1},
                   Case{"-b 192 -q 0", -1}, Case{"-b 192x", -1}, Case{"-b 00000192", -1}, Case{"-b192", -1}}) {
        EXPECT_EQ(audiolib::ParseMp3Options(c.options), c.kbps) << c.options;
    }
    EXPECT_EQ(audiolib::ParseMp3Options(nullptr), -1);
}

TEST(Encoder, WavHoldsExactlyTheSamplesWritten)
{
    TempDir dir;
    const std::string path = dir.file("Ünïcode \"take\" 1.wav");
    // 30,001 frames is an odd count, so the uneven blocks never divide it evenly.
    const auto pcm = Tone(30001, 440);
    int error = -1;
    auto enc = audiolib::OpenWavEncoder(path, 44100, error);
    ASSERT_TRUE(enc);
    EXPECT_EQ(error, BASS_OK);
    Feed(*enc, pcm);
    EXPECT_TRUE(enc->active());
    EXPECT_TRUE(enc->finish());
    EXPECT_FALSE(enc->active());
    EXPECT_FALSE(enc->write(pcm.data(), 1));  // finished: nothing more goes in

    SF_INFO info;
    const auto back = ReadAll(path, info);
    // The file is 16-bit PCM WAV at 44,100 Hz with two channels, and its samples equal the input
    // one for one.
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(back, pcm);
}

TEST(Encoder, Mp3IsConstantBitRateAndDecodesToItsLength)
{
    TempDir dir;
    // Two seconds plus 123 frames is not a whole number of 1152-sample frames, so a decoder that
    // kept the encoder's padding would read back too many frames.
    const auto pcm = Tone(44100 * 2 + 123, 1000);
    for (int kbps : {128, 192, 320}) {
        const std::string path = dir.file("song " + std::to_string(kbps) + ".mp3");
        int error = -1;
        auto enc = audiolib::OpenMp3Encoder(path, 44100, kbps, error);
        ASSERT_TRUE(enc) << kbps;
        Feed(*enc, pcm);
        ASSERT_TRUE(enc->finish());
        // Releases the encoder before the file is read back from disk.
        enc.reset();

        const auto rates = FrameBitRates(path);
        // 88,323 frames need about 77 frames of 1152 samples, so fewer than 71 readable frame
        // headers means the walk stopped early.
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
        // Frames 20,000 to 60,000 avoid the start and end, where the encoder's delay and padding
        // act. The bound on back.size() keeps a short decode from being read past its end.
        for (std::size_t i = 20000; i < 60000 && 2 * i < back.size(); ++i) {
            err += std::pow(back[2 * i] - pcm[2 * i], 2);
            sig += std::pow(pcm[2 * i], 2);
        }
        // Error energy under 1% of signal energy is a signal-to-noise ratio better than 20 dB. A
        // decode shifted by a single sample at 1 kHz gives about 2% and fails.
        EXPECT_LT(err, sig * 0.01) << kbps;
    }
}

TEST(Encoder, UncreatableFilesFailAtTheStart)
{
    TempDir dir;
    int error = BASS_OK;
    // Two paths that cannot be created: a file in a missing folder, and the temporary directory
    // itself.
    for (const std::string& path : {dir.file("no such folder/x.wav"), dir.path.string()}) {
        EXPECT_FALSE(audiolib::OpenWavEncoder(path, 44100, error)) << path;
        EXPECT_EQ(error, BASS_ERROR_FILEOPEN);
        // Reset between calls so the MP3 check proves its own call set the code.
        error = BASS_OK;
        EXPECT_FALSE(audiolib::OpenMp3Encoder(path, 44100, 192, error)) << path;
        EXPECT_EQ(error, BASS_ERROR_FILEOPEN);
    }
    // 100 is not a layer III bit rate. It is refused with a format error that overwrites the
    // file-open code left by the loop, and it is checked before any file is created.
    EXPECT_FALSE(audiolib::OpenMp3Encoder(dir.file("x.mp3"), 44100, 100, error));
    EXPECT_EQ(error, BASS_ERROR_FORMAT);
    EXPECT_FALSE(fs::exists(dir.file("x.mp3")));
}

TEST(Encoder, AWriteFailureStopsTheEncoderAndLeavesNoFile)
{
    TempDir dir;
    // One second per write, which is 176,400 bytes as 16-bit stereo before encoding.
    const auto pcm = Tone(44100, 300);
    for (bool mp3 : {false, true}) {
        const std::string path = dir.file(mp3 ? "full.mp3" : "full.wav");
        int error = -1;
        auto enc =
            mp3 ? audiolib::OpenMp3Encoder(path, 44100, 320, error) : audiolib::OpenWavEncoder(path, 44100, error);
        ASSERT_TRUE(enc);
        {
            // 64 KiB is below a single WAV write. At 320 kbit/s the MP3 grows about 40,000 bytes
            // per second written, so it fails a few writes in. The 200-write cap keeps a writer
            // that never fails from looping forever.
            FileSizeLimit limit(64 * 1024);
            bool failed = false;
            for (int i = 0; i < 200 && !failed; ++i)
                failed = !enc->write(pcm.data(), pcm.size() / 2);
            EXPECT_TRUE(failed) << path;
            EXPECT_FALSE(enc->active());
            // Once a write has failed, finish fails too, and the encoder stays inactive even after
            // the limit is lifted.
            EXPECT_FALSE(enc->finish());
        }
        EXPECT_FALSE(enc->active());
        // The partial file is removed rather than left truncated.
        EXPECT_FALSE(fs::exists(path)) << path;
    }
}

// ---------------------------------------------------------------- attached to a song stream

namespace {

// Each test gets a fresh temporary directory, a two-preset bank and a 3.2-second MIDI file written
// in SetUp; TearDown stops the bank.
class SongExport : public ::testing::Test {
protected:
    void SetUp() override
    {
        font =
            rig::StartWithBank(dir.path / "bank.sf2",
                               {{"Sine", 0, 0, bankmaker::Wave::Sine, 0.5}, {"Saw", 0, 1, bankmaker::Wave::Saw, 0.4}});
        // Two channels of notes over 3.2 seconds.
        testsmf::Track t;
        // 400,000 µs per quarter note at 480 ticks per quarter makes each 480-tick note last 0.4
        // s, so eight notes last 3.2 s. The program change selects program 1 on the second MIDI
        // channel.
        t.tempo(0, 400000).raw(0, {0xC1, 1});
        // Each step starts one note on each of the first two channels, then ends both 480 ticks
        // later.
        for (int i = 0; i < 8; ++i)
            t.raw(0, {0x90, std::uint8_t(60 + i), 100})
                .raw(0, {0x91, std::uint8_t(48 + i), 80})
                .raw(480, {0x80, std::uint8_t(60 + i), 0})
                .raw(0, {0x81, std::uint8_t(48 + i), 0});
        t.end();
        song = dir.file("song.mid");
        testsmf::WriteFile(song, testsmf::MakeSmf(0, 480, {t}));
    }
    void TearDown() override { rig::Stop(font); }
    HSTREAM Open(DWORD flags = BASS_STREAM_DECODE)
    {
        const HSTREAM s = BASS_MIDI_StreamCreateFile(FALSE, song.c_str(), 0, 0, flags | BASS_UNICODE, 0);
        EXPECT_NE(s, 0u);
        return s;
    }
    // The export's loop: blocks of 32,769 bytes while stream and encoder are active.
    std::vector<std::int16_t> Export(HSTREAM s, HENCODE enc)
    {
        // 32,769 is an odd byte count, so a request is never a whole number of frames. The buffer
        // holds 16,385 samples, one more than needed, and got / 2 keeps whole samples only.
        std::vector<std::int16_t> all, block(32769 / 2 + 1);
        // Stops as soon as either the stream or the encoder is no longer playing.
        while (BASS_ChannelIsActive(s) == BASS_ACTIVE_PLAYING && BASS_Encode_IsActive(enc) == BASS_ACTIVE_PLAYING) {
            const DWORD got = BASS_ChannelGetData(s, block.data(), 32769);
            if (got == DWORD(-1))
                break;
            all.insert(all.end(), block.begin(), block.begin() + got / 2);
        }
        return all;
    }

    TempDir dir;
    HSOUNDFONT font = 0;
    std::string song;
    // 3.2 × 44,100 = 141,120 frames.
    static constexpr std::size_t kSongFrames = std::size_t(3.2 * 44100);
};

}  // namespace

TEST_F(SongExport, WavHoldsWhatTheStreamDeliveredAndEndsWithItsStream)
{
    const HSTREAM s = Open();
    // 4 bytes per frame: two channels of 16-bit samples.
    ASSERT_EQ(BASS_ChannelGetLength(s, BASS_POS_BYTE), kSongFrames * 4);
    const std::string path = dir.file("Exported “song” ü.wav");
    const HENCODE enc = BASS_Encode_Start(s, path.c_str(), 0x80040040, nullptr, nullptr);
    ASSERT_NE(enc, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(BASS_Encode_IsActive(enc), DWORD(BASS_ACTIVE_PLAYING));
    const auto pcm = Export(s, enc);
    EXPECT_EQ(pcm.size(), kSongFrames * 2);
    // A peak above 1000 shows the notes actually sounded, rather than silence of the right length.
    EXPECT_GT(*std::max_element(pcm.begin(), pcm.end()), 1000);

    // The auto-free flag ends the encoder with its stream and completes the file.
    ASSERT_TRUE(BASS_StreamFree(s));
    // Freeing the stream has stopped the encoder and released its handle, so a later stop is
    // refused as an unknown handle.
    EXPECT_EQ(BASS_Encode_IsActive(enc), DWORD(BASS_ACTIVE_STOPPED));
    EXPECT_FALSE(BASS_Encode_Stop(enc));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    SF_INFO info;
    // The file holds exactly the samples the loop received.
    EXPECT_EQ(ReadAll(path, info), pcm);
    EXPECT_EQ(info.samplerate, 44100);
}

TEST_F(SongExport, Mp3AtEachRateDecodesToTheSongsLength)
{
    for (const char* options : {"-b  128", "-b  192", "-b  320"}) {
        const HSTREAM s = Open();
        const std::string path = dir.file(std::string("song ") + options + ".mp3");
        const HENCODE enc = BASS_Encode_MP3_StartFile(s, options, 0x80040000, path.c_str());
        ASSERT_NE(enc, 0u) << BASS_ErrorGetCode();
        EXPECT_EQ(Export(s, enc).size(), kSongFrames * 2);
        EXPECT_TRUE(BASS_Encode_Stop(enc));
        EXPECT_EQ(BASS_Encode_IsActive(enc), DWORD(BASS_ACTIVE_STOPPED));
        BASS_StreamFree(s);

        // options + 4 skips "-b" and its two spaces, so atoi reads 128, 192 or 320.
        const int kbps = std::atoi(options + 4);
        for (int r : FrameBitRates(path))
            ASSERT_EQ(r, kbps) << options;
        SF_INFO info;
        ReadAll(path, info);
        EXPECT_EQ(info.frames, sf_count_t(kSongFrames)) << options;
    }
}

TEST_F(SongExport, StoppingEarlyLeavesAValidFileOfWhatWasDecoded)
{
    const HSTREAM s = Open();
    const std::string path = dir.file("partial.wav");
    const HENCODE enc = BASS_Encode_Start(s, path.c_str(), BASS_ENCODE_PCM, nullptr, nullptr);
    ASSERT_NE(enc, 0u);
    std::vector<std::int16_t> block(8192 * 2);
    // 8192 frames of 4 bytes each.
    ASSERT_EQ(BASS_ChannelGetData(s, block.data(), 8192 * 4), 8192u * 4);
    EXPECT_TRUE(BASS_Encode_Stop(enc));
    // Blocks decoded after the stop no longer reach the file.
    BASS_ChannelGetData(s, block.data(), 8192 * 4);
    SF_INFO info;
    ReadAll(path, info);
    // Only the 8192 frames decoded before the stop are in the file.
    EXPECT_EQ(info.frames, 8192);
    BASS_StreamFree(s);
}

TEST_F(SongExport, BadStartsAndFailedWritesAreReported)
{
    const HSTREAM s = Open();
    const std::string noFolder = dir.file("missing folder/x.wav");
    const std::string mp3 = dir.file("x.mp3");
    // Opened without the decode flag, so it is a played stream.
    const HSTREAM played = Open(0);
    struct Case {
        const char* what;
        std::function<HENCODE()> start;
        int error;
    };
    const Case cases[] = {
        {"unwritable WAV", [&] { return BASS_Encode_Start(s, noFolder.c_str(), BASS_ENCODE_PCM, nullptr, nullptr); },
         BASS_ERROR_FILEOPEN},
        {"unwritable MP3", [&] { return BASS_Encode_MP3_StartFile(s, "-b  192", 0, noFolder.c_str()); },
         BASS_ERROR_FILEOPEN},
        {"unknown MP3 options", [&] { return BASS_Encode_MP3_StartFile(s, "-V 2", 0, mp3.c_str()); },
         BASS_ERROR_ILLPARAM},
        {"command line encoder", [&] { return BASS_Encode_Start(s, "lame - out.mp3", 0, nullptr, nullptr); },
         BASS_ERROR_ILLPARAM},
        {"no stream", [&] { return BASS_Encode_MP3_StartFile(0, "-b  192", 0, mp3.c_str()); }, BASS_ERROR_HANDLE},
        {"played stream", [&] { return BASS_Encode_MP3_StartFile(played, "-b  192", 0, mp3.c_str()); },
         BASS_ERROR_DECODE},
    };
    for (const Case& c : cases) {
        // Every bad start returns handle 0 and leaves its own error code.
        EXPECT_EQ(c.start(), 0u) << c.what;
        EXPECT_EQ(BASS_ErrorGetCode(), c.error) << c.what;
    }
    // None of the refused MP3 starts left a file behind.
    EXPECT_FALSE(fs::exists(mp3));

    // A disk that fills during the export stops the encoder and leaves no file behind.
    const std::string path = dir.file("full.wav");
    const HENCODE enc = BASS_Encode_Start(s, path.c_str(), BASS_ENCODE_PCM | BASS_ENCODE_AUTOFREE, nullptr, nullptr);
    ASSERT_NE(enc, 0u);
    {
        // 100 KiB is well under the song's 564,480 bytes of 16-bit stereo, so the encoder fails
        // partway through.
        FileSizeLimit limit(100 * 1024);
        const auto pcm = Export(s, enc);
        EXPECT_LT(pcm.size(), kSongFrames * 2);  // the loop ended on the encoder
    }
    // The encoder has stopped while the stream is still playing, and the partial file has been
    // removed.
    EXPECT_EQ(BASS_Encode_IsActive(enc), DWORD(BASS_ACTIVE_STOPPED));
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PLAYING));
    EXPECT_FALSE(fs::exists(path));
    BASS_StreamFree(s);
    BASS_StreamFree(played);
}
