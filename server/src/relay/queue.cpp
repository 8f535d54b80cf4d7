#include "relay/queue.hpp"

#include "core/util/uuid.hpp"
#include "fachdb/outbox.hpp"
#include "fachdb/partners.hpp"
#include "relay/envelope.hpp"
#include "relay/envelope_record.hpp"

namespace veltrano::relay {

fachdb::FachResult<std::string> enqueue_envelope(db::Connection& conn, const std::string& partner_id,
                                                 const RelayEnvelope& envelope) {
    return fachdb::enqueue_outbox(conn, partner_id, serialize_relay_envelope(envelope), envelope_record(envelope),
                                  envelope_depends_on(envelope));
}

fachdb::FachResult<void> enqueue_to_partners_of_type(db::Connection& conn, const RelayEnvelope& envelope,
                                                     std::string_view org_type) {
    auto partners = fachdb::list_partners(conn);
    if (!partners) return std::unexpected(partners.error());
    // One text for every receiver: they all see the same message_id.
    const std::string text = serialize_relay_envelope(envelope);
    const fachdb::OutboxRecord record = envelope_record(envelope);
    const auto needs = envelope_depends_on(envelope);
    for (const auto& p : *partners) {
        if (p.org_type != org_type) continue;
        if (auto r = fachdb::enqueue_outbox(conn, p.id, text, record, needs); !r) return std::unexpected(r.error());
    }
    return {};
}

fachdb::FachResult<void> enqueue_to_all_partners(db::Connection& conn, const RelayEnvelope& envelope) {
    return enqueue_to_partners_of_type(conn, envelope, "praxis");
}

fachdb::FachResult<void> enqueue_kalender_status_change(db::Connection& conn, const std::string& remote_ref,
                                                        const std::optional<std::string>& partner_id,
                                                        const std::string& acting_email, const std::string& status,
                                                        const KalenderStatusTexts& texts) {
    if (!partner_id) return {};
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
                                                          const std::string& acting_email, const std::string& status,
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
                                                            const std::string& partner_id, const std::string& status,
                                                            const std::optional<std::string>& override_grund) {
    auto r = enqueue_envelope(conn, partner_id,
                              RelayEnvelope(VersicherungStatusChange{new_uuid_v4(), remote_ref, status, override_grund}));
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace veltrano::relay
