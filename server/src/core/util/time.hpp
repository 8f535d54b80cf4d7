#pragma once
// Time as the server stores and sends it: UTC, RFC 3339 with "+00:00" and a
// fraction only when it is not zero (3, 6 or 9 digits, the fewest that show it
// exactly), so that stored texts sort in time order. The clock can be moved
// by tests; everything that asks for "now" goes through `now()`.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrano {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

TimePoint now();

// Moves the clock for tests (and for the binary's test hook): now() returns
// the system time plus this offset.
void set_clock_offset(std::chrono::nanoseconds offset);
std::chrono::nanoseconds clock_offset();
// The binary's test hook: with a source, every now() first asks it for the
// offset, so that a clock a test moves holds from the next reading on; a
// source without an answer leaves the offset as it was.
using ClockOffsetSource = std::optional<std::chrono::nanoseconds> (*)();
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
