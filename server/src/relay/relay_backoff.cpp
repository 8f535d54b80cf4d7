#include "relay/relay_backoff.hpp"

#include <algorithm>

#include "core/util/random.hpp"

namespace veltrano::relay {

using namespace std::chrono_literals;

std::chrono::seconds outbox_retry_wait(std::int64_t attempts) {
    if (attempts <= 0) return 0s;
    const std::int64_t doublings = std::min<std::int64_t>(attempts - 1, 10);  // 4 s * 2^10 is beyond the hour
    return std::min<std::chrono::seconds>(4s * (std::int64_t{1} << doublings), kLongestOutboxRetryWait);
}

bool outbox_row_due(std::int64_t attempts, const std::optional<std::string>& last_attempt_at, TimePoint at) {
    if (attempts <= 0 || !last_attempt_at) return true;
    const auto last = parse_rfc3339(*last_attempt_at);
    // An unreadable stamp, or one ahead of the clock (the clock went back),
    // gives no ground for waiting.
    if (!last || *last > at) return true;
    return at - *last >= outbox_retry_wait(attempts);
}

namespace {

// The moment a row waits after the relay refused its send as busy, unless
// the relay names its own wait. A refused row goes with a later run, which
// follows at once (relay_loop.hpp); this moment only spaces the tries. Refusals
// at random (a relay behind a sick node, a share of its instances busy)
// come one to three in a row for a row, and a queue should drain at nearly
// its pace through them; a row the relay refuses again and again waits
// twice as long each time, up to ten seconds, so that it is not sent over
// and over. Ten seconds, not more: such a row is tried in about every
// fifth of the loop's runs at most, and a relay that refuses everything is
// found away by the runs with more rows to send.
constexpr auto kRefusedRowWait = std::chrono::milliseconds(25);
constexpr unsigned kRefusalsAtTheShortestWait = 3;
constexpr auto kLongestRefusedRowWait = std::chrono::seconds(10);

}  // namespace

std::chrono::milliseconds refused_row_wait(std::optional<std::chrono::seconds> retry_after, unsigned refusals,
                                           double jitter) {
    if (retry_after && *retry_after > 0s) return std::min<std::chrono::milliseconds>(*retry_after, kLongestRelayWait);
    const unsigned doublings = refusals > kRefusalsAtTheShortestWait ? refusals - kRefusalsAtTheShortestWait : 0;
    const double stretch = 1.0 + std::clamp(jitter, -1.0, 1.0) / 2.0;
    // 25 ms * 2^9 is beyond the longest wait.
    const double wait_ms = kRefusedRowWait.count() * static_cast<double>(1u << std::min(doublings, 9u)) * stretch;
    return std::min<std::chrono::milliseconds>(std::chrono::milliseconds(static_cast<std::int64_t>(wait_ms)),
                                               kLongestRefusedRowWait);
}

std::chrono::milliseconds refused_row_wait(std::optional<std::chrono::seconds> retry_after, unsigned refusals) {
    return refused_row_wait(retry_after, refusals, random_jitter());
}
}  // namespace veltrano::relay
