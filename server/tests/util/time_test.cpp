/*
 * Pins down the text forms of a TimePoint: the RFC 3339 writer, its parser and the compact UTC
 * form. The writer is checked against literal texts and for sort order, then its output is fed
 * back to the parser, so a change of format can break the tests of order and parsing too.
 */
#include <gtest/gtest.h>

#include "core/util/time.hpp"

using namespace veltrano;
using namespace std::chrono;

TEST(TimeText, FractionHasFewestExactDigits) {
    const TimePoint base = sys_days{year{2026} / 12 / 14} + hours{10};
    struct Case {
        nanoseconds frac;
        const char* text;
    } cases[] = {
        {nanoseconds{0}, "2026-12-14T10:00:00+00:00"},
        {milliseconds{500}, "2026-12-14T10:00:00.500+00:00"},
        {microseconds{1}, "2026-12-14T10:00:00.000001+00:00"},
        {nanoseconds{7}, "2026-12-14T10:00:00.000000007+00:00"},
        {microseconds{123400}, "2026-12-14T10:00:00.123400+00:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(rfc3339(base + c.frac), c.text);
}

TEST(TimeText, SortsInTimeOrderAsText) {
    const TimePoint base = sys_days{year{2026} / 12 / 14} + hours{10};
    const std::string a = rfc3339(base), b = rfc3339(base + milliseconds{500}), c = rfc3339(base + seconds{1});
    // Without a fraction, "+" (2B) stands where the other text has "." (2E), so the whole second
    // sorts first. A "Z" (5A) in that place would sort after the fraction.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

TEST(TimeText, ParsesWhatItWritesAndOtherOffsets) {
    const TimePoint t = sys_days{year{2026} / 2 / 28} + hours{23} + minutes{59} + nanoseconds{123456789};
    EXPECT_EQ(parse_rfc3339(rfc3339(t)), t);
    // 01:00 at +02:00 is 23:00 UTC on the day before, here the last of February.
    EXPECT_EQ(parse_rfc3339("2026-03-01T01:00:00+02:00"), sys_days{year{2026} / 2 / 28} + hours{23});
    EXPECT_EQ(parse_rfc3339("2026-03-01T00:00:00Z"), sys_days{year{2026} / 3 / 1});
    for (const char* bad : {"", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z", "2026-03-01T00:00:00",
                            "2026-03-01T00:00:00.Z", "2026-03-01 00:00:00+0200", "kein Datum",
                            // no TimePoint holds these; reading them once overflowed the count
                            "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z", "2262-04-12T00:00:00Z",
                            "1677-09-21T00:00:00Z"})
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    // A signed 64-bit count of nanoseconds since 1970 ends on 2262-04-11 at 23:47:16, so the day
    // before still fits to its last nanosecond.
    EXPECT_EQ(parse_rfc3339("2262-04-10T23:59:59.999999999Z"),
              sys_days{year{2262} / 4 / 10} + hours{23} + minutes{59} + seconds{59} + nanoseconds{999999999});
    EXPECT_EQ(parse_rfc3339("1677-09-23T00:00:00+01:00"), sys_days{year{1677} / 9 / 22} + hours{23});
    EXPECT_EQ(compact_utc(t + seconds{59}), "20260228T235959Z");
}
