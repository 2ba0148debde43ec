/*
 * Starts and stops the output with a synthetic default bank, and reads a decoding stream back as
 * float stereo for Tone and Peak to measure. StartWithBank must come before the streams are
 * created, and Stop after they are done.
 */
#include "midistreamrig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace rig {

HSOUNDFONT OpenBank(const std::filesystem::path& file, const std::vector<bankmaker::SynthPreset>& presets)
{
    bankmaker::WriteSyntheticBank(file, presets);
    const HSOUNDFONT font = BASS_MIDI_FontInit(file.c_str(), 0);
    // EXPECT rather than ASSERT, so a failed open still returns, handing back 0 to the caller.
    EXPECT_NE(font, 0u) << "error " << BASS_ErrorGetCode();
    return font;
}

HSOUNDFONT StartWithBank(const std::filesystem::path& file, const std::vector<bankmaker::SynthPreset>& presets)
{
    EXPECT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr)) << "error " << BASS_ErrorGetCode();
    const HSOUNDFONT font = OpenBank(file, presets);
    // Preset -1 takes every preset of the bank; handle 0 makes it the default font set.
    BASS_MIDI_FONT f{font, -1, 0};
    EXPECT_TRUE(BASS_MIDI_StreamSetFonts(0, &f, 1));
    return font;
}

void Stop(HSOUNDFONT font)
{
    BASS_Free();
    // Clears the default font list before freeing the font it names.
    BASS_MIDI_StreamSetFonts(0, nullptr, 0);
    BASS_MIDI_FontFree(font);
}

Pcm Pull(HSTREAM stream, std::size_t frames)
{
    std::vector<std::int16_t> pcm(frames * 2);
    std::size_t done = 0;
    while (done < frames) {
        // A frame is 4 bytes (two 16-bit samples), read at most 4096 frames at a time. For
        // example, 10000 frames are read as 4096, 4096 and 1808.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(frames - done, 4096) * 4);
        const DWORD got = BASS_ChannelGetData(stream, pcm.data() + 2 * done, want);
        // On an error (-1) or the end of the stream, the result is shortened to the frames
        // actually read.
        if (got == DWORD(-1) || got == 0)
            break;
        done += got / 4;
    }
    Pcm out;
    out.left.resize(done);
    out.right.resize(done);
    for (std::size_t i = 0; i < done; ++i) {
        out.left[i] = pcm[2 * i] / 32768.0f;
        out.right[i] = pcm[2 * i + 1] / 32768.0f;
    }
    return out;
}

double Tone(const std::vector<float>& x, double frequency, std::size_t from, std::size_t count)
{
    double s = 0, c = 0;
    const double w = 2 * std::numbers::pi * frequency / kRate;
    for (std::size_t i = from; i < from + count && i < x.size(); ++i) {
        s += x[i] * std::sin(w * double(i));
        c += x[i] * std::cos(w * double(i));
    }
    // A full-scale sine at the frequency over whole periods gives about 1.0. A window running past
    // x still divides by count.
    return 2 * std::hypot(s, c) / double(count);
}

double Peak(const std::vector<float>& x, std::size_t from, std::size_t count)
{
    double p = 0;
    for (std::size_t i = from; i < from + count && i < x.size(); ++i)
        p = std::max(p, double(std::fabs(x[i])));
    return p;
}

}  // namespace rig
