/*
 * Builds and runs the SQL statements on `requests` and the tables that hang off it. Whole-row
 * statements share one column list: `kRequestColumns` writes the SELECT and `read_request_row`
 * takes the values back in the same order. Filtered reads grow their text step by step, pushing a
 * bound value into `params` and then naming it by the list's new size, so text and values must be
 * extended together. Failures travel upwards as the unexpected side of the result; functions of
 * several statements stop at the first one and leave earlier writes to the caller's savepoint.
 */
#include "fachdb/requests.hpp"

#include <array>
#include <chrono>
#include <limits>

#include "core/util/time.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/columns.hpp"
#include "fachdb/record_columns.hpp"
#include "fachdb/store.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::fachdb {

namespace {

// The four search tests over names, description and medication lines, in
// any case of every letter; the caller binds search_pattern() at ?N.
std::string search_condition(int n) {
    // One numbered placeholder serves all four tests, so the caller binds the pattern once. The
    // outer brackets hold the ORs together when the condition is appended after an AND; without
    // them a name match would bypass the other filters.
    const std::string p = "?" + std::to_string(n);
    return "(like_any_case(patient_first_name, " + p + ") OR like_any_case(patient_last_name, " + p +
           ") OR like_any_case(description, " + p +
           ") OR id IN (SELECT request_id FROM request_medications WHERE like_any_case(medication_name, " + p + ")))";
}

// "%" and "_" in the text keep their LIKE meaning.
std::string search_pattern(std::string_view text) { return "%" + std::string(text) + "%"; }

// The reads follow the select list of `kPatientGroups` column by column, so a change in either
// needs the same change in the other. The error is looked at once, after the last read.
db::DbResult<RequestPatientSummary> read_patient_summary(const db::Row& row) {
    RequestPatientSummary s;
    RowColumns c(row);
    c.text(s.patient_first_name);
    c.text(s.patient_last_name);
    c.text(s.patient_dob);
    c.i64(s.request_count);
    c.i64(s.open_count);
    c.text(s.last_activity);
    if (c.error()) return std::unexpected(*c.error());
    return s;
}

// Row shape shared by the grouped counts: the group's key in column 0, its COUNT(*) in column 1.
db::DbResult<std::pair<std::string, std::int64_t>> read_text_count(const db::Row& row) {
    auto t = row.text(0);
    if (!t) return std::unexpected(t.error());
    auto n = row.i64(1);
    if (!n) return std::unexpected(n.error());
    return std::pair{std::move(*t), *n};
}

db::DbResult<std::int64_t> read_count(const db::Row& row) { return row.i64(0); }

// Ends after GROUP BY so that callers can append HAVING or ORDER BY, the latter through the alias
// `last`. A patient with one request each in "received", "issued" and "partially_approved" gets a
// count of 3 and an open count of 2, since only the three finished states are left out.
constexpr const char* kPatientGroups =
    "SELECT patient_first_name, patient_last_name, patient_dob, COUNT(*), "
    "SUM(CASE WHEN status NOT IN ('issued', 'rejected', 'completed') THEN 1 ELSE 0 END), MAX(created_at) AS last "
    "FROM requests WHERE patient_first_name <> '[gelöscht]' "
    "GROUP BY patient_first_name, patient_last_name, patient_dob";

}  // namespace

bool is_request_status(std::string_view status) { return kRequestStatuses.contains(status); }

// Built during static initialisation, so initialisers of other translation units must not read it:
// their order relative to this one is not fixed.
const std::string kRequestColumns = column_names(RequestRow::columns());

db::DbResult<RequestRow> read_request_row(const db::Row& row) {
    return read_columns<RequestRow>(row, RequestRow::columns());
}

FachResult<RequestRow> get_request(db::Connection& conn, const std::string& id) {
    return query_found<RequestRow>(conn, std::string("SELECT ") + kRequestColumns + " FROM requests WHERE id = ?1",
                                   {id}, read_request_row);
}

