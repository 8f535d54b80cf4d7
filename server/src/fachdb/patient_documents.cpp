/*
 * Adds documents to a patient, lists them without their contents and hands out one file at a time.
 * `PatientDocumentRow::columns()` drives the insert and both listings, so a column added there
 * reaches all three; the file bytes stand outside it, bound separately on insert and read only for
 * the single file.
 */
#include "fachdb/patient_documents.hpp"

#include "core/util/uuid.hpp"
#include "fachdb/columns.hpp"
#include "fachdb/record_columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

FachResult<std::string> insert_patient_document(db::Connection& conn, const NewPatientDocument& d) {
    PatientDocumentRow stored;
    stored.id = new_uuid_v4();
    // A mirrored document brings the reference it has at the other side; a fresh one is used only
    // for a document that starts here.
    stored.remote_ref = d.remote_ref.value_or(new_uuid_v4());
    stored.patient_id = d.patient_id;
    stored.kategorie = d.kategorie;
    stored.file_name = d.file_name;
    stored.mime_type = d.mime_type;
    stored.size_bytes = static_cast<std::int64_t>(d.bytes.size());
    stored.notiz = d.notiz;
    stored.uploaded_by = d.uploaded_by;
    stored.uploaded_at = now_text();
    static const std::string insert = insert_with_file_statement("patient_documents", PatientDocumentRow::columns());
    db::Params params = column_params(stored, PatientDocumentRow::columns());
    params.push_back(db::Param::BlobView(d.bytes));
    if (auto r = execute(conn, insert, params); !r) return std::unexpected(r.error());
    return stored.id;
}

FachResult<std::vector<PatientDocumentRow>> list_patient_documents(db::Connection& conn,
                                                                   const std::string& patient_id) {
    // `rowid` puts the later insert first when two uploads carry the same time.
    static const std::string select = "SELECT " + column_names(PatientDocumentRow::columns()) +
                                      " FROM patient_documents WHERE patient_id = ?1 ORDER BY uploaded_at DESC, "
                                      "rowid DESC";
    return query_list<PatientDocumentRow>(conn, select, {patient_id}, [](const db::Row& row) {
        return read_columns<PatientDocumentRow>(row, PatientDocumentRow::columns());
    });
}

FachResult<std::vector<PatientDocumentRow>> list_patient_documents_not_shared(db::Connection& conn,
                                                                              const std::string& patient_id,
                                                                              const std::string& partner_id) {
    // A share counts by the document's `remote_ref`, and the state it holds is not compared, since
    // documents do not change once added. Of three documents with a share for the second, the
    // first and third are listed.
    static const std::string select =
        "SELECT " + column_names(PatientDocumentRow::columns()) +
        " FROM patient_documents d WHERE patient_id = ?1 AND NOT EXISTS (SELECT 1 FROM partner_shares s "
        "WHERE s.partner_id = ?2 AND s.record_family = 'patient_document' AND s.remote_ref = d.remote_ref) "
        "ORDER BY uploaded_at, rowid";
    return query_list<PatientDocumentRow>(conn, select, {patient_id, partner_id}, [](const db::Row& row) {
        return read_columns<PatientDocumentRow>(row, PatientDocumentRow::columns());
    });
}

FachResult<StoredFile> get_patient_document_file(db::Connection& conn, const std::string& patient_id,
                                                 const std::string& document_id) {
    // The patient must match too, so a valid document id under another patient's id finds nothing.
    return query_found<StoredFile>(
        conn, "SELECT file_name, mime_type, file_blob FROM patient_documents WHERE id = ?2 AND patient_id = ?1",
        {patient_id, document_id}, read_stored_file);
}

}  // namespace veltrano::fachdb
