// Event syncs: data words of parsed raw bytes, syncs that call back into their stream,
// and a song source feeding events at exact sample positions through the stream.

#include <gtest/gtest.h>

#include <vector>

#include "audiolib.h"
#include "stream.h"
#include "support/midistreamrig.h"

using bankmaker::Wave;

namespace {

constexpr DWORD kEventSync = BASS_SYNC_MIDI_EVENT | BASS_SYNC_MIXTIME;

DWORD Word(DWORD type, DWORD chan, DWORD param) { return type << 24 | chan << 16 | param; }

struct Recorder {
    std::vector<DWORD> words;
    std::vector<QWORD> positions;
    static void Proc(HSYNC, DWORD channel, DWORD data, void* user)
    {
        auto* r = static_cast<Recorder*>(user);
        r->words.push_back(data);
        r->positions.push_back(BASS_ChannelGetPosition(channel, BASS_POS_BYTE));
    }
};

class Syncs : public ::testing::Test {
protected:
    void SetUp() override { font = rig::StartWithBank(dir.path / "a.sf2", {{"Sine", 0, 0, Wave::Sine, 0.5}}); }
    void TearDown() override { rig::Stop(font); }
    rig::TempDir dir;
    HSOUNDFONT font = 0;
};

TEST_F(Syncs, RawBytesGiveOneWordPerEventInOrder)
{
    const HSTREAM parser = BASS_MIDI_StreamCreate(16, 0, 1);
    Recorder rec;
    ASSERT_NE(BASS_ChannelSetSync(parser, kEventSync, 0, &Recorder::Proc, &rec), 0u);
    const BYTE bytes[] = {
        0x90, 0x3C, 0x64,                    // note on
        0x3E, 0xF8, 0x65,                    // running status, a clock byte inside the message
        0xB1, 0x07, 0x50,                    // volume on channel 1
        0xFE, 0x0A, 0x20,                    // active sensing, then pan by running status
        0x63, 0x01, 0x06, 0x02,              // NRPN number and data entry: plain controllers
        0xC1, 0x05, 0x06,                    // two program changes by running status
        0xE0, 0x00, 0x40,                    // pitch wheel centre
        0x80, 0x3C, 0x40,                    // note off
        0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7,  // GM system on
        0x3E, 0x00,                          // data with no running status after system exclusive: dropped
        0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x02, 0x0F, 0xF7,  // part 11 is a rhythm part
    };
    const DWORD n = BASS_MIDI_StreamEvents(parser, BASS_MIDI_EVENTS_RAW | BASS_MIDI_EVENTS_SYNC, bytes, sizeof bytes);
    const std::vector<DWORD> want = {
        Word(MIDI_EVENT_NOTE, 0, 0x643C),
        Word(MIDI_EVENT_NOTE, 0, 0x653E),
        Word(MIDI_EVENT_VOLUME, 1, 0x50),
        Word(MIDI_EVENT_PAN, 1, 0x20),
        Word(MIDI_EVENT_CONTROL, 1, 0x0163),
        Word(MIDI_EVENT_CONTROL, 1, 0x0206),
        Word(MIDI_EVENT_PROGRAM, 1, 5),
        Word(MIDI_EVENT_PROGRAM, 1, 6),
        Word(MIDI_EVENT_PITCH, 0, 8192),
        Word(MIDI_EVENT_NOTE, 0, 0x3C),
        Word(MIDI_EVENT_SYSTEM, 0, MIDI_SYSTEM_GM1),
        Word(MIDI_EVENT_DRUMS, 10, 1),
    };
    EXPECT_EQ(rec.words, want);
    EXPECT_EQ(n, want.size());
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(parser, 10, MIDI_EVENT_DRUMS), 1u);

    // Without BASS_MIDI_EVENTS_SYNC the events apply and no sync runs; nor for single events.
    rec.words.clear();
    EXPECT_EQ(BASS_MIDI_StreamEvents(parser, BASS_MIDI_EVENTS_RAW, bytes, 3), 1u);
    EXPECT_TRUE(BASS_MIDI_StreamEvent(parser, 0, MIDI_EVENT_VOLUME, 1));
    EXPECT_TRUE(rec.words.empty());
}

TEST_F(Syncs, WatchOneTypeAndRemoveFromInsideTheSync)
{
    const HSTREAM s = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 0);
    struct Once {
        int calls = 0;
        static void Proc(HSYNC sync, DWORD channel, DWORD, void* user)
        {
            ++static_cast<Once*>(user)->calls;
            EXPECT_TRUE(BASS_ChannelRemoveSync(channel, sync));
        }
    } once;
    ASSERT_NE(BASS_ChannelSetSync(s, kEventSync, MIDI_EVENT_PROGRAM, &Once::Proc, &once), 0u);
    const BYTE bytes[] = {0x90, 0x40, 0x40, 0xC0, 0x01, 0xC0, 0x02};
    BASS_MIDI_StreamEvents(s, BASS_MIDI_EVENTS_RAW | BASS_MIDI_EVENTS_SYNC, bytes, sizeof bytes);
    EXPECT_EQ(once.calls, 1);
    EXPECT_EQ(BASS_ChannelSetSync(s, 12345, 0, &Once::Proc, &once), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
}

