/*
 * Turns MIDI bytes into the library's event codes and parameters. Channel messages are sorted by
 * the status byte's high nibble; control changes go through the kControllers table, which
 * EventOfController and ControllerOfEvent search in opposite directions. System-exclusive messages
 * are matched whole against fixed byte patterns, and the drum-part case also reports a channel.
 * Nothing here keeps state between calls.
 */
#include "midimap.h"

#include <array>
#include <initializer_list>
#include <utility>

#include "audiolib.h"

namespace audiolib {

namespace {

// Controllers with an event of their own, both ways.
constexpr std::array<std::pair<int, std::uint32_t>, 20> kControllers{{
    {0, MIDI_EVENT_BANK},        {1, MIDI_EVENT_MODULATION},  {5, MIDI_EVENT_PORTATIME},  {7, MIDI_EVENT_VOLUME},
    {10, MIDI_EVENT_PAN},        {11, MIDI_EVENT_EXPRESSION}, {32, MIDI_EVENT_BANK_LSB},  {64, MIDI_EVENT_SUSTAIN},
    {65, MIDI_EVENT_PORTAMENTO}, {67, MIDI_EVENT_SOFT},       {71, MIDI_EVENT_RESONANCE}, {72, MIDI_EVENT_RELEASE},
    {73, MIDI_EVENT_ATTACK},     {74, MIDI_EVENT_CUTOFF},     {84, MIDI_EVENT_PORTANOTE}, {91, MIDI_EVENT_REVERB},
    {93, MIDI_EVENT_CHORUS},     {120, MIDI_EVENT_SOUNDOFF},  {121, MIDI_EVENT_RESET},    {123, MIDI_EVENT_NOTESOFF},
}};

}  // namespace

std::uint32_t EventOfController(int controller)
{
    for (const auto& [ctrl, event] : kControllers)
        if (ctrl == controller)
            return event;
    // 0 means "no event of its own"; MapChannelMessage tests the result as a boolean, so no table
    // entry may use event 0.
    return 0;
}

int ControllerOfEvent(std::uint32_t event)
{
    for (const auto& [ctrl, e] : kControllers)
        if (e == event)
            return ctrl;
    // Events are unique in the table, so the first match is the only one.
    return -1;
}

bool MapChannelMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, MidiMappedEvent& out)
{
    // data1 goes in the low byte and data2 in the next, e.g. note 60 velocity 100 gives 60 | 100
    // << 8 = 25660.
    const std::uint32_t pair = std::uint32_t(data1) | std::uint32_t(data2) << 8;
    // The channel nibble is dropped here; status 0xF0 and above falls to default and returns
    // false.
    switch (status & 0xF0) {
    case 0x80: out = {MIDI_EVENT_NOTE, data1}; return true;  // velocity 0
    case 0x90: out = {MIDI_EVENT_NOTE, pair}; return true;
    case 0xA0: out = {MIDI_EVENT_KEYPRES, pair}; return true;
    case 0xC0: out = {MIDI_EVENT_PROGRAM, data1}; return true;
    case 0xD0: out = {MIDI_EVENT_CHANPRES, data1}; return true;
    // Pitch bend is 14 bits, low 7 first: 0x00, 0x40 gives 8192, the centre.
    case 0xE0: out = {MIDI_EVENT_PITCH, std::uint32_t(data1) | std::uint32_t(data2) << 7}; return true;
    case 0xB0: break;
    default: return false;
    }
    // The table is searched first; 126 and 127 are not in it, so they reach the mode case.
    if (const std::uint32_t event = EventOfController(data1))
        out = {event, data2};
    else if (data1 == 126 || data1 == 127)
        out = {MIDI_EVENT_MODE, data1 == 126 ? 1u : 0u};  // mono on / poly on
    else
        out = {MIDI_EVENT_CONTROL, pair};
    return true;
}

bool MapSysexMessage(std::span<const std::uint8_t> m, MidiMappedEvent& out, std::uint8_t& chan)
{
    // -1 matches any byte (the device number).
    auto is = [&](std::initializer_list<int> pattern) {
        // Length must match exactly, so a longer message with the same prefix never matches.
        if (m.size() != pattern.size())
            return false;
        std::size_t i = 0;
        for (int b : pattern) {
            if (b >= 0 && m[i] != b)
                return false;
            ++i;
        }
        return true;
    };
    // chan is 0 for every result except the drum-part message, even when false is returned.
    chan = 0;
    if (is({0xF0, 0x7E, -1, 0x09, 0x01, 0xF7}))
        out = {MIDI_EVENT_SYSTEM, MIDI_SYSTEM_GM1};
    else if (is({0xF0, 0x7E, -1, 0x09, 0x03, 0xF7}))
        out = {MIDI_EVENT_SYSTEM, MIDI_SYSTEM_GM2};
    else if (is({0xF0, 0x43, -1, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}) && (m[2] & 0xF0) == 0x10)
        out = {MIDI_EVENT_SYSTEM, MIDI_SYSTEM_XG};
    else if (is({0xF0, 0x41, -1, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}))
        out = {MIDI_EVENT_SYSTEM, MIDI_SYSTEM_GS};
    else if (is({0xF0, 0x41, -1, 0x42, 0x12, 0x40, -1, 0x15, -1, -1, 0xF7}) && (m[6] & 0xF0) == 0x10 && m[8] <= 2) {
        // GS part numbers: part 10 is 0, parts 1..9 are 1..9, parts 11..16 are A..F.
        const int part = m[6] & 0x0F;
        // E.g. m[6] = 0x10 gives part 0, so chan 9; 0x11 gives 0; 0x1A gives 10.
        chan = static_cast<std::uint8_t>(part == 0 ? 9 : part <= 9 ? part - 1 : part);
        out = {MIDI_EVENT_DRUMS, m[8] ? 1u : 0u};
    } else if (is({0xF0, 0x7F, -1, 0x04, 0x01, -1, -1, 0xF7}) && m[5] < 0x80 && m[6] < 0x80) {
        // GM master volume, 14 bits, low byte first; FluidSynth leaves it to us.
        out = {MIDI_EVENT_MASTERVOL, DWORD(m[5]) | DWORD(m[6]) << 7};
    } else {
        // out is left untouched when nothing matches.
        return false;
    }
    return true;
}

}  // namespace audiolib
