#pragma once
// Time as the server stores and sends it: UTC, RFC 3339 with "+00:00" and a
// fraction only when it is not zero (3, 6 or 9 digits, the fewest that show it
// exactly), so that stored texts sort in time order. Two clocks: the wall
// clock (`now()`) for what is shown or stored as a date, and the monotonic
// clock (`steady_now()`) for every duration the process measures itself
// (idle limits, lock-outs, back-offs, pauses), which a step of the wall
// clock (NTP after a sleep, a wrong BIOS clock set right) leaves alone. Tests
// can move both; everything that asks for the time goes through these two.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrano {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;
using SteadyTime = std::chrono::steady_clock::time_point;

TimePoint now();
SteadyTime steady_now();

// Moves the clocks for tests (and for the binary's test hook): now() returns
// the system time plus the wall offset, steady_now() the monotonic time plus
// the steady offset. A step of the wall clock moves only the first; time
// that passes moves both.
void set_clock_offset(std::chrono::nanoseconds offset);
std::chrono::nanoseconds clock_offset();
void set_steady_offset(std::chrono::nanoseconds offset);
std::chrono::nanoseconds steady_offset();
// The binary's test hook: with a source, every reading of either clock
// first asks it for both offsets, so that a clock a test moves holds from
// the next reading on; a source without an answer leaves them as they were.
struct ClockOffsets {
    std::chrono::nanoseconds wall{};
    std::chrono::nanoseconds steady{};
};
using ClockOffsetSource = std::optional<ClockOffsets> (*)();
void set_clock_offset_source(ClockOffsetSource source);

// "2026-12-14T08:23:24.5+00:00" style: stored and sent times.
std::string rfc3339(TimePoint t);
// Whole seconds with "+00:00" (certificate expiry file).
std::string rfc3339_seconds(TimePoint t);
// Whole seconds with "Z" (log lines).
std::string rfc3339_seconds_z(TimePoint t);
// "%Y%m%dT%H%M%SZ" for file and folder names.
std::string compact_utc(TimePoint t);

// Parses an RFC 3339 date-time with any offset ("Z", "z" or +hh:mm) and an
// optional fraction of up to nine digits; 'T', 't' or a blank as separator.
// None for a moment before 1677 or after 2262, which a TimePoint cannot hold.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

}  // namespace veltrano
