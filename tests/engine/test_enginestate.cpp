// ResetEngineState against the program's own start: every shared value, changed, comes
// back to the value its definition gives it. The definitions and the reset are two lists
// that must change together; this test notices when they drift apart.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <type_traits>
#include <vector>

#include "enginestate.h"

namespace {

// Calls f on every value that enginestate.h declares, in one fixed order.
template <typename F>
void ForEachValue(F&& f)
{
    f(ParserStream);
    f(LiveStream);
    f(ParserSync);
    for (auto& font : Fonts) {
        f(font.font);
        f(font.preset);
        f(font.bank);
    }
    for (auto& path : FontPaths)
        f(path);
    f(MelodicBankSize);
    f(DrumBankSize);
    for (auto* table : {ChannelBank, ChannelProgram, ChannelVolume, ChannelExpression, ChannelPan, ChannelReverb,
                        ChannelChorus, ChannelMfx, ChannelVelocity, PianoShow, LockBank, LockProgram, TrackMixLevel})
        for (int c = 0; c < 16; ++c)
            f(table[c]);
    for (auto& light : DrumGroupActivity)
        f(light);
    f(MidiInActivity);
    f(CurrentChannel);
    f(SynthMode);
    f(SecondDrumChannel);
    f(PlayerMode);
    f(SongStream);
    f(SongSync);
    f(SongPath);
    f(SongFileName);
    f(SongLengthText);
    f(SongTimeSig);
    f(SongLengthMs);
    f(SongTempo);
    f(SongTranspose);
    f(SongPositionMs);
    f(SongPercent);
    f(TempoOverride);
    f(ExportAbort);
    for (auto& bank : InstrumentNames)
        for (auto& name : bank)
            f(name);
    for (auto& bank : InstrumentPresent)
        for (auto& present : bank)
            f(present);
    for (auto& name : DrumKitNames)
        f(name);
    for (auto& present : DrumKitPresent)
        f(present);
    for (auto* option : {&AudioDevice, &MidiInDevice, &BufferLength, &Polyphony, &MasterVolume, &DrumEffects,
                         &MuteChannel, &ExportQuality})
        f(*option);
    for (auto* option : {&DisplayStyle, &LedLock, &PreloadSamples, &AutoPlay, &CheckUpgrades, &AutoMfx, &RemapEnabled,
                         &EqualizerEnabled})
        f(*option);
    for (auto& gain : EqGains)
        f(gain);
    for (auto& level : DrumLevels)
        f(level);
    for (auto& note : PianoNotes) {
        f(note.dyn);
        f(note.count);
    }
}

std::vector<std::string> Values()
{
    std::vector<std::string> values;
    ForEachValue([&values]<typename T>(T& value) {
        if constexpr (std::is_same_v<T, std::string>)
            values.push_back(value);
        else if constexpr (std::is_arithmetic_v<T>)
            values.push_back(std::to_string(value));
        else
            values.push_back(std::to_string(value.load()));
    });
    return values;
}

// Gives every value another one.
void ChangeAll()
{
    ForEachValue([]<typename T>(T& value) {
        if constexpr (std::is_same_v<T, std::string>)
            value += "changed";
        else if constexpr (std::is_arithmetic_v<T>)
            value = static_cast<T>(value + 1);
        else
            value = static_cast<decltype(value.load())>(value.load() + 1);
    });
}

TEST(EngineState, ResetGivesBackTheStartValues)
{
    // Nothing in this program has touched the state yet: these are the definitions' values.
    const std::vector<std::string> start = Values();
    ChangeAll();
    const std::vector<std::string> changed = Values();
    ASSERT_EQ(changed.size(), start.size());
    for (std::size_t i = 0; i < start.size(); ++i)
        ASSERT_NE(changed[i], start[i]) << "value " << i << " was not changed";

    ResetEngineState();
    const std::vector<std::string> reset = Values();
    for (std::size_t i = 0; i < start.size(); ++i)
        EXPECT_EQ(reset[i], start[i]) << "value " << i;
}

}  // namespace
