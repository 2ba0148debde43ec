#pragma once
// File encoders fed with blocks of interleaved 16-bit stereo: WAV (libsndfile) and
// constant-bit-rate MP3 (LAME).
//
// A file is complete only after finish(). When a write fails (disk full) the encoder
// stops, removes what it wrote and refuses further blocks, so no file is left behind that
// looks complete.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace audiolib {

class BlockEncoder {
public:
    virtual ~BlockEncoder() = default;
    // Appends frames of interleaved 16-bit stereo. False once a write has failed.
    virtual bool write(const std::int16_t* interleaved, std::size_t frames) = 0;
    // Completes the file (header sizes, last frames, tag). False when that failed; the
    // file is then removed. Later calls do nothing and return the first result.
    virtual bool finish() = 0;
    // Writing and not failed.
    virtual bool active() const = 0;
};

// Creates path (UTF-8) as a 16-bit PCM stereo WAV file at rate. Null, with error set to a
// BASS_ERROR_* code, when the file cannot be created.
std::unique_ptr<BlockEncoder> OpenWavEncoder(const std::string& path, std::uint32_t rate, int& error);

// Creates path as an MP3 file at the constant bit rate kbps. Null with error set when
// the file cannot be created or the rate and bit rate are not a valid pair.
std::unique_ptr<BlockEncoder> OpenMp3Encoder(const std::string& path, std::uint32_t rate, int kbps, int& error);

// The bit rate of MP3 options "-b <kbit/s>" (blanks between are free), or -1 when the
// text holds anything else or a bit rate that MPEG-1 layer III does not have.
int ParseMp3Options(const char* options);

}  // namespace audiolib
