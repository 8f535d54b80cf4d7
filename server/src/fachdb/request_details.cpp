/*
 * Reads and writes the rows that belong to a request: its files, medication lines, status changes
 * and batch note. A file has one owner, kept in its own request_id, and may reach further requests
 * through link rows, so each lookup of files accepts either path. Both public inserts go through
 * one helper, which makes the id and stores the content; the linked variant then adds the link
 * rows, which need that id. The list readers take columns by position and stop at the first one
 * that fails, so each SELECT and its reader must change together.
 */
#include "fachdb/request_details.hpp"

#include "core/util/uuid.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

// The indexes follow the column order of the SELECT in list_request_attachments. The content is
// not among them, so a listing carries only the stored size.
db::DbResult<RequestAttachmentRow> read_attachment_row(const db::Row& row) {
    auto id = row.text(0);
    if (!id) return fail_with(id);
    auto request_id = row.text(1);
    if (!request_id) return fail_with(request_id);
    auto file_name = row.text(2);
    if (!file_name) return fail_with(file_name);
    auto mime = row.text(3);
    if (!mime) return fail_with(mime);
    auto size = row.i64(4);
    if (!size) return fail_with(size);
    auto by = row.text(5);
    if (!by) return fail_with(by);
    auto at = row.text(6);
    if (!at) return fail_with(at);
    return RequestAttachmentRow{std::move(*id), std::move(*request_id), std::move(*file_name), std::move(*mime),
                                *size,          std::move(*by),         std::move(*at)};
}

// The request given here becomes the file's owner. The recorded size is taken from the content
// itself, so callers cannot pass one that disagrees with it.
FachResult<std::string> insert_attachment_row(db::Connection& conn, const std::string& request_id,
                                              const std::string& file_name, const std::string& mime_type,
                                              const std::vector<std::uint8_t>& content,
                                              const std::string& uploaded_by) {
    const std::string id = new_uuid_v4();
    // An empty content binds as NULL; it is stored as an empty BLOB.
    auto r = execute(conn,
                     "INSERT INTO request_attachments (id, request_id, file_name, mime_type, size_bytes, file_blob, "
                     "uploaded_by, uploaded_at) VALUES (?1, ?2, ?3, ?4, ?5, coalesce(?6, zeroblob(0)), ?7, ?8)",
                     {id, request_id, file_name, mime_type, static_cast<std::int64_t>(content.size()),
                      db::Param::BlobView(content), uploaded_by, now_text()});
    if (!r) return std::unexpected(r.error());
    return id;
}

}  // namespace

// The order rests on created_at alone, so lines with an equal stamp come in no guaranteed order.
// Dosage, frequency, duration and rejection reason may be NULL and are read as optional; the
// status text is converted with as_read.
FachResult<std::vector<RequestMedicationRow>> list_request_medications(db::Connection& conn,
                                                                       const std::string& request_id) {
    return query_list<RequestMedicationRow>(
        conn,
        "SELECT id, request_id, medication_name, dosage, frequency, duration, status, rejection_reason, created_at "
        "FROM request_medications WHERE request_id = ?1 ORDER BY created_at ASC",
        {request_id}, [](const db::Row& row) -> db::DbResult<RequestMedicationRow> {
            RequestMedicationRow m;
            auto id = row.text(0);
            if (!id) return fail_with(id);
            auto rid = row.text(1);
            if (!rid) return fail_with(rid);
            auto name = row.text(2);
            if (!name) return fail_with(name);
            auto dosage = row.opt_text(3);
            if (!dosage) return fail_with(dosage);
            auto freq = row.opt_text(4);
            if (!freq) return fail_with(freq);
            auto dur = row.opt_text(5);
            if (!dur) return fail_with(dur);
            auto status = row.text(6);
            if (!status) return fail_with(status);
            auto reason = row.opt_text(7);
            if (!reason) return fail_with(reason);
            auto at = row.text(8);
            if (!at) return fail_with(at);
            return RequestMedicationRow{std::move(*id),   std::move(*rid),    std::move(*name),
                                        std::move(*dosage), std::move(*freq), std::move(*dur),
                                        RequestMedicationStatus::as_read(*status), std::move(*reason), std::move(*at)};
        });
}

// Each row holds both ends of one change, so the two status columns go through the same as_read
// conversion. The comment is the one column read as optional.
FachResult<std::vector<StatusHistoryRow>> list_status_history(db::Connection& conn, const std::string& request_id) {
    return query_list<StatusHistoryRow>(
        conn,
        "SELECT id, request_id, old_status, new_status, changed_by, changed_at, comment FROM status_history "
        "WHERE request_id = ?1 ORDER BY changed_at ASC",
        {request_id}, [](const db::Row& row) -> db::DbResult<StatusHistoryRow> {
            auto id = row.text(0);
            if (!id) return fail_with(id);
            auto rid = row.text(1);
            if (!rid) return fail_with(rid);
            auto old_s = row.text(2);
            if (!old_s) return fail_with(old_s);
            auto new_s = row.text(3);
            if (!new_s) return fail_with(new_s);
            auto by = row.text(4);
            if (!by) return fail_with(by);
            auto at = row.text(5);
            if (!at) return fail_with(at);
            auto comment = row.opt_text(6);
            if (!comment) return fail_with(comment);
            return StatusHistoryRow{std::move(*id), std::move(*rid), RequestStatus::as_read(*old_s),
                                    RequestStatus::as_read(*new_s),
                                    std::move(*by), std::move(*at),  std::move(*comment)};
        });
}

