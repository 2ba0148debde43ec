// Song streams sound as the song wrote it: every event at its frame (against plain
// FluidSynth fed the same events at their frames), the whole channel state after a seek,
// and the bound on the time a stretched song plays.

#include <gtest/gtest.h>

#include <fluidsynth.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "audiolib.h"
#include "songstream.h"
#include "stream.h"
#include "support/chasesongs.h"
#include "support/midistreamrig.h"
#include "support/smfbuilder.h"

using audiolib::Stream;
using bankmaker::Wave;

namespace {

using Message = std::vector<std::uint8_t>;
using Pcm16 = std::vector<std::int16_t>;

// The library's rounding of a sample to 16 bits.
std::int16_t ToPcm(float v)
{
    const float s = v * 32768.0f;
    return s >= 32767.0f ? 32767 : s <= -32768.0f ? -32768 : static_cast<std::int16_t>(std::lrintf(s));
}

double SnrDb(const Pcm16& want, const Pcm16& got)
{
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        const double d = double(got.at(i)) - want[i];
        signal += double(want[i]) * want[i];
        noise += d * d;
    }
    return noise == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(signal / noise);
}

// Plain FluidSynth with the library's settings, rendering as a stream does (a stereo pair
// per MIDI channel and the effects pair, summed in the same order) and fed each message at
// its frame, with the meaning the library gives the system-exclusive messages it acts on.
class Reference {
public:
    Reference(const std::string& bank, int polyphony)
    {
        settings_ = new_fluid_settings();
        fluid_settings_setnum(settings_, "synth.sample-rate", rig::kRate);
        fluid_settings_setint(settings_, "synth.polyphony", polyphony);
        fluid_settings_setint(settings_, "synth.audio-channels", 16);
        fluid_settings_setint(settings_, "synth.audio-groups", 16);
        fluid_settings_setnum(settings_, "synth.gain", Stream::kSynthGain);
        fluid_settings_setint(settings_, "synth.lock-memory", 0);
        synth_ = new_fluid_synth(settings_);
        EXPECT_GE(fluid_synth_sfload(synth_, bank.c_str(), 1), 0);
        dry_.assign(32 * 128, 0.0f);
        wet_.assign(4 * 128, 0.0f);
    }
    ~Reference()
    {
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
    }

    void render(std::size_t frames, Pcm16& out)
    {
        while (frames > 0) {
            const std::size_t n = std::min<std::size_t>(frames, 128);
            std::array<float*, 32> dry;
            std::array<float*, 4> wet;
            for (std::size_t i = 0; i < dry.size(); ++i)
                dry[i] = dry_.data() + i * 128;
            for (std::size_t i = 0; i < wet.size(); ++i)
                wet[i] = wet_.data() + i * 128;
            std::fill(dry_.begin(), dry_.end(), 0.0f);
            std::fill(wet_.begin(), wet_.end(), 0.0f);
            fluid_synth_process(synth_, int(n), 4, wet.data(), 32, dry.data());
            for (std::size_t i = 0; i < n; ++i) {
                float l = wet[0][i], r = wet[1][i];
                l += wet[2][i];
                r += wet[3][i];
                for (int c = 0; c < 16; ++c) {
                    l += dry[2 * c][i];
                    r += dry[2 * c + 1][i];
                }
                out.push_back(ToPcm(l));
                out.push_back(ToPcm(r));
            }
            frames -= n;
        }
    }

