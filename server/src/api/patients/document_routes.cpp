// Patient documents: the care service's upload, which goes on to the
// practice the patient is assigned to (with any document it has not been
// sent yet), and the list and download that both
// sides use for their own and their partner's documents.
#include "api/patients/medication.hpp"
#include "api/records/medication_bodies.hpp"
#include "api/records/medication_replies.hpp"
#include "api/records/orders_replies.hpp"
#include "api/shared/frame.hpp"
#include "api/shared/read_routes.hpp"
#include "core/json/route.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/medications.hpp"
#include "fachdb/patient_documents.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/store.hpp"
#include "fachdb/value_sets.hpp"
#include "relay/queue.hpp"
#include "relay/relay_loop.hpp"

namespace veltrano::api {

// The file is prepared before the frame is opened, and its turn moves into open_patient_content
// together with the request. The file's own result is held back until the side, patient and
// category checks have passed, so a wrong caller or an unknown patient is reported ahead of an
// unusable file.
http::Handler post_patient_document(std::shared_ptr<SharedState> shared) {
    return json::with_body<UploadPatientDocumentRequest>([shared](http::Request& req,
                                                                  UploadPatientDocumentRequest& body) {
        auto upload = ready_upload(*shared, body.file_hex);
        auto opened = open_patient_content(*shared, req, require_pflegedienst, std::move(upload.turn));
        if (!opened) return opened.error();
        const std::string& email = opened->email;
        const fachdb::PatientRow& patient = opened->patient;
        auto& db = opened->frame.data_db();
        const std::string patient_id = req.path_params.at(0);
        if (!body.kategorie.is_word()) return json_error(400, "unbekannte Dokument-Kategorie");
        if (!upload.file) return upload.file.error();
        auto stored = fachdb::in_savepoint(db, [&]() -> fachdb::FachResult<std::string> {
            // The bytes are moved into the insert, so nothing after this call may read
            // upload.file->bytes. The uploader is the frame's user and the patient comes from the
            // path; neither is taken from the body.
            auto id = fachdb::insert_patient_document(
                db, {.patient_id = patient_id, .kategorie = body.kategorie, .file_name = body.file_name,
                     .mime_type = upload.file->mime, .bytes = std::move(upload.file->bytes), .notiz = body.notiz,
                     .uploaded_by = email});
            if (!id) return id;
            if (auto audited = fachdb::append_audit_entry(db, email, "patient_document.upload", std::string("patient"),
                                                          patient_id, body.file_name);
                !audited)
                return std::unexpected(audited.error());
            // Without an assigned partner the document is stored and audited, but no envelope is
            // written. The lambda still succeeds, so the savepoint keeps the row.
            if (!patient.assigned_partner_id) return id;
            // The new document is passed along with its hex text, as JustStored. A failure here
            // fails the whole savepoint, so the upload is refused rather than kept without its
            // envelope.
            if (auto q = relay::enqueue_patient_documents(db, *patient.assigned_partner_id, patient,
                                                          relay::JustStored{*id, upload.envelope_hex()});
                !q)
                return std::unexpected(q.error());
            return id;
        });
        if (!stored) return fachdb_error_response(stored.error());
        return relay::with_immediate_relay_pass(json::write_json_reply(IdReply{*stored}), shared);
    });
}

http::Handler get_patient_documents(std::shared_ptr<SharedState> shared) {
    return rows_route(std::move(shared), fachdb::list_patient_documents, PatientDocumentView::of);
}

// The last two arguments have the same form as the action and subject type that the upload writes
// to the audit log.
http::Handler get_patient_document(std::shared_ptr<SharedState> shared) {
    return download_route(std::move(shared), fachdb::get_patient_document_file, "patient_document.download", "patient");
}

}  // namespace veltrano::api
