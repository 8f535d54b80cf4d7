#pragma once
// The `requests` table: one order line between the care service and a
// partner practice. Insert, reads by id and by remote reference (also within
// one partner, for messages that partner sent), lists, the archive pages, the
// search, status changes with their history row, deletion, and the aggregate
// reads of the statistics and of the patients seen in requests. Functions of
// several statements do not open a savepoint themselves: a caller that must
// not leave half of them behind wraps them in `in_savepoint`. Caller holds
// the server's one lock and has run ensure_fachdb_schema on the connection.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/fields.hpp"
#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"
#include "fachdb/store.hpp"
#include "fachdb/request_record.hpp"

namespace veltrano::fachdb {

// What the archive pages can be narrowed by, each absent when not asked;
// the query of GET /requests/archive is made from this table.
struct RequestArchiveCriteria {
    std::optional<std::string> partner_id;
    std::optional<std::string> request_type;
    std::optional<std::string> status;
    std::optional<std::string> bearbeiter_email;
    std::optional<std::string> von;
    std::optional<std::string> bis;
    std::optional<std::string> q;

    static constexpr auto fields() {
        using C = RequestArchiveCriteria;
        return std::tuple{json::optional("partner_id", &C::partner_id),
                          json::optional("request_type", &C::request_type),
                          json::optional("status", &C::status),
                          json::optional("bearbeiter_email", &C::bearbeiter_email),
                          json::optional("von", &C::von),
                          json::optional("bis", &C::bis),
                          json::optional("q", &C::q)};
    }
};

struct RequestArchiveFilter : RequestArchiveCriteria {
    std::optional<std::pair<std::string, std::string>> cursor;  // created_at, id of the previous page's last row
    std::int64_t limit = 0;  // 0 or less: 50; at most 200
};

struct RequestPeriodCounts {
    std::int64_t total = 0;
    std::int64_t completed = 0;
    std::int64_t open = 0;
    std::int64_t info_requested = 0;
    std::vector<std::pair<std::string, std::int64_t>> by_type;
};

struct RequestPatientSummary {
    std::string patient_first_name;
    std::string patient_last_name;
    std::string patient_dob;
    std::int64_t request_count = 0;
    std::int64_t open_count = 0;
    std::string last_activity;
};

// True for the seven status values, compared byte for byte.
bool is_request_status(std::string_view status);

// The columns of a RequestRow in its table's order, for statements that read
// whole rows with read_request_row.
extern const std::string kRequestColumns;
db::DbResult<RequestRow> read_request_row(const db::Row& row);

FachResult<RequestRow> get_request(db::Connection& conn, const std::string& id);
// The first row with that reference, of any partner.
FachResult<std::optional<RequestRow>> get_request_by_remote_ref(db::Connection& conn, const std::string& remote_ref);
// The first row with that reference among the requests of `partner_id` only.
FachResult<std::optional<RequestRow>> get_partner_request_by_remote_ref(db::Connection& conn,
                                                                        const std::string& partner_id,
                                                                        const std::string& remote_ref);

// Inserts with status "received"; a prescription in a batch renumbers the
// batch's prescriptions into groups of three. Answers the new id.
FachResult<std::string> insert_request(db::Connection& conn, const NewRequest& r);

// InvalidStatus before any read for a value outside the seven; NotFound for
// an unknown id. Writes the status, updated_at and one history row.
FachResult<void> change_request_status(db::Connection& conn, const std::string& id, const std::string& new_status,
                                       const std::string& changed_by, const std::optional<std::string>& comment);

// NotFound when no row was deleted; attachments, links, history and
// medication lines go with the row.
FachResult<void> delete_request(db::Connection& conn, const std::string& id);

// Newest first, no limit.
FachResult<std::vector<RequestRow>> list_requests(db::Connection& conn, const std::optional<std::string>& direction,
                                                  const std::optional<std::string>& status,
                                                  std::optional<bool> archived);
// The same rows one at a time, each handed to `use` as SQLite holds it
// (store.hpp's RowUse), with the columns of RequestRow::columns(): for a list
// written out as it is read.
FachResult<void> for_each_request(db::Connection& conn, const std::optional<std::string>& direction,
                                  const std::optional<std::string>& status, std::optional<bool> archived,
                                  const RowUse& use);
// Both searches (the archive filter's `q` and `search_requests`) find the
// text in the patient's names, the description or a medication line, in any
// case of every letter (fold_case_unicode on both sides); "%" and "_" in the
// text keep their LIKE meaning.

// One page of archived requests, newest first, ties by id descending.
FachResult<std::vector<RequestRow>> list_archived_requests(db::Connection& conn, const RequestArchiveFilter& f);
// Archived or not, newest first, at most `limit` rows.
FachResult<std::vector<RequestRow>> search_requests(db::Connection& conn, const std::string& text,
                                                    std::int64_t limit);
FachResult<std::vector<RequestRow>> list_requests_for_patient(db::Connection& conn, const std::string& first_name,
                                                              const std::string& last_name, const std::string& dob);

// Attachments per request for every unarchived request of the list's
// filters, in one statement: own files and files linked to the request,
// each once. Requests without attachments have no entry.
FachResult<std::vector<std::pair<std::string, std::int64_t>>> count_request_attachments(
    db::Connection& conn, const std::optional<std::string>& direction, const std::optional<std::string>& status);
// The same count for one request.
FachResult<std::int64_t> count_attachments_of_request(db::Connection& conn, const std::string& request_id);

// Bounds inclusive, text comparison.
FachResult<RequestPeriodCounts> count_requests_in_period(db::Connection& conn, const std::string& from,
                                                         const std::string& to);
FachResult<std::vector<std::pair<std::string, std::int64_t>>> count_requests_by_type(db::Connection& conn,
                                                                                     const std::string& from,
                                                                                     const std::string& to);
// Patients as the requests name them, erased ones left out.
FachResult<std::vector<RequestPatientSummary>> list_request_patients(db::Connection& conn);
// Patients whose newest request lies more than `days` days back, oldest first.
FachResult<std::vector<RequestPatientSummary>> list_retention_candidates(db::Connection& conn, std::int64_t days);

}  // namespace veltrano::fachdb