    void send(const Message& m)
    {
        const int c = m[0] & 15;
        switch (m[0] & 0xF0) {
        case 0x80: fluid_synth_noteoff(synth_, c, m[1]); return;
        case 0x90: m[2] ? fluid_synth_noteon(synth_, c, m[1], m[2]) : fluid_synth_noteoff(synth_, c, m[1]); return;
        case 0xA0: fluid_synth_key_pressure(synth_, c, m[1], m[2]); return;
        case 0xB0: fluid_synth_cc(synth_, c, m[1], m[2]); return;
        case 0xC0:
            program_[c] = m[1];
            fluid_synth_program_change(synth_, c, m[1]);
            return;
        case 0xD0: fluid_synth_channel_pressure(synth_, c, m[1]); return;
        case 0xE0: fluid_synth_pitch_bend(synth_, c, m[1] | m[2] << 7); return;
        default: break;
        }
        // System exclusive, F0 .. F7: the resets and the GS rhythm part as the library
        // takes them, anything else for FluidSynth itself.
        const bool gmReset = m.size() == 6 && m[1] == 0x7E && m[3] == 0x09;
        const bool gsReset = m.size() == 11 && m[1] == 0x41 && m[5] == 0x40 && m[6] == 0x00 && m[7] == 0x7F;
        const bool rhythm = m.size() == 11 && m[1] == 0x41 && m[5] == 0x40 && (m[6] & 0xF0) == 0x10 && m[7] == 0x15;
        if (gmReset || gsReset) {
            fluid_synth_system_reset(synth_);
            program_.fill(0);
        } else if (rhythm) {
            const int part = m[6] & 0x0F;
            const int chan = part == 0 ? 9 : part <= 9 ? part - 1 : part;
            fluid_synth_set_channel_type(synth_, chan, m[8] ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
            fluid_synth_program_change(synth_, chan, program_[chan]);
        } else {
            fluid_synth_sysex(synth_, reinterpret_cast<const char*>(m.data() + 1), int(m.size() - 2), nullptr, nullptr,
                              nullptr, 0);
        }
    }

private:
    fluid_settings_t* settings_;
    fluid_synth_t* synth_;
    std::vector<float> dry_, wet_;
    std::array<int, 16> program_{};
};

// A song kept both as tracks for the file and as messages at frames for the reference.
// Division 441 at 44,100 Hz: a tick lasts tempo / 10,000 frames exactly.
class TimedSong {
public:
    static constexpr std::uint16_t kDivision = 441;

    explicit TimedSong(int tracks) : tracks_(tracks) {}
    void tempo(std::uint32_t tick, std::uint32_t micros)
    {
        tempos_[tick] = micros;
        tracks_[0].tempo(tick, micros);
    }
    void add(int track, std::uint32_t tick, const Message& m)
    {
        messages_.push_back({tick, track, m});
        // The file's sysex events carry their length after F0.
        Message bytes = m;
        if (m[0] == 0xF0)
            bytes.insert(bytes.begin() + 1, std::uint8_t(m.size() - 1));
        AddBytes(tracks_[track], tick, bytes);
    }
    void note(int track, std::uint32_t tick, std::uint8_t chan, std::uint8_t key, std::uint32_t length,
              std::uint8_t velocity)
    {
        add(track, tick, {std::uint8_t(0x90 | chan), key, velocity});
        add(track, tick + length, {std::uint8_t(0x80 | chan), key, 0});
    }
    std::uint64_t frameOf(std::uint32_t tick) const
    {
        std::uint64_t frame = 0;
        std::uint32_t at = 0, tempo = 500000;
        for (const auto& [t, micros] : tempos_) {
            if (t >= tick)
                break;
            frame += std::uint64_t(t - at) * tempo / 10000;
            at = t;
            tempo = micros;
        }
        return frame + std::uint64_t(tick - at) * tempo / 10000;
    }
    testsmf::Bytes file() const { return testsmf::MakeSong(kDivision, tracks_); }

