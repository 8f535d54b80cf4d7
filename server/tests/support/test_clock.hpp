#pragma once
// Moving this process's clocks in a test. Time that passes moves the wall
// clock and the monotonic clock together (an idle limit or a lock-out runs
// out); a step of the wall clock alone (NTP after a sleep, a wrong clock set
// right) is `set_clock_offset`, which leaves every duration as it was.
#include <chrono>

#include "core/util/time.hpp"

namespace veltrano::testing {

inline void pass_time(std::chrono::nanoseconds by) {
    set_clock_offset(clock_offset() + by);
    set_steady_offset(steady_offset() + by);
}

// Both clocks as the machine's, for the next test.
inline void reset_clocks() {
    set_clock_offset(std::chrono::nanoseconds::zero());
    set_steady_offset(std::chrono::nanoseconds::zero());
}

}  // namespace veltrano::testing
