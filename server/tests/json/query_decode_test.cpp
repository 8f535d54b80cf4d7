// Query strings decoded into query records: form decoding, exact keys,
// repeated and missing keys, integer texts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "api/records/queries.hpp"
#include "core/json/fields.hpp"

namespace veltrano::json {
namespace {

using namespace veltrano::api;

// "q=<value>" for a text that decodes, else the failure text.
template <class R, class Show>
std::string outcome(std::string_view query, Show show) {
    // The result tests true when the query decoded and then yields the record; otherwise error()
    // yields the text that the cases below expect word for word.
    auto r = decode_query<R>(query);
    return r ? show(*r) : "error: " + r.error();
}

// Here q is required: an empty query fails, whereas suggestion() turns the same input into an
// empty q.
std::string search(std::string_view q) {
    return outcome<SearchQuery>(q, [](const SearchQuery& r) { return "q=" + r.q; });
}
std::string suggestion(std::string_view q) {
    return outcome<SuggestionQuery>(q, [](const SuggestionQuery& r) { return "q=" + r.q; });
}
// An absent number prints differently from any present one, so a missing limit cannot pass for
// limit=0.
std::string limit(std::string_view q) {
    return outcome<LimitQuery>(q, [](const LimitQuery& r) {
        return r.limit ? "limit=" + std::to_string(*r.limit) : std::string("limit absent");
    });
}
// The fixed order of the joined parts shows that values are assigned by key, not by position:
// "dob=c&last_name=b&first_name=a" gives "a|b|c".
std::string patient(std::string_view q) {
    return outcome<PatientKeyQuery>(
        q, [](const PatientKeyQuery& r) { return r.first_name + "|" + r.last_name + "|" + r.dob; });
}
// Keeps a missing key apart from an empty value: "" prints "partner_id absent", while
// "partner_id=" gives a present but empty text.
std::string partner(std::string_view q) {
    return outcome<PartnerFilterQuery>(q, [](const PartnerFilterQuery& r) {
        return r.partner_id ? "partner_id=" + *r.partner_id : std::string("partner_id absent");
    });
}
// cutoff_days is a plain number with a default: a query without the key gives 3650, but an
// explicit 0 is kept.
std::string retention(std::string_view q) {
    return outcome<RetentionQuery>(q, [](const RetentionQuery& r) { return "cutoff_days=" + std::to_string(r.cutoff_days); });
}

// One row of the table. The record type is fixed inside each helper, so rows for different records
// share one function pointer type.
struct QueryCase {
    std::string (*decode)(std::string_view);
    std::string query;
    std::string expected;
};

// Pairs are split before escapes are decoded, so "%26" becomes a "&" inside the value and ends
// nothing, and a value runs past a second "=". A "%" without two hex digits stays as it is: in
// "%%41" the first one is kept and "%41" becomes "A". Bytes that are not UTF-8 turn into U+FFFD:
// the cut-off sequence E2 82 gives one, the surrogate ED A0 80 gives three.
TEST(QueryDecode, Cases) {
    // Digits are checked from left to right and the first problem decides the text:
    // "99999999999999999999x" overflows before the x is reached, "1x99999999999999999999" stops at
    // the x. Likewise "limit=x&limit=6" reports the bad digit, because the first value is parsed
    // before the second key is seen.
    const std::vector<QueryCase> cases = {
        // presence
        {search, "", "error: missing field `q`"},
        {suggestion, "", "q="},
        {search, "q=", "q="},
        {search, "q", "q="},
        {search, "Q=x", "error: missing field `q`"},
        {patient, "", "error: missing field `first_name`"},
        {patient, "first_name=a&last_name=b", "error: missing field `dob`"},
        {patient, "dob=c&last_name=b&first_name=a", "a|b|c"},
        {partner, "partner_id=", "partner_id="},
        {partner, "", "partner_id absent"},
        {retention, "", "cutoff_days=3650"},
        {retention, "cutoff_days=0", "cutoff_days=0"},
        // splitting and decoding
        {search, "q=a+b", "q=a b"},
        {search, "q=%26", "q=&"},
        {search, "q=%2B", "q=+"},
        {search, "q=%zz", "q=%zz"},
        {search, "q=%4", "q=%4"},
        {search, "q=%%41", "q=%A"},
        {search, "q=a=b", "q=a=b"},
        {search, "%71=x", "q=x"},
        {search, "q=%c3%A4", "q=\xc3\xa4"},
        {search, "q=%FF", "q=\xef\xbf\xbd"},
        {search, "q=%E2%82", "q=\xef\xbf\xbd"},
        {search, "q=%C3%28", "q=\xef\xbf\xbd("},
        {search, "q=%ED%A0%80", "q=\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {search, "&&q=a&", "q=a"},
        {search, "x=1&q=a&x=2", "q=a"},
        {search, "q=a&q=b", "error: duplicate field `q`"},
        // integers
        {limit, "limit=%2B5", "limit=5"},
        {limit, "limit=-3", "limit=-3"},
        {limit, "limit=9223372036854775807", "limit=9223372036854775807"},
        {limit, "limit=-9223372036854775808", "limit=-9223372036854775808"},
        {limit, "limit=", "error: cannot parse integer from empty string"},
        {limit, "limit", "error: cannot parse integer from empty string"},
        {limit, "limit=-", "error: invalid digit found in string"},
        {limit, "limit=%2B", "error: invalid digit found in string"},
        {limit, "limit=%205", "error: invalid digit found in string"},
        {limit, "limit=+5", "error: invalid digit found in string"},  // "+" is a blank
        {limit, "limit=5.0", "error: invalid digit found in string"},
        {limit, "limit=1e3", "error: invalid digit found in string"},
        {limit, "limit=9223372036854775808", "error: number too large to fit in target type"},
        {limit, "limit=-9223372036854775809", "error: number too small to fit in target type"},
        {limit, "limit=99999999999999999999x", "error: number too large to fit in target type"},
        {limit, "limit=1x99999999999999999999", "error: invalid digit found in string"},
        {limit, "limit=5&limit=6", "error: duplicate field `limit`"},
        {limit, "limit=x&limit=6", "error: invalid digit found in string"},
        {limit, "", "limit absent"},
    };
    // The raw query is added to a failure message, since all rows share this one line.
    for (const auto& c : cases) EXPECT_EQ(c.decode(c.query), c.expected) << c.query;
}

TEST(QueryDecode, ArchiveQueryFieldsInOrder) {
    auto r = decode_query<RequestArchiveQuery>(
        "partner_id=p&request_type=t&status=s&bearbeiter_email=e&von=v&bis=b&q=x&cursor_created_at=c&cursor_id=i&limit=7");
    // Stops the test here on failure, because the lines below dereference r. The streamed error()
    // is evaluated only if the assertion fails.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->partner_id, "p");
    EXPECT_EQ(r->cursor_created_at, "c");
    EXPECT_EQ(r->limit, 7);
    // The matcher returns the position in the field list, counted from 0. With ten fields the last
    // is 9, and 10 means no match, as for "Limit", whose capital letter differs.
    EXPECT_EQ(match_request_archive_query_field("partner_id"), 0u);
    EXPECT_EQ(match_request_archive_query_field("limit"), 9u);
    EXPECT_EQ(match_request_archive_query_field("Limit"), 10u);

    // The unknown key "other" appears twice and its value "%%" is no valid escape, yet decoding
    // succeeds: the duplicate check concerns known fields.
    auto audit = decode_query<AuditLogQuery>("target_id=abc&other=1&other=%%");
    ASSERT_TRUE(audit);
    EXPECT_FALSE(audit->limit);
    EXPECT_EQ(audit->target_id, "abc");
}

}  // namespace
}  // namespace veltrano::json
