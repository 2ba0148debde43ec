// MIDI streams on a decoding stream: notes, channels, mix levels, banks and bad calls.

#include <gtest/gtest.h>

#include <fluidsynth.h>

#include <cmath>

#include "audiolib.h"
#include "fxchain.h"
#include "internal.h"
#include "stream.h"
#include "support/midistreamrig.h"

using bankmaker::SynthPreset;
using bankmaker::Wave;

namespace {

// Half a second at 44100 frames a second, the rate the reference synth is set to.
constexpr std::size_t kHalfSecond = 22050;

// SetUp writes a bank with a sine, a square and a noise preset, starts the library with it through
// the rig, and makes a 16-channel decoding stream; TearDown stops the rig with that font.
class MidiStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        font = rig::StartWithBank(dir.path / "a.sf2",
                                  {{"Sine A", 0, 0, Wave::Sine, 0.5},
                                   {"Square A", 0, 1, Wave::Square, 0.5},
                                   {"Kit A", 128, 0, Wave::Noise, 0.5}});
        // A decoding stream is read only through rig::Pull; playing it fails with
        // BASS_ERROR_DECODE, as the last test checks.
        stream = BASS_MIDI_StreamCreate(16, BASS_STREAM_DECODE, 0);
        ASSERT_NE(stream, 0u);
    }
    void TearDown() override { rig::Stop(font); }
    // The key goes in the low byte and the velocity in the next, so velocity 0 ends the note. With
    // s 0, the fixture's stream is used.
    void Note(DWORD chan, int key, int vel, HSTREAM s = 0)
    {
        ASSERT_TRUE(BASS_MIDI_StreamEvent(s ? s : stream, chan, MIDI_EVENT_NOTE, key | vel << 8));
    }

    rig::TempDir dir;
    HSOUNDFONT font = 0;
    HSTREAM stream = 0;
};

// A plain FluidSynth synth with the library's settings, for comparison.
struct ReferenceSynth {
    // Uses the library's rate, synth gain and polyphony, with memory locking off. sfload's last
    // argument 1 resets the presets, so the bank's programs are selected at once.
    explicit ReferenceSynth(const std::filesystem::path& bank)
    {
        settings = new_fluid_settings();
        fluid_settings_setnum(settings, "synth.sample-rate", 44100.0);
        fluid_settings_setnum(settings, "synth.gain", audiolib::Stream::kSynthGain);
        fluid_settings_setint(settings, "synth.polyphony", 128);
        fluid_settings_setint(settings, "synth.lock-memory", 0);
        synth = new_fluid_synth(settings);
        fluid_synth_sfload(synth, bank.c_str(), 1);
    }
    // The synth goes first, since it was made from the settings.
    ~ReferenceSynth()
    {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }
    // Renders like the library does: 16-bit, in blocks of the given size.
    rig::Pcm Render(std::size_t frames)
    {
        rig::Pcm out;
        std::vector<float> l(frames), r(frames);
        // Left and right go into separate buffers, each at offset 0 with stride 1.
        fluid_synth_write_float(synth, static_cast<int>(frames), l.data(), 0, 1, r.data(), 0, 1);
        for (std::size_t i = 0; i < frames; ++i) {
            // Rounds to a 16-bit step and clamps. For example 0.5 gives 16384, back to 0.5; 1.2
            // gives 39322, clamped to 32767, so about 0.99997.
            const auto q = [](float v) { return std::clamp(std::lrintf(v * 32768.0f), -32768L, 32767L) / 32768.0f; };
            out.left.push_back(q(l[i]));
            out.right.push_back(q(r[i]));
        }
        return out;
    }
    fluid_settings_t* settings;
    fluid_synth_t* synth;
};

TEST_F(MidiStream, NoteSoundsAtItsPitchAndLevelAndStopsOnNoteOff)
{
    // The same note played directly on FluidSynth gives the level the stream must match.
    ReferenceSynth ref(dir.path / "a.sf2");
    fluid_synth_noteon(ref.synth, 0, 69, 100);
    const rig::Pcm want = ref.Render(kHalfSecond);

    Note(0, 69, 100);
    const rig::Pcm on = rig::Pull(stream, kHalfSecond);
    ASSERT_EQ(on.left.size(), kHalfSecond);
    // Every Tone reading in these tests uses the same window arguments, so ratios between readings
    // compare like with like.
    const double a440 = rig::Tone(on.left, 440, 4410, 17640);
    EXPECT_GT(a440, 0.015);
    // The stream's 440 Hz level must be within 6 % of the reference's.
    EXPECT_NEAR(rig::Tone(on.left, 440, 4410, 17640) / rig::Tone(want.left, 440, 4410, 17640), 1.0, 0.06);
    // 466.16 Hz is a semitone above 440 Hz, so a key mapped one step off would show up here.
    EXPECT_LT(rig::Tone(on.left, 466.16, 4410, 17640), a440 / 30);  // not a semitone off

    Note(0, 69, 0);
    const rig::Pcm off = rig::Pull(stream, kHalfSecond);
    // After the note-off, the part of the half second that is checked must be near silent.
    EXPECT_LT(rig::Peak(off.left, 11025, 11025), 0.002);
}

