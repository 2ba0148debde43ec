// Headroom on real songs (the planetblupi-music-midi package) with the shipped banks:
// exports at the default master volume never reach full scale, and the output limiter
// changes a song that stays below full scale by less than -60 dB.

#include "enginestate.h"
#include "midiengine.h"
#include "songexport.h"
#include "songplayer.h"
#include "support/playerengine.h"
#include "support/realsongs.h"
#include "utility.h"

#include "limiter.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace {

class Headroom : public ::testing::Test {
protected:
    void SetUp() override
    {
        songs_ = PlanetblupiSongs();
        if (songs_.empty())
            GTEST_SKIP() << "no MIDI files of planetblupi-music-midi under /usr/share";
    }
    PlayerEngine engine_{PlayerEngine::Banks::Shipped};
    std::vector<std::string> songs_;
};

TEST_F(Headroom, ExportsAtTheDefaultMasterVolumeNeverReachFullScale)
{
    ASSERT_EQ(MasterVolume, 80);
    const SongTimeBound bound(120);
    const std::string wav = engine_.file("song.wav");
    for (const std::string& song : songs_) {
        SCOPED_TRACE(song);
        LoadMidiFile(song, false, false);
        ASSERT_NE(SongStream, 0u);
        ExportMidiFile(wav, ExportWav);

        SF_INFO info{};
        SNDFILE* file = sf_open(wav.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        std::vector<short> samples(static_cast<std::size_t>(info.frames * info.channels));
        ASSERT_EQ(sf_read_short(file, samples.data(), sf_count_t(samples.size())), sf_count_t(samples.size()));
        sf_close(file);
        EXPECT_EQ(info.frames, 120 * 44100);
        int peak = 0;
        for (const short v : samples)
            peak = std::max(peak, std::abs(int(v)));
        EXPECT_LT(peak, 32767);
        EXPECT_GT(peak, 3277) << "quieter than -20 dB of full scale";
    }
}

TEST_F(Headroom, TheLimiterBarelyChangesASongThatStaysBelowFullScale)
{
    // The densest minute of the songs, rendered at a quarter of the synth's level (far
    // below the limiter's knee, so untouched), then raised until its peak stands just
    // below full scale: where the limiter changes most a song that never reaches it.
    const SongTimeBound bound(60);
    std::string densest;
    for (const std::string& song : songs_)
        if (song.find("music001") != std::string::npos)
            densest = song;
    ASSERT_FALSE(densest.empty());
    LoadMidiFile(densest, true, false);
    ASSERT_NE(SongStream, 0u);
    ASSERT_TRUE(BASS_MIDI_StreamEvent(SongStream, 0, MIDI_EVENT_MASTERVOL, 16383 / 4));
    std::vector<float> left, right;
    std::vector<std::int16_t> block(8192);
    for (;;) {
        const DWORD got = BASS_ChannelGetData(SongStream, block.data(), DWORD(block.size() * 2));
        if (got == DWORD(-1) || got == 0)
            break;
        for (DWORD i = 0; i < got / 2; i += 2) {
            left.push_back(block[i] / 32768.0f);
            right.push_back(block[i + 1] / 32768.0f);
        }
    }
    ASSERT_EQ(left.size(), 60u * 44100);
    float peak = 0;
    for (std::size_t i = 0; i < left.size(); ++i)
        peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    const float raise = static_cast<float>(std::pow(10.0, -0.1 / 20.0)) / peak;
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] *= raise;
        right[i] *= raise;
    }

    std::vector<float> limitedLeft = left, limitedRight = right;
    audiolib::PeakLimiter limiter(44100.0);
    for (std::size_t at = 0; at < left.size(); at += 512) {
        const std::size_t n = std::min<std::size_t>(512, left.size() - at);
        limiter.process(limitedLeft.data() + at, limitedRight.data() + at, n);
    }
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        signal += double(left[i]) * left[i] + double(right[i]) * right[i];
        noise += std::pow(double(limitedLeft[i]) - left[i], 2) + std::pow(double(limitedRight[i]) - right[i], 2);
    }
    ASSERT_GT(noise, 0.0) << "the limiter did not act";
    EXPECT_GE(10 * std::log10(signal / noise), 60.0);
}

}  // namespace
