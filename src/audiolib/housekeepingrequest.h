#pragma once
// The request for a round of the library's control thread (housekeeping.h), apart from
// the thread itself: the effect chains, the effect pools and the banks raise it, and the
// thread, which calls into them, takes it.

namespace audiolib::detail {

// Asks for a round soon. Any thread; never waits, never allocates.
void RequestHousekeeping() noexcept;

// True when a round was asked for since the last call; clears the request.
bool TakeHousekeepingRequest() noexcept;

}  // namespace audiolib::detail
