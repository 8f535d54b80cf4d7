/*
 * Stores calendar entries and finds those that touch a time range. Times are kept as text in
 * several spellings, so calendar_moment turns a text into an instant where it can, and the range
 * query works in two passes: SQL fetches a generous set by text, then C++ compares instants and
 * sorts. Texts that name no instant fall back to plain text comparison throughout. The remaining
 * functions insert, change, cancel and delete single entries, or list and delete those of a set of
 * patients, with columns and bound values taken from the row types' own field lists.
 */
#include "fachdb/kalender.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/util/berlin.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/record_columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

using namespace std::chrono;

const std::string kKalenderTerminColumns = column_names(KalenderTerminRow::columns());

namespace {
// The range condition on text: ?1 the lower and ?2 the upper bound.
constexpr const char* kRangeCondition =
    " WHERE start_zeit < ?2 AND ((wiederholung_typ <> 'keine' AND (wiederholung_bis IS NULL OR wiederholung_bis >= ?1))"
    " OR (wiederholung_typ = 'keine' AND end_zeit > ?1)) ORDER BY start_zeit ASC";
}  // namespace

db::DbResult<KalenderTerminRow> read_kalender_termin_row(const db::Row& row) {
    return read_columns<KalenderTerminRow>(row, KalenderTerminRow::columns());
}

namespace {

const db::RowReader<KalenderTerminRow> read_termin = read_kalender_termin_row;
// A reference rather than a copy: the SELECTs here use the very list that read_kalender_termin_row
// walks.
const std::string& kTerminColumns = kKalenderTerminColumns;

// Checks the length itself, so a caller may ask about positions past the end. `out` is written on
// success alone. The callers read at most four digits, so v cannot overflow.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// A time text beside its moment: two texts compare as moments when both
// name one, else as text.
struct Moment {
    // Borrowed: the text must outlive the Moment. In the range query it belongs to a parameter or
    // to a fetched row.
    const std::string* text;
    std::optional<TimePoint> at;
};

bool before(const Moment& a, const Moment& b) {
    if (a.at && b.at) return *a.at < *b.at;
    return *a.text < *b.text;
}

std::string utc_date_text(TimePoint t) {
    // floor rounds towards the past also before 1970: 1969-12-31 23:00 UTC stays on 1969-12-31,
    // where truncation towards zero would give 1970-01-01.
    const year_month_day d{floor<days>(t)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

}  // namespace

// Accepts a date, or a date with a time, and reads both as Berlin wall clock unless something
// follows the time. "2024-07-01T10:00" is 08:00 UTC because of summer time, while
// "2024-07-01T10:00:00Z" is 10:00 UTC. Anything else gives nullopt, which callers treat as
// "compare as text", not as an error.
std::optional<TimePoint> calendar_moment(std::string_view s) {
    int y = 0, mo = 0, d = 0;
    // The order of the tests guards the indexing: the size is checked before s[4] and s[7] are
    // read.
    if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d))
        return std::nullopt;
    // What a TimePoint of nanoseconds can hold, with a day to spare.
    if (y < 1678 || y > 2261) return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // Catches days that the digits alone allow, such as 2023-02-29 or month 13.
    if (!date.ok()) return std::nullopt;
    const nanoseconds midnight = sys_days{date}.time_since_epoch();
    if (s.size() == 10) return berlin_wall_clock_instant(midnight);

    const char sep = s[10];
    int hh = 0, mm = 0, ss = 0;
    // The size test again comes before s[13], so hours without minutes, as in "2024-07-01T10", are
    // refused.
    if ((sep != 'T' && sep != 't' && sep != ' ') || !digits(s, 11, 2, hh) || s.size() < 16 || s[13] != ':' ||
        !digits(s, 14, 2, mm) || hh > 23 || mm > 59)
        return std::nullopt;
    std::size_t pos = 16;
    std::int64_t fraction = 0;
    if (pos < s.size() && s[pos] == ':') {
        if (!digits(s, 17, 2, ss) || ss > 59) return std::nullopt;
        pos = 19;
        if (pos < s.size() && s[pos] == '.') {
            const std::size_t first = ++pos;
            int n = 0;
            while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                // Keeps nine digits, which is nanoseconds, and skips further ones, so a long
                // fraction cannot overflow.
                if (n < 9) {
                    fraction = fraction * 10 + (s[pos] - '0');
                    ++n;
                }
                ++pos;
            }
            if (pos == first) return std::nullopt;
            // Scales a short fraction up: ".5" is read as 5 with n = 1 and multiplied by ten eight
            // times, giving 500000000 ns.
            for (; n < 9; ++n) fraction *= 10;
        }
    }
    // Something is left after the time, such as Z or an offset. The whole text is then parsed
    // anew, and the fields read above are not used.
    if (pos < s.size()) return parse_rfc3339(s);
    return berlin_wall_clock_instant(midnight + hours{hh} + minutes{mm} + seconds{ss} + nanoseconds{fraction});
}