    // Renders the song through the reference, each message at its frame, to lengthFrames.
    Pcm16 renderReference(Reference& ref, std::uint64_t lengthFrames) const
    {
        // At one tick, track order then the order added, as the library reads a file.
        std::vector<Timed> sorted = messages_;
        std::stable_sort(sorted.begin(), sorted.end(), [](const Timed& a, const Timed& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
        });
        Pcm16 out;
        std::uint64_t done = 0;
        for (const Timed& t : sorted) {
            const std::uint64_t frame = frameOf(t.tick);
            ref.render(frame - done, out);
            done = frame;
            ref.send(t.bytes);
        }
        ref.render(lengthFrames - done, out);
        return out;
    }

private:
    struct Timed {
        std::uint32_t tick;
        int track;
        Message bytes;
    };
    static void AddBytes(testsmf::SongTrack& t, std::uint32_t tick, const Message& b)
    {
        switch (b.size()) {
        case 2: t.at(tick, {b[0], b[1]}); break;
        case 3: t.at(tick, {b[0], b[1], b[2]}); break;
        case 7: t.at(tick, {b[0], b[1], b[2], b[3], b[4], b[5], b[6]}); break;
        case 12: t.at(tick, {b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11]}); break;
        default: FAIL() << "no message of " << b.size() << " bytes in these songs";
        }
    }

    std::vector<testsmf::SongTrack> tracks_;
    std::vector<Timed> messages_;
    std::map<std::uint32_t, std::uint32_t> tempos_{{0, 500000}};
};

Message GsReset() { return {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}; }

// Registered parameter rpn of channel c set to msb/lsb, then the null parameter.
void AddRpn(TimedSong& s, int track, std::uint32_t tick, std::uint8_t c, std::uint8_t rpn, std::uint8_t msb,
            std::uint8_t lsb)
{
    const std::uint8_t cc = 0xB0 | c;
    for (const Message& m : std::vector<Message>{
             {cc, 101, 0}, {cc, 100, rpn}, {cc, 6, msb}, {cc, 38, lsb}, {cc, 101, 127}, {cc, 100, 127}})
        s.add(track, tick, m);
}

class SongSound : public ::testing::Test {
protected:
    void SetUp() override
    {
        font = rig::StartWithBank(bankPath,
                                  {{"Sine", 0, 0, Wave::Sine, 0.5},
                                   {"Square", 0, 1, Wave::Square, 0.5},
                                   {"Saw", 0, 2, Wave::Saw, 0.5},
                                   {"Kit", 128, 0, Wave::Noise, 0.5}});
    }
    void TearDown() override { rig::Stop(font); }

    HSTREAM Open(const testsmf::Bytes& bytes)
    {
        const std::string path = dir.file("song.mid");
        testsmf::WriteFile(path, bytes);
        return BASS_MIDI_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE | BASS_UNICODE, 0);
    }
    // Pulls a decoding stream to its end in blocks of an odd size.
    static Pcm16 Drain(HSTREAM s)
    {
        Pcm16 all, block(3001 * 2);
        for (;;) {
            const DWORD got = BASS_ChannelGetData(s, block.data(), DWORD(block.size() * 2));
            if (got == DWORD(-1) || got == 0)
                break;
            all.insert(all.end(), block.begin(), block.begin() + got / 2);
        }
        return all;
    }

    rig::TempDir dir;
    const std::filesystem::path bankPath = dir.path / "bank.sf2";
    HSOUNDFONT font = 0;
};