// An unknown reference is an empty optional and not an error, unlike `get_request`.
FachResult<std::optional<RequestRow>> get_request_by_remote_ref(db::Connection& conn, const std::string& remote_ref) {
    return query_optional<RequestRow>(
        conn, std::string("SELECT ") + kRequestColumns + " FROM requests WHERE remote_ref = ?1", {remote_ref},
        read_request_row);
}

FachResult<std::optional<RequestRow>> get_partner_request_by_remote_ref(db::Connection& conn,
                                                                        const std::string& partner_id,
                                                                        const std::string& remote_ref) {
    return query_optional<RequestRow>(
        conn, std::string("SELECT ") + kRequestColumns + " FROM requests WHERE remote_ref = ?1 AND partner_id = ?2",
        {remote_ref, partner_id}, read_request_row);
}

FachResult<std::string> insert_request(db::Connection& conn, const NewRequest& r) {
    RequestRow stored;
    // Copies just the caller's part of the row; what RequestRow adds is filled in below or keeps
    // its default.
    static_cast<NewRequest&>(stored) = r;
    stored.id = new_uuid_v4();
    // A reference supplied by the caller is kept, otherwise one is drawn. Should it equal the
    // row's own id, it is replaced, so the two never coincide in a stored row.
    stored.remote_ref = r.remote_ref ? *r.remote_ref : new_uuid_v4();
    while (stored.remote_ref == stored.id) stored.remote_ref = new_uuid_v4();
    // The table's default applies only to a column missing from the INSERT, and this one names
    // every column, so the default has to be set here; the CHECK would refuse an empty text.
    if (stored.urgency.text().empty()) stored.urgency = "normal";
    stored.status = "received";
    stored.created_at = now_text();
    stored.updated_at = stored.created_at;
    // Statement and parameters both come from `RequestRow::columns()`, which keeps each
    // placeholder on its value. The text is built on the first call and reused.
    static const std::string insert = insert_statement("requests", RequestRow::columns());
    auto inserted = execute(conn, insert, column_params(stored, RequestRow::columns()));
    if (!inserted) return std::unexpected(inserted.error());

    // Runs after the INSERT so that the new row is in the list and gets its group too.
    if (r.request_type == "prescription" && r.batch_id) {
        // The id breaks ties between equal timestamps and makes the order repeatable. Ids are
        // random, so a new row can sort before an older one of the same instant and shift it; that
        // is why the whole batch is rewritten and not just the new row.
        auto ids = query_list<std::string>(conn,
                                           "SELECT id FROM requests WHERE batch_id = ?1 AND request_type = "
                                           "'prescription' ORDER BY created_at ASC, id ASC",
                                           {*r.batch_id}, [](const db::Row& row) { return row.text(0); });
        if (!ids) return std::unexpected(ids.error());
        for (std::size_t i = 0; i < ids->size(); ++i) {
            // Integer division makes the groups: positions 0 to 2 get 1, positions 3 to 5 get 2,
            // and a seventh prescription starts group 3. `updated_at` stays as it was.
            auto u = execute(conn, "UPDATE requests SET rezept_gruppe = ?1 WHERE id = ?2",
                             {static_cast<std::int64_t>(i / 3 + 1), (*ids)[i]});
            if (!u) return std::unexpected(u.error());
        }
    }
    return stored.id;
}

