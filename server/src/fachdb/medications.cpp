/*
 * Reads, writes and searches the rows of `medications`. The reads that return a whole medication
 * share one select prefix and one row reader, both driven by MedicationRow::columns(), so column
 * order and field order cannot drift apart. A write with a remote reference first looks that
 * reference up and then either updates the content fields or inserts a full row, while status
 * changes take their own path. The suggestions group rows across all patients and fill a smaller
 * struct by position.
 */
#include "fachdb/medications.hpp"

#include <fmt/format.h>

#include "core/util/uuid.hpp"
#include "fachdb/columns.hpp"
#include "fachdb/record_columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

db::DbResult<MedicationRow> read_medication(const db::Row& row) {
    return read_columns<MedicationRow>(row, MedicationRow::columns());
}

// The tail goes into the SQL unchanged, so it must be fixed text from this code; values belong in
// its ? parameters.
std::string select_medications(const char* tail) {
    static const std::string columns = column_names(MedicationRow::columns());
    return "SELECT " + columns + " FROM medications " + tail;
}

}  // namespace

FachResult<MedicationRow> get_medication(db::Connection& conn, const std::string& id) {
    return query_found<MedicationRow>(conn, select_medications("WHERE id = ?1"), {id}, read_medication);
}

FachResult<std::optional<MedicationRow>> find_medication_by_remote_ref(db::Connection& conn,
                                                                       const std::string& remote_ref) {
    return query_optional<MedicationRow>(conn, select_medications("WHERE remote_ref = ?1"), {remote_ref},
                                         read_medication);
}

FachResult<std::vector<MedicationRow>> list_patient_medications(db::Connection& conn, const std::string& patient_id) {
    // Status sorts as text, and "abgesetzt" precedes "aktiv" because b comes before k. NOCASE
    // folds only ASCII letters, so a name starting with "Ä" lands after those starting with "z".
    return query_list<MedicationRow>(
        conn, select_medications("WHERE patient_id = ?1 ORDER BY status ASC, name COLLATE NOCASE ASC"), {patient_id},
        read_medication);
}

FachResult<std::string> upsert_medication(db::Connection& conn, const NewMedication& m) {
    MedicationRow stored;
    if (m.remote_ref) {
        auto existing = find_medication_by_remote_ref(conn, *m.remote_ref);
        if (!existing) return std::unexpected(existing.error());
        if (*existing) {
            // The content fields take the first n parameters, the two appended ones follow. With
            // the seven fields declared now, updated_at is ?8 and the id ?9, which is the order of
            // the two push_back calls below.
            constexpr std::size_t n = std::tuple_size_v<decltype(MedicationContent::fields())>;
            static const std::string update = update_statement("medications", MedicationContent::fields()) +
                                              fmt::format(", updated_at = ?{} WHERE id = ?{}", n + 1, n + 2);
            db::Params params = column_params(m, MedicationContent::fields());
            params.push_back(now_text());
            params.push_back((*existing)->id);
            if (auto r = execute(conn, update, params); !r) return std::unexpected(r.error());
            return (*existing)->id;
        }
        // The unknown reference is kept on the new row, so the next call with it finds this row
        // and updates it.
        stored.remote_ref = *m.remote_ref;
    } else {
        stored.remote_ref = new_uuid_v4();
    }
    // Copies just the content part that both structs inherit; the store's own fields are set one
    // by one around it.
    static_cast<MedicationContent&>(stored) = m;
    stored.id = new_uuid_v4();
    stored.patient_id = m.patient_id;
    stored.status = "aktiv";
    stored.created_at = now_text();
    // Copied rather than read from the clock again, so a row never updated has two equal times.
    stored.updated_at = stored.created_at;
    stored.created_by = m.created_by;
    static const std::string insert = insert_statement("medications", MedicationRow::columns());
    if (auto r = execute(conn, insert, column_params(stored, MedicationRow::columns())); !r)
        return std::unexpected(r.error());
    return stored.id;
}

FachResult<void> set_medication_status(db::Connection& conn, const std::string& id, const std::string& status) {
    auto n = execute(conn, "UPDATE medications SET status = ?2, updated_at = ?3 WHERE id = ?1", {id, status, now_text()});
    if (!n) return std::unexpected(n.error());
    // SQLite counts matched rows even when the value stays the same, so 0 means the id is unknown,
    // not that the status was already set.
    if (*n == 0) return std::unexpected(FachDbError::not_found());
    return {};
}

FachResult<std::vector<MedicationSuggestion>> suggest_medications(db::Connection& conn, const std::string& text) {
    // Rows are filtered first and then grouped, so the frequency counts matching rows only. MAX
    // skips NULL, so a group shows an ingredient as soon as one of its rows has one. Rows without
    // a strength form a group of their own per name.
    return query_list<MedicationSuggestion>(
        conn,
        "SELECT name, MAX(wirkstoff), staerke, COUNT(*) AS haeufigkeit FROM medications "
        "WHERE like_any_case(name, ?1) OR like_any_case(coalesce(wirkstoff, ''), ?1) "
        "GROUP BY name, staerke ORDER BY haeufigkeit DESC, name COLLATE NOCASE LIMIT 20",
        {"%" + text + "%"}, [](const db::Row& row) -> db::DbResult<MedicationSuggestion> {
            MedicationSuggestion s;
            // Reads by position in the order of the select. The fourth column, the count, serves
            // the sorting and is not read.
            RowColumns c(row);
            c.text(s.name);
            c.opt_text(s.wirkstoff);
            c.opt_text(s.staerke);
            if (c.error()) return std::unexpected(*c.error());
            return s;
        });
}

}  // namespace veltrano::fachdb
