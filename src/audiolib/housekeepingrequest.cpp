#include "housekeepingrequest.h"

#include <atomic>

namespace audiolib::detail {

namespace {

// Trivially destroyed: a real-time thread may still raise it while the process ends.
constinit std::atomic<bool> requested{false};

}  // namespace

void RequestHousekeeping() noexcept { requested.store(true, std::memory_order_relaxed); }

bool TakeHousekeepingRequest() noexcept { return requested.exchange(false); }

}  // namespace audiolib::detail
