/*
 * Answers the channel questions (drum channel, instrument or kit present, swap partner) from the
 * shared state and sends the events that bring the synthesizer's channels back to a known state.
 * ResetMidiSystem is the full reset: it records the mode, switches the possible second drum
 * channels off, puts the streams in GS mode, and resets the channel values through
 * ResetChannelState, which ends by sending the bank fallback. Every load and store is relaxed.
 */
#include "channelstate.h"

#include "enginestate.h"
#include "kreMfx.h"
#include "utility.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

template <std::size_t N>
const SwapPair* FindPair(const SwapPair (&table)[N], std::uint8_t program)
{
    // Returns the first pair that holds program on either side, or nullptr when no pair does.
    for (const SwapPair& pair : table)
        if (pair.a == program || pair.b == program)
            return &pair;
    return nullptr;
}

template <std::size_t N>
std::uint8_t PartnerIn(const SwapPair (&table)[N], std::uint8_t program)
{
    const SwapPair* pair = FindPair(table, program);
    if (pair == nullptr)
        return program;
    // Either side maps to the other: in MelodicSwap, 0 gives 43 and 43 gives 0, while 5 stays 5.
    return pair->a == program ? pair->b : pair->a;
}

}  // namespace

bool InstrumentExists(std::uint8_t bank, std::uint8_t program)
{
    // The bounds test comes first because a uint8_t can reach 255 but the table has only 128 rows
    // and columns.
    return bank < 128 && program < 128 && InstrumentPresent[bank][program].load(relaxed) != 0;
}

bool DrumKitExists(std::uint8_t program) { return program < 128 && DrumKitPresent[program].load(relaxed) != 0; }

bool IsDrumChannel(DWORD channel)
{
    const std::int32_t second = SecondDrumChannel.load(relaxed);
    // SecondDrumChannel counts from 1, so 9 marks channel 8 and 11 marks channel 10; -1 or 0
    // leaves only channel 9.
    return channel == 9 || (channel == 8 && second == 9) || (channel == 10 && second == 11);
}

std::uint8_t MelodicSwapOf(std::uint8_t program) { return PartnerIn(MelodicSwap, program); }
std::uint8_t KitSwapOf(std::uint8_t program) { return PartnerIn(KitSwap, program); }
bool HasMelodicSwap(std::uint8_t program) { return FindPair(MelodicSwap, program) != nullptr; }
bool HasKitSwap(std::uint8_t program) { return FindPair(KitSwap, program) != nullptr; }

void SendMidiEvent(DWORD stream, DWORD channel, DWORD event, DWORD param)
{
    BASS_MIDI_StreamEvent(stream, channel, event, param);
}

void SetDrumChannel(std::int16_t number, std::uint32_t on)
{
    if (number < 1 || number > 16)
        return;
    BASS_MIDI_StreamEvent(LiveStream.load(relaxed), static_cast<DWORD>(number - 1), MIDI_EVENT_DRUMS, on);
}

void ResetMidiSystem(std::uint8_t mode)
{
    SynthMode.store(mode, relaxed);
    // Numbers 9 and 11 reach channels 8 and 10, the two possible second drum channels, so both go
    // back to melodic.
    SetDrumChannel(9, 0);
    SetDrumChannel(11, 0);
    const HSTREAM live = LiveStream.load(relaxed);
    // Every mode runs the synthesizer as GS; the mode asked for is only recorded.
    BASS_MIDI_StreamEvent(live, 0, MIDI_EVENT_SYSTEM, MIDI_SYSTEM_GS);
    if (PlayerMode.load(relaxed) != 0)
        BASS_MIDI_StreamEvent(SongStream.load(relaxed), 0, MIDI_EVENT_SYSTEM, MIDI_SYSTEM_GS);
    if (DrumEffects.load(relaxed) == 0) {
        BASS_MIDI_StreamEvent(live, 9, MIDI_EVENT_REVERB, 0);
        BASS_MIDI_StreamEvent(live, 9, MIDI_EVENT_CHORUS, 0);
    }
    ResetChannelState();
    for (DWORD ch = 0; ch < 16; ++ch) {
        ChannelMfx[ch].store(0, relaxed);
        SetChannelMfx(live, ch, 0, MfxLiveSet);
    }
    ClearPianoNotes();
}

void ResetChannelState()
{
    // Cleared before ApplyBankFallback at the end, so that call treats only channel 9 as a drum
    // channel.
    SecondDrumChannel.store(-1, relaxed);
    for (int ch = 0; ch < 16; ++ch) {
        // 255 means unlocked; a locked channel keeps its bank and program, and the fallback below
        // works from those.
        if (LockProgram[ch].load(relaxed) == 255) {
            ChannelBank[ch].store(0, relaxed);
            ChannelProgram[ch].store(0, relaxed);
        }
        ChannelVolume[ch].store(127, relaxed);
        ChannelExpression[ch].store(127, relaxed);
        ChannelPan[ch].store(64, relaxed);
        ChannelReverb[ch].store(0, relaxed);
        ChannelChorus[ch].store(0, relaxed);
    }
    ApplyBankFallback(PlayerMode.load(relaxed) != 0 ? SongStream.load(relaxed) : LiveStream.load(relaxed));
}

void ResetSongOverrides()
{
    for (int ch = 0; ch < 16; ++ch) {
        LockProgram[ch].store(255, relaxed);
        LockBank[ch].store(255, relaxed);
    }
    TempoOverride.store(-1.0f, relaxed);
}

void ApplyBankFallback(HSTREAM stream)
{
    for (DWORD ch = 0; ch < 16; ++ch) {
        const std::uint8_t p = ChannelProgram[ch].load(relaxed);
        const std::uint8_t b = ChannelBank[ch].load(relaxed);
        if (IsDrumChannel(ch)) {
            // A drum channel gets only the kit swap, e.g. kit 8 becomes 56; its bank is left
            // alone.
            if (HasKitSwap(p))
                BASS_MIDI_StreamEvent(stream, ch, MIDI_EVENT_PROGRAM, KitSwapOf(p));
        } else if (b == 0 || !InstrumentExists(b, p)) {
            BASS_MIDI_StreamEvent(stream, ch, MIDI_EVENT_BANK, 0);
            if (HasMelodicSwap(p))
                BASS_MIDI_StreamEvent(stream, ch, MIDI_EVENT_PROGRAM, MelodicSwapOf(p));
        }
    }
}
