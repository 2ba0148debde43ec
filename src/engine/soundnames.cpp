/*
 * Builds the instrument and drum-kit name tables from the opened bank files, counting the presets
 * found, then checks the result against fixed names, minimum counts and bank-file sizes. A name of
 * at most one character counts as absent and gets an "Unknown" placeholder, and names taken from
 * the third file end in "*". A failed check reports the corruption and frees the audio output,
 * leaving NamesBuilt at 0 so the next call builds again.
 */
#include "soundnames.h"

#include "audiolib.h"
#include "bankvalues.h"
#include "channelstate.h"
#include "enginehooks.h"
#include "enginestate.h"
#include "utility.h"

#include <string_view>

std::int32_t InstrumentCount = 0;
std::int32_t DrumKitCount = 0;
std::uint8_t NamesBuilt = 0;

namespace {

constexpr int DrumBank = 128;  // the library's bank of drum kits
constexpr const char* CorruptedText = "ERROR: Resource corrupted reinstall Program";

// Bank files by role (indices into Fonts).
constexpr int MelodicFile = 0;
constexpr int DrumFile = 1;
constexpr int SecondFile = 2;
constexpr int ThirdFile = 3;

// Accepts text only when each lead byte is followed by the number of continuation bytes it
// announces; lead bytes C0, C1 and above F4, and a continuation byte in lead position, are
// rejected.
bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        if (lead < 0x80)
            extra = 0;
        else if ((lead & 0xE0) == 0xC0 && lead >= 0xC2)
            extra = 1;
        else if ((lead & 0xF0) == 0xE0)
            extra = 2;
        else if ((lead & 0xF8) == 0xF0 && lead <= 0xF4)
            extra = 3;
        else
            return false;
        // The sequence would run past the end: a lone C3 as the last byte gives i + 1 >= size, so
        // the text is invalid.
        if (i + extra >= text.size() && extra > 0)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

// Preset names are 8-bit text. UTF-8 stays as it is; anything else is taken as Latin-1.
std::string toDisplayText(const char* raw)
{
    if (!raw)
        return {};
    const std::string_view text(raw);
    if (isValidUtf8(text))
        return std::string(text);
    std::string converted;
    // Each input byte gives at most two output bytes.
    converted.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            converted += c;
        } else {
            // A Latin-1 byte becomes two UTF-8 bytes: 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 =
            // 0xA9.
            converted += static_cast<char>(0xC0 | (byte >> 6));
            converted += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return converted;
}

// Length in characters (code points) of UTF-8 text.
std::size_t characterCount(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text) {
        // Counts every byte that is not a continuation byte (10xxxxxx).
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

// The name of a preset of one bank file; empty when the file does not hold it.
std::string presetName(int file, int program, int bank)
{
    return toDisplayText(BASS_MIDI_FontGetPreset(Fonts[file].font, program, bank));
}

void buildInstruments()
{
    // Bank 0 comes from the melodic file alone, through the preset swap, and every
    // program counts as present.
    for (int p = 0; p < 128; ++p) {
        InstrumentNames[0][p] = presetName(MelodicFile, MelodicSwapOf(static_cast<std::uint8_t>(p)), 0);
        // Present whatever its name, so bank 0 alone adds 128 to InstrumentCount.
        InstrumentPresent[0][p] = 1;
        ++InstrumentCount;
    }
    for (int b = 1; b < 128; ++b) {
        for (int p = 0; p < 128; ++p) {
            std::string name = presetName(MelodicFile, p, b);
            if (characterCount(name) <= 1)
                name = presetName(SecondFile, p, b);
            if (characterCount(name) <= 1)
                name = presetName(ThirdFile, p, b) + "*";
            if (characterCount(name) > 1) {
                InstrumentNames[b][p] = std::move(name);
                InstrumentPresent[b][p] = 1;
                ++InstrumentCount;
            } else {
                InstrumentNames[b][p] = "Unknown Inst " + std::to_string(p);
            }
        }
    }
}

void buildKits()
{
    for (int k = 0; k < 128; ++k) {
        std::string name;
        // Kits 0..71 come from the drum file through the kit swap, 72..95 from the second file and
        // 96..127 from the third; an empty third-file name becomes "*" and fails the test below.
        if (k < 72)
            name = presetName(DrumFile, KitSwapOf(static_cast<std::uint8_t>(k)), DrumBank);
        else if (k < 96)
            name = presetName(SecondFile, k, DrumBank);
        else
            name = presetName(ThirdFile, k, DrumBank) + "*";
        if (characterCount(name) > 1) {
            DrumKitNames[k] = std::move(name);
            DrumKitPresent[k] = 1;
            ++DrumKitCount;
        } else {
            DrumKitNames[k] = "Unknown Drum " + std::to_string(k);
        }
    }
}

}  // namespace

bool CheckSoundBanks()
{
    struct Kit {
        int kit;
        const char* name;
    };
    struct Instrument {
        int bank;
        int program;
        const char* name;
    };
    constexpr Kit kits[] = {{kCheckKit1, kCheckKitName1}, {kCheckKit2, kCheckKitName2}};
    constexpr Instrument instruments[] = {
        {kCheckInstrumentBank1, kCheckInstrumentProgram1, kCheckInstrumentName1},
        {kCheckInstrumentBank2, kCheckInstrumentProgram2, kCheckInstrumentName2},
        {kCheckInstrumentBank3, kCheckInstrumentProgram3, kCheckInstrumentName3},
    };

    for (const Kit& k : kits) {
        if (DrumKitNames[k.kit] != k.name)
            return false;
    }
    for (const Instrument& i : instruments) {
        if (InstrumentNames[i.bank][i.program] != i.name)
            return false;
    }
    // The counts must exceed their minimums, while the two bank sizes may equal either end of
    // their ranges.
    return InstrumentCount > kCheckMinInstrumentCount && DrumKitCount > kCheckMinDrumKitCount &&
        MelodicBankSize >= kCheckMelodicBankSizeMin && MelodicBankSize <= kCheckMelodicBankSizeMax &&
        DrumBankSize >= kCheckDrumBankSizeMin && DrumBankSize <= kCheckDrumBankSizeMax;
}

void BuildSoundNames()
{
    if (NamesBuilt == 1)
        return;
    // Reset because a failed check leaves NamesBuilt at 0 and the next call builds again;
    // otherwise the counts would add to those of the last build.
    InstrumentCount = 0;
    DrumKitCount = 0;
    buildInstruments();
    buildKits();

    if (CheckSoundBanks()) {
        NamesBuilt = 1;
        return;
    }
    SetStatusText(CorruptedText);
    HookShowMessage(CorruptedText);
    BASS_Free();
}