// The file stays reachable without a link row because the lookups below also compare the
// attachment's own request_id.
FachResult<std::string> insert_request_attachment(db::Connection& conn, const std::string& request_id,
                                                  const std::string& file_name, const std::string& mime_type,
                                                  const std::vector<std::uint8_t>& content,
                                                  const std::string& uploaded_by) {
    return insert_attachment_row(conn, request_id, file_name, mime_type, content, uploaded_by);
}

FachResult<std::string> insert_linked_attachment(db::Connection& conn, const std::vector<std::string>& request_ids,
                                                 const std::string& file_name, const std::string& mime_type,
                                                 const std::vector<std::uint8_t>& content,
                                                 const std::string& uploaded_by) {
    // This check must come before front(), which is undefined on an empty vector.
    if (request_ids.empty()) return std::unexpected(FachDbError::not_found());
    // The file row goes in first because its new id is what the links refer to. For the requests A
    // and B this stores one row owned by A, then the links to A and to B.
    auto id = insert_attachment_row(conn, request_ids.front(), file_name, mime_type, content, uploaded_by);
    if (!id) return id;
    for (const auto& request_id : request_ids) {
        // OR IGNORE skips a link that would break a uniqueness constraint of the table, so a
        // repeated request id need not fail the whole call under such a constraint.
        auto r = execute(conn,
                         "INSERT OR IGNORE INTO request_attachment_links (attachment_id, request_id) VALUES (?1, ?2)",
                         {*id, request_id});
        // The file and the earlier links are already written at this point. With A, B and C, a
        // failure at B leaves the file and the link to A in place unless the caller rolls back.
        if (!r) return std::unexpected(r.error());
    }
    return id;
}

// The attachment's id alone is not enough: the request must own the file or be linked to it. Here
// ?1 is the request and ?2 the attachment, the reverse of attachment_belongs_to_request, so a
// condition copied between the two needs its numbers swapped.
FachResult<StoredFile> get_request_attachment_file(db::Connection& conn, const std::string& request_id,
                                                   const std::string& attachment_id) {
    return query_found<StoredFile>(
        conn,
        "SELECT file_name, mime_type, file_blob FROM request_attachments WHERE id = ?2 AND (request_id = ?1 OR "
        "EXISTS (SELECT 1 FROM request_attachment_links WHERE attachment_id = ?2 AND request_id = ?1))",
        {request_id, attachment_id}, read_stored_file);
}

// UNION drops duplicates, so a file that is both owned by and linked to the request appears once.
// The request_id in a returned row is the owner's: a file stored for A and B is listed under B
// with request_id A.
FachResult<std::vector<RequestAttachmentRow>> list_request_attachments(db::Connection& conn,
                                                                       const std::string& request_id) {
    return query_list<RequestAttachmentRow>(
        conn,
        // The request's own files and those linked to it, each found through
        // its index: an OR across the join would read every file's row.
        "SELECT a.id, a.request_id, a.file_name, a.mime_type, a.size_bytes, a.uploaded_by, a.uploaded_at "
        "FROM request_attachments a WHERE a.id IN (SELECT id FROM request_attachments WHERE request_id = ?1 "
        "UNION SELECT attachment_id FROM request_attachment_links WHERE request_id = ?1) ORDER BY a.uploaded_at ASC",
        {request_id}, read_attachment_row);
}

// Applies the same own-or-linked rule as get_request_attachment_file without reading the content.
// The SELECT has no FROM and gives a single row of 1 or 0, so an unknown attachment or request
// yields false, not an error.
FachResult<bool> attachment_belongs_to_request(db::Connection& conn, const std::string& attachment_id,
                                               const std::string& request_id) {
    auto n = query_single<std::int64_t>(
        conn,
        "SELECT EXISTS (SELECT 1 FROM request_attachments WHERE id = ?1 AND request_id = ?2) OR "
        "EXISTS (SELECT 1 FROM request_attachment_links WHERE attachment_id = ?1 AND request_id = ?2)",
        {attachment_id, request_id}, [](const db::Row& row) { return row.i64(0); });
    if (!n) return std::unexpected(n.error());
    return *n != 0;
}

// The two optionals keep two cases apart while reading: the outer one is empty when there is no
// batch row, the inner one when the row's note is NULL.
FachResult<std::optional<std::string>> get_batch_note(db::Connection& conn, const std::string& batch_id) {
    auto note = query_optional<std::optional<std::string>>(
        conn, "SELECT general_note FROM request_batches WHERE id = ?1", {batch_id},
        [](const db::Row& row) { return row.opt_text(0); });
    if (!note) return std::unexpected(note.error());
    // Without this check the double dereference below would reach into an empty optional when the
    // batch has no row.
    if (!*note) return std::optional<std::string>{};
    // This yields the inner optional, so a NULL note passes through as an empty result and a
    // stored text as its value.
    return std::move(**note);
}

// The creator and a fresh time are bound on every call but take effect only on insert. If U1 saves
// "a" and U2 then saves "b" under the same id, the row holds "b" with U1 and the first time. A
// conflict on anything but the id is not absorbed and comes back as an error.
FachResult<void> upsert_request_batch(db::Connection& conn, const std::string& batch_id,
                                      const std::string& general_note, const std::string& created_by) {
    auto r = execute(conn,
                     "INSERT INTO request_batches (id, general_note, created_by, created_at) VALUES (?1, ?2, ?3, ?4) "
                     "ON CONFLICT(id) DO UPDATE SET general_note = excluded.general_note",
                     {batch_id, general_note, created_by, now_text()});
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace veltrano::fachdb
