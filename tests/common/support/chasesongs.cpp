/*
 * Builds the standard MIDI songs for chase tests: each named case writes controller,
 * registered-parameter, pressure, wheel or system-exclusive events on kChannel, and Song wraps a
 * case with a tempo, an optional reset, the case's note and an end marker. Cases vary the state in
 * force when the note sounds; Song is where they become one track.
 */
#include "chasesongs.h"

namespace chase {

namespace {
constexpr std::uint8_t kCc = 0xB0 | kChannel;

// Registered parameter rpn set to msb/lsb, then the null parameter.
void Rpn(testsmf::SongTrack& t, std::uint32_t tick, std::uint8_t rpn, std::uint8_t msb, std::uint8_t lsb)
{
    // Selects the parameter with controllers 101 and 100, then sends its value as data entry MSB
    // (6) and LSB (38), all at one tick.
    t.at(tick, {kCc, 101, 0}).at(tick, {kCc, 100, rpn}).at(tick, {kCc, 6, msb}).at(tick, {kCc, 38, lsb});
    // Selecting 127/127 afterwards keeps any later data entry from changing this parameter.
    t.at(tick, {kCc, 101, 127}).at(tick, {kCc, 100, 127});
}
}  // namespace

std::vector<Case> Cases()
{
    // Controllers are moved more than once: the value in force at the middle is the last.
    const auto controller = [](std::uint8_t number, std::uint8_t first, std::uint8_t last) {
        // The first value is written at tick 0 and the second at tick 120, so only the second
        // should be in force from tick 120 on.
        return [=](testsmf::SongTrack& t) { t.at(0, {kCc, number, first}).at(120, {kCc, number, last}); };
    };
    return {
        {"volume", controller(7, 110, 40)},
        {"pan", controller(10, 120, 5)},
        {"expression", controller(11, 90, 50)},
        {"modulation", controller(1, 10, 120)},
        {"reverb send", controller(91, 0, 127)},
        {"chorus send", controller(93, 0, 127)},
        {"channel pressure",
         [](testsmf::SongTrack& t) {
             t.at(0, {0xD0 | kChannel, 20}).at(120, {0xD0 | kChannel, 127});
         }},
        {"bend range with the wheel",
         [](testsmf::SongTrack& t) {
             Rpn(t, 0, 0, 12, 0);
             // Pitch wheel data bytes are LSB then MSB, so 0x50 gives 0x50 × 128 = 10240, above
             // the centre of 8192.
             t.at(60, {0xE0 | kChannel, 0, 0x50}).at(120, {0xE0 | kChannel, 0, 0x60});
         }},
        {"fine tune", [](testsmf::SongTrack& t) { Rpn(t, 0, 1, 0x4E, 0x20); }},
        {"coarse tune", [](testsmf::SongTrack& t) { Rpn(t, 0, 2, 66, 0); }},
        {"reset of all controllers",
         [](testsmf::SongTrack& t) {
             // Modulation and expression set at tick 0 are cleared by controller 121 at tick 60;
             // the volume at tick 120 comes after the reset.
             t.at(0, {kCc, 1, 127}).at(0, {kCc, 11, 30}).at(60, {kCc, 121, 0}).at(120, {kCc, 7, 70});
         }},
        {"GS rhythm part",
         [](testsmf::SongTrack& t) {
             // Part 2 (channel 1) plays the drum kit of program 0.
             t.at(0, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x12, 0x15, 0x01, 0x18, 0xF7});
             t.at(60, {0xC0 | kChannel, 0});
         }},
        {"GM reset",
         [](testsmf::SongTrack& t) {
             t.at(0, {kCc, 7, 20}).at(0, {kCc, 10, 0});
             t.at(120, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
         }},
        {"GS reset",
         [](testsmf::SongTrack& t) {
             t.at(0, {kCc, 7, 20}).at(0, {kCc, 10, 127});
             Rpn(t, 0, 0, 24, 0);
             t.at(0, {0xE0 | kChannel, 0, 0x7F});
             t.at(120, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
         }},
    };
}

testsmf::SongTrack Song(const Case& c, bool withGsReset)
{
    testsmf::SongTrack t;
    t.tempo(0, 500000);
    if (withGsReset)
        t.at(0, {0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7});
    // The case runs after the optional reset, so its tick-0 events are written after the reset's.
    c.setup(t);
    t.note(kNoteTick, kChannel, c.key, kNoteLength, 100);
    t.end(kEndTick);
    return t;
}

}  // namespace chase
