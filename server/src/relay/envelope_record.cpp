/*
 * Maps a relay envelope to the family and reference of the record it concerns, and answers the
 * questions that ordering and deletion handling ask about it. Every function works from the
 * variant's current alternative and its fields alone, with no database and no shared state, so
 * equal envelopes give equal keys. The inbound path compares these keys to hold messages back and
 * to find remembered deletions, so a changed family string must change wherever it is built.
 */
#include "relay/envelope_record.hpp"

#include <string>
#include <variant>

namespace veltrano::relay {

namespace {

// Inherits from every lambda and pulls their call operators into one overload set, so std::visit
// picks a branch by the envelope's kind.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (the fuzz build's clang).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

fachdb::OutboxRecord of(std::string family, const std::string& ref) { return {std::move(family), ref}; }

}  // namespace

// No catch-all branch here: a kind added to RelayEnvelope without its own line fails to compile
// instead of getting a wrong key. Broadcasts carry their tag as the reference, so two deadline
// broadcasts share one key while a request limit has another.
fachdb::OutboxRecord envelope_record(const RelayEnvelope& envelope) {
    return std::visit(
        Overloaded{
            [](const RequestNew& e) { return of("request", e.remote_ref); },
            [](const StatusChange& e) { return of("request", e.remote_ref); },
            [](const RequestDeleted& e) { return of("request", e.remote_ref); },
            [](const RequestAttachmentUpsert& e) { return of("request", e.remote_ref); },
            [](const ReceivedConfirmation& e) { return of("request", e.remote_ref); },
            [](const WgUpsert& e) { return of("wg", e.remote_ref); },
            [](const PatientUpsert& e) { return of("patient", e.remote_ref); },
            [](const PatientApprovalStatus& e) { return of("patient", e.remote_ref); },
            [](const VersicherungStatusChange& e) { return of("patient", e.remote_ref); },
            [](const MedicationPlanUpsert& e) { return of("patient", e.patient_remote_ref); },
            [](const PatientDocumentUpsert& e) { return of("patient", e.patient_remote_ref); },
            [](const MedicationUpsert& e) { return of("patient", e.patient_remote_ref); },
            [](const DeadlineBroadcast&) { return of("rule", std::string(DeadlineBroadcast::tag)); },
            [](const AnnahmezeitenBroadcast&) { return of("rule", std::string(AnnahmezeitenBroadcast::tag)); },
            [](const RequestLimitBroadcast&) { return of("rule", std::string(RequestLimitBroadcast::tag)); },
            [](const HausbesuchNew& e) { return of("hausbesuch", e.remote_ref); },
            [](const HausbesuchStatusChange& e) { return of("hausbesuch", e.remote_ref); },
            [](const HausbesuchStorniert& e) { return of("hausbesuch", e.remote_ref); },
            [](const HausbesuchDokumentUpsert& e) { return of("hausbesuch", e.hausbesuch_remote_ref); },
            [](const KommunikationNachricht& e) { return of("thread", e.thread_remote_ref); },
            [](const KalenderTerminNew& e) { return of("kalender_termin", e.remote_ref); },
            [](const KalenderTerminStatusChange& e) { return of("kalender_termin", e.remote_ref); },
            [](const KalenderTerminAktualisiert& e) { return of("kalender_termin", e.remote_ref); },
            [](const KalenderTerminStorniert& e) { return of("kalender_termin", e.remote_ref); },
        },
        envelope);
}

// Differs from envelope_record for medications: an upsert of "m1" for patient "p1" is ordered
// under patient/p1 but changes medication/m1.
std::optional<fachdb::OutboxRecord> changed_record(const RelayEnvelope& envelope) {
    using Changed = std::optional<fachdb::OutboxRecord>;
    // The generic lambda takes what the others don't name, since an exact non-template match wins
    // whatever the order. A new kind therefore lands there silently, so one that only adds to a
    // record needs its own nullopt line.
    return std::visit(
        Overloaded{
            [](const RequestAttachmentUpsert&) -> Changed { return std::nullopt; },
            [](const MedicationPlanUpsert&) -> Changed { return std::nullopt; },
            [](const PatientDocumentUpsert&) -> Changed { return std::nullopt; },
            [](const MedicationUpsert& e) -> Changed { return of("medication", e.remote_ref); },
            [](const DeadlineBroadcast&) -> Changed { return std::nullopt; },
            [](const AnnahmezeitenBroadcast&) -> Changed { return std::nullopt; },
            [](const RequestLimitBroadcast&) -> Changed { return std::nullopt; },
            [](const HausbesuchDokumentUpsert&) -> Changed { return std::nullopt; },
            [](const KommunikationNachricht&) -> Changed { return std::nullopt; },
            [&](const auto&) -> Changed { return envelope_record(envelope); },
        },
        envelope);
}

std::optional<fachdb::OutboxRecord> envelope_depends_on(const RelayEnvelope& envelope) {
    const auto* patient = std::get_if<PatientUpsert>(&envelope);
    if (!patient || !patient->wg_remote_ref) return std::nullopt;
    // Must equal the key envelope_record gives a WgUpsert, or a held WG would not hold back its
    // patients.
    return of("wg", *patient->wg_remote_ref);
}

// A hold that waits for the record's creation lets these kinds through: after a deferred status
// change for "r7", a RequestNew for "r7" passes while another status change waits.
bool makes_record(const RelayEnvelope& envelope) {
    return std::holds_alternative<RequestNew>(envelope) || std::holds_alternative<HausbesuchNew>(envelope) ||
           std::holds_alternative<KalenderTerminNew>(envelope) || std::holds_alternative<WgUpsert>(envelope) ||
           std::holds_alternative<PatientUpsert>(envelope);
}

bool is_deletion(const RelayEnvelope& envelope) {
    // A patient's deletion travels as an upsert with a flag, so the kind alone can't decide; such
    // an envelope also counts in makes_record.
    if (const auto* patient = std::get_if<PatientUpsert>(&envelope)) return patient->deleted;
    return std::holds_alternative<RequestDeleted>(envelope) || std::holds_alternative<HausbesuchStorniert>(envelope) ||
           std::holds_alternative<KalenderTerminStorniert>(envelope);
}

}  // namespace veltrano::relay
