// Orders between a care service and a practice, as the other side receives
// them. A new order becomes an "incoming" request of the sender that keeps
// the sender's reference; every later message finds that request among the
// sender's requests only, so one partner can never change another's orders.
// A partner's file is checked as an upload is (check_partner_file).
#include <fmt/format.h>

#include "core/util/utf8.hpp"
#include "fachdb/request_details.hpp"
#include "fachdb/requests.hpp"
#include "fachdb/store.hpp"
#include "relay/inbound_appliers.hpp"

namespace veltrano::relay {

ApplyStep apply_request_new(ApplyContext& ctx, const RequestNew& e) {
    // The sender's links to its own patient and catalogue never travel.
    fachdb::NewRequest r;
    static_cast<fachdb::RequestContent&>(r) = e;
    r.partner_id = ctx.sender.id;
    r.direction = "incoming";
    r.created_by = e.created_by_email;
    r.remote_ref = e.remote_ref;
    if (auto id = fachdb::insert_request(ctx.conn, r); !id) return stop(id.error());
    if (e.batch_id && e.batch_general_note && !trim_unicode_white_space(*e.batch_general_note).empty()) {
        // The note is a courtesy to the reader; the order stands without it.
        (void)fachdb::in_savepoint(ctx.conn, [&] {
            return fachdb::upsert_request_batch(ctx.conn, *e.batch_id, *e.batch_general_note, e.created_by_email);
        });
    }
    return {};
}

ApplyStep apply_status_change(ApplyContext& ctx, const StatusChange& e) {
    auto found = ctx.find_senders_record(fachdb::RemoteRecord::Request, e.remote_ref);
    if (!found) return std::unexpected(found.error());
    if (!*found)
        return std::unexpected(InboundOutcome::rejected(
            fmt::format("Statuswechsel für unbekannte remote_ref {} — verworfen", e.remote_ref)));
    if (auto r = fachdb::change_request_status(ctx.conn, **found, e.new_status.str(), e.changed_by_email, e.comment);
        !r)
        return stop(r.error());
    return {};
}

ApplyStep apply_received_confirmation(ApplyContext& ctx, const ReceivedConfirmation& e) {
    auto found = ctx.find_senders_record(fachdb::RemoteRecord::Request, e.remote_ref);
    if (!found) return std::unexpected(found.error());
    if (!*found)
        return std::unexpected(InboundOutcome::awaiting_record(fmt::format(
            "Empfangsbestätigung für unbekannte remote_ref {} — versuche es beim nächsten Takt erneut", e.remote_ref)));
    if (auto r = fachdb::change_request_status(ctx.conn, **found, "completed", e.confirmed_by_email, std::nullopt); !r)
        return stop(r.error());
    return {};
}

ApplyStep apply_request_deleted(ApplyContext& ctx, const RequestDeleted& e) {
    auto found = ctx.find_senders_record(fachdb::RemoteRecord::Request, e.remote_ref);
    if (!found) return std::unexpected(found.error());
    if (!*found) return remember_early_deletion(ctx, e);
    if (auto r = fachdb::delete_request(ctx.conn, **found); !r) return stop(r.error());
    return {};
}

ApplyStep apply_request_attachment_upsert(ApplyContext& ctx, const RequestAttachmentUpsert& e) {
    auto found = ctx.find_senders_record(fachdb::RemoteRecord::Request, e.remote_ref);
    if (!found) return std::unexpected(found.error());
    if (!*found)
        return std::unexpected(InboundOutcome::awaiting_record(fmt::format(
            "Datei-Anhang für unbekannte remote_ref {} — versuche es beim nächsten Takt erneut", e.remote_ref)));
    auto file = check_partner_file(e.file_hex);
    if (!file) return std::unexpected(file.error());
    if (auto r = fachdb::insert_request_attachment(ctx.conn, **found, e.file_name, file->mime, file->bytes,
                                                   e.uploaded_by_email);
        !r)
        return stop(r.error());
    return {};
}

}  // namespace veltrano::relay
