#pragma once
// Waiting in a test: for a condition, never for a guessed time, up to a
// limit that every call names. A limit only bounds how long a failing test
// takes; a passing test waits as long as its condition needs and no longer.
#include <algorithm>
#include <chrono>
#include <thread>

namespace veltrano::testing {

// How long a program a test started (a server, the test relay, the window
// with its server) may take to come up: on a busy machine, with browsers and
// compilers beside it, a start takes seconds rather than the milliseconds it
// takes alone, and a slow start is not what is tested. Its end, once the
// test has closed or stopped it, takes as long. The browser tests'
// START_LIMIT_MS (desktop/ui/e2e/support.mjs), which the build hands over.
extern const std::chrono::milliseconds kStartLimit;

// Calls `condition` until it holds or `limit` has passed by the clock;
// whether it held. It is asked at once, then again after 5 ms, and less
// often the longer it takes, at most every 50 ms; once more at the end.
template <class Condition>
bool wait_until(std::chrono::milliseconds limit, Condition&& condition) {
    const auto end = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds pause{5};
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        end - std::chrono::steady_clock::now())));
        pause = std::min(pause * 2, std::chrono::milliseconds{50});
    }
    return condition();
}

}  // namespace veltrano::testing
