#pragma once
// The MIDI inputs as the output's cycle takes them (midiin.cpp). While an output renders,
// no input procedure runs on an input's own thread: a message reaches its procedure on
// the thread that renders the output, just before the synthesizer block that holds the
// message's frame in the cycle.
// - An input whose port lives on the output's JACK client is read in the same cycle,
//   at its own frame; so is one fed by the virtual port pair on the same server, whose
//   queue holds each message's frame.
// - Any other input (ALSA, or a JACK client of its own while the output is not on JACK)
//   places its messages in a lock-free queue with their arrival time; the next cycle
//   takes what arrived during the previous one, each at the frame one cycle after its
//   arrival, so the delay stays the same from note to note.
// With no output rendering, the inputs call their procedures on their own threads.

#include <cstdint>

#include <jack/jack.h>

namespace audiolib::detail {

// Render thread only: starts a cycle of `frames` frames at `rate`, delivers every message
// whose frame in it lies before `end`, and delivers the rest at the cycle's end.
void BeginInputCycle(std::uint32_t frames, double rate) noexcept;
void DeliverInputsBefore(std::uint32_t end) noexcept;
void EndInputCycle() noexcept;

// The output says whether its cycles take the inputs' messages. When they stop, what was
// queued for them is delivered on the calling thread.
void SetInputsDrained(bool drained);

// Moves the open JACK inputs onto the output's client (null: back onto clients of their
// own). Not from the render thread.
void MoveJackInputs(jack_client_t* outputClient);

}  // namespace audiolib::detail
