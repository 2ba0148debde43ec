/*
 * Writes blocks of interleaved 16-bit stereo to a WAV file through libsndfile, or to a
 * constant-bit-rate MP3 file through LAME. Each open function checks the format, creates the file
 * and hands the handle to an encoder that owns it. write appends blocks and finish completes and
 * closes the file. A failed write, or a failed finish, closes the file and deletes it. Both
 * encoders use a null file handle as their done state, so any later write returns false and finish
 * returns the stored result. ParseMp3Options turns the options text into the bit rate that
 * OpenMp3Encoder takes.
 */
#include "encoder.h"

#include <lame/lame.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "audiolib.h"

namespace audiolib {

namespace {

// One MiB (1 << 20 bytes) of stdio buffering, set on the MP3 file in OpenMp3Encoder.
constexpr std::size_t kFileBufferBytes = 1 << 20;

std::filesystem::path Utf8Path(const std::string& path)
{
    // Going through char8_t makes std::filesystem read the bytes as UTF-8 instead of converting
    // them through the locale.
    return std::filesystem::path(reinterpret_cast<const char8_t*>(path.c_str()));
}

// Removes a file this encoder made. Only a regular file: a device or a folder named as
// the target is never touched.
void RemoveOwnFile(const std::string& path)
{
    // The error_code overloads keep a failed check or removal from throwing; the file is then
    // simply left in place.
    std::error_code ec;
    const auto p = Utf8Path(path);
    if (std::filesystem::is_regular_file(p, ec))
        std::filesystem::remove(p, ec);
}

class WavEncoder final : public BlockEncoder {
public:
    WavEncoder(SNDFILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    ~WavEncoder() override { finish(); }

    bool write(const std::int16_t* samples, std::size_t frames) override
    {
        if (!file_)
            return false;
        const auto n = static_cast<sf_count_t>(frames);
        // A short count means libsndfile could not write every frame: the file is closed and
        // removed, and later writes are refused.
        if (sf_writef_short(file_, samples, n) != n) {
            fail();
            return false;
        }
        return true;
    }

    bool finish() override
    {
        // Already closed by an earlier finish or a failed write: the first result stands.
        if (!file_)
            return result_;
        // sf_close rewrites the header with the final sizes.
        const int rc = sf_close(file_);
        file_ = nullptr;
        result_ = rc == 0;
        if (!result_)
            RemoveOwnFile(path_);
        return result_;
    }

    bool active() const override { return file_ != nullptr; }

private:
    void fail()
    {
        // sf_close's own result is ignored here, since the file is removed anyway.
        sf_close(file_);
        file_ = nullptr;
        result_ = false;
        RemoveOwnFile(path_);
    }

    SNDFILE* file_;
    std::string path_;
    // False until a finish succeeds, so finish after a failed write returns false.
    bool result_ = false;
};

class Mp3Encoder final : public BlockEncoder {
public:
    Mp3Encoder(lame_global_flags* lame, std::FILE* file, std::string path)
        : lame_(lame), file_(file), path_(std::move(path))
    {
    }
    ~Mp3Encoder() override
    {
        finish();
        lame_close(lame_);
    }

    bool write(const std::int16_t* samples, std::size_t frames) override
    {
        if (!file_)
            return false;
        // LAME takes at most INT_MAX samples a call; blocks are far smaller, but split anyway.
        constexpr std::size_t kChunk = 8192;
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(kChunk, frames - done);
            // LAME's output bound is 1.25 bytes per frame plus 7200. For a full chunk of 8192
            // frames that is 10240 + 7200 = 17440 bytes.
            out_.resize(n * 5 / 4 + 7200);
            // done * 2 because each frame is two interleaved samples.
            const int bytes = lame_encode_buffer_interleaved(lame_, const_cast<short*>(samples + done * 2), int(n),
                                                             out_.data(), int(out_.size()));
            // A negative count is LAME's error and a short fwrite means the bytes were not
            // written; either one ends and removes the file.
            if (bytes < 0 || !put(out_.data(), std::size_t(bytes))) {
                fail();
                return false;
            }
            done += n;
        }
        return true;
    }

