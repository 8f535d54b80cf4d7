#include "fachdb/patient_documents.hpp"

#include "core/util/uuid.hpp"
#include "fachdb/columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

FachResult<std::string> insert_patient_document(db::Connection& conn, const NewPatientDocument& d) {
    const std::string id = new_uuid_v4();
    // An empty file binds as NULL; it is stored as an empty BLOB.
    auto r = execute(conn,
                     "INSERT INTO patient_documents (id, remote_ref, patient_id, kategorie, file_name, mime_type, "
                     "size_bytes, file_blob, notiz, uploaded_by, uploaded_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, coalesce(?8, zeroblob(0)), ?9, ?10, ?11)",
                     {id, d.remote_ref.value_or(new_uuid_v4()), d.patient_id, d.kategorie, d.file_name, d.mime_type,
                      static_cast<std::int64_t>(d.bytes.size()), db::Param::Blob(d.bytes), d.notiz, d.uploaded_by,
                      now_text()});
    if (!r) return std::unexpected(r.error());
    return id;
}

FachResult<std::vector<PatientDocumentRow>> list_patient_documents(db::Connection& conn,
                                                                   const std::string& patient_id) {
    return query_list<PatientDocumentRow>(
        conn,
        "SELECT id, remote_ref, patient_id, kategorie, file_name, mime_type, size_bytes, notiz, uploaded_by, "
        "uploaded_at FROM patient_documents WHERE patient_id = ?1 ORDER BY uploaded_at DESC, rowid DESC",
        {patient_id}, [](const db::Row& row) -> db::DbResult<PatientDocumentRow> {
            PatientDocumentRow d;
            RowColumns c(row);
            c.text(d.id);
            c.text(d.remote_ref);
            c.text(d.patient_id);
            c.text(d.kategorie);
            c.text(d.file_name);
            c.text(d.mime_type);
            c.i64(d.size_bytes);
            c.opt_text(d.notiz);
            c.text(d.uploaded_by);
            c.text(d.uploaded_at);
            if (c.error()) return std::unexpected(*c.error());
            return d;
        });
}

FachResult<StoredFile> get_patient_document_file(db::Connection& conn, const std::string& patient_id,
                                                 const std::string& document_id) {
    return query_found<StoredFile>(
        conn, "SELECT file_name, mime_type, file_blob FROM patient_documents WHERE id = ?2 AND patient_id = ?1",
        {patient_id, document_id}, read_stored_file);
}

}  // namespace veltrano::fachdb
