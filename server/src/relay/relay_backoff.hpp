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

// The relay counts as away once the first this many sends of a run were all
// refused as by a busy relay. Three: a relay that refuses everything is
// asked three times per run of the loop's back-off, which it can bear even
// for file messages, and one refusal or two stay what they mostly are, a
// send's bad luck.
inline constexpr int kRefusalsMeaningAway = 3;
// Once a run got sends through, a relay that refuses a share p of sends at
// random refuses three in a row about once in 1/p^3 sends (thirty-seven at
// 30 %), which says nothing of its being away; only this many in a row do,
// about once in 1/p^8 sends (fifteen thousand at 30 %), while a relay that
// has begun to refuse everything is asked at most eight times more (and the
// sends already in flight) before the run stops.
inline constexpr int kRefusalsMeaningAwayAfterAccepted = 8;

// How many busy refusals in a row stop a run that has had `accepted` sends
// accepted so far.
constexpr int refusals_meaning_away(std::uint64_t accepted) {
    return accepted == 0 ? kRefusalsMeaningAway : kRefusalsMeaningAwayAfterAccepted;
}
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
// 4 s, 8 s, 16 s, ... and at most kLongestOutboxRetryWait, so that 20
// failures take about ten hours of outage. The row's stored due time follows
// it (fachdb::count_outbox_failure).
inline constexpr auto kLongestOutboxRetryWait = std::chrono::hours(1);
std::chrono::seconds outbox_retry_wait(std::int64_t attempts);
// Whether such a row is offered at `at` (a stamp ahead of `at` waits no more).
bool outbox_row_due(std::int64_t attempts, const std::optional<std::string>& last_attempt_at, TimePoint at);

}  // namespace veltrano::relay
