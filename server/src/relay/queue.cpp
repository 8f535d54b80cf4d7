/*
 * Turns envelopes into outbox rows on the caller's connection. Each row is written by
 * enqueue_text, which then notes, for a WG or a document, the state the partner will hold once the
 * row has arrived. Later calls rely on these notes: enqueue_wg_for asks for them before it queues
 * a group again, and enqueue_patient_documents works through the documents the partner has not
 * been sent. enqueue_patient_upsert joins both around the patient's own row, in the order group,
 * patient, documents. The status-change functions build one envelope with a fresh message id and
 * pass it to enqueue_envelope.
 */
#include "relay/queue.hpp"

#include <utility>
#include <variant>

#include "core/util/hex.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/outbox.hpp"
#include "fachdb/partners.hpp"
#include "fachdb/patient_documents.hpp"
#include "fachdb/patients.hpp"
#include "relay/envelope.hpp"
#include "relay/envelope_record.hpp"

namespace veltrano::relay {

namespace {

// The state a partner holds once it has the envelope, for the records it
// gets only when they change: a WG's content (the envelope without its
// message id), a document's mere presence. None for every other kind.
std::optional<std::pair<fachdb::OutboxRecord, std::string>> shared_state(const RelayEnvelope& envelope) {
    if (const auto* wg = std::get_if<WgUpsert>(&envelope)) {
        WgUpsert content = *wg;
        // wg_upsert_of draws a new id on each call, so with the id left in, two upserts of an
        // unchanged group would never compare equal and the group would be queued with each
        // patient.
        content.message_id.clear();
        // The serialized text itself is the state to compare, so a change to how a WgUpsert is
        // written makes stored states differ and sends the groups once more.
        return std::pair{envelope_record(envelope), serialize_relay_envelope(RelayEnvelope(std::move(content)))};
    }
    if (const auto* document = std::get_if<PatientDocumentUpsert>(&envelope))
        return std::pair{fachdb::OutboxRecord{"patient_document", document->remote_ref}, std::string()};
    return std::nullopt;
}

// One row of the envelope's text for the partner, and what it shares.
fachdb::FachResult<std::string> enqueue_text(db::Connection& conn, const std::string& partner_id,
                                             const std::string& text, const RelayEnvelope& envelope,
                                             const std::optional<std::pair<fachdb::OutboxRecord, std::string>>& shared) {
    // The row's body comes from `text`, its record and dependency from `envelope`; the caller must
    // pass the text of that same envelope.
    auto id = fachdb::enqueue_outbox(conn, partner_id, text, envelope_record(envelope), envelope_depends_on(envelope));
    // Covers two cases: a failed insert passes its error on, and a kind without shared state is
    // finished with its row id.
    if (!id || !shared) return id;
    // The row already exists when this fails, so the caller's savepoint has to take it back;
    // otherwise the envelope would go out with nothing noted about it.
    if (auto r = fachdb::note_state_queued(conn, partner_id, shared->first, shared->second); !r)
        return std::unexpected(r.error());
    return id;
}

// The group's current state for the partner, unless it has it or will.
fachdb::FachResult<void> enqueue_wg_for(db::Connection& conn, const std::string& partner_id,
                                        const std::string& wg_remote_ref) {
    auto wg = fachdb::get_wg_by_remote_ref(conn, wg_remote_ref);
    if (!wg) return std::unexpected(wg.error());
    // A group without a row here is no failure: nothing is queued for it and the patient's own row
    // still follows.
    if (!*wg) return {};
    const RelayEnvelope envelope(wg_upsert_of(**wg, (*wg)->deleted));
    // Dereferenced below without a check, because shared_state gives a value for every WgUpsert.
    const auto shared = shared_state(envelope);
    auto queued = fachdb::state_queued_for(conn, partner_id, shared->first, shared->second);
    if (!queued) return std::unexpected(queued.error());
    // Two patients of one group shared in turn queue the group once: the first call notes its
    // state, the second finds it here. After a change to the group's content the text differs, and
    // the group goes out again ahead of the next patient.
    if (*queued) return {};
    auto r = enqueue_text(conn, partner_id, serialize_relay_envelope(envelope), envelope, shared);
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace

fachdb::FachResult<std::string> enqueue_envelope(db::Connection& conn, const std::string& partner_id,
                                                 const RelayEnvelope& envelope) {
    return enqueue_text(conn, partner_id, serialize_relay_envelope(envelope), envelope, shared_state(envelope));
}

fachdb::FachResult<void> enqueue_to_partners_of_type(db::Connection& conn, const RelayEnvelope& envelope,
                                                     const fachdb::OrgType& org_type) {
    auto partners = fachdb::list_partners(conn);
    if (!partners) return std::unexpected(partners.error());
    // One text for every receiver: they all see the same message_id.
    const std::string text = serialize_relay_envelope(envelope);
    // Does not depend on the partner, so it is worked out once; enqueue_text notes it separately
    // for each receiver. Unlike enqueue_wg_for, this function does not ask whether a partner
    // already has the state, so each call adds a row for each matching partner.
    const auto shared = shared_state(envelope);
    for (const auto& p : *partners) {
        if (p.org_type != org_type) continue;
        if (auto r = enqueue_text(conn, p.id, text, envelope, shared); !r) return std::unexpected(r.error());
    }
    return {};
}

fachdb::FachResult<void> enqueue_to_all_partners(db::Connection& conn, const RelayEnvelope& envelope) {
    return enqueue_to_partners_of_type(conn, envelope, "praxis");
}

WgUpsert wg_upsert_of(const fachdb::WgRow& wg, bool deleted) {
    WgUpsert e;
    // Copies the shared content fields as one base object, so a field added to WgContent travels
    // without a change here. The deleted flag comes from the parameter, not the row, which lets a
    // caller announce a deletion by itself.
    static_cast<fachdb::WgContent&>(e) = wg;
    e.message_id = new_uuid_v4();
    e.remote_ref = wg.remote_ref;
    e.deleted = deleted;
    return e;
}

fachdb::FachResult<void> enqueue_patient_upsert(db::Connection& conn, const std::string& partner_id,
                                                const PatientUpsert& envelope, const fachdb::PatientRow& patient) {
    if (envelope.wg_remote_ref) {
        // The group has to be ahead: a receiver that does not know the named WG puts the patient
        // off (apply_patient_upsert). This holds for a deletion too, since the receiver looks up
        // the WG before it looks at `deleted`.
        if (auto r = enqueue_wg_for(conn, partner_id, *envelope.wg_remote_ref); !r) return r;
    }
    if (auto r = enqueue_envelope(conn, partner_id, envelope); !r) return std::unexpected(r.error());
    if (envelope.deleted) return {};
    return enqueue_patient_documents(conn, partner_id, patient);
}

fachdb::FachResult<void> enqueue_patient_documents(db::Connection& conn, const std::string& partner_id,
                                                   const fachdb::PatientRow& patient,
                                                   std::optional<JustStored> just_stored) {
    auto documents = fachdb::list_patient_documents_not_shared(conn, patient.id, partner_id);
    if (!documents) return std::unexpected(documents.error());
    // One file in memory at a time; the relay run seals them a few at a time.
    for (const auto& d : *documents) {
        std::string file_hex;
        // just_stored merely supplies the file's text and spares reading and converting it again.
        // Whether the document is sent is decided by the list above, so one the partner already
        // has is not queued again.
        if (just_stored && d.id == just_stored->document_id) {
            file_hex = std::move(just_stored->file_hex);
        } else {
            auto file = fachdb::get_patient_document_file(conn, patient.id, d.id);
            if (!file) return std::unexpected(file.error());
            // Two characters for each byte: a file of 5 MB becomes 10 MB of text before it is put
            // into the envelope.
            file_hex = hex_lower(file->bytes);
        }
        // Filled by position, with the document's reference before the patient's. Both are
        // strings, so the compiler would not notice them swapped.
        auto r = enqueue_envelope(conn, partner_id,
                                  PatientDocumentUpsert{new_uuid_v4(), d.remote_ref, patient.remote_ref, d.kategorie,
                                                        d.file_name, d.mime_type, std::move(file_hex), d.notiz,
                                                        d.uploaded_by});
        if (!r) return std::unexpected(r.error());
    }
    return {};
}

fachdb::FachResult<void> enqueue_kalender_status_change(db::Connection& conn, const std::string& remote_ref,
                                                        const std::optional<std::string>& partner_id,
                                                        const std::string& acting_email,
                                                        const fachdb::KalenderStatus& status,
                                                        const KalenderStatusTexts& texts) {
    if (!partner_id) return {};
    // The proposed start and end come before the agreed ones; all four have the same type, so
    // their order here must follow the struct's.
    KalenderTerminStatusChange change{new_uuid_v4(),          remote_ref,          status,
                                      acting_email,           texts.vorgeschlagen_von,
                                      texts.vorgeschlagener_start, texts.vorgeschlagener_ende,
                                      texts.start,            texts.ende,          texts.ablehnungsgrund};
    auto r = enqueue_envelope(conn, *partner_id, RelayEnvelope(std::move(change)));
    if (!r) return std::unexpected(r.error());
    return {};
}

fachdb::FachResult<void> enqueue_kalender_termin_new(db::Connection& conn, const fachdb::KalenderTerminRow& r,
                                                     const std::string& creator_email) {
    if (!r.partner_id) return {};
    KalenderTerminNew e;
    // Takes the appointment's content over as one base object; the fields set below are assigned
    // after it so that the copy cannot overwrite them.
    static_cast<fachdb::KalenderTerminContent&>(e) = r;
    e.message_id = new_uuid_v4();
    e.remote_ref = r.remote_ref;
    e.ersteller_email = creator_email;
    e.ersteller_rolle = r.ersteller_rolle;
    auto q = enqueue_envelope(conn, *r.partner_id, RelayEnvelope(std::move(e)));
    if (!q) return std::unexpected(q.error());
    return {};
}

fachdb::FachResult<void> enqueue_hausbesuch_status_change(db::Connection& conn, const std::string& remote_ref,
                                                          const std::string& partner_id,
                                                          const std::string& acting_email,
                                                          const fachdb::HausbesuchStatus& status,
                                                          const HausbesuchStatusTexts& texts) {
    HausbesuchStatusChange change{new_uuid_v4(),
                                  remote_ref,
                                  status,
                                  acting_email,
                                  texts.vorgeschlagen_von,
                                  texts.vorgeschlagener_termin,
                                  texts.bestaetigter_termin,
                                  texts.ablehnungsgrund,
                                  texts.durchfuehrung_notiz,
                                  texts.verlauf_detail};
    auto r = enqueue_envelope(conn, partner_id, RelayEnvelope(std::move(change)));
    if (!r) return std::unexpected(r.error());
    return {};
}

fachdb::FachResult<void> enqueue_versicherung_status_change(db::Connection& conn, const std::string& remote_ref,
                                                            const std::string& partner_id,
                                                            const fachdb::VersicherungStatus& status,
                                                            const std::optional<std::string>& override_grund) {
    // The receiver finds the patient by remote_ref and changes nothing when it has no such patient
    // (apply_versicherung_status_change). The reason is passed on as given, also when it is
    // absent.
    auto r = enqueue_envelope(conn, partner_id,
                              RelayEnvelope(VersicherungStatusChange{new_uuid_v4(), remote_ref, status, override_grund}));
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace veltrano::relay