FachResult<KalenderTerminRow> get_kalender_termin(db::Connection& conn, const std::string& id) {
    return query_found<KalenderTerminRow>(
        conn, std::string("SELECT ") + kTerminColumns + " FROM kalender_termine WHERE id = ?1", {id}, read_termin);
}

FachResult<std::optional<KalenderTerminRow>> get_kalender_termin_by_remote_ref(db::Connection& conn,
                                                                               const std::string& remote_ref) {
    return query_optional<KalenderTerminRow>(
        conn, std::string("SELECT ") + kTerminColumns + " FROM kalender_termine WHERE remote_ref = ?1", {remote_ref},
        read_termin);
}

FachResult<std::string> insert_kalender_termin(db::Connection& conn, const NewKalenderTermin& t) {
    KalenderTerminRow stored;
    // Copies the shared content fields; the assignments below fill in the rest.
    static_cast<KalenderTerminContent&>(stored) = t;
    stored.id = new_uuid_v4();
    stored.remote_ref = fresh_remote_ref(t.remote_ref, stored.id);
    stored.partner_id = t.partner_id;
    // A shared entry waits for the partner's answer to its creator's proposal.
    const bool shared = t.partner_id.has_value();
    if (shared) stored.status = "vorgeschlagen";
    else stored.status = "bestaetigt";
    // An entry without a partner is confirmed at once and has no proposer.
    if (shared) stored.vorgeschlagen_von = t.ersteller_rolle;
    stored.ersteller_rolle = t.ersteller_rolle;
    stored.created_at = now_text();
    stored.updated_at = stored.created_at;
    static const std::string insert = insert_statement("kalender_termine", KalenderTerminRow::columns());
    auto r = execute(conn, insert, column_params(stored, KalenderTerminRow::columns()));
    if (!r) return std::unexpected(r.error());
    return stored.id;
}

FachResult<std::vector<KalenderTerminRow>> list_kalender_termine_in_range(db::Connection& conn,
                                                                          const std::string& von,
                                                                          const std::string& bis) {
    // The condition asks for an overlap: an entry that ends exactly at von or starts exactly at
    // bis is out. A repeating entry counts by its wiederholung_bis instead of its end, and one
    // without that date has no end.
    const std::string sql = std::string("SELECT ") + kTerminColumns + " FROM kalender_termine" + kRangeCondition;
    // For von "2024-07-01" the moment is 2024-06-30 22:00 UTC, so the lower text bound of the wide
    // query becomes "2024-06-28". For bis "2024-07-02" it is 2024-07-01 22:00 UTC, and the upper
    // bound becomes "2024-07-03".
    const Moment from{&von, calendar_moment(von)};
    const Moment to{&bis, calendar_moment(bis)};
    // Bounds that are no moments leave every comparison to the text.
    if (!from.at || !to.at) return query_list<KalenderTerminRow>(conn, sql, {von, bis}, read_termin);

    // A text naming a moment in the range starts with a UTC date at most a
    // day away from the range's (offsets stay within ±14 hours), so a text
    // range of two more days on either side holds every candidate; texts
    // that name no moment are in it too whenever they pass the text test.
    auto rows = query_list<KalenderTerminRow>(
        conn, sql, {utc_date_text(*from.at - days{2}), utc_date_text(*to.at + days{2})}, read_termin);
    if (!rows) return rows;

    // Keeps the parsed start so that sorting does not parse it again. The pointers go into *rows,
    // which must not grow or shrink until the rows are moved out.
    struct Keyed {
        std::optional<TimePoint> start;
        KalenderTerminRow* row;
    };
    std::vector<Keyed> kept;
    kept.reserve(rows->size());
    for (auto& r : *rows) {
        // From here the loop repeats the tests of kRangeCondition on moments, dropping what the
        // widened bounds let in. The two must change together.
        const Moment start{&r.start_zeit, calendar_moment(r.start_zeit)};
        if (!before(start, to)) continue;
        // A repeating entry is returned once, as its stored row; its single occurrences are not
        // worked out here.
        if (r.wiederholung_typ != "keine") {
            if (r.wiederholung_bis && before(Moment{&*r.wiederholung_bis, calendar_moment(*r.wiederholung_bis)}, from))
                continue;
        } else if (!before(from, Moment{&r.end_zeit, calendar_moment(r.end_zeit)})) {
            continue;
        }
        kept.push_back({start.at, &r});
    }
    // Moments in time order, then texts that name none in text order.
    std::stable_sort(kept.begin(), kept.end(), [](const Keyed& a, const Keyed& b) {
        if (a.start.has_value() != b.start.has_value()) return a.start.has_value();
        // Text order from SQL is not enough: "2024-07-01T10:00:00+02:00" is 08:00 UTC and belongs
        // before "2024-07-01T09:00:00Z", though its text sorts after it.
        if (a.start && *a.start != *b.start) return *a.start < *b.start;
        // Reached when both name the same moment, perhaps spelled differently, or when neither
        // names one.
        return a.row->start_zeit < b.row->start_zeit;
    });
    std::vector<KalenderTerminRow> out;
    out.reserve(kept.size());
    for (auto& k : kept) out.push_back(std::move(*k.row));
    return out;
}

