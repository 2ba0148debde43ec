#include "kreMfx.h"

#include <cstddef>

std::atomic<HFX> MfxHandles[2][16];
std::atomic<HFX> MfxSecondHandles[2][16];
std::atomic<std::uint8_t> AutoMfxTable[256][256];

namespace {

// Parameter records by kind; index 0 of each table is unused (kind 0 means none).
constexpr BASS_DX8_DISTORTION DistortionKinds[7] = {
    {},
    {-24, 10, 4400, 2400, 8000},
    {-28, 15, 2400, 1400, 8000},
    {-27, 15, 3500, 2200, 8000},
    {-27, 15, 4000, 2000, 8000},
    {-28, 22, 4800, 1400, 8000},
    {-30, 35, 5800, 3200, 8000},
};

constexpr BASS_DX8_FLANGER FlangerKinds[4] = {
    {},
    {36, 46, 70, 7, 1, 0.4f, BASS_DX8_PHASE_ZERO},
    {48, 44, -24, 4, 1, 3.2f, BASS_DX8_PHASE_NEG_90},
    {56, 88, -24, 0.3f, 1, 2, BASS_DX8_PHASE_90},
};

constexpr BASS_DX8_COMPRESSOR CompressorKinds[5] = {
    {}, {3, 3, 1500, -18, 3, 0}, {4, 3, 1500, -25, 4, 0}, {5, 3, 1500, -26, 10, 0}, {7, 3, 1500, -32, 16, 0},
};

constexpr BASS_DX8_PARAMEQ ParamEqKinds[8] = {
    {}, {590, 12, -15}, {1200, 25, -11}, {7000, 12, 13}, {100, 28, -15}, {10000, 28, 4}, {12000, 24, 7}, {12000, 36, 9},
};

// One effect of a preset: the library's effect type and its parameter record.
struct EffectChoice {
    DWORD type = 0;  // 0 = none
    const void* params = nullptr;
};

EffectChoice Distortion(DWORD kind) { return {BASS_FX_DX8_DISTORTION, &DistortionKinds[kind]}; }
EffectChoice Flanger(DWORD kind) { return {BASS_FX_DX8_FLANGER, &FlangerKinds[kind]}; }
EffectChoice Compressor(DWORD kind) { return {BASS_FX_DX8_COMPRESSOR, &CompressorKinds[kind]}; }
EffectChoice ParamEq(DWORD kind) { return {BASS_FX_DX8_PARAMEQ, &ParamEqKinds[kind]}; }

// The combined presets run their first effect, then the second: the second is placed
// one priority step below the single effects (priority 0), the equalizer bands stay
// above both (priority 1).
constexpr int FirstPriority = 0;
constexpr int SecondPriority = -1;

bool ValidTarget(DWORD channel, DWORD set) { return channel < 16 && set < 2; }

// Puts h into slot; a handle found there was placed by another thread meanwhile and is
// removed, so the channel never keeps two effects in one slot.
void StoreHandle(std::atomic<HFX>& slot, DWORD c, HFX h)
{
    const HFX previous = slot.exchange(h, std::memory_order_relaxed);
    if (previous != 0 && previous != h)
        BASS_ChannelRemoveFX(c, previous);
}

// Replaces the channel's effects of the set by first (and second, for the combined
// presets). A type of 0 places nothing.
void PlaceEffects(HSTREAM stream, DWORD channel, DWORD set, EffectChoice first, EffectChoice second = {})
{
    if (!ValidTarget(channel, set))
        return;
    const DWORD c = BASS_MIDI_StreamGetChannel(stream, channel);
    RemoveChannelMfx(c, channel, set);
    if (first.type != 0) {
        const HFX h = BASS_ChannelSetFX(c, first.type, FirstPriority);
        StoreHandle(MfxHandles[set][channel], c, h);
        BASS_FXSetParameters(h, first.params);
    }
    if (second.type != 0) {
        const HFX h = BASS_ChannelSetFX(c, second.type, SecondPriority);
        StoreHandle(MfxSecondHandles[set][channel], c, h);
        BASS_FXSetParameters(h, second.params);
    }
}

struct AutoCell {
    std::uint8_t program;
    std::uint8_t bank;
    std::uint8_t preset;
};

// The instruments that get an effect by themselves: (program, bank MSB) -> preset.
constexpr AutoCell AutoCells[] = {
    {0, 2, 16},  {0, 64, 22}, {1, 0, 22},  {1, 64, 23},  {2, 0, 9},   {2, 1, 7},    {3, 0, 7},    {3, 1, 8},
    {4, 0, 9},   {4, 1, 8},   {4, 2, 9},   {4, 65, 9},   {5, 0, 15},  {5, 1, 14},   {5, 2, 7},    {7, 0, 9},
    {7, 1, 9},   {8, 0, 16},  {8, 1, 9},   {9, 0, 16},   {10, 0, 14}, {11, 1, 7},   {11, 2, 7},   {11, 3, 8},
    {16, 0, 7},  {17, 0, 8},  {18, 0, 11}, {18, 1, 8},   {18, 64, 7}, {20, 0, 7},   {22, 1, 16},  {22, 64, 22},
    {24, 0, 15}, {24, 1, 7},  {25, 0, 15}, {25, 1, 7},   {26, 0, 14}, {26, 64, 20}, {27, 0, 9},   {27, 1, 9},
    {27, 2, 9},  {28, 0, 9},  {29, 0, 2},  {29, 1, 3},   {29, 2, 7},  {30, 0, 4},   {30, 1, 5},   {30, 2, 5},
    {32, 0, 14}, {32, 1, 14}, {32, 2, 14}, {33, 0, 14},  {36, 0, 14}, {37, 0, 14},  {38, 0, 14},  {38, 1, 14},
    {39, 0, 14}, {44, 1, 8},  {50, 0, 9},  {52, 65, 9},  {53, 2, 8},  {54, 0, 9},   {56, 64, 22}, {63, 1, 7},
    {64, 0, 16}, {66, 1, 16}, {67, 0, 14}, {73, 65, 24}, {79, 0, 9},  {80, 0, 15},  {81, 0, 9},   {81, 1, 8},
    {82, 1, 7},  {83, 64, 9}, {84, 0, 9},  {84, 1, 6},   {87, 0, 14}, {87, 1, 14},  {88, 0, 7},   {88, 64, 15},
    {89, 0, 9},  {89, 64, 9}, {90, 0, 14}, {90, 66, 10}, {92, 0, 8},  {95, 0, 9},   {96, 0, 7},   {99, 0, 9},
    {103, 0, 9}, {106, 0, 7}, {109, 0, 7},
};
static_assert(std::size(AutoCells) == 91);

}  // namespace

