// Living groups and patients that a care service shares, as the practice
// mirrors them, and the practice's answers about them as the care service
// receives them. A mirror belongs to the partner that sent it: an upsert may
// change only that partner's rows and put a patient only into that partner's
// group, and an answer must concern a patient shared with its sender. A
// patient erased here (a tombstone without partners) therefore refuses every
// later message about it. A deletion of a patient not yet known here is
// remembered as the other records' early deletions are. A known patient that
// the sender deleted comes back only with a newer upsert (the sender may
// share it again); an older one cannot come after the deletion, since a
// record's messages are applied in their order (inbound.hpp).
#include <fmt/format.h>

#include "fachdb/patients.hpp"
#include "relay/inbound_appliers.hpp"

namespace veltrano::relay {

ApplyStep apply_wg_upsert(ApplyContext& ctx, const WgUpsert& e) {
    if (auto found = ctx.find_senders_record(fachdb::RemoteRecord::Wg, e.remote_ref); !found)
        return std::unexpected(found.error());
    auto id = fachdb::upsert_wg(ctx.conn, fachdb::NewWg{e, e.remote_ref, ctx.sender.id});
    if (!id) return stop(id.error());
    if (e.deleted) {
        if (auto r = fachdb::mark_wg_deleted(ctx.conn, *id); !r) return stop(r.error());
    }
    return {};
}

ApplyStep apply_patient_upsert(ApplyContext& ctx, const PatientUpsert& e) {
    auto known = fachdb::get_patient_by_remote_ref(ctx.conn, e.remote_ref);
    if (!known) return stop(known.error());
    if (*known && (*known)->source_partner_id != ctx.sender.id)
        return std::unexpected(
            InboundOutcome::rejected(fmt::format("Patient {} gehört nicht zu diesem Partner — verworfen", e.remote_ref)));

    std::optional<std::string> wg_id;
    if (e.wg_remote_ref) {
        auto wg = ctx.find_senders_record(fachdb::RemoteRecord::Wg, *e.wg_remote_ref);
        if (!wg) return std::unexpected(wg.error());
        if (!*wg)
            return std::unexpected(InboundOutcome::awaiting(
                fmt::format("Patient für noch unbekannte WG {} — versuche es beim nächsten Takt erneut",
                            *e.wg_remote_ref),
                fachdb::OutboxRecord{"wg", *e.wg_remote_ref}));
        wg_id = std::move(**wg);
    }
    // The sender deleted a patient that has not arrived here: its creation,
    // should it come after, is then done with (apply_inbound_message).
    if (!*known && e.deleted) {
        if (auto r = remember_early_deletion(ctx, RelayEnvelope(e)); !r) return r;
    }
    fachdb::NewPatient p;
    static_cast<fachdb::PatientKey&>(p) = e;
    p.wg_id = std::move(wg_id);
    p.remote_ref = e.remote_ref;
    p.source_partner_id = ctx.sender.id;
    p.aufnahme_notiz = e.aufnahme_notiz;
    p.zustimmung_status = fachdb::ZustimmungStatus("ausstehend");
    auto id = fachdb::upsert_patient(ctx.conn, p);
    if (!id) return stop(id.error());
    if (e.deleted) {
        if (auto r = fachdb::mark_patient_deleted(ctx.conn, *id); !r) return stop(r.error());
    }
    return {};
}

ApplyStep apply_patient_approval_status(ApplyContext& ctx, const PatientApprovalStatus& e) {
    auto found = ctx.find_senders_record(fachdb::RemoteRecord::SharedPatient, e.remote_ref);
    if (!found) return std::unexpected(found.error());
    if (!*found) return {};
    if (auto r = fachdb::set_patient_consent(ctx.conn, **found, e.status.str()); !r) return stop(r.error());
    return {};
}

ApplyStep apply_versicherung_status_change(ApplyContext& ctx, const VersicherungStatusChange& e) {
    auto found = ctx.find_senders_record(fachdb::RemoteRecord::SharedPatient, e.remote_ref);
    if (!found) return std::unexpected(found.error());
    if (!*found) return {};
    if (auto r = fachdb::set_insurance_status(ctx.conn, **found, e.status.str(), e.override_grund); !r)
        return stop(r.error());
    return {};
}

}  // namespace veltrano::relay
