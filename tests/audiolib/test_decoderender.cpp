// A decoding stream renders in long pieces: the sound equals a render in the 128-frame
// pieces of a played stream sample for sample, and the long render never holds the
// library's synth lock that played streams wait for.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>

#include "audiolib.h"
#include "fonts.h"
#include "stream.h"
#include "support/midistreamrig.h"
#include "support/smfbuilder.h"

using bankmaker::Wave;

namespace {

using Pcm16 = std::vector<std::int16_t>;

class DecodeRenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        font_ = rig::StartWithBank(dir_.path / "bank.sf2",
                                   {{"Sine", 0, 0, Wave::Sine, 0.3},
                                    {"Saw", 0, 1, Wave::Saw, 0.3},
                                    {"Square", 0, 2, Wave::Square, 0.3},
                                    {"Kit", 128, 0, Wave::Noise, 0.3}});
    }
    void TearDown() override
    {
        audiolib::SetDecodePieceFrames(4096);
        rig::Stop(font_);
    }

    // Renders the whole song, pulling `pullBytes` a call.
    static Pcm16 Render(const testsmf::Bytes& song, DWORD pullBytes)
    {
        const HSTREAM s = BASS_MIDI_StreamCreateFile(TRUE, song.data(), 0, song.size(), BASS_STREAM_DECODE, 0);
        EXPECT_NE(s, 0u) << BASS_ErrorGetCode();
        Pcm16 out;
        std::vector<std::int16_t> block(pullBytes / 2 + 2);
        for (;;) {
            const DWORD got = BASS_ChannelGetData(s, block.data(), pullBytes);
            if (got == DWORD(-1) || got == 0)
                break;
            out.insert(out.end(), block.begin(), block.begin() + got / 2);
        }
        BASS_StreamFree(s);
        return out;
    }

    rig::TempDir dir_;
    HSOUNDFONT font_ = 0;
};

// Dense: chords of six notes on fifteen channels and the drums every beat, each held for
// two beats (more voices than the polyphony, so voices are stolen too), with pitch bends,
// volume moves and program changes between the beats.
testsmf::Bytes DenseSong()
{
    testsmf::SongTrack t;
    t.tempo(0, 400000);
    for (std::uint8_t c = 0; c < 16; ++c)
        t.program(0, c, c % 3);
    for (std::uint32_t beat = 0; beat < 12; ++beat) {
        const std::uint32_t tick = beat * 480;
        for (std::uint8_t c = 0; c < 16; ++c) {
            for (std::uint8_t n = 0; n < 6; ++n)
                t.note(tick + c * 7, c, static_cast<std::uint8_t>(36 + c * 3 + n * 4 + beat % 5), 960, 90);
            t.at(tick + 240 + c, {static_cast<std::uint8_t>(0xE0 | c), 0, static_cast<std::uint8_t>(40 + beat * 5)});
            t.at(tick + 100 + c * 3, {static_cast<std::uint8_t>(0xB0 | c), 7, static_cast<std::uint8_t>(70 + beat)});
        }
        t.program(tick + 333, static_cast<std::uint8_t>(beat % 16), static_cast<std::uint8_t>((beat + 1) % 3));
    }
    return testsmf::MakeSong(480, {t});
}

TEST_F(DecodeRenderTest, LongPiecesSoundAsPlayedSizedPieces)
{
    const testsmf::Bytes song = DenseSong();
    // The played streams' render: 128-frame pieces.
    audiolib::SetDecodePieceFrames(128);
    const Pcm16 reference = Render(song, 512);
    ASSERT_GT(reference.size(), 2u * 44100 * 5);
    ASSERT_GT(*std::max_element(reference.begin(), reference.end()), 2000);

    struct Case {
        std::size_t piece;
        DWORD pullBytes;
    };
    for (const Case c : {Case{4096, 32769}, Case{4096, 4000}, Case{1000, 65536}, Case{8192, 1 << 20}}) {
        audiolib::SetDecodePieceFrames(c.piece);
        const Pcm16 got = Render(song, c.pullBytes);
        ASSERT_EQ(got.size(), reference.size()) << c.piece << " frames";
        const auto first = std::mismatch(got.begin(), got.end(), reference.begin()).first - got.begin();
        EXPECT_EQ(static_cast<std::size_t>(first), got.size())
            << c.piece << " frames, pulls of " << c.pullBytes << " bytes: first difference at sample " << first;
    }
}

TEST_F(DecodeRenderTest, LongRenderRunsWhileTheLibrarySynthLockIsHeld)
{
    // One chord held for eight seconds: nothing is due between its start and its end.
    testsmf::SongTrack t;
    for (std::uint8_t c = 0; c < 16; ++c)
        for (std::uint8_t n = 0; n < 4; ++n)
            t.note(0, c, static_cast<std::uint8_t>(40 + c * 2 + n * 5), 480 * 16, 90);
    const testsmf::Bytes song = testsmf::MakeSong(480, {t});
    const HSTREAM s = BASS_MIDI_StreamCreateFile(TRUE, song.data(), 0, song.size(), BASS_STREAM_DECODE, 0);
    ASSERT_NE(s, 0u);
    std::vector<std::int16_t> block(2 * 44100);
    ASSERT_EQ(BASS_ChannelGetData(s, block.data(), 4096 * 4), 4096u * 4);  // the chord starts

    // What a played stream's render holds: the export must go on without it.
    std::unique_lock held(audiolib::SynthLock());
    auto pulled = std::async(std::launch::async, [&] { return BASS_ChannelGetData(s, block.data(), 44100 * 4); });
    const bool ranFree = pulled.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    held.unlock();
    EXPECT_TRUE(ranFree) << "the decoding render waited for the library's synth lock";
    EXPECT_EQ(pulled.get(), 44100u * 4);
    EXPECT_GT(*std::max_element(block.begin(), block.end()), 1000);
    BASS_StreamFree(s);
}

}  // namespace