TEST_F(SongSound, EveryEventSoundsAsFluidSynthFedItAtItsFrame)
{
    // Four tracks: tempo changes; dense chords on channel 0; fast notes under a pitch-bend
    // range of 7 with the wheel moving and a fine tuning on channel 1; drums on channel 9
    // and on channel 2 made a rhythm part by a GS message; controller moves throughout.
    TimedSong song(4);
    song.tempo(200, 430000);
    song.tempo(420, 370000);
    song.tempo(640, 610000);
    song.add(1, 0, GsReset());
    for (std::uint8_t c : {0, 1, 2})
        song.add(1, 0, {std::uint8_t(0xC0 | c), std::uint8_t(c == 2 ? 0 : c)});
    song.add(1, 0, {0xC0 | 3, 2});
    AddRpn(song, 2, 0, 1, 0, 7, 0);
    AddRpn(song, 2, 3, 1, 1, 0x48, 0x10);
    song.add(3, 5, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x13, 0x15, 0x01, 0x17, 0xF7});
    for (std::uint32_t t = 10; t < 860; t += 23) {
        const std::uint8_t root = std::uint8_t(48 + (t / 23) % 12);
        const std::uint8_t velocity = std::uint8_t(40 + (t * 7) % 80);
        for (std::uint8_t k : {0, 4, 7, 11, 14, 19})
            song.note(1, t + k % 3, 0, std::uint8_t(root + k), 17 + (t % 5), velocity);
        song.add(1, t + 1, {0xB0, 10, std::uint8_t((t * 5) % 128)});
    }
    for (std::uint32_t t = 7; t < 860; t += 3) {
        song.note(2, t, 1, std::uint8_t(60 + (t * 5) % 24), 2, std::uint8_t(50 + t % 60));
        if (t % 9 == 1)
            song.add(2, t, {0xE1, std::uint8_t(t % 128), std::uint8_t(32 + t % 64)});
        if (t % 21 == 4)
            song.add(2, t, {0xB1, 11, std::uint8_t(60 + t % 60)});
    }
    for (std::uint32_t t = 0; t < 860; t += 11) {
        song.note(3, t + 1, 9, 36, 1, 100);
        song.note(3, t + 6, 2, 38, 3, 90);
        if (t % 44 == 0)
            song.add(3, t + 2, {0xB3, 1, std::uint8_t(t % 128)});
        song.note(3, t + 4, 3, std::uint8_t(40 + t % 30), 8, 70);
    }
    const HSTREAM s = Open(song.file());
    ASSERT_NE(s, 0u) << BASS_ErrorGetCode();
    const Pcm16 ours = Drain(s);
    ASSERT_EQ(ours.size() * 2, BASS_ChannelGetLength(s, BASS_POS_BYTE));

    Reference ref(bankPath.string(), int(BASS_GetConfig(BASS_CONFIG_MIDI_VOICES)));
    const Pcm16 theirs = song.renderReference(ref, ours.size() / 2);
    ASSERT_EQ(theirs.size(), ours.size());
    int peak = 0;
    for (const std::int16_t v : theirs)
        peak = std::max(peak, std::abs(int(v)));
    ASSERT_GT(peak, 3000) << "the song is too quiet to tell";
    EXPECT_GE(SnrDb(theirs, ours), 100.0);
}

// Reported values that the seek must bring back with the sound.
constexpr DWORD kReported[] = {MIDI_EVENT_VOLUME, MIDI_EVENT_PAN,     MIDI_EVENT_EXPRESSION, MIDI_EVENT_MODULATION,
                               MIDI_EVENT_REVERB, MIDI_EVENT_CHORUS,  MIDI_EVENT_CHANPRES,   MIDI_EVENT_PITCH,
                               MIDI_EVENT_DRUMS,  MIDI_EVENT_PROGRAM, MIDI_EVENT_SYSTEM};

TEST_F(SongSound, AfterASeekTheNoteSoundsAsAfterPlayingFromTheStart)
{
    // The middle, off the synth's 64-frame grid.
    const std::size_t middle = 44100 + 17;
    for (const chase::Case& c : chase::Cases()) {
        SCOPED_TRACE(c.name);
        const testsmf::Bytes file = testsmf::MakeSong(chase::kDivision, {chase::Song(c, false)});

        const HSTREAM played = Open(file);
        ASSERT_NE(played, 0u);
        Pcm16 whole(middle * 2);
        ASSERT_EQ(BASS_ChannelGetData(played, whole.data(), DWORD(middle * 4)), DWORD(middle * 4));
        const Pcm16 rest = Drain(played);
        whole.insert(whole.end(), rest.begin(), rest.end());
        const Pcm16 fromStart(whole.begin() + 2 * middle, whole.end());

        const HSTREAM seeked = Open(file);
        ASSERT_NE(seeked, 0u);
        ASSERT_TRUE(BASS_ChannelSetPosition(seeked, middle * 4, BASS_POS_BYTE));
        for (const DWORD type : kReported)
            EXPECT_EQ(BASS_MIDI_StreamGetEvent(seeked, chase::kChannel, type),
                      BASS_MIDI_StreamGetEvent(played, chase::kChannel, type))
                << "event " << type;
        const Pcm16 afterSeek = Drain(seeked);
        ASSERT_EQ(afterSeek.size(), fromStart.size());
        EXPECT_GE(SnrDb(fromStart, afterSeek), 60.0);
        BASS_StreamFree(played);
        BASS_StreamFree(seeked);
    }
}

