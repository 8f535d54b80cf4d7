#pragma once
// When a row that failed goes again, and when the relay counts as away. It
// guarantees that a failure of the row itself (its partner unknown, the
// container refused with a 4xx) counts an attempt and holds the row back
// longer each time, up to an hour, so that 20 failures take about ten hours
// of outage; that a refusal by a busy relay counts nothing and holds the row
// back only a moment (or the relay's own Retry-After, up to 30 s); and that
// rows refused together do not come back together. Pure functions, no lock.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/util/time.hpp"

namespace veltrano::relay {

// The relay counts as away once this many sends in a row were refused as by
// a busy relay. Three: a relay that refuses everything is asked three times
// per run of the loop's back-off, which it can bear even for file messages,
// and one refusal or two stay what they mostly are, a send's bad luck. A
// relay that refuses a share p of sends at random refuses three in a row
// about once in 1/p^3 sends (a thousand at 10 %, thirty-seven at 30 %); after
// rows got through, that costs only a fresh run at once (relay_loop.hpp), and
// the loop backs off only when the next run fares no better.
inline constexpr int kRefusalsMeaningAway = 3;
// Retry-After is honoured up to this long.
inline constexpr auto kLongestRelayWait = std::chrono::seconds(30);

// How long a row waits after the relay refused its send as busy for the
// `refusals`-th time in a row: the relay's Retry-After (at most
// kLongestRelayWait), else a moment of 25 ms, the same for the first three
// refusals and doubling from the fourth up to ten seconds, stretched by
// `jitter` in [-1, 1] (half of it up or down) so that rows refused together
// do not come back together. The second form draws the jitter at random.
std::chrono::milliseconds refused_row_wait(std::optional<std::chrono::seconds> retry_after, unsigned refusals,
                                           double jitter);
std::chrono::milliseconds refused_row_wait(std::optional<std::chrono::seconds> retry_after, unsigned refusals);

// How long a row that failed `attempts` times waits after its last attempt:
// 4 s, 8 s, 16 s, ... and at most one hour, so that 20 failures take about
// ten hours of outage.
std::chrono::seconds outbox_retry_wait(std::int64_t attempts);
// Whether such a row is offered at `at` (a stamp ahead of `at` waits no more).
bool outbox_row_due(std::int64_t attempts, const std::optional<std::string>& last_attempt_at, TimePoint at);

}  // namespace veltrano::relay
