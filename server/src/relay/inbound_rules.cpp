// A practice's rules for orders, as its care-service partners receive them.
// Nothing is looked up first, so these kinds are never deferred; the numbers
// and texts are stored as received, and the time is this server's.
#include "core/util/time.hpp"
#include "fachdb/org_rules.hpp"
#include "relay/inbound_appliers.hpp"

namespace veltrano::relay {

ApplyStep apply_deadline_broadcast(ApplyContext& ctx, const DeadlineBroadcast& e) {
    const fachdb::PartnerDeadlineSettingsRow row{ctx.sender.id, e.annahmeschluss_tage_vorher,
                                                 e.vorwarnung_tage_vorher, e.notfall_ausnahme_erlaubt, rfc3339(now())};
    if (auto r = fachdb::upsert_partner_deadline_settings(ctx.conn, row); !r) return stop(r.error());
    return {};
}

ApplyStep apply_annahmezeiten_broadcast(ApplyContext& ctx, const AnnahmezeitenBroadcast& e) {
    const fachdb::PartnerAnnahmezeitenRow row{ctx.sender.id, e.hinweise_json, rfc3339(now())};
    if (auto r = fachdb::upsert_partner_annahmezeiten(ctx.conn, row); !r) return stop(r.error());
    return {};
}

// No number lifts the partner's limit.
ApplyStep apply_request_limit_broadcast(ApplyContext& ctx, const RequestLimitBroadcast& e) {
    if (auto r = fachdb::upsert_partner_request_limit(ctx.conn, ctx.sender.id, e.max_open_requests); !r)
        return stop(r.error());
    return {};
}

}  // namespace veltrano::relay
