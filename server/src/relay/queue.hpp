#pragma once
// Queueing of outgoing envelopes: one outbox row per receiving partner, each
// with the envelope's one compact JSON text and so one `message_id` for all
// receivers, and with the record the envelope is about (envelope_record.hpp),
// which keeps the order of the envelopes about that record. Nothing is sent
// here; the caller starts an immediate relay run after releasing the state
// lock.
//
// A practice holds what it needs of a shared patient whenever it gets the
// patient, also when it was paired, or given the patient, after the rest
// was sent: a patient_upsert that names a WG goes behind the WG's current
// state unless the partner has been sent that state (and its row was not
// given up), and a patient_upsert that shares the patient goes ahead of the
// patient's documents the partner has not been sent. What a partner was
// sent of these records is remembered (fachdb/outbox.hpp) as they are queued.
//
// Every operation returns its failure instead of dropping it. A caller runs
// its own change and the queueing inside one fachdb::in_savepoint, so that a
// change stands only together with its envelopes: when queueing fails, the
// savepoint rolls the change back and the caller answers the error.
//
// Caller holds the server's one lock and has run ensure_fachdb_schema.
#include <optional>
#include <string>
#include <string_view>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"
#include "fachdb/kalender.hpp"
#include "fachdb/patient_record.hpp"
#include "fachdb/value_sets.hpp"
#include "relay/envelope_kinds.hpp"

namespace veltrano::relay {

// One row for `partner_id`; the new outbox row's id.
fachdb::FachResult<std::string> enqueue_envelope(db::Connection& conn, const std::string& partner_id,
                                                 const RelayEnvelope& envelope);

// One row for every partner whose org_type is exactly `org_type`, in the
// order of list_partners. The first failure ends it; inside the caller's
// savepoint the rows queued before it go with the rollback.
fachdb::FachResult<void> enqueue_to_partners_of_type(db::Connection& conn, const RelayEnvelope& envelope,
                                                     const fachdb::OrgType& org_type);

// To every partner of type "praxis" (shared living groups). No such partner
// queues nothing and succeeds.
fachdb::FachResult<void> enqueue_to_all_partners(db::Connection& conn, const RelayEnvelope& envelope);

// A `wg_upsert` of the stored group, with a fresh message id.
WgUpsert wg_upsert_of(const fachdb::WgRow& wg, bool deleted);

// `envelope` of the stored `patient` for `partner_id`: its WG's current
// state ahead of it when the partner may lack that, and, when the envelope
// shares the patient (not deleted), the patient's documents the partner has
// not been sent after it.
fachdb::FachResult<void> enqueue_patient_upsert(db::Connection& conn, const std::string& partner_id,
                                                const PatientUpsert& envelope, const fachdb::PatientRow& patient);

// A document stored by the caller a moment ago, with its file as
// lower-case hexadecimal text, made before the lock was taken.
struct JustStored {
    std::string document_id;
    std::string file_hex;
};

// The patient's documents that the partner has not been sent, oldest upload
// first, each as a `patient_document_upsert` of the stored file; the file
// of `just_stored` is taken from there instead of being read back.
fachdb::FachResult<void> enqueue_patient_documents(db::Connection& conn, const std::string& partner_id,
                                                   const fachdb::PatientRow& patient,
                                                   std::optional<JustStored> just_stored = std::nullopt);

// The optional texts of a calendar status change; none is written as null.
struct KalenderStatusTexts {
    std::optional<fachdb::OrgSide> vorgeschlagen_von{};
    std::optional<std::string> vorgeschlagener_start{};
    std::optional<std::string> vorgeschlagener_ende{};
    std::optional<std::string> start{};
    std::optional<std::string> ende{};
    std::optional<std::string> ablehnungsgrund{};
};

// A `kalender_termin_status_change` for the appointment's partner; an
// appointment without partner queues nothing and succeeds.
fachdb::FachResult<void> enqueue_kalender_status_change(db::Connection& conn, const std::string& remote_ref,
                                                        const std::optional<std::string>& partner_id,
                                                        const std::string& acting_email,
                                                        const fachdb::KalenderStatus& status,
                                                        const KalenderStatusTexts& texts = {});

// A `kalender_termin_new` of the stored appointment, created by
// `creator_email`, for its partner; an appointment without partner queues
// nothing and succeeds.
fachdb::FachResult<void> enqueue_kalender_termin_new(db::Connection& conn, const fachdb::KalenderTerminRow& row,
                                                     const std::string& creator_email);

// The optional texts of a home-visit status change; none is written as null.
struct HausbesuchStatusTexts {
    std::optional<fachdb::OrgSide> vorgeschlagen_von{};
    std::optional<std::string> vorgeschlagener_termin{};
    std::optional<std::string> bestaetigter_termin{};
    std::optional<std::string> ablehnungsgrund{};
    std::optional<std::string> durchfuehrung_notiz{};
    std::optional<std::string> verlauf_detail{};
};

// A `hausbesuch_status_change` for the visit's partner (a visit always has one).
fachdb::FachResult<void> enqueue_hausbesuch_status_change(db::Connection& conn, const std::string& remote_ref,
                                                          const std::string& partner_id,
                                                          const std::string& acting_email,
                                                          const fachdb::HausbesuchStatus& status,
                                                          const HausbesuchStatusTexts& texts = {});

// A `versicherung_status_change` of the patient `remote_ref` for `partner_id`.
fachdb::FachResult<void> enqueue_versicherung_status_change(db::Connection& conn, const std::string& remote_ref,
                                                            const std::string& partner_id,
                                                            const fachdb::VersicherungStatus& status,
                                                            const std::optional<std::string>& override_grund);

}  // namespace veltrano::relay
