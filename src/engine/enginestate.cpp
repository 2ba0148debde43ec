/*
 * Defines the shared engine values, each with its start value, and ResetEngineState, which stores
 * those values again group by group. Arrays defined without an initializer have static storage, so
 * every element starts at 0; arrays that start elsewhere, such as PianoShow, the locks and the mix
 * levels, spell out all 16 entries. The reset uses plain atomic assignments, which are
 * sequentially consistent stores rather than the relaxed ones used elsewhere.
 */
#include "enginestate.h"

// Every definition carries its start value, and ResetEngineState below sets the same
// value: the two lists change together.

std::atomic<HSTREAM> ParserStream{0};
std::atomic<HSTREAM> LiveStream{0};
std::atomic<HSYNC> ParserSync{0};
BASS_MIDI_FONT Fonts[FontCount] = {};
std::string FontPaths[FontCount];
std::int32_t MelodicBankSize = 0;
std::int32_t DrumBankSize = 0;

// No initializer: static storage zero-fills these, giving the 0 start value that the reset below
// also writes.
std::atomic<std::uint8_t> ChannelBank[16];
std::atomic<std::uint8_t> ChannelProgram[16];
std::atomic<std::uint8_t> ChannelVolume[16];
std::atomic<std::uint8_t> ChannelExpression[16];
std::atomic<std::uint8_t> ChannelPan[16];
std::atomic<std::uint8_t> ChannelReverb[16];
std::atomic<std::uint8_t> ChannelChorus[16];
std::atomic<std::uint8_t> ChannelMfx[16];
std::atomic<std::uint8_t> ChannelVelocity[16];
std::atomic<std::uint8_t> PianoShow[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

std::atomic<std::uint8_t> DrumGroupActivity[8];
std::atomic<std::uint8_t> MidiInActivity{0};
std::atomic<std::int32_t> CurrentChannel{0};
std::atomic<std::uint8_t> SynthMode{4};
// 0, not the -1 that a channel reset writes; IsDrumChannel treats 0 like -1, so only channel 9
// counts as drums.
std::atomic<std::int32_t> SecondDrumChannel{0};

std::atomic<std::uint8_t> PlayerMode{0};

std::atomic<HSTREAM> SongStream{0};
std::atomic<HSYNC> SongSync{0};

std::string SongPath;
std::string SongFileName = "No song loaded";
std::string SongLengthText = "00:00";
std::string SongTimeSig;

std::atomic<std::int32_t> SongLengthMs{0};
std::atomic<float> SongTempo{0.0f};
std::atomic<std::int32_t> SongTranspose{0};
std::atomic<std::int32_t> SongPositionMs{0};
std::atomic<float> SongPercent{0.0f};

// -1.0 is not above 0, so no tempo override is in force.
std::atomic<float> TempoOverride{-1.0f};
std::atomic<std::uint8_t> LockBank[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                          255, 255, 255, 255, 255, 255, 255, 255};
std::atomic<std::uint8_t> LockProgram[16] = {255, 255, 255, 255, 255, 255, 255, 255,
                                             255, 255, 255, 255, 255, 255, 255, 255};
std::atomic<std::uint8_t> TrackMixLevel[16] = {100, 100, 100, 100, 100, 100, 100, 100,
                                               100, 100, 100, 100, 100, 100, 100, 100};

std::atomic<std::uint8_t> ExportAbort{0};

std::string InstrumentNames[128][128];
// The empty braces zero every element, so no instrument or kit counts as present until the name
// tables are built.
std::atomic<std::uint8_t> InstrumentPresent[128][128] = {};
std::string DrumKitNames[128];
std::atomic<std::uint8_t> DrumKitPresent[128] = {};

std::atomic<std::int16_t> AudioDevice{1};
std::atomic<std::int16_t> MidiInDevice{0};
std::atomic<std::int16_t> BufferLength{100};
std::atomic<std::int16_t> Polyphony{64};
std::atomic<std::int16_t> MasterVolume{80};
std::atomic<std::int16_t> DrumEffects{0};
std::atomic<std::int16_t> MuteChannel{0};
std::atomic<std::uint8_t> DisplayStyle{0};
std::atomic<std::uint8_t> LedLock{0};
std::atomic<std::uint8_t> PreloadSamples{1};
std::atomic<std::uint8_t> AutoPlay{1};
std::atomic<std::uint8_t> CheckUpgrades{1};
std::atomic<std::uint8_t> AutoMfx{1};
std::atomic<std::int16_t> ExportQuality{2};
std::atomic<std::uint8_t> RemapEnabled{1};
std::atomic<std::uint8_t> EqualizerEnabled{0};
std::atomic<std::int32_t> EqGains[6] = {};
std::atomic<std::uint8_t> DrumLevels[8] = {100, 100, 100, 100, 100, 100, 100, 100};

// Each key's members start at 0 through their default member initializers.
SIMNOTE_TYPE PianoNotes[128];

void ResetEngineState()
{
    ParserStream = 0;
    LiveStream = 0;
    ParserSync = 0;
    for (auto& font : Fonts)
        font = {};
    for (auto& path : FontPaths)
        path.clear();
    MelodicBankSize = 0;
    DrumBankSize = 0;

    // These are the start values, not the channel-reset defaults of ResetChannelState: volume and
    // expression go to 0 rather than 127, and pan to 0 rather than 64.
    for (int c = 0; c < 16; ++c) {
        ChannelBank[c] = 0;
        ChannelProgram[c] = 0;
        ChannelVolume[c] = 0;
        ChannelExpression[c] = 0;
        ChannelPan[c] = 0;
        ChannelReverb[c] = 0;
        ChannelChorus[c] = 0;
        ChannelMfx[c] = 0;
        ChannelVelocity[c] = 0;
        PianoShow[c] = 1;
    }
    for (auto& light : DrumGroupActivity)
        light = 0;
    MidiInActivity = 0;
    CurrentChannel = 0;
    SynthMode = 4;
    // Back to 0, the value before the first channel reset, not the -1 that ResetChannelState
    // writes.
    SecondDrumChannel = 0;

    PlayerMode = 0;
    SongStream = 0;
    SongSync = 0;
    SongPath.clear();
    SongFileName = "No song loaded";
    SongLengthText = "00:00";
    SongTimeSig.clear();
    SongLengthMs = 0;
    SongTempo = 0.0f;
    SongTranspose = 0;
    SongPositionMs = 0;
    SongPercent = 0.0f;
    TempoOverride = -1.0f;
    // Every lock returns to 255, so no channel keeps a held bank or program into the next channel
    // reset.
    for (int c = 0; c < 16; ++c) {
        LockBank[c] = 255;
        LockProgram[c] = 255;
        TrackMixLevel[c] = 100;
    }
    ExportAbort = 0;

    // The presence flags are cleared along with the names, so InstrumentExists and DrumKitExists
    // report nothing until the tables are rebuilt.
    for (auto& bank : InstrumentNames)
        for (auto& name : bank)
            name.clear();
    for (auto& bank : InstrumentPresent)
        for (auto& present : bank)
            present = 0;
    for (auto& name : DrumKitNames)
        name.clear();
    for (auto& present : DrumKitPresent)
        present = 0;

    AudioDevice = 1;
    MidiInDevice = 0;
    BufferLength = 100;
    Polyphony = 64;
    MasterVolume = 80;
    DrumEffects = 0;
    MuteChannel = 0;
    DisplayStyle = 0;
    LedLock = 0;
    PreloadSamples = 1;
    AutoPlay = 1;
    CheckUpgrades = 1;
    AutoMfx = 1;
    ExportQuality = 2;
    RemapEnabled = 1;
    EqualizerEnabled = 0;
    for (auto& gain : EqGains)
        gain = 0;
    for (auto& level : DrumLevels)
        level = 100;

    // dyn and count both go to 0, so no key is shown as sounding.
    for (auto& note : PianoNotes) {
        note.dyn = 0;
        note.count = 0;
    }
}