FachResult<void> update_kalender_termin(db::Connection& conn, const std::string& id,
                                        const KalenderTerminDetails& e) {
    constexpr std::size_t n = std::tuple_size_v<decltype(KalenderTerminDetails::fields())>;
    // The fields take ?1 to ?n, so the two extra values follow them: with ten fields updated_at
    // would be ?11 and id ?12. The pushes below must keep that order.
    static const std::string update = update_statement("kalender_termine", KalenderTerminDetails::fields()) +
                                      fmt::format(", updated_at = ?{} WHERE id = ?{}", n + 1, n + 2);
    db::Params params = column_params(e, KalenderTerminDetails::fields());
    params.push_back(now_text());
    params.push_back(id);
    auto r = execute(conn, update, params);
    if (!r) return std::unexpected(r.error());
    return {};
}

FachResult<void> update_kalender_termin_status(db::Connection& conn, const std::string& id, const std::string& status,
                                               const KalenderTerminStatusValues& v) {
    // Two kinds of column: the proposal (vorgeschlagen_von, vorgeschlagener_start,
    // vorgeschlagener_ende) is overwritten even with NULL, so leaving it out clears it, while
    // start, end and reason keep their value when absent. Passing just start and ende thus moves
    // the entry and drops the open proposal in one step.
    auto r = execute(conn,
                     "UPDATE kalender_termine SET status = ?1, vorgeschlagen_von = ?2, vorgeschlagener_start = ?3, "
                     "vorgeschlagener_ende = ?4, start_zeit = COALESCE(?5, start_zeit), "
                     "end_zeit = COALESCE(?6, end_zeit), ablehnungsgrund = COALESCE(?7, ablehnungsgrund), "
                     "updated_at = ?8 WHERE id = ?9",
                     {status, v.vorgeschlagen_von, v.vorgeschlagener_start, v.vorgeschlagener_ende, v.start, v.ende,
                      v.ablehnungsgrund, now_text(), id});
    if (!r) return std::unexpected(r.error());
    return {};
}

FachResult<void> cancel_kalender_termin(db::Connection& conn, const std::string& id) {
    // Leaves the times and any open proposal in place. An unknown id changes no row and still
    // counts as success.
    auto r = execute(conn, "UPDATE kalender_termine SET status = 'storniert', updated_at = ?1 WHERE id = ?2",
                     {now_text(), id});
    if (!r) return std::unexpected(r.error());
    return {};
}

FachResult<std::int64_t> delete_kalender_termin(db::Connection& conn, const std::string& id) {
    // Removes the row itself, unlike cancelling; the count is 0 for an unknown id.
    return execute(conn, "DELETE FROM kalender_termine WHERE id = ?1", {id});
}

FachResult<std::vector<KalenderTerminRow>> list_kalender_termine_of_patients(db::Connection& conn,
                                                                             const CarePatientSet& set) {
    db::Params params;
    // The condition text and its values come from one call, and the deletion below passes the same
    // flag, so what is listed here is what would be deleted.
    const std::string where = care_patient_condition(set, false, params);
    return query_list<KalenderTerminRow>(
        conn, std::string("SELECT ") + kTerminColumns + " FROM kalender_termine" + where + " ORDER BY start_zeit ASC",
        params, read_termin);
}

FachResult<std::int64_t> delete_kalender_termine_of_patients(db::Connection& conn, const CarePatientSet& set) {
    db::Params params;
    const std::string where = care_patient_condition(set, false, params);
    return execute(conn, "DELETE FROM kalender_termine" + where, params);
}

}  // namespace veltrano::fachdb
