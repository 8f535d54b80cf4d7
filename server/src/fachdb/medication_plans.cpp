/*
 * Keeps every uploaded plan as its own row of `medication_plans` and reads the rows back, either
 * as a list without contents or as one file. MedicationPlanRow::columns() names the columns for
 * both the insert and the list, so the struct that is filled here is also what a later listing
 * yields. The file's bytes travel beside that struct, as one extra parameter on the way in and
 * through a separate query on the way out.
 */
#include "fachdb/medication_plans.hpp"

#include "core/util/uuid.hpp"
#include "fachdb/columns.hpp"
#include "fachdb/record_columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

FachResult<MedicationPlanRow> add_medication_plan_version(db::Connection& conn, const NewPlanVersion& v) {
    return in_savepoint(conn, [&]() -> FachResult<MedicationPlanRow> {
        std::int64_t number = 0;
        // A given number is taken as it is, without a look at the stored ones. If 5 is stored and
        // 3 arrives, 3 becomes current while the list still shows 5 first.
        if (v.version_number) {
            number = *v.version_number;
        } else {
            // MAX over no rows is NULL, which coalesce turns into 0, so the first version gets 1.
            // Gaps stay open: after 1, 2 and 5 comes 6.
            auto highest = query_single<std::int64_t>(
                conn, "SELECT coalesce(MAX(version_number), 0) FROM medication_plans WHERE patient_id = ?1",
                {v.patient_id}, [](const db::Row& row) { return row.i64(0); });
            if (!highest) return std::unexpected(highest.error());
            number = *highest + 1;
        }
        // Must run before the insert, since it would clear the new row's mark too. Changing no row
        // is fine for a first version.
        if (auto r = execute(conn, "UPDATE medication_plans SET is_current = 0 WHERE patient_id = ?1", {v.patient_id});
            !r)
            return std::unexpected(r.error());
        MedicationPlanRow stored;
        stored.id = new_uuid_v4();
        stored.remote_ref = v.remote_ref.value_or(new_uuid_v4());
        stored.patient_id = v.patient_id;
        stored.version_number = number;
        stored.is_current = true;
        stored.file_name = v.file_name;
        stored.mime_type = v.mime_type;
        stored.uploaded_by = v.uploaded_by;
        stored.uploaded_at = now_text();
        static const std::string insert =
            insert_with_file_statement("medication_plans", MedicationPlanRow::columns());
        db::Params params = column_params(stored, MedicationPlanRow::columns());
        // The bytes are no declared column, so their parameter follows those from column_params.
        params.push_back(db::Param::BlobView(v.bytes));
        if (auto r = execute(conn, insert, params); !r) return std::unexpected(r.error());
        return stored;
    });
}

FachResult<std::vector<MedicationPlanRow>> list_medication_plans(db::Connection& conn, const std::string& patient_id) {
    // Versions that share a number are ordered by rowid, the higher one first.
    static const std::string select = "SELECT " + column_names(MedicationPlanRow::columns()) +
                                      " FROM medication_plans WHERE patient_id = ?1 ORDER BY version_number DESC, "
                                      "rowid DESC";
    return query_list<MedicationPlanRow>(conn, select, {patient_id}, [](const db::Row& row) {
        return read_columns<MedicationPlanRow>(row, MedicationPlanRow::columns());
    });
}

FachResult<StoredFile> get_medication_plan_file(db::Connection& conn, const std::string& patient_id,
                                                const std::string& plan_id) {
    return query_found<StoredFile>(
        conn, "SELECT file_name, mime_type, file_blob FROM medication_plans WHERE id = ?2 AND patient_id = ?1",
        {patient_id, plan_id}, read_stored_file);
}

}  // namespace veltrano::fachdb
