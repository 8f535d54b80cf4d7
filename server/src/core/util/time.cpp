/*
 * Reads the two clocks, writes time points as UTC texts and reads such texts back. Each clock
 * reading first lets an installed source refresh both offsets and then adds the offset of its own
 * clock. The formatters share one split into calendar parts, while the parser walks the text from
 * left to right and accepts it only when nothing is left over. The offsets and the source are
 * process-wide atomics, so they can be set while other threads read the clocks.
 */
#include "core/util/time.hpp"

#include <atomic>
#include <cstdio>

namespace veltrano {

using namespace std::chrono;

namespace {
std::atomic<std::int64_t> g_offset_ns{0};
std::atomic<std::int64_t> g_steady_offset_ns{0};
std::atomic<ClockOffsetSource> g_offset_source{nullptr};

struct Parts {
    int year;
    unsigned month, day, hour, minute, second;
    std::int64_t nanos;
};

// Rounds down to the day instead of towards zero, so the rest is never negative, even before 1970:
// one nanosecond before the epoch becomes 1969-12-31 23:59:59 with 999999999 nanoseconds.
Parts split(TimePoint t) {
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    auto rest = t - day;
    const auto h = duration_cast<hours>(rest);
    rest -= h;
    const auto m = duration_cast<minutes>(rest);
    rest -= m;
    const auto s = duration_cast<seconds>(rest);
    rest -= s;
    return Parts{int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
                 unsigned(h.count()), unsigned(m.count()), unsigned(s.count()),
                 duration_cast<nanoseconds>(rest).count()};
}

std::string date_time(const Parts& p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", p.year, p.month, p.day, p.hour,
                  p.minute, p.second);
    return buf;
}

void follow_offset_source() {
    // The pointer is loaded once and then tested and called through the local copy, so a source
    // that is cleared in between cannot turn into a call through null.
    if (const auto source = g_offset_source.load())
        if (const auto offsets = source()) {
            g_offset_ns.store(offsets->wall.count());
            g_steady_offset_ns.store(offsets->steady.count());
        }
}
}  // namespace

TimePoint now() {
    follow_offset_source();
    // The tick of the system clock differs between platforms; the cast brings it to nanoseconds,
    // the unit of TimePoint and of the offset.
    return time_point_cast<nanoseconds>(system_clock::now()) + nanoseconds(g_offset_ns.load());
}

SteadyTime steady_now() {
    follow_offset_source();
    return steady_clock::now() + nanoseconds(g_steady_offset_ns.load());
}

void set_clock_offset(nanoseconds offset) { g_offset_ns.store(offset.count()); }
nanoseconds clock_offset() { return nanoseconds(g_offset_ns.load()); }
void set_steady_offset(nanoseconds offset) { g_steady_offset_ns.store(offset.count()); }
nanoseconds steady_offset() { return nanoseconds(g_steady_offset_ns.load()); }
void set_clock_offset_source(ClockOffsetSource source) { g_offset_source.store(source); }

std::string rfc3339(TimePoint t) {
    const Parts p = split(t);
    std::string out = date_time(p);
    if (p.nanos != 0) {
        char frac[32];
        // Tries the coarsest unit first: 500000000 ns gives ".500", 1000 ns gives ".000001" and
        // 1500 ns gives ".000001500". The zero padding keeps the leading zeros that carry the
        // value.
        if (p.nanos % 1'000'000 == 0) {
            std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(p.nanos / 1'000'000));
        } else if (p.nanos % 1'000 == 0) {
            std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(p.nanos / 1'000));
        } else {
            std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(p.nanos));
        }
        out += frac;
    }
    out += "+00:00";
    return out;
}

std::string rfc3339_seconds(TimePoint t) { return date_time(split(t)) + "+00:00"; }
std::string rfc3339_seconds_z(TimePoint t) { return date_time(split(t)) + "Z"; }

std::string compact_utc(TimePoint t) {
    const Parts p = split(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02u%02u%02uZ", p.year, p.month, p.day, p.hour, p.minute,
                  p.second);
    return buf;
}

std::optional<TimePoint> parse_rfc3339(std::string_view s) {
    // Reads exactly `n` decimal digits at `pos`, with no sign or blank allowed, and checks the
    // bounds itself. `out` is written only on success.
    auto digits = [&](std::size_t pos, std::size_t n, int& out) {
        if (pos + n > s.size()) return false;
        int v = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = s[pos + i];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        return true;
    };
    int y, mo, d, h, mi, sec;
    // The length test has to come before the first direct index: from here on the separators up to
    // s[16] are read without a check of their own.
    if (!digits(0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' ||
        !digits(8, 2, d))
        return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' || !digits(17, 2, sec))
        return std::nullopt;
    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits after the ninth are accepted but cut off, not rounded. A shorter fraction is
            // scaled up below: ".5" has n = 1 and nanos = 5, and eight multiplications by ten make
            // it 500000000.
            if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
            ++n;
            ++pos;
        }
        if (n == 0) return std::nullopt;
        for (std::size_t i = n; i < 9; ++i) nanos *= 10;
    }
    // The offset is mandatory: a text that ends after its seconds or fraction names no definite
    // moment and is refused.
    if (pos >= s.size()) return std::nullopt;
    int offset_min = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!digits(pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, om))
            return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        // Minutes east of UTC, subtracted further down: "+02:00" gives 120, so 10:00 with that
        // offset becomes 08:00 UTC.
        offset_min = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // The digits were only counted so far, so a date such as February 30 is caught here. Second 60
    // is let through for leap seconds and runs over into the next minute: 23:59:60 becomes
    // 00:00:00 of the next day.
    if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    // Whole seconds first: a count of nanoseconds reaches only from 1677 to
    // 2262, and a moment outside that range has no TimePoint.
    const sys_seconds whole = sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec} - minutes{offset_min};
    // The largest nanosecond count is a little over 9223372036 seconds. Stopping one second short
    // leaves room for the fraction of up to 999999999 ns added at the end, which could otherwise
    // overflow.
    constexpr seconds kLimit = duration_cast<seconds>(nanoseconds::max()) - seconds{1};
    if (whole.time_since_epoch() < -kLimit || whole.time_since_epoch() > kLimit) return std::nullopt;
    return TimePoint(whole) + nanoseconds{nanos};
}

}  // namespace veltrano
