// Home visits, threads and shared appointments as the partner's side
// receives them. A new visit or appointment becomes the sender's record
// under the sender's reference; every later message finds its record among
// the sender's only, so no partner can change another's records. A status
// a kind never carries is refused, and so are steps the sender's side may
// not take: a practice's query or visit record must land on a visit this
// side asked for, a care service's cancellation on one it received. A
// partner's file is checked as an upload is and stored with the type its
// bytes show.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "fachdb/hausbesuche.hpp"
#include "fachdb/kalender.hpp"
#include "fachdb/kommunikation.hpp"
#include "fachdb/store.hpp"
#include "relay/inbound_appliers.hpp"

namespace veltrano::relay {

namespace {

// The statuses a partner's change may carry; a word outside its set is none
// of them.
constexpr std::array<fachdb::HausbesuchStatus, 6> kHausbesuchStatusSent = {
    "termin_vorgeschlagen", "bestaetigt", "abgelehnt", "in_pruefung", "durchgefuehrt", "abgeschlossen"};
constexpr std::array<fachdb::KalenderStatus, 3> kKalenderStatusSent = {"vorgeschlagen", "bestaetigt", "abgelehnt"};

template <class W, std::size_t N>
bool one_of(const std::array<W, N>& set, const W& value) {
    return std::ranges::find(set, value) != set.end();
}

std::unexpected<InboundOutcome> reject(std::string text) {
    return std::unexpected(InboundOutcome::rejected(std::move(text)));
}

std::unexpected<InboundOutcome> defer(std::string text) {
    return std::unexpected(InboundOutcome::awaiting_record(std::move(text)));
}

}  // namespace

ApplyStep apply_hausbesuch_new(ApplyContext& ctx, const HausbesuchNew& e) {
    // Care services ask for visits; a practice's request is none.
    if (ctx.sender.org_type == "praxis") return reject("nur Pflegedienste können WGs/Patienten anlegen oder ändern");
    fachdb::NewHausbesuch h;
    static_cast<fachdb::HausbesuchContent&>(h) = e;
    h.partner_id = ctx.sender.id;
    h.direction = "incoming";
    h.created_by = e.created_by_email;
    h.remote_ref = e.remote_ref;
    if (auto id = fachdb::insert_hausbesuch(ctx.conn, h); !id) return stop(id.error());
    return {};
}

ApplyStep apply_hausbesuch_status_change(ApplyContext& ctx, const HausbesuchStatusChange& e) {
    if (!one_of(kHausbesuchStatusSent, e.status)) return reject(fachdb::FachDbError::invalid_status().text());
    auto found = ctx.find_senders_record(fachdb::RemoteRecord::Hausbesuch, e.remote_ref);
    if (!found) return std::unexpected(found.error());
    if (!*found)
        return defer(fmt::format(
            "Statuswechsel für unbekannten Hausbesuch {} — versuche es beim nächsten Takt erneut", e.remote_ref));
    auto visit = fachdb::get_hausbesuch(ctx.conn, **found);
    if (!visit) return stop(visit.error());
    // A query and a visit carried out come from the practice, so they land
    // on a visit this side asked for.
    if ((e.status == "in_pruefung" || e.status == "durchgefuehrt") && visit->direction != "outgoing")
        return reject("diese Aktion ist ausschließlich Praxen vorbehalten");
    fachdb::HausbesuchStatusValues values{text_of(e.vorgeschlagen_von), e.vorgeschlagener_termin, e.bestaetigter_termin,
                                          e.ablehnungsgrund, e.durchfuehrung_notiz};
    if (auto r = fachdb::update_hausbesuch_status(ctx.conn, visit->id, e.status.str(), values); !r) return stop(r.error());
    // Every status a partner may send is a word of the history.
    const auto aktion = fachdb::VerlaufAktion::of(e.status.text());
    if (!aktion) return reject(fachdb::FachDbError::invalid_status().text());
    if (auto r = fachdb::add_hausbesuch_verlauf(ctx.conn, visit->id, *aktion, e.verlauf_detail, e.geaendert_von_email);
        !r)
        return stop(r.error());
    return {};
}

ApplyStep apply_hausbesuch_storniert(ApplyContext& ctx, const HausbesuchStorniert& e) {
    auto found = ctx.find_senders_record(fachdb::RemoteRecord::Hausbesuch, e.remote_ref);
    if (!found) return std::unexpected(found.error());
    if (!*found) return remember_early_deletion(ctx, e);
    auto visit = fachdb::get_hausbesuch(ctx.conn, **found);
    if (!visit) return stop(visit.error());
    // Only the care service that asked for a visit cancels it.
    if (visit->direction != "incoming") return reject("nur Pflegedienste können WGs/Patienten anlegen oder ändern");
    if (auto r = fachdb::cancel_hausbesuch(ctx.conn, visit->id); !r) return stop(r.error());
    return {};
}

ApplyStep apply_hausbesuch_dokument_upsert(ApplyContext& ctx, const HausbesuchDokumentUpsert& e) {
    auto found = ctx.find_senders_record(fachdb::RemoteRecord::Hausbesuch, e.hausbesuch_remote_ref);
    if (!found) return std::unexpected(found.error());
    if (!*found)
        return defer(fmt::format("Dokument für unbekannten Hausbesuch {} — versuche es beim nächsten Takt erneut",
                                 e.hausbesuch_remote_ref));
    auto file = check_partner_file(e.file_hex);
    if (!file) return std::unexpected(file.error());
    if (auto r = fachdb::insert_hausbesuch_dokument(ctx.conn, **found, e.file_name, file->mime, file->bytes, e.notiz,
                                                    e.uploaded_by_email);
        !r)
        return stop(r.error());
    return {};
}

ApplyStep apply_kommunikation_nachricht(ApplyContext& ctx, const KommunikationNachricht& e) {
    auto found = ctx.find_senders_record(fachdb::RemoteRecord::Thread, e.thread_remote_ref);
    if (!found) return std::unexpected(found.error());
    std::string thread_id;
    if (*found) {
        thread_id = **found;
    } else {
        fachdb::NewThread t;
        static_cast<fachdb::ThreadSubject&>(t) = e;
        t.partner_id = ctx.sender.id;
        t.remote_ref = e.thread_remote_ref;
        auto id = fachdb::insert_thread(ctx.conn, t);
        if (!id) return stop(id.error());
        thread_id = std::move(*id);
    }
    if (auto r = fachdb::insert_nachricht(ctx.conn, thread_id, e.text, e.gesendet_von, "partner",
                                          e.nachricht_remote_ref);
        !r)
        return stop(r.error());
    return {};
}

ApplyStep apply_kalender_termin_new(ApplyContext& ctx, const KalenderTerminNew& e) {
    fachdb::NewKalenderTermin t;
    static_cast<fachdb::KalenderTerminContent&>(t) = e;
    t.partner_id = ctx.sender.id;
    t.ersteller_rolle = e.ersteller_rolle;
    t.remote_ref = e.remote_ref;
    if (auto id = fachdb::insert_kalender_termin(ctx.conn, t); !id) return stop(id.error());
    return {};
}

ApplyStep apply_kalender_termin_status_change(ApplyContext& ctx, const KalenderTerminStatusChange& e) {
    if (!one_of(kKalenderStatusSent, e.status)) return reject(fachdb::FachDbError::invalid_status().text());
    auto found = ctx.find_senders_record(fachdb::RemoteRecord::KalenderTermin, e.remote_ref);
    if (!found) return std::unexpected(found.error());
    if (!*found)
        return defer(fmt::format(
            "Statuswechsel für unbekannten Kalender-Termin {} — versuche es beim nächsten Takt erneut", e.remote_ref));
    fachdb::KalenderTerminStatusValues values{text_of(e.vorgeschlagen_von), e.vorgeschlagener_start,
                                              e.vorgeschlagener_ende, e.start, e.ende, e.ablehnungsgrund};
    if (auto r = fachdb::update_kalender_termin_status(ctx.conn, **found, e.status.str(), values); !r) return stop(r.error());
    return {};
}

ApplyStep apply_kalender_termin_aktualisiert(ApplyContext& ctx, const KalenderTerminAktualisiert& e) {
    auto found = ctx.find_senders_record(fachdb::RemoteRecord::KalenderTermin, e.remote_ref);
    if (!found) return std::unexpected(found.error());
    if (!*found)
        return defer(fmt::format(
            "Bearbeitung für unbekannten Kalender-Termin {} — versuche es beim nächsten Takt erneut", e.remote_ref));
    if (auto r = fachdb::update_kalender_termin(ctx.conn, **found, e); !r) return stop(r.error());
    return {};
}

ApplyStep apply_kalender_termin_storniert(ApplyContext& ctx, const KalenderTerminStorniert& e) {
    auto found = ctx.find_senders_record(fachdb::RemoteRecord::KalenderTermin, e.remote_ref);
    if (!found) return std::unexpected(found.error());
    if (!*found) return remember_early_deletion(ctx, e);
    if (auto r = fachdb::cancel_kalender_termin(ctx.conn, **found); !r) return stop(r.error());
    return {};
}

}  // namespace veltrano::relay