TEST_F(MidiStream, NoteIsOnItsOwnChannelsBuffer)
{
    // A -15 dB band at 440 Hz on channel 0's effect chain touches channel 0 only.
    ASSERT_TRUE(audiolib::detail::WithFxChain(BASS_MIDI_StreamGetChannel(stream, 0), [](audiolib::FxChain& fx) {
        // Band 1 on channel 0's chain: centre 440 Hz, bandwidth 2, gain -15 dB.
        ASSERT_TRUE(fx.add(1, BASS_FX_DX8_PARAMEQ, 0));
        BASS_DX8_PARAMEQ eq{440.0f, 2.0f, -15.0f};
        ASSERT_TRUE(fx.setParameters(1, &eq));
    }));
    Note(0, 69, 100);
    const double cut = rig::Tone(rig::Pull(stream, kHalfSecond).left, 440, 4410, 17640);
    // The note is released and half a second is pulled, so its tail cannot reach the channel 1
    // reading.
    Note(0, 69, 0);
    rig::Pull(stream, kHalfSecond);
    Note(1, 69, 100);
    const double plain = rig::Tone(rig::Pull(stream, kHalfSecond).left, 440, 4410, 17640);
    // Converts the ratio to dB: for example a cut of 0.178 of plain gives 20 * log10(0.178), about
    // -15 dB.
    EXPECT_NEAR(20 * std::log10(cut / plain), -15.0, 1.5);
}

TEST_F(MidiStream, MixLevelZeroSilencesOneChannelOnly)
{
    // Reverb at full first: silence below then means the mute also covers channel 0's reverb, and
    // the read after the mute shows that mix level leaves reverb alone.
    ASSERT_TRUE(BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_REVERB, 127));
    ASSERT_TRUE(BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_MIXLEVEL, 0));
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(stream, 0, MIDI_EVENT_MIXLEVEL), 0u);
    Note(0, 69, 127);
    Note(1, 81, 127);  // 880 Hz on channel 1
    const rig::Pcm pcm = rig::Pull(stream, kHalfSecond);
    // Channel 0's 440 Hz is gone while channel 1's 880 Hz still sounds, so the mute is per
    // channel.
    EXPECT_LT(rig::Tone(pcm.left, 440, 4410, 17640), 1e-4);
    EXPECT_GT(rig::Tone(pcm.left, 880, 4410, 17640), 0.015);

    // A note held through the mute sounds again when the level comes back.
    ASSERT_TRUE(BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_MIXLEVEL, 100));
    // The reverb value set before the mute is still reported after it.
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(stream, 0, MIDI_EVENT_REVERB), 127u);
    EXPECT_GT(rig::Tone(rig::Pull(stream, kHalfSecond).left, 440, 4410, 17640), 0.015);
    Note(0, 69, 0);
    rig::Pull(stream, kHalfSecond);

    // At 50 % a new note on channel 0 sounds 6 dB down from full level.
    Note(1, 81, 0);
    // Channel 1 is released so only channel 0 sounds. A level of 50 halves the amplitude: 20 *
    // log10(0.5) is -6.02 dB.
    ASSERT_TRUE(BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_MIXLEVEL, 50));
    Note(0, 69, 127);
    const double half = rig::Tone(rig::Pull(stream, kHalfSecond).left, 440, 4410, 17640);
    // The same held note is raised back to 100 for the full reading, so the two readings differ
    // only by mix level.
    ASSERT_TRUE(BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_MIXLEVEL, 100));
    const double full = rig::Tone(rig::Pull(stream, kHalfSecond).left, 440, 4410, 17640);
    EXPECT_NEAR(20 * std::log10(half / full), -6.02, 0.5);
}

TEST_F(MidiStream, TransposeShiftsNotesAndTheirNoteOffs)
{
    // With 112 the key-57 note, 220 Hz, sounds an octave up at 440 Hz; setting 100 afterwards
    // changes only notes played later.
    ASSERT_TRUE(BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_TRANSPOSE, 112));
    Note(0, 57, 100);  // 220 Hz played an octave up
    ASSERT_TRUE(BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_TRANSPOSE, 100));
    const rig::Pcm on = rig::Pull(stream, kHalfSecond);
    EXPECT_GT(rig::Tone(on.left, 440, 4410, 17640), 0.015);
    EXPECT_LT(rig::Tone(on.left, 220, 4410, 17640), 0.005);
    // The note-off carries key 57 as sent, and it must still end the note sounding at 440 Hz.
    Note(0, 57, 0);  // ends the transposed note although the transposition changed
    EXPECT_LT(rig::Peak(rig::Pull(stream, kHalfSecond).left, 11025, 11025), 0.002);
}

