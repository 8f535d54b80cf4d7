#pragma once
// The organisation's calendar, `kalender_termine`: private entries and
// entries shared with one partner (tied to the partner's copy by
// `remote_ref`), negotiated by proposals. A series is stored once, as its
// first occurrence with its rule; nothing here expands it.
//
// Times are stored as written (the interface sends UTC texts such as
// "2026-05-04T08:00:00.000Z", the reminder job Berlin wall-clock texts such
// as "2026-03-30T08:00:00"). The range list compares and orders them as
// moments (`calendar_moment`), so that both forms meet in one calendar.
//
// Caller holds the server's one lock and has run ensure_fachdb_schema.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/sqlite.hpp"
#include "core/util/time.hpp"
#include "fachdb/care_patient_set.hpp"
#include "fachdb/error.hpp"
#include "fachdb/kalender_record.hpp"

namespace veltrano::fachdb {

// A status change. The proposal columns take these values exactly (none
// clears them); start, end and reason change only when given.
struct KalenderTerminStatusValues {
    std::optional<std::string> vorgeschlagen_von{};
    std::optional<std::string> vorgeschlagener_start{};
    std::optional<std::string> vorgeschlagener_ende{};
    std::optional<std::string> start{};
    std::optional<std::string> ende{};
    std::optional<std::string> ablehnungsgrund{};
};

// The moment a stored or queried time text names: an RFC 3339 text with "Z"
// or an offset as written; a date and time without zone ("T" or a blank
// between, minutes, seconds and a fraction optional) as Berlin wall-clock
// time; a bare date as 00:00 in Berlin. None for any other text, which the
// range list then compares as text.
std::optional<TimePoint> calendar_moment(std::string_view text);

// The columns of a KalenderTerminRow in its declared order, and its reader.
extern const std::string kKalenderTerminColumns;
db::DbResult<KalenderTerminRow> read_kalender_termin_row(const db::Row& row);

FachResult<KalenderTerminRow> get_kalender_termin(db::Connection& conn, const std::string& id);
FachResult<std::optional<KalenderTerminRow>> get_kalender_termin_by_remote_ref(db::Connection& conn,
                                                                               const std::string& remote_ref);
// Shared (with a partner): "vorgeschlagen" by `ersteller_rolle`; private:
// "bestaetigt". The new id.
FachResult<std::string> insert_kalender_termin(db::Connection& conn, const NewKalenderTermin& t);
// Single entries overlapping [von, bis) and series that start before `bis`
// and run to `von` or later (or without end), ordered by start; every status.
FachResult<std::vector<KalenderTerminRow>> list_kalender_termine_in_range(db::Connection& conn,
                                                                          const std::string& von,
                                                                          const std::string& bis);
// The three updates change nothing for an unknown id and succeed.
// An edit sets every detail; an absent optional clears its column.
FachResult<void> update_kalender_termin(db::Connection& conn, const std::string& id,
                                        const KalenderTerminDetails& edit);
FachResult<void> update_kalender_termin_status(db::Connection& conn, const std::string& id, const std::string& status,
                                               const KalenderTerminStatusValues& values = {});
FachResult<void> cancel_kalender_termin(db::Connection& conn, const std::string& id);
// Removes one entry; the number of rows removed.
FachResult<std::int64_t> delete_kalender_termin(db::Connection& conn, const std::string& id);

// The entries about these patients (by key; `remote_refs` play no part),
// by start text, and their removal; the number removed.
FachResult<std::vector<KalenderTerminRow>> list_kalender_termine_of_patients(db::Connection& conn,
                                                                             const CarePatientSet& set);
FachResult<std::int64_t> delete_kalender_termine_of_patients(db::Connection& conn, const CarePatientSet& set);

}  // namespace veltrano::fachdb
