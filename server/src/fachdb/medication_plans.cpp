#include "fachdb/medication_plans.hpp"

#include "core/util/uuid.hpp"
#include "fachdb/columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

FachResult<AddedPlanVersion> add_medication_plan_version(db::Connection& conn, const NewPlanVersion& v) {
    return in_savepoint(conn, [&]() -> FachResult<AddedPlanVersion> {
        std::int64_t number = 0;
        if (v.version_number) {
            number = *v.version_number;
        } else {
            auto highest = query_single<std::int64_t>(
                conn, "SELECT coalesce(MAX(version_number), 0) FROM medication_plans WHERE patient_id = ?1",
                {v.patient_id}, [](const db::Row& row) { return row.i64(0); });
            if (!highest) return std::unexpected(highest.error());
            number = *highest + 1;
        }
        if (auto r = execute(conn, "UPDATE medication_plans SET is_current = 0 WHERE patient_id = ?1", {v.patient_id});
            !r)
            return std::unexpected(r.error());
        const std::string id = new_uuid_v4();
        // An empty file binds as NULL; it is stored as an empty BLOB.
        auto r = execute(conn,
                         "INSERT INTO medication_plans (id, remote_ref, patient_id, version_number, is_current, "
                         "file_name, mime_type, file_blob, uploaded_by, uploaded_at) "
                         "VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6, coalesce(?7, zeroblob(0)), ?8, ?9)",
                         {id, v.remote_ref.value_or(new_uuid_v4()), v.patient_id, number, v.file_name, v.mime_type,
                          db::Param::Blob(v.bytes), v.uploaded_by, now_text()});
        if (!r) return std::unexpected(r.error());
        return AddedPlanVersion{id, number};
    });
}

FachResult<std::vector<MedicationPlanRow>> list_medication_plans(db::Connection& conn, const std::string& patient_id) {
    return query_list<MedicationPlanRow>(
        conn,
        "SELECT id, remote_ref, patient_id, version_number, is_current, file_name, mime_type, uploaded_by, "
        "uploaded_at FROM medication_plans WHERE patient_id = ?1 ORDER BY version_number DESC, rowid DESC",
        {patient_id}, [](const db::Row& row) -> db::DbResult<MedicationPlanRow> {
            MedicationPlanRow p;
            RowColumns c(row);
            c.text(p.id);
            c.text(p.remote_ref);
            c.text(p.patient_id);
            c.i64(p.version_number);
            c.flag(p.is_current);
            c.text(p.file_name);
            c.text(p.mime_type);
            c.text(p.uploaded_by);
            c.text(p.uploaded_at);
            if (c.error()) return std::unexpected(*c.error());
            return p;
        });
}

FachResult<StoredFile> get_medication_plan_file(db::Connection& conn, const std::string& patient_id,
                                                const std::string& plan_id) {
    return query_found<StoredFile>(
        conn, "SELECT file_name, mime_type, file_blob FROM medication_plans WHERE id = ?2 AND patient_id = ?1",
        {patient_id, plan_id}, read_stored_file);
}

}  // namespace veltrano::fachdb
