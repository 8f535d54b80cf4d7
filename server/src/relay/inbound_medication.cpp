// A patient's medication plans, documents and medications as the partner
// that shares the patient sends them. The patient is found among those the
// sender shares (it came from the sender or is assigned to it); one not known
// yet may still arrive, an erased one never comes back. A file is checked as
// an upload is and stored with the type its bytes show, never the one the
// envelope names.
#include <fmt/format.h>

#include "fachdb/medication_plans.hpp"
#include "fachdb/medications.hpp"
#include "fachdb/patient_documents.hpp"
#include "fachdb/patients.hpp"
#include "relay/inbound_appliers.hpp"

namespace veltrano::relay {

namespace {

// The sender's patient with this reference. Unknown: Deferred with
// `unknown_text` ("{}" the reference), as the patient's own message may
// still be on its way.
std::expected<std::string, InboundOutcome> senders_patient(ApplyContext& ctx, const std::string& patient_remote_ref,
                                                           std::string_view unknown_text) {
    auto found = ctx.find_senders_record(fachdb::RemoteRecord::SharedPatient, patient_remote_ref);
    if (!found) return std::unexpected(found.error());
    if (!*found)
        return std::unexpected(InboundOutcome::awaiting_record(
            fmt::format(fmt::runtime(unknown_text), patient_remote_ref) +
            " — versuche es beim nächsten Takt erneut"));
    auto patient = fachdb::get_patient(ctx.conn, **found);
    if (!patient) return stop(patient.error());
    if (fachdb::is_erased_patient(*patient))
        return std::unexpected(
            InboundOutcome::rejected(fmt::format("Patient {} wurde gelöscht — verworfen", patient_remote_ref)));
    return std::move(**found);
}

}  // namespace

ApplyStep apply_medication_plan_upsert(ApplyContext& ctx, const MedicationPlanUpsert& e) {
    auto patient = senders_patient(ctx, e.patient_remote_ref, "Medikamentenplan für noch unbekannten Patienten {}");
    if (!patient) return std::unexpected(patient.error());
    auto file = check_partner_file(e.file_hex);
    if (!file) return std::unexpected(file.error());
    // The sender's number is kept; the newest message makes the current plan.
    auto id = fachdb::add_medication_plan_version(
        ctx.conn, {.patient_id = *patient, .file_name = e.file_name, .mime_type = file->mime,
                   .bytes = std::move(file->bytes), .uploaded_by = e.uploaded_by_email, .remote_ref = e.remote_ref,
                   .version_number = e.version_number});
    if (!id) return stop(id.error());
    return {};
}

ApplyStep apply_patient_document_upsert(ApplyContext& ctx, const PatientDocumentUpsert& e) {
    auto patient = senders_patient(ctx, e.patient_remote_ref, "Aufnahme-Dokument für noch unbekannten Patienten {}");
    if (!patient) return std::unexpected(patient.error());
    auto file = check_partner_file(e.file_hex);
    if (!file) return std::unexpected(file.error());
    auto id = fachdb::insert_patient_document(
        ctx.conn, {.patient_id = *patient, .kategorie = e.kategorie, .file_name = e.file_name, .mime_type = file->mime,
                   .bytes = std::move(file->bytes), .notiz = e.notiz, .uploaded_by = e.uploaded_by_email,
                   .remote_ref = e.remote_ref});
    if (!id) return stop(id.error());
    return {};
}

ApplyStep apply_medication_upsert(ApplyContext& ctx, const MedicationUpsert& e) {
    auto patient = senders_patient(ctx, e.patient_remote_ref, "Medikament für noch unbekannten Patienten {}");
    if (!patient) return std::unexpected(patient.error());
    auto existing = fachdb::find_medication_by_remote_ref(ctx.conn, e.remote_ref);
    if (!existing) return stop(existing.error());
    if (*existing && (*existing)->patient_id != *patient)
        return std::unexpected(InboundOutcome::rejected(
            fmt::format("Medikament {} gehört zu einem anderen Patienten — verworfen", e.remote_ref)));
    // The envelope names no person: a new medication is the partner's.
    fachdb::NewMedication m;
    static_cast<fachdb::MedicationContent&>(m) = e;
    m.patient_id = std::move(*patient);
    m.created_by = ctx.sender.name;
    m.remote_ref = e.remote_ref;
    auto id = fachdb::upsert_medication(ctx.conn, m);
    if (!id) return stop(id.error());
    if (auto r = fachdb::set_medication_status(ctx.conn, *id, e.status.str()); !r) return stop(r.error());
    return {};
}

}  // namespace veltrano::relay
