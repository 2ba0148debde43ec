#pragma once
// What MIDI messages mean to the library: the controllers that have events of their own,
// channel messages as events with their parameters, and the system-exclusive resets and
// drum-part messages as the events they stand for. Songs and raw bytes both go through
// here, so a message means the same whichever way it reaches a stream.

#include <cstdint>
#include <span>

namespace audiolib {

// The library event (MIDI_EVENT_*) and parameter a message stands for.
struct MidiMappedEvent {
    std::uint32_t event = 0;
    std::uint32_t param = 0;
};

// The event a controller number has (MIDI_EVENT_VOLUME for 7, ...); 0 for controllers
// without one.
std::uint32_t EventOfController(int controller);

// The controller number an event is sent as; -1 for events that are not one controller.
int ControllerOfEvent(std::uint32_t event);

// The event and parameter of a channel message. Controllers without an event of their own
// become MIDI_EVENT_CONTROL (controller | value << 8), mono and poly on MIDI_EVENT_MODE.
// Returns false for messages without an event of their own.
bool MapChannelMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, MidiMappedEvent& out);

// The event a system-exclusive message (F0 .. F7) stands for: MIDI_EVENT_SYSTEM for the
// GM, GM2, XG and GS resets, MIDI_EVENT_DRUMS on chan for a GS rhythm-part message,
// MIDI_EVENT_MASTERVOL for GM master volume.
// False for every other message.
bool MapSysexMessage(std::span<const std::uint8_t> message, MidiMappedEvent& out, std::uint8_t& chan);

}  // namespace audiolib