TEST_F(MidiStream, GetEventReportsCurrentValues)
{
    // The defaults: tempo 500000 microseconds per quarter note, that is 120 beats a minute, and
    // volume 100.
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(stream, 0, MIDI_EVENT_TEMPO), 500000u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(stream, 3, MIDI_EVENT_VOLUME), 100u);
    ASSERT_TRUE(BASS_MIDI_StreamEvent(stream, 3, MIDI_EVENT_VOLUME, 90));
    ASSERT_TRUE(BASS_MIDI_StreamEvent(stream, 0, MIDI_EVENT_TEMPO, 400000));
    // Pan 20 on channel 3, then program 5; the call returns 2, one for each message. Volume stays
    // at 90 because no raw byte touches it.
    const BYTE raw[] = {0xB3, 10, 20, 0xC3, 5};
    ASSERT_EQ(BASS_MIDI_StreamEvents(stream, BASS_MIDI_EVENTS_RAW, raw, sizeof raw), 2u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(stream, 3, MIDI_EVENT_VOLUME), 90u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(stream, 3, MIDI_EVENT_PAN), 20u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(stream, 3, MIDI_EVENT_PROGRAM), 5u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(stream, 0, MIDI_EVENT_TEMPO), 400000u);
    // Channel 9 is a drum channel without any event setting it.
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(stream, 9, MIDI_EVENT_DRUMS), 1u);
}

// Raw bytes through a stream sound as a plain FluidSynth synth given the same messages.
TEST_F(MidiStream, RawBytesSoundAsPlainFluidSynth)
{
    // Whole messages in groups; between groups both synths render 2000 frames.
    const std::vector<std::vector<std::vector<BYTE>>> groups = {
        {{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0xC1, 1}, {0xB1, 7, 90}, {0xB1, 10, 20}, {0x90, 60, 100}},
        {{0x91, 64, 80}, {0x91, 67, 70}, {0x99, 36, 120}, {0xB0, 91, 100}, {0xB1, 93, 60}},
        {{0xE1, 0x00, 0x50}, {0xB0, 1, 90}, {0xD1, 80}, {0xA0, 60, 50}},
        {{0xB1, 101, 0}, {0xB1, 100, 0}, {0xB1, 6, 12}, {0xB1, 38, 0}, {0xE1, 0x7F, 0x7F}},
        {{0x80, 60, 0}, {0xB1, 64, 127}, {0x91, 64, 0}, {0xB1, 11, 60}, {0x92, 72, 110}},
        {{0xB1, 64, 0}, {0x99, 38, 90}, {0xB2, 121, 0}, {0xC2, 0}, {0x92, 76, 90}},
        {{0xB0, 123, 0}, {0xB1, 120, 0}, {0x82, 76, 0}},
    };
    ReferenceSynth ref(dir.path / "a.sf2");
    rig::Pcm ours, theirs;
    // The last channel status sent to the library, so a repeated status byte is left out; 0 after
    // a sysex, since a sysex clears running status.
    std::uint8_t running = 0;
    for (const auto& group : groups) {
        // The library gets one byte string per group, with running status and a clock
        // byte inside every message; the reference gets each message through its API.
        std::vector<BYTE> bytes;
        for (const auto& m : group) {
            // A message is sent under running status only if its status equals the last one and is
            // a channel message.
            const bool same = m[0] == running && m[0] < 0xF0;
            for (std::size_t i = same ? 1 : 0; i < m.size(); ++i) {
                bytes.push_back(m[i]);
                // A clock byte follows the first data byte of every message but a sysex. With
                // running status the loop starts at 1, so the clock still follows that byte.
                if (i == 1 && m[0] != 0xF0)
                    bytes.push_back(0xF8);
            }
            // Stored after the message is written, so the next message is compared with this one.
            running = m[0] < 0xF0 ? m[0] : 0;
            const int chan = m[0] & 15;
            switch (m[0] & 0xF0) {
            case 0x80: fluid_synth_noteoff(ref.synth, chan, m[1]); break;
            case 0x90:
                // A note-on with velocity 0 is a note-off for the reference, as in MIDI.
                m[2] ? fluid_synth_noteon(ref.synth, chan, m[1], m[2]) : fluid_synth_noteoff(ref.synth, chan, m[1]);
                break;
            case 0xA0: fluid_synth_key_pressure(ref.synth, chan, m[1], m[2]); break;
            case 0xB0: fluid_synth_cc(ref.synth, chan, m[1], m[2]); break;
            case 0xC0: fluid_synth_program_change(ref.synth, chan, m[1]); break;
            case 0xD0: fluid_synth_channel_pressure(ref.synth, chan, m[1]); break;
            case 0xE0: fluid_synth_pitch_bend(ref.synth, chan, m[1] | m[2] << 7); break;
            default:
                // Strips the leading 0xF0 and the closing 0xF7, since fluid_synth_sysex takes only
                // the bytes between them.
                fluid_synth_sysex(ref.synth, reinterpret_cast<const char*>(m.data() + 1),
                                  static_cast<int>(m.size() - 2), nullptr, nullptr, nullptr, 0);
            }
        }
        // The count returned must equal the messages in the group; the clock bytes are not
        // counted.
        ASSERT_EQ(BASS_MIDI_StreamEvents(stream, BASS_MIDI_EVENTS_RAW, bytes.data(), static_cast<DWORD>(bytes.size())),
                  group.size());
        const rig::Pcm a = rig::Pull(stream, 2000), b = ref.Render(2000);
        ours.left.insert(ours.left.end(), a.left.begin(), a.left.end());
        ours.right.insert(ours.right.end(), a.right.begin(), a.right.end());
        theirs.left.insert(theirs.left.end(), b.left.begin(), b.left.end());
        theirs.right.insert(theirs.right.end(), b.right.begin(), b.right.end());
    }
    // The reference is the signal and the difference is the noise, summed over both sides. 60 dB
    // means the noise energy is at most a millionth of the signal's.
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < theirs.left.size(); ++i) {
        for (const auto& [x, y] :
             {std::pair(ours.left[i], theirs.left[i]), std::pair(ours.right[i], theirs.right[i])}) {
            signal += double(y) * y;
            noise += double(x - y) * (x - y);
        }
    }
    // A floor on the signal keeps two silent renders from passing as a match.
    ASSERT_GT(signal, 1.0);
    // max keeps the ratio finite when both renders are identical.
    EXPECT_GE(10 * std::log10(signal / std::max(noise, 1e-20)), 60.0);
}

