/*
 * Reads a song stream's event list and loads only the samples its notes will play. The scan
 * follows each channel's drum flag, bank and program, and records each distinct note as a font
 * index, preset, key and velocity. Choose searches the fonts in list order, with fallbacks. Each
 * recorded note's zones then add their instrument-zone links to its font's list, and each font
 * loads its list in one call.
 */
#include "songsamples.h"

#include <array>
#include <set>
#include <tuple>

#include "fonts.h"
#include "sf2voices.h"

namespace audiolib {

namespace {

constexpr int kChannels = 16;
constexpr int kDrumBank = 128;
constexpr int kDrumChannel = 9;

struct ChannelState {
    bool drums = false;
    int bank = 0;
    int program = 0;
};

// The bank and preset a program change chooses, or {-1, null} when no bank has one.
std::pair<int, Font::Preset*> Choose(const std::vector<std::shared_ptr<Font>>& fonts, const ChannelState& c)
{
    const auto find = [&](int bank, int program) -> std::pair<int, Font::Preset*> {
        for (std::size_t i = 0; i < fonts.size(); ++i) {
            if (Font::Preset* p = fonts[i]->findPreset(bank, program))
                return {static_cast<int>(i), p};
        }
        return {-1, nullptr};
    };
    // Drum channels always look in bank 128 and fall back to program 0 there; the channel's bank
    // select is ignored.
    if (c.drums) {
        auto found = find(kDrumBank, c.program);
        return found.second ? found : find(kDrumBank, 0);
    }
    // Fallback order, e.g. bank 5 program 10, then bank 0 program 10, then bank 0 program 0.
    auto found = find(c.bank, c.program);
    if (!found.second)
        found = find(0, c.program);
    return found.second ? found : find(0, 0);
}

}  // namespace

void LoadSongSamples(HSTREAM song, const std::vector<std::shared_ptr<Font>>& fonts)
{
    // A null buffer asks only for the count; -1 means the handle has no song.
    const DWORD count = BASS_MIDI_StreamGetEvents(song, -1, 0, nullptr);
    if (count == static_cast<DWORD>(-1) || count == 0 || fonts.empty())
        return;
    std::vector<BASS_MIDI_EVENT> events(count);
    if (BASS_MIDI_StreamGetEvents(song, -1, 0, events.data()) != count)
        return;

    std::array<ChannelState, kChannels> channels{};
    // Channel 10 (index 9) starts as the drum part until a drums event says otherwise.
    channels[kDrumChannel].drums = true;
    // Each note once: bank index, preset, key, velocity.
    std::set<std::tuple<int, int, int, int>> notes;
    for (const BASS_MIDI_EVENT& e : events) {
        // Guards the fixed array of sixteen channel states.
        if (e.chan >= kChannels)
            continue;
        ChannelState& c = channels[e.chan];
        switch (e.event) {
        case MIDI_EVENT_DRUMS: c.drums = e.param != 0; break;
        case MIDI_EVENT_BANK: c.bank = static_cast<int>(e.param & 0x7F); break;
        case MIDI_EVENT_PROGRAM: c.program = static_cast<int>(e.param & 0x7F); break;
        case MIDI_EVENT_NOTE: {
            // Key is the low byte and velocity the next; velocity 0 is a note-off and plays
            // nothing.
            const int key = static_cast<int>(e.param & 0xFF), vel = static_cast<int>(e.param >> 8 & 0xFF);
            if (vel == 0 || key > 127 || vel > 127)
                break;
            const auto [font, preset] = Choose(fonts, c);
            if (preset)
                notes.emplace(font, preset->index, key, vel);
            break;
        }
        default: break;
        }
    }

    std::vector<std::vector<int>> wanted(fonts.size());
    for (const auto& [font, preset, key, vel] : notes) {
        const sf2::Bank& bank = fonts[static_cast<std::size_t>(font)]->bank();
        sf2::ForEachVoiceZone(bank, bank.presets[static_cast<std::size_t>(preset)], key, vel,
                              [&](const sf2::Zone&, const sf2::Zone& iz, const sf2::Zone*) {
                                  wanted[static_cast<std::size_t>(font)].push_back(iz.link);
                              });
    }
    // Every font gets a call, even one whose list is empty.
    for (std::size_t i = 0; i < fonts.size(); ++i)
        fonts[i]->loadSamples(wanted[i].data(), wanted[i].size());
}

}  // namespace audiolib
