#pragma once
// The library's control thread. Real-time threads (the mixer, the MIDI input procedures)
// take effects and chain snapshots that were made ahead of time and leave what they drop
// behind; this thread frees what they left, makes new spares and destroys retired
// streams, so that none of that happens on a real-time thread. It runs from BASS_Init to
// BASS_Free; while it does not run, the calls that change effects off the real-time
// threads do this work themselves. Rounds are asked for through housekeepingrequest.h.

#include "housekeepingrequest.h"

namespace audiolib::detail {

void StartHousekeeping();
// True while the thread runs (it then takes what real-time threads leave to it).
bool HousekeepingRuns() noexcept;
// Ends the thread after a last round. Never from a real-time thread.
void StopHousekeeping();

// One round on the calling thread: makes the effect changes real-time threads queued,
// loads the samples played streams asked for, refills
// the effect pools, lets every stream's effect
// chains free what the mixer can no longer see and make their spares, and destroys the
// retired streams nobody holds. Not on a real-time thread.
void Housekeep();

}  // namespace audiolib::detail