TEST_F(MidiStream, BadCallsFailAndChangeNothing)
{
    struct Case {
        HSTREAM handle;
        DWORD chan, event, param;
        int error;
    };
    // stream + 1 is a library channel, not a stream; channel 16 is one past the last of 16; 128 is
    // over the 7-bit range; mix level goes up to 200; key 200 is over 127.
    const Case cases[] = {
        {0, 0, MIDI_EVENT_VOLUME, 10, BASS_ERROR_HANDLE},
        {stream + 1, 0, MIDI_EVENT_VOLUME, 10, BASS_ERROR_HANDLE},  // a library channel
        {stream + 4096, 0, MIDI_EVENT_VOLUME, 10, BASS_ERROR_HANDLE},
        {stream, 16, MIDI_EVENT_VOLUME, 10, BASS_ERROR_ILLPARAM},
        {stream, 0, 999, 10, BASS_ERROR_ILLTYPE},
        {stream, 0, MIDI_EVENT_VOLUME, 128, BASS_ERROR_ILLPARAM},
        {stream, 0, MIDI_EVENT_MIXLEVEL, 201, BASS_ERROR_ILLPARAM},
        {stream, 0, MIDI_EVENT_NOTE, 200 | 100 << 8, BASS_ERROR_ILLPARAM},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(BASS_MIDI_StreamEvent(c.handle, c.chan, c.event, c.param));
        EXPECT_EQ(BASS_ErrorGetCode(), c.error) << c.chan << " " << c.event << " " << c.param;
    }
    // Volume and mix level still have their defaults, so none of the failed calls changed
    // anything.
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(stream, 0, MIDI_EVENT_VOLUME), 100u);
    EXPECT_EQ(BASS_MIDI_StreamGetEvent(stream, 0, MIDI_EVENT_MIXLEVEL), 100u);
    // A failing call that returns a count returns DWORD(-1) and sets the error.
    EXPECT_EQ(BASS_MIDI_StreamEvents(stream, BASS_MIDI_EVENTS_RAW, nullptr, 3), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    EXPECT_EQ(BASS_ChannelGetData(stream, nullptr, 400), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    // Fails with 0, not DWORD(-1), since it returns a handle.
    EXPECT_EQ(BASS_MIDI_StreamGetChannel(stream, 16), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    EXPECT_FALSE(BASS_ChannelPlay(stream, FALSE));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DECODE);
    // Nothing sounds after all of that.
    EXPECT_LT(rig::Peak(rig::Pull(stream, 4410).left, 0, 4410), 1e-4);
}

}  // namespace
