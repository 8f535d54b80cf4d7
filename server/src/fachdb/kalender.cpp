#include "fachdb/kalender.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "core/util/berlin.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

using namespace std::chrono;

const char* const kKalenderTerminColumns =
    "id, remote_ref, partner_id, titel, beschreibung, kategorie, farbe, ganztaegig, start_zeit, end_zeit, ort, "
    "patient_first_name, patient_last_name, patient_dob, teilnehmer, wiederholung_typ, wiederholung_bis, status, "
    "vorgeschlagen_von, vorgeschlagener_start, vorgeschlagener_ende, ablehnungsgrund, ersteller_rolle, created_at, "
    "updated_at";

namespace {
// The range condition on text: ?1 the lower and ?2 the upper bound.
constexpr const char* kRangeCondition =
    " WHERE start_zeit < ?2 AND ((wiederholung_typ <> 'keine' AND (wiederholung_bis IS NULL OR wiederholung_bis >= ?1))"
    " OR (wiederholung_typ = 'keine' AND end_zeit > ?1)) ORDER BY start_zeit ASC";
}  // namespace

db::DbResult<KalenderTerminRow> read_kalender_termin_row(const db::Row& row) {
    KalenderTerminRow r;
    RowColumns c(row);
    c.text(r.id);
    c.text(r.remote_ref);
    c.opt_text(r.partner_id);
    c.text(r.titel);
    c.opt_text(r.beschreibung);
    c.text(r.kategorie);
    c.text(r.farbe);
    c.flag(r.ganztaegig);
    c.text(r.start_zeit);
    c.text(r.end_zeit);
    c.opt_text(r.ort);
    c.opt_text(r.patient_first_name);
    c.opt_text(r.patient_last_name);
    c.opt_text(r.patient_dob);
    c.opt_text(r.teilnehmer);
    c.text(r.wiederholung_typ);
    c.opt_text(r.wiederholung_bis);
    c.text(r.status);
    c.opt_text(r.vorgeschlagen_von);
    c.opt_text(r.vorgeschlagener_start);
    c.opt_text(r.vorgeschlagener_ende);
    c.opt_text(r.ablehnungsgrund);
    c.text(r.ersteller_rolle);
    c.text(r.created_at);
    c.text(r.updated_at);
    return c.finish(std::move(r));
}

namespace {

const db::RowReader<KalenderTerminRow> read_termin = read_kalender_termin_row;
const char* const kTerminColumns = kKalenderTerminColumns;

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
    const std::string* text;
    std::optional<TimePoint> at;
};

bool before(const Moment& a, const Moment& b) {
    if (a.at && b.at) return *a.at < *b.at;
    return *a.text < *b.text;
}

std::string utc_date_text(TimePoint t) {
    const year_month_day d{floor<days>(t)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

}  // namespace

std::optional<TimePoint> calendar_moment(std::string_view s) {
    int y = 0, mo = 0, d = 0;
    if (!digits(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d))
        return std::nullopt;
    // What a TimePoint of nanoseconds can hold, with a day to spare.
    if (y < 1678 || y > 2261) return std::nullopt;
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    if (!date.ok()) return std::nullopt;
    const nanoseconds midnight = sys_days{date}.time_since_epoch();
    if (s.size() == 10) return berlin_wall_clock_instant(midnight);

    const char sep = s[10];
    int hh = 0, mm = 0, ss = 0;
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
                if (n < 9) {
                    fraction = fraction * 10 + (s[pos] - '0');
                    ++n;
                }
                ++pos;
            }
            if (pos == first) return std::nullopt;
            for (; n < 9; ++n) fraction *= 10;
        }
    }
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
    const std::string id = new_uuid_v4();
    const std::string at = now_text();
    const std::string remote_ref = fresh_remote_ref(t.remote_ref, id);
    const bool shared = t.partner_id.has_value();
    auto r = execute(
        conn,
        "INSERT INTO kalender_termine (id, remote_ref, partner_id, titel, beschreibung, kategorie, farbe, ganztaegig, "
        "start_zeit, end_zeit, ort, patient_first_name, patient_last_name, patient_dob, teilnehmer, wiederholung_typ, "
        "wiederholung_bis, status, vorgeschlagen_von, ersteller_rolle, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?21)",
        {id,
         remote_ref,
         t.partner_id,
         t.titel,
         t.beschreibung,
         t.kategorie,
         t.farbe,
         t.ganztaegig,
         t.start_zeit,
         t.end_zeit,
         t.ort,
         t.patient_first_name,
         t.patient_last_name,
         t.patient_dob,
         t.teilnehmer,
         t.wiederholung_typ,
         t.wiederholung_bis,
         shared ? "vorgeschlagen" : "bestaetigt",
         shared ? db::Param(t.ersteller_rolle) : db::Param(nullptr),
         t.ersteller_rolle,
         at});
    if (!r) return std::unexpected(r.error());
    return id;
}

FachResult<std::vector<KalenderTerminRow>> list_kalender_termine_in_range(db::Connection& conn,
                                                                          const std::string& von,
                                                                          const std::string& bis) {
    const std::string sql = std::string("SELECT ") + kTerminColumns + " FROM kalender_termine" + kRangeCondition;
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

    struct Keyed {
        std::optional<TimePoint> start;
        KalenderTerminRow* row;
    };
    std::vector<Keyed> kept;
    kept.reserve(rows->size());
    for (auto& r : *rows) {
        const Moment start{&r.start_zeit, calendar_moment(r.start_zeit)};
        if (!before(start, to)) continue;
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
        if (a.start && *a.start != *b.start) return *a.start < *b.start;
        return a.row->start_zeit < b.row->start_zeit;
    });
    std::vector<KalenderTerminRow> out;
    out.reserve(kept.size());
    for (auto& k : kept) out.push_back(std::move(*k.row));
    return out;
}

FachResult<void> update_kalender_termin(db::Connection& conn, const std::string& id, const KalenderTerminEdit& e) {
    auto r = execute(conn,
                     "UPDATE kalender_termine SET titel = ?1, beschreibung = ?2, kategorie = ?3, farbe = ?4, "
                     "ganztaegig = ?5, ort = ?6, teilnehmer = ?7, updated_at = ?8 WHERE id = ?9",
                     {e.titel, e.beschreibung, e.kategorie, e.farbe, e.ganztaegig, e.ort, e.teilnehmer, now_text(), id});
    if (!r) return std::unexpected(r.error());
    return {};
}

FachResult<void> update_kalender_termin_status(db::Connection& conn, const std::string& id, const std::string& status,
                                               const KalenderTerminStatusValues& v) {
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
    auto r = execute(conn, "UPDATE kalender_termine SET status = 'storniert', updated_at = ?1 WHERE id = ?2",
                     {now_text(), id});
    if (!r) return std::unexpected(r.error());
    return {};
}

FachResult<std::int64_t> delete_kalender_termin(db::Connection& conn, const std::string& id) {
    return execute(conn, "DELETE FROM kalender_termine WHERE id = ?1", {id});
}

FachResult<std::vector<KalenderTerminRow>> list_kalender_termine_of_patients(db::Connection& conn,
                                                                             const CarePatientSet& set) {
    db::Params params;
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
