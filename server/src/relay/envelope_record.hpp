#pragma once
// The record an envelope is about, as both sides key their care for order:
// the sending side keeps envelopes about one record in queue order (and lets
// every other record go on), the receiving side remembers a deletion that
// came before its record. A record is a family of kinds and the reference
// both organisations know it by:
//   "request"          request_new, status_change, request_deleted,
//                      request_attachment_upsert, received_confirmation
//   "wg"               wg_upsert
//   "patient"          patient_upsert, patient_approval_status,
//                      versicherung_status_change, and the patient's plans,
//                      documents and medications (by `patient_remote_ref`,
//                      so they follow the patient they belong to)
//   "hausbesuch"       the visit's kinds and its documents
//   "thread"           kommunikation_nachricht (by `thread_remote_ref`)
//   "kalender_termin"  the appointment's kinds
//   "rule"             the rule broadcasts, by their tag: a newer rule of a
//                      kind never arrives before an older one
//
// An envelope may also need another record to be applied first: the
// receiver defers a patient whose WG it does not know yet. Such an envelope
// keeps its place behind that record's envelopes as well, on both sides.
// It is the one reference between families that a receiver waits for; the
// others (a visit's patient, a thread's case) are kept as text and wait for
// nothing, and the patient's own content shares the patient's family.
#include <optional>

#include "fachdb/outbox.hpp"
#include "relay/envelope_kinds.hpp"

namespace veltrano::relay {

fachdb::OutboxRecord envelope_record(const RelayEnvelope& envelope);

// The record of another family that must be applied before this envelope
// (a patient's WG), or none.
std::optional<fachdb::OutboxRecord> envelope_depends_on(const RelayEnvelope& envelope);

// The record whose own row the envelope changes, as the saves that name a
// version find it: its family and reference as above, but "medication" by
// the medication's own reference, and none for the kinds that only add to a
// record (files, messages) or set a partner's rules.
std::optional<fachdb::OutboxRecord> changed_record(const RelayEnvelope& envelope);

// Whether the envelope makes its record when that is missing here: the
// creations, and the upserts of WGs and patients.
bool makes_record(const RelayEnvelope& envelope);

// The deletions and cancellations, which may arrive before their record
// (a patient's deletion among them).
bool is_deletion(const RelayEnvelope& envelope);

}  // namespace veltrano::relay