// A stream holds a bounded number of syncs: every one of them runs when its event comes,
// and one more is refused with an error instead of being dropped unseen.
TEST_F(Syncs, EveryHeldSyncRunsAndOneTooManyIsRefused)
{
    const HSTREAM s = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 0);
    Recorder recorder;
    for (std::size_t i = 0; i < audiolib::Stream::kMaxSyncs; ++i)
        ASSERT_NE(BASS_ChannelSetSync(s, kEventSync, MIDI_EVENT_PROGRAM, &Recorder::Proc, &recorder), 0u) << i;
    EXPECT_EQ(BASS_ChannelSetSync(s, kEventSync, MIDI_EVENT_PROGRAM, &Recorder::Proc, &recorder), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_MEM);
    const BYTE program[] = {0xC0, 0x05};
    BASS_MIDI_StreamEvents(s, BASS_MIDI_EVENTS_RAW | BASS_MIDI_EVENTS_SYNC, program, sizeof program);
    EXPECT_EQ(recorder.words.size(), audiolib::Stream::kMaxSyncs);
    BASS_StreamFree(s);
}

TEST_F(Syncs, SyncThatSendsToItsOwnStreamIsHeard)
{
    const HSTREAM s = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 0);
    // Every note the stream parses is doubled an octave up by the sync, on the same stream.
    const auto octave = [](HSYNC, DWORD channel, DWORD data, void*) {
        if ((data >> 24) == MIDI_EVENT_NOTE) {
            EXPECT_TRUE(BASS_MIDI_StreamEvent(channel, (data >> 16) & 0xFF, MIDI_EVENT_NOTE, (data & 0xFFFF) + 12));
        }
    };
    ASSERT_NE(BASS_ChannelSetSync(s, kEventSync, 0, octave, nullptr), 0u);
    const BYTE on[] = {0x90, 57, 100};  // 220 Hz
    BASS_MIDI_StreamEvents(s, BASS_MIDI_EVENTS_RAW | BASS_MIDI_EVENTS_SYNC, on, sizeof on);
    const rig::Pcm p = rig::Pull(s, 22050);
    EXPECT_GT(rig::Tone(p.left, 220, 4410, 17640), 0.02);
    EXPECT_GT(rig::Tone(p.left, 440, 4410, 17640), 0.02);
}

// A song of two events: a note at frame 1000, its note-off at frame 30000; 44100 frames long.
class TwoNoteSong : public audiolib::EventSource {
public:
    std::uint64_t framesToNextEvent() override { return (next_ < 2 ? at_[next_] : 44100) - pos_; }
    void dispatchDue(audiolib::Stream& stream) override
    {
        while (next_ < 2 && at_[next_] == pos_) {
            const std::uint8_t msg[3] = {0x90, 69, static_cast<std::uint8_t>(next_ == 0 ? 100 : 0)};
            stream.dispatchRaw(msg, 3);
            ++next_;
        }
    }
    void advance(std::uint64_t frames) override { pos_ = std::min<std::uint64_t>(pos_ + frames, 44100); }
    std::uint64_t lengthFrames() const override { return 44100; }
    std::uint64_t positionFrames() const override { return pos_; }
    bool seekFrames(audiolib::Stream&, std::uint64_t frame) override
    {
        pos_ = frame;
        next_ = frame > at_[0] ? (frame > at_[1] ? 2 : 1) : 0;
        return true;
    }
    bool ended() const override { return pos_ >= 44100; }

private:
    std::uint64_t at_[2] = {1000, 30000};
    std::uint64_t pos_ = 0;
    std::size_t next_ = 0;
};

TEST_F(Syncs, SongEventsFireAtTheirSamplePositionsAndTheSongEnds)
{
    const HSTREAM s = audiolib::CreateStream(BASS_STREAM_DECODE, 0, std::make_unique<TwoNoteSong>());
    ASSERT_NE(s, 0u);
    Recorder rec, end;
    ASSERT_NE(BASS_ChannelSetSync(s, kEventSync, 0, &Recorder::Proc, &rec), 0u);
    ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, &Recorder::Proc, &end), 0u);
    EXPECT_EQ(BASS_ChannelGetLength(s, BASS_POS_BYTE), 176400u);

    const rig::Pcm p = rig::Pull(s, 50000);  // asks past the end
    EXPECT_EQ(p.left.size(), 44100u);
    EXPECT_EQ(rec.words, (std::vector<DWORD>{Word(MIDI_EVENT_NOTE, 0, 100 << 8 | 69), Word(MIDI_EVENT_NOTE, 0, 69)}));
    EXPECT_EQ(rec.positions, (std::vector<QWORD>{4000, 120000}));
    EXPECT_LT(rig::Peak(p.left, 0, 1000), 1e-4);  // silent before the note's position
    EXPECT_GT(rig::Peak(p.left, 1000, 2000), 0.01);
    EXPECT_EQ(end.words.size(), 1u);
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_STOPPED));
    EXPECT_EQ(BASS_ChannelGetData(s, std::vector<short>(100).data(), 200), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);

    // Seeking back plays the song again.
    ASSERT_TRUE(BASS_ChannelSetPosition(s, 0, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PLAYING));
    EXPECT_EQ(rig::Pull(s, 50000).left.size(), 44100u);
    EXPECT_EQ(rec.words.size(), 4u);
    EXPECT_FALSE(BASS_ChannelSetPosition(s, 176404, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
}

}  // namespace
