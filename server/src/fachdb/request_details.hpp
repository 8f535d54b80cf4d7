#pragma once
// What hangs off a request: attached files (with links that let one file
// cover several requests), medication lines, the status history, and the
// batches that group a collective order under one note. Functions of several
// statements open no savepoint themselves; callers that must not keep half of
// them wrap them in `in_savepoint`. Caller holds the server's one lock and
// has run ensure_fachdb_schema on the connection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"
#include "fachdb/stored_file.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::fachdb {

struct RequestAttachmentRow {
    std::string id;
    std::string request_id;
    std::string file_name;
    std::string mime_type;
    std::int64_t size_bytes = 0;
    std::string uploaded_by;
    std::string uploaded_at;
};

struct RequestMedicationRow {
    std::string id;
    std::string request_id;
    std::string medication_name;
    std::optional<std::string> dosage;
    std::optional<std::string> frequency;
    std::optional<std::string> duration;
    RequestMedicationStatus status;
    std::optional<std::string> rejection_reason;
    std::string created_at;
};

struct StatusHistoryRow {
    std::string id;
    std::string request_id;
    RequestStatus old_status;
    RequestStatus new_status;
    std::string changed_by;
    std::string changed_at;
    std::optional<std::string> comment;
};

// Oldest first.
FachResult<std::vector<RequestMedicationRow>> list_request_medications(db::Connection& conn,
                                                                       const std::string& request_id);
// Oldest change first.
FachResult<std::vector<StatusHistoryRow>> list_status_history(db::Connection& conn, const std::string& request_id);

// A file of one request, without link rows. Answers the attachment's id.
FachResult<std::string> insert_request_attachment(db::Connection& conn, const std::string& request_id,
                                                  const std::string& file_name, const std::string& mime_type,
                                                  const std::vector<std::uint8_t>& content,
                                                  const std::string& uploaded_by);
// One file for several requests: the first id owns it, every id (the first
// included) gets a link. An empty list is NotFound before anything is written.
FachResult<std::string> insert_linked_attachment(db::Connection& conn, const std::vector<std::string>& request_ids,
                                                 const std::string& file_name, const std::string& mime_type,
                                                 const std::vector<std::uint8_t>& content,
                                                 const std::string& uploaded_by);
// One of the request's files, its own or one linked to it (a prescription
// document answering several requests serves under each of them); NotFound
// for an unknown attachment and for one of other requests only.
FachResult<StoredFile> get_request_attachment_file(db::Connection& conn, const std::string& request_id,
                                                   const std::string& attachment_id);
// Own and linked files of a request, each once, oldest first; no contents read.
FachResult<std::vector<RequestAttachmentRow>> list_request_attachments(db::Connection& conn,
                                                                       const std::string& request_id);
// Whether the attachment is one of the request's files (own or linked).
FachResult<bool> attachment_belongs_to_request(db::Connection& conn, const std::string& attachment_id,
                                               const std::string& request_id);

// Absent without a batch row; a row whose note is NULL reads as absent too.
FachResult<std::optional<std::string>> get_batch_note(db::Connection& conn, const std::string& batch_id);
// The first save sets created_by and created_at; later ones replace the note only.
FachResult<void> upsert_request_batch(db::Connection& conn, const std::string& batch_id,
                                      const std::string& general_note, const std::string& created_by);

}  // namespace veltrano::fachdb