TEST_F(SongSound, ADecodingStreamDrivenPastFullScaleStaysBelowIt)
{
    // A chord of 24 loud square notes at twice the channel's level: far over full scale.
    const HSTREAM s = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 0);
    ASSERT_NE(s, 0u);
    for (DWORD c = 0; c < 3; ++c) {
        ASSERT_TRUE(BASS_MIDI_StreamEvent(s, c, MIDI_EVENT_PROGRAM, 1));
        ASSERT_TRUE(BASS_MIDI_StreamEvent(s, c, MIDI_EVENT_MIXLEVEL, 200));
        for (DWORD k = 0; k < 8; ++k)
            ASSERT_TRUE(BASS_MIDI_StreamEvent(s, c, MIDI_EVENT_NOTE, (57 + 5 * k + c) | 127 << 8));
    }
    Pcm16 pcm(44100 * 2);
    ASSERT_EQ(BASS_ChannelGetData(s, pcm.data(), 44100 * 4), 44100u * 4);
    int peak = 0;
    for (const std::int16_t v : pcm)
        peak = std::max(peak, std::abs(int(v)));
    EXPECT_LT(peak, 32767);
    EXPECT_GT(peak, 32000) << "not loud enough to need the limiter";
}

TEST_F(SongSound, ASongStretchedPastTheTimeBoundEndsAtIt)
{
    struct BoundScope {
        BoundScope() { audiolib::SetSongTimeBound(3); }
        ~BoundScope() { audiolib::SetSongTimeBound(audiolib::kMaxSongSeconds); }
    } bound;
    // One second of song with a note every half second, played eight times slower.
    testsmf::SongTrack t;
    t.note(0, 0, 69, 400).note(480, 0, 72, 400).end(960);
    const HSTREAM s = Open(testsmf::MakeSong(480, {t}));
    ASSERT_NE(s, 0u);
    int ends = 0;
    const auto countEnd = [](HSYNC, DWORD, DWORD, void* user) { ++*static_cast<int*>(user); };
    ASSERT_NE(BASS_ChannelSetSync(s, BASS_SYNC_END | BASS_SYNC_MIXTIME, 0, countEnd, &ends), 0u);
    ASSERT_TRUE(BASS_MIDI_StreamEvent(s, 0, MIDI_EVENT_TEMPO, 4000000));

    EXPECT_EQ(Drain(s).size(), 3u * 44100 * 2);
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_STOPPED));
    EXPECT_EQ(ends, 1);
    // Three eighths of the song were played.
    EXPECT_NEAR(double(BASS_ChannelGetPosition(s, BASS_POS_BYTE)), 0.375 * 44100 * 4, 8.0);

    // A seek starts the count again; the song's own tempo plays it whole within the bound.
    ASSERT_TRUE(BASS_ChannelSetPosition(s, 0, BASS_POS_BYTE));
    EXPECT_EQ(BASS_ChannelIsActive(s), DWORD(BASS_ACTIVE_PLAYING));
    EXPECT_EQ(Drain(s).size(), 44100u * 2);
    EXPECT_EQ(BASS_ChannelGetPosition(s, BASS_POS_BYTE), BASS_ChannelGetLength(s, BASS_POS_BYTE));
}

}  // namespace
