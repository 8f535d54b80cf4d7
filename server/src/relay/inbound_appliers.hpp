#pragma once
// What an applier of one kind of incoming envelope works with, and the
// appliers themselves, one source file per family of kinds (inbound_rules.cpp,
// ...). The dispatch table in inbound.cpp names the applier of every kind;
// a kind whose slot is empty is deferred until a build that applies it.
//
// An applier runs inside the message's savepoint, after the message was
// found new. It ends in success (the message is then recorded as processed)
// or in the outcome that ends the message; every change it made is then
// rolled back. Records that a message refers to are found with
// `find_senders_record`, never by `remote_ref` alone.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/sqlite.hpp"
#include "core/util/upload.hpp"
#include "fachdb/partners.hpp"
#include "fachdb/remote_records.hpp"
#include "relay/envelope_kinds.hpp"
#include "relay/inbound.hpp"

namespace veltrano::relay {

using ApplyStep = std::expected<void, InboundOutcome>;

struct ApplyContext {
    db::Connection& conn;
    const fachdb::PartnerRow& sender;  // the partner whose keys sealed the message
    std::string_view own_org_type;     // "praxis" or "service_provider"

    // The id of the sender's record with this reference, or none when no
    // record has it (yet). A record of another partner ends the message:
    // Rejected "Datensatz {remote_ref} gehört nicht zum Absender — verworfen".
    std::expected<std::optional<std::string>, InboundOutcome> find_senders_record(
        fachdb::RemoteRecord table, const std::string& remote_ref) const;
};

// A partner's file, checked as an upload is (core/util/upload.hpp) and to be
// stored with the type its bytes show, never the one the envelope names; a
// refused file ends the message Rejected with the check's text.
std::expected<CheckedFile, InboundOutcome> check_partner_file(std::string_view file_hex);

// The step's end for a failed store call.
inline std::unexpected<InboundOutcome> stop(const fachdb::FachDbError& e) {
    return std::unexpected(fachdb_error_text(e));
}

// A deletion or cancellation of a record of the sender that has not arrived
// here (yet): remembered for a while, so that the record, arriving after its
// deletion, is not created (apply_inbound_message answers it Processed).
ApplyStep remember_early_deletion(ApplyContext& ctx, const RelayEnvelope& deletion);

// Partner rules (inbound_rules.cpp): each stores the sender's announcement,
// replacing its previous one, with the time of receipt.
ApplyStep apply_deadline_broadcast(ApplyContext& ctx, const DeadlineBroadcast& e);
ApplyStep apply_annahmezeiten_broadcast(ApplyContext& ctx, const AnnahmezeitenBroadcast& e);
ApplyStep apply_request_limit_broadcast(ApplyContext& ctx, const RequestLimitBroadcast& e);

// Orders (inbound_orders.cpp): a new order from the sender, and the status
// changes, receipts, deletions and files of the sender's orders.
ApplyStep apply_request_new(ApplyContext& ctx, const RequestNew& e);
ApplyStep apply_status_change(ApplyContext& ctx, const StatusChange& e);
ApplyStep apply_received_confirmation(ApplyContext& ctx, const ReceivedConfirmation& e);
ApplyStep apply_request_deleted(ApplyContext& ctx, const RequestDeleted& e);
ApplyStep apply_request_attachment_upsert(ApplyContext& ctx, const RequestAttachmentUpsert& e);

// Living groups and patients (inbound_patients.cpp): the sender's mirrors,
// and the answers about a patient shared with the sender.
ApplyStep apply_wg_upsert(ApplyContext& ctx, const WgUpsert& e);
ApplyStep apply_patient_upsert(ApplyContext& ctx, const PatientUpsert& e);
ApplyStep apply_patient_approval_status(ApplyContext& ctx, const PatientApprovalStatus& e);
ApplyStep apply_versicherung_status_change(ApplyContext& ctx, const VersicherungStatusChange& e);

// Patient content (inbound_medication.cpp): plan versions, documents and
// medications of a patient that the sender shares; files checked as uploads.
ApplyStep apply_medication_plan_upsert(ApplyContext& ctx, const MedicationPlanUpsert& e);
ApplyStep apply_patient_document_upsert(ApplyContext& ctx, const PatientDocumentUpsert& e);
ApplyStep apply_medication_upsert(ApplyContext& ctx, const MedicationUpsert& e);

// Care coordination (inbound_care.cpp): home visits with their status steps,
// cancellation and files, thread messages, shared calendar appointments.
ApplyStep apply_hausbesuch_new(ApplyContext& ctx, const HausbesuchNew& e);
ApplyStep apply_hausbesuch_status_change(ApplyContext& ctx, const HausbesuchStatusChange& e);
ApplyStep apply_hausbesuch_storniert(ApplyContext& ctx, const HausbesuchStorniert& e);
ApplyStep apply_hausbesuch_dokument_upsert(ApplyContext& ctx, const HausbesuchDokumentUpsert& e);
ApplyStep apply_kommunikation_nachricht(ApplyContext& ctx, const KommunikationNachricht& e);
ApplyStep apply_kalender_termin_new(ApplyContext& ctx, const KalenderTerminNew& e);
ApplyStep apply_kalender_termin_status_change(ApplyContext& ctx, const KalenderTerminStatusChange& e);
ApplyStep apply_kalender_termin_aktualisiert(ApplyContext& ctx, const KalenderTerminAktualisiert& e);
ApplyStep apply_kalender_termin_storniert(ApplyContext& ctx, const KalenderTerminStorniert& e);

}  // namespace veltrano::relay