    bool finish() override
    {
        if (!file_)
            return result_;
        // 7200 bytes is the room lame_encode_flush needs for the last frames.
        out_.resize(7200);
        const int bytes = lame_encode_flush(lame_, out_.data(), int(out_.size()));
        bool ok = bytes >= 0 && put(out_.data(), std::size_t(bytes));
        if (ok) {
            // The tag frame at the start carries the frame count and the encoder delay and
            // padding, so decoders give back exactly the samples that went in.
            std::array<unsigned char, 2880> tag{};
            const std::size_t n = lame_get_lametag_frame(lame_, tag.data(), tag.size());
            // A count of 0 means there is no tag frame. A count larger than the buffer means the
            // frame did not fit, and the tag is left out.
            if (n > 0 && n <= tag.size())
                ok = std::fseek(file_, 0, SEEK_SET) == 0 && put(tag.data(), n);
        }
        // fflush and fclose run even after an earlier failure, so the file is always closed; ok
        // keeps any failure.
        ok = std::fflush(file_) == 0 && ok;
        ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        result_ = ok;
        if (!ok)
            RemoveOwnFile(path_);
        return ok;
    }

    bool active() const override { return file_ != nullptr; }

private:
    // An empty piece counts as written without calling fwrite.
    bool put(const unsigned char* data, std::size_t n) { return n == 0 || std::fwrite(data, 1, n, file_) == n; }

    void fail()
    {
        std::fclose(file_);
        file_ = nullptr;
        result_ = false;
        RemoveOwnFile(path_);
    }

    lame_global_flags* lame_;
    std::FILE* file_;
    std::string path_;
    std::vector<unsigned char> out_;
    bool result_ = false;
};

}  // namespace

std::unique_ptr<BlockEncoder> OpenWavEncoder(const std::string& path, std::uint32_t rate, int& error)
{
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // A zero rate is refused before sf_format_check, which rejects any rate and format pair
    // libsndfile cannot write.
    if (rate == 0 || !sf_format_check(&info)) {
        error = BASS_ERROR_FORMAT;
        return nullptr;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        error = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    error = BASS_OK;
    return std::make_unique<WavEncoder>(file, path);
}

std::unique_ptr<BlockEncoder> OpenMp3Encoder(const std::string& path, std::uint32_t rate, int kbps, int& error)
{
    lame_global_flags* lame = lame_init();
    if (!lame) {
        error = BASS_ERROR_MEM;
        return nullptr;
    }
    // Input and output rates are equal, so LAME does not resample.
    lame_set_in_samplerate(lame, int(rate));
    lame_set_out_samplerate(lame, int(rate));
    lame_set_num_channels(lame, 2);
    lame_set_mode(lame, JOINT_STEREO);
    lame_set_VBR(lame, vbr_off);
    lame_set_brate(lame, kbps);
    // The tag frame is reserved at the start of the file and filled in by finish.
    lame_set_bWriteVbrTag(lame, 1);
    // The bit rate read back must equal kbps; if LAME settled on another value for this sample
    // rate, the pair is refused.
    if (kbps <= 0 || lame_init_params(lame) < 0 || lame_get_brate(lame) != kbps) {
        lame_close(lame);
        error = BASS_ERROR_FORMAT;
        return nullptr;
    }
    // Until the Mp3Encoder exists, each failure path must close the LAME state itself.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        lame_close(lame);
        error = BASS_ERROR_FILEOPEN;
        return nullptr;
    }
    // LAME hands out a few hundred bytes a call: a large buffer turns them into large writes.
    std::setvbuf(file, nullptr, _IOFBF, kFileBufferBytes);
    error = BASS_OK;
    return std::make_unique<Mp3Encoder>(lame, file, path);
}

int ParseMp3Options(const char* options)
{
    if (!options)
        return -1;
    const char* p = options;
    auto skipBlanks = [&] {
        while (*p == ' ' || *p == '\t')
            ++p;
    };
    skipBlanks();
    // The text must start with -b and a blank, so "-b128" is refused.
    if (p[0] != '-' || p[1] != 'b' || (p[2] != ' ' && p[2] != '\t'))
        return -1;
    // Steps over "-b" only; skipBlanks then eats the blank after it.
    p += 2;
    skipBlanks();
    int kbps = 0;
    int digits = 0;
    // At most four digits are read, so kbps cannot overflow. For "-b 12800" it reads 1280, and the
    // leftover '0' fails the end check below.
    while (std::isdigit(static_cast<unsigned char>(*p)) && digits < 4) {
        kbps = kbps * 10 + (*p++ - '0');
        ++digits;
    }
    skipBlanks();
    // No digits, or trailing text, gives -1: "-b 128 " gives 128, but "-b 128k" gives -1.
    if (digits == 0 || *p != '\0')
        return -1;
    // The bit rates MPEG-1 Layer III allows; any other value, such as 0 or 100, gives -1.
    static constexpr int kRates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    for (int r : kRates)
        if (r == kbps)
            return kbps;
    return -1;
}

}  // namespace audiolib