FachResult<void> change_request_status(db::Connection& conn, const std::string& id, const std::string& new_status,
                                       const std::string& changed_by, const std::optional<std::string>& comment) {
    if (!is_request_status(new_status)) return std::unexpected(FachDbError::invalid_status());
    // The old status must be read before the UPDATE overwrites it, because the history row needs
    // it. An unknown id ends here, before anything is written.
    auto old = query_found<std::string>(conn, "SELECT status FROM requests WHERE id = ?1", {id},
                                        [](const db::Row& row) { return row.text(0); });
    if (!old) return std::unexpected(old.error());
    // One timestamp for both writes, so `updated_at` equals the history row's `changed_at`.
    const std::string at = now_text();
    if (auto u = execute(conn, "UPDATE requests SET status = ?1, updated_at = ?2 WHERE id = ?3", {new_status, at, id});
        !u)
        return std::unexpected(u.error());
    // Old and new status are not compared, so setting the status a request already has still moves
    // `updated_at` and adds a history row.
    auto h = execute(conn,
                     "INSERT INTO status_history (id, request_id, old_status, new_status, changed_by, changed_at, "
                     "comment) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                     {new_uuid_v4(), id, *old, new_status, changed_by, at, comment});
    if (!h) return std::unexpected(h.error());
    return {};
}

FachResult<void> delete_request(db::Connection& conn, const std::string& id) {
    auto n = execute(conn, "DELETE FROM requests WHERE id = ?1", {id});
    if (!n) return std::unexpected(n.error());
    // A DELETE that matches nothing succeeds in SQLite; only the row count tells an unknown id
    // apart.
    if (*n == 0) return std::unexpected(FachDbError::not_found());
    return {};
}

namespace {

// Appends to `params` the values its text refers to; the caller must pass that same list on.
// Shared by the list and the row-by-row read, so both select the same rows in the same order.
std::string request_list_sql(const std::optional<std::string>& direction, const std::optional<std::string>& status,
                             std::optional<bool> archived, db::Params& params) {
    // The condition that is always true lets every filter start with AND. With `direction` absent
    // and `status` given, the status becomes ?1.
    std::string sql = std::string("SELECT ") + kRequestColumns + " FROM requests WHERE 1 = 1";
    if (direction) {
        params.emplace_back(*direction);
        sql += " AND direction = ?" + std::to_string(params.size());
    }
    if (status) {
        params.emplace_back(*status);
        sql += " AND status = ?" + std::to_string(params.size());
    }
    // Three cases: absent takes archived and unarchived rows alike, true only archived ones, false
    // only unarchived ones.
    if (archived) sql += *archived ? " AND archived_at IS NOT NULL" : " AND archived_at IS NULL";
    sql += " ORDER BY created_at DESC";
    return sql;
}

}  // namespace

FachResult<std::vector<RequestRow>> list_requests(db::Connection& conn, const std::optional<std::string>& direction,
                                                  const std::optional<std::string>& status,
                                                  std::optional<bool> archived) {
    db::Params params;
    const std::string sql = request_list_sql(direction, status, archived, params);
    return query_list<RequestRow>(conn, sql, params, read_request_row);
}

FachResult<void> for_each_request(db::Connection& conn, const std::optional<std::string>& direction,
                                  const std::optional<std::string>& status, std::optional<bool> archived,
                                  const RowUse& use) {
    db::Params params;
    const std::string sql = request_list_sql(direction, status, archived, params);
    return for_each_row(conn, sql, params, use);
}

FachResult<std::vector<RequestRow>> list_archived_requests(db::Connection& conn, const RequestArchiveFilter& f) {
    std::string sql = std::string("SELECT ") + kRequestColumns + " FROM requests WHERE archived_at IS NOT NULL";
    db::Params params;
    // Stores a value and returns its placeholder, so numbering follows the order of calls. A
    // returned placeholder may be used more than once in the text, as the employee and cursor
    // conditions do.
    auto next = [&](db::Param p) {
        params.push_back(std::move(p));
        return "?" + std::to_string(params.size());
    };
    if (f.partner_id) sql += " AND partner_id = " + next(*f.partner_id);
    if (f.request_type) sql += " AND request_type = " + next(*f.request_type);
    if (f.status) sql += " AND status = " + next(*f.status);
    if (f.von) sql += " AND created_at >= " + next(*f.von);
    // Both bounds compare as text. A bare day as `bis` sorts before every longer timestamp that
    // begins with that day, so it leaves those rows out.
    if (f.bis) sql += " AND created_at <= " + next(*f.bis);
    // EXISTS tests for a responsibility row without joining it, so a request appears once whether
    // the employee is primary, deputy or both. Patients are matched by exact names and date of
    // birth.
    if (f.bearbeiter_email) {
        const std::string p = next(*f.bearbeiter_email);
        sql += " AND EXISTS (SELECT 1 FROM patient_responsibility pr WHERE pr.patient_first_name = "
               "requests.patient_first_name AND pr.patient_last_name = requests.patient_last_name AND "
               "pr.patient_dob = requests.patient_dob AND (pr.primary_employee_email = " +
               p + " OR pr.deputy_employee_email = " + p + "))";
    }
    if (f.q) {
        params.emplace_back(search_pattern(*f.q));
        sql += " AND " + search_condition(static_cast<int>(params.size()));
    }
    // Continues strictly after the previous page's last row in the ORDER BY below: older rows, or
    // rows of the same instant with a smaller id. Comparing `created_at` alone would skip the rest
    // of a group of equal timestamps cut by the page end. Sort order and condition must change
    // together.
    if (f.cursor) {
        const std::string c = next(f.cursor->first);
        const std::string i = next(f.cursor->second);
        sql += " AND (created_at < " + c + " OR (created_at = " + c + " AND id < " + i + "))";
    }
    // A limit of 0 gives 50, 30 stays 30, and 500 becomes 200.
    const std::int64_t n = f.limit <= 0 ? 50 : std::min<std::int64_t>(f.limit, 200);
    sql += " ORDER BY created_at DESC, id DESC LIMIT " + next(n);
    return query_list<RequestRow>(conn, sql, params, read_request_row);
}

// The limit is bound as given, without the bounds of the archive pages; SQLite reads a negative
// LIMIT as no limit.
FachResult<std::vector<RequestRow>> search_requests(db::Connection& conn, const std::string& text,
                                                    std::int64_t limit) {
    return query_list<RequestRow>(conn,
                                  std::string("SELECT ") + kRequestColumns + " FROM requests WHERE " +
                                      search_condition(1) + " ORDER BY created_at DESC LIMIT ?2",
                                  {search_pattern(text), limit}, read_request_row);
}

FachResult<std::vector<RequestRow>> list_requests_for_patient(db::Connection& conn, const std::string& first_name,
                                                              const std::string& last_name, const std::string& dob) {
    return query_list<RequestRow>(conn,
                                  std::string("SELECT ") + kRequestColumns +
                                      " FROM requests WHERE patient_first_name = ?1 AND patient_last_name = ?2 AND "
                                      "patient_dob = ?3 ORDER BY created_at DESC",
                                  {first_name, last_name, dob}, read_request_row);
}

FachResult<std::vector<std::pair<std::string, std::int64_t>>> count_request_attachments(
    db::Connection& conn, const std::optional<std::string>& direction, const std::optional<std::string>& status) {
    // An attachment counts once per request it covers, whether as its own
    // file, through a link, or both.
    std::string sql =
        "SELECT request_id, COUNT(*) FROM (SELECT request_id, id AS attachment_id FROM request_attachments "
        "UNION SELECT request_id, attachment_id FROM request_attachment_links) "
        "WHERE request_id IN (SELECT id FROM requests WHERE archived_at IS NULL";
    db::Params params;
    // The sub-select opened above is still unclosed, so these filters test the request's columns;
    // its bracket closes just before GROUP BY.
    if (direction) {
        params.emplace_back(*direction);
        sql += " AND direction = ?" + std::to_string(params.size());
    }
    if (status) {
        params.emplace_back(*status);
        sql += " AND status = ?" + std::to_string(params.size());
    }
    sql += ") GROUP BY request_id";
    return query_list<std::pair<std::string, std::int64_t>>(conn, sql, params, read_text_count);
}

// UNION, unlike UNION ALL, drops equal ids, so an attachment that is both the request's own file
// and linked to it counts as 1.
FachResult<std::int64_t> count_attachments_of_request(db::Connection& conn, const std::string& request_id) {
    return query_single<std::int64_t>(conn,
                                      "SELECT COUNT(*) FROM (SELECT id FROM request_attachments WHERE request_id = ?1 "
                                      "UNION SELECT attachment_id FROM request_attachment_links WHERE request_id = ?1)",
                                      {request_id}, read_count);
}

FachResult<std::vector<std::pair<std::string, std::int64_t>>> count_requests_by_type(db::Connection& conn,
                                                                                     const std::string& from,
                                                                                     const std::string& to) {
    return query_list<std::pair<std::string, std::int64_t>>(
        conn,
        "SELECT request_type, COUNT(*) FROM requests WHERE created_at >= ?1 AND created_at <= ?2 GROUP BY request_type",
        {from, to}, read_text_count);
}

FachResult<RequestPeriodCounts> count_requests_in_period(db::Connection& conn, const std::string& from,
                                                         const std::string& to) {
    RequestPeriodCounts out;
    // Each entry pairs a field of `out` with the condition that fills it. The last three
    // conditions split the seven statuses without overlap, so they add up to `total`.
    // "partially_approved" counts as completed here, though `kPatientGroups` counts it as open.
    const std::pair<std::int64_t*, const char*> counts[] = {
        {&out.total, ""},
        {&out.completed, " AND status IN ('issued', 'rejected', 'completed', 'partially_approved')"},
        {&out.open, " AND status IN ('received', 'in_progress')"},
        {&out.info_requested, " AND status = 'info_requested'"},
    };
    for (const auto& [target, condition] : counts) {
        auto n = query_single<std::int64_t>(
            conn, std::string("SELECT COUNT(*) FROM requests WHERE created_at >= ?1 AND created_at <= ?2") + condition,
            {from, to}, read_count);
        if (!n) return std::unexpected(n.error());
        *target = *n;
    }
    auto by_type = count_requests_by_type(conn, from, to);
    if (!by_type) return std::unexpected(by_type.error());
    out.by_type = std::move(*by_type);
    return out;
}

FachResult<std::vector<RequestPatientSummary>> list_request_patients(db::Connection& conn) {
    return query_list<RequestPatientSummary>(conn, std::string(kPatientGroups) + " ORDER BY last DESC", {},
                                             read_patient_summary);
}

FachResult<std::vector<RequestPatientSummary>> list_retention_candidates(db::Connection& conn, std::int64_t days) {
    // Days beyond the clock's range put the cut-off at the range's end
    // instead of wrapping around.
    __extension__ using Wide = __int128;
    // Whole days in nanoseconds: 30 days are 2,592,000 seconds, or 2,592,000,000,000,000 ns. The
    // operands are widened before multiplying, since the product itself could overflow 64 bits.
    const Wide cutoff_ns = Wide(now().time_since_epoch().count()) - Wide(days) * 86'400 * 1'000'000'000;
    const Wide lo = std::numeric_limits<std::int64_t>::min();
    const Wide hi = std::numeric_limits<std::int64_t>::max();
    const std::int64_t clamped = static_cast<std::int64_t>(cutoff_ns < lo ? lo : cutoff_ns > hi ? hi : cutoff_ns);
    const std::string cutoff = rfc3339(TimePoint{std::chrono::nanoseconds(clamped)});
    // HAVING tests the group's newest request, so a patient with one old and one recent request is
    // not a candidate. A cut-off clamped to the early end of the range lies before ordinary
    // timestamps and yields no patients.
    return query_list<RequestPatientSummary>(conn,
                                             std::string(kPatientGroups) + " HAVING MAX(created_at) < ?1 ORDER BY last ASC",
                                             {cutoff}, read_patient_summary);
}

}  // namespace veltrano::fachdb