void InitAutoMfxTable()
{
    for (auto& set : MfxHandles)
        for (auto& h : set)
            h.store(0, std::memory_order_relaxed);
    for (auto& set : MfxSecondHandles)
        for (auto& h : set)
            h.store(0, std::memory_order_relaxed);
    for (auto& row : AutoMfxTable)
        for (auto& cell : row)
            cell.store(0, std::memory_order_relaxed);
    for (const AutoCell& cell : AutoCells)
        AutoMfxTable[cell.program + 1][cell.bank].store(cell.preset, std::memory_order_relaxed);
}

std::uint8_t AutoMfxFor(std::uint8_t program, std::uint8_t bank)
{
    if (program > 127)
        return 0;
    return AutoMfxTable[program + 1][bank].load(std::memory_order_relaxed);
}

void SetChannelMfx(HSTREAM stream, DWORD channel, DWORD preset, DWORD set)
{
    if (preset == 0) {
        SetMfxDistortion(stream, channel, 0, set);
    } else if (preset <= 6) {
        SetMfxDistortion(stream, channel, preset, set);
    } else if (preset <= 9) {
        SetMfxFlanger(stream, channel, preset - 6, set);
    } else if (preset <= 13) {
        SetMfxCompressor(stream, channel, preset - 9, set);
    } else if (preset <= 17) {
        SetMfxParamEq(stream, channel, preset - 13, set);
    } else if (preset == 18) {  // "Phaser + Emphasis": Sim Phaser, then Medium Emphasis 1
        PlaceEffects(stream, channel, set, Flanger(3), ParamEq(2));
    } else if (preset == 19) {  // "Dist + Comp": Classic Distortion, then Medium Compressor
        PlaceEffects(stream, channel, set, Distortion(4), Compressor(2));
    } else if (preset == 20) {  // "Bass + Comp": Bass emphasis, then Light Compressor
        PlaceEffects(stream, channel, set, ParamEq(1), Compressor(1));
    } else if (preset == 21) {  // "Phaser + Comp": Sim Phaser, then Light Compressor
        PlaceEffects(stream, channel, set, Flanger(3), Compressor(1));
    } else if (preset <= 24) {
        SetMfxParamEq(stream, channel, preset - 17, set);
    }
    // 25 and above: the channel keeps its effects.
}

void SetMfxDistortion(HSTREAM stream, DWORD channel, DWORD kind, DWORD set)
{
    PlaceEffects(stream, channel, set, kind >= 1 && kind <= 6 ? Distortion(kind) : EffectChoice{});
}

void SetMfxFlanger(HSTREAM stream, DWORD channel, DWORD kind, DWORD set)
{
    PlaceEffects(stream, channel, set, kind >= 1 && kind <= 3 ? Flanger(kind) : EffectChoice{});
}

void SetMfxCompressor(HSTREAM stream, DWORD channel, DWORD kind, DWORD set)
{
    PlaceEffects(stream, channel, set, kind >= 1 && kind <= 4 ? Compressor(kind) : EffectChoice{});
}

void SetMfxParamEq(HSTREAM stream, DWORD channel, DWORD kind, DWORD set)
{
    PlaceEffects(stream, channel, set, kind >= 1 && kind <= 7 ? ParamEq(kind) : EffectChoice{});
}

void RemoveChannelMfx(DWORD c, DWORD channel, DWORD set)
{
    if (!ValidTarget(channel, set))
        return;
    // Taken out of the slot first, so a concurrent setter never removes the same handle
    // twice nor keeps one that was removed here.
    const HFX first = MfxHandles[set][channel].exchange(0, std::memory_order_relaxed);
    const HFX second = MfxSecondHandles[set][channel].exchange(0, std::memory_order_relaxed);
    BASS_ChannelRemoveFX(c, first);
    if (second != 0)
        BASS_ChannelRemoveFX(c, second);
}
