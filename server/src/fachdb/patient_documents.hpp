#pragma once
// The `patient_documents` table: files about a patient (letters, scans,
// proofs), uploaded by the care service and mirrored to the practice under
// the same `remote_ref`. Documents are only ever added; their size is always
// the stored bytes' count. Caller holds the server's one lock and has run
// ensure_fachdb_schema.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"
#include "fachdb/stored_file.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::fachdb {

// A document without its file.
struct PatientDocumentRow {
    std::string id;
    std::string remote_ref;
    std::string patient_id;
    DokumentKategorie kategorie;
    std::string file_name;
    std::string mime_type;
    std::int64_t size_bytes = 0;
    std::optional<std::string> notiz;
    std::string uploaded_by;
    std::string uploaded_at;

    // Every column but the file's bytes, in the table's order; the reply is
    // made from it too.
    static constexpr auto columns() {
        using R = PatientDocumentRow;
        return std::tuple{json::field("id", &R::id),
                          json::field("remote_ref", &R::remote_ref),
                          json::field("patient_id", &R::patient_id),
                          json::field("kategorie", &R::kategorie),
                          json::field("file_name", &R::file_name),
                          json::field("mime_type", &R::mime_type),
                          json::field("size_bytes", &R::size_bytes),
                          json::field("notiz", &R::notiz),
                          json::field("uploaded_by", &R::uploaded_by),
                          json::field("uploaded_at", &R::uploaded_at)};
    }
};

struct NewPatientDocument {
    std::string patient_id{};
    DokumentKategorie kategorie{};
    std::string file_name{};
    std::string mime_type{};
    std::vector<std::uint8_t> bytes{};
    std::optional<std::string> notiz{};
    std::string uploaded_by{};
    std::optional<std::string> remote_ref{};  // none: a fresh one
};

// The new document's id.
FachResult<std::string> insert_patient_document(db::Connection& conn, const NewPatientDocument& d);
// Newest upload first; no file contents read.
FachResult<std::vector<PatientDocumentRow>> list_patient_documents(db::Connection& conn,
                                                                   const std::string& patient_id);
// The patient's documents not yet queued for `partner_id` (outbox.hpp's
// partner_shares), oldest upload first; no file contents read.
FachResult<std::vector<PatientDocumentRow>> list_patient_documents_not_shared(db::Connection& conn,
                                                                              const std::string& patient_id,
                                                                              const std::string& partner_id);
// NotFound without a document of this id and for a document of another
// patient.
FachResult<StoredFile> get_patient_document_file(db::Connection& conn, const std::string& patient_id,
                                                 const std::string& document_id);

}  // namespace veltrano::fachdb
