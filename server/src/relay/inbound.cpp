// Applying a fetched message: the sender found by the keys in the sealed
// message's head, the message opened, decoded, checked against what was
// applied before, and handed to its kind's applier (inbound_*.cpp) in one
// savepoint with its processed_messages row.
//
// Order rests on the relay: it is assumed to hand back a mailbox's entries
// in the order they arrived, as the relay run applies them in the order of
// the fetch. The sender sends a record's envelopes one after the other
// (relay/send_window.hpp) and this side keeps the fetch's order for each
// record (HeldRecords), so with such a relay nothing older about a record is
// applied over something newer. A relay that reorders a mailbox can still let
// an older message overtake a newer one about the same record.
#include "relay/inbound.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <utility>
#include <variant>

#include "core/util/utf8.hpp"
#include "fachdb/outbox.hpp"
#include "fachdb/partners.hpp"
#include "fachdb/store.hpp"
#include "relay/envelope.hpp"
#include "relay/envelope_record.hpp"
#include "relay/inbound_appliers.hpp"

namespace veltrano::relay {

namespace {

// Failures of this machine rather than of the message.
bool is_local_failure(int code) {
    switch (code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_READONLY:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_NOTADB:
        case SQLITE_PERM:
        case SQLITE_NOLFS:
        case SQLITE_AUTH: return true;
        default: return false;
    }
}

// Which messages a kind may carry from which sender. Records that a message
// creates belong to its sender; records it refers to are found among the
// sender's (ApplyContext::find_senders_record). A rule broadcast announces a
// practice's terms to a care service and is accepted only that way round.
enum class Binding { Sender, RuleBroadcast };

using Applier = ApplyStep (*)(ApplyContext&, const RelayEnvelope&);

struct KindEntry {
    std::string_view tag;
    Applier apply;
    Binding binding;
};

template <class Kind, ApplyStep (*Fn)(ApplyContext&, const Kind&)>
constexpr KindEntry applied(Binding binding = Binding::Sender) {
    return {Kind::tag, [](ApplyContext& ctx, const RelayEnvelope& e) { return Fn(ctx, std::get<Kind>(e)); },
            binding};
}

// Every kind in the envelope's declared order, with the applier of its family.
constexpr std::array<KindEntry, kRelayEnvelopeKinds> kDispatch = {
    applied<RequestNew, apply_request_new>(),
    applied<StatusChange, apply_status_change>(),
    applied<WgUpsert, apply_wg_upsert>(),
    applied<PatientUpsert, apply_patient_upsert>(),
    applied<PatientApprovalStatus, apply_patient_approval_status>(),
    applied<VersicherungStatusChange, apply_versicherung_status_change>(),
    applied<RequestDeleted, apply_request_deleted>(),
    applied<RequestAttachmentUpsert, apply_request_attachment_upsert>(),
    applied<ReceivedConfirmation, apply_received_confirmation>(),
    applied<MedicationPlanUpsert, apply_medication_plan_upsert>(),
    applied<PatientDocumentUpsert, apply_patient_document_upsert>(),
    applied<DeadlineBroadcast, apply_deadline_broadcast>(Binding::RuleBroadcast),
    applied<AnnahmezeitenBroadcast, apply_annahmezeiten_broadcast>(Binding::RuleBroadcast),
    applied<MedicationUpsert, apply_medication_upsert>(),
    applied<RequestLimitBroadcast, apply_request_limit_broadcast>(Binding::RuleBroadcast),
    applied<HausbesuchNew, apply_hausbesuch_new>(),
    applied<HausbesuchStatusChange, apply_hausbesuch_status_change>(),
    applied<HausbesuchStorniert, apply_hausbesuch_storniert>(),
    applied<HausbesuchDokumentUpsert, apply_hausbesuch_dokument_upsert>(),
    applied<KommunikationNachricht, apply_kommunikation_nachricht>(),
    applied<KalenderTerminNew, apply_kalender_termin_new>(),
    applied<KalenderTerminStatusChange, apply_kalender_termin_status_change>(),
    applied<KalenderTerminAktualisiert, apply_kalender_termin_aktualisiert>(),
    applied<KalenderTerminStorniert, apply_kalender_termin_storniert>(),
};

template <std::size_t... I>
constexpr bool dispatch_in_kind_order(std::index_sequence<I...>) {
    return ((kDispatch[I].tag == std::variant_alternative_t<I, RelayEnvelope>::tag) && ...);
}
static_assert(dispatch_in_kind_order(std::make_index_sequence<kRelayEnvelopeKinds>{}),
              "the dispatch table lists every kind at its position in RelayEnvelope");

// Ends the message inside its savepoint; a database failure is classified
// as it arrives, so the rollback of fachdb::in_savepoint can carry it too.
struct Stop {
    InboundOutcome outcome;
    Stop(InboundOutcome o) : outcome(std::move(o)) {}                     // NOLINT: implicit by design
    Stop(const fachdb::FachDbError& e) : outcome(fachdb_error_text(e)) {}  // NOLINT
};

bool rule_broadcast_allowed(const fachdb::PartnerRow& sender, std::string_view own_org_type) {
    return sender.org_type == "praxis" && own_org_type != "praxis";
}

}  // namespace

InboundOutcome fachdb_error_text(const fachdb::FachDbError& e) {
    if (e.kind == fachdb::FachDbError::Kind::Db && is_local_failure(e.code)) return InboundOutcome::deferred(e.text());
    return InboundOutcome::rejected(e.text());
}

std::expected<CheckedFile, InboundOutcome> check_partner_file(std::string_view file_hex) {
    auto file = check_file_hex(file_hex);
    if (!file) return std::unexpected(InboundOutcome::rejected(std::string(file_refusal_text(file.error()))));
    return std::move(*file);
}

bool HeldRecords::holds(const std::string& sender_id, const fachdb::OutboxRecord& record, bool makes_record) const {
    if (all_) return true;
    const auto it = held_.find(std::tuple(sender_id, record.family, record.ref));
    return it != held_.end() && !(it->second && makes_record);
}

void HeldRecords::hold(const std::string& sender_id, const fachdb::OutboxRecord& record, bool until_made) {
    const auto [it, fresh] = held_.try_emplace(std::tuple(sender_id, record.family, record.ref), until_made);
    if (!fresh && !until_made) it->second = false;
}

std::expected<std::optional<std::string>, InboundOutcome> ApplyContext::find_senders_record(
    fachdb::RemoteRecord table, const std::string& remote_ref) const {
    auto match = fachdb::find_remote_record(conn, table, remote_ref, sender.id);
    if (!match) return std::unexpected(fachdb_error_text(match.error()));
    if (match->held_by_other)
        return std::unexpected(
            InboundOutcome::rejected(fmt::format("Datensatz {} gehört nicht zum Absender — verworfen", remote_ref)));
    return std::move(match->id);
}

ApplyStep remember_early_deletion(ApplyContext& ctx, const RelayEnvelope& deletion) {
    if (auto r = fachdb::remember_remote_deletion(ctx.conn, ctx.sender.id, envelope_record(deletion)); !r)
        return stop(r.error());
    return {};
}

namespace {

InboundOutcome apply_in_order(db::Connection& conn, const keystore::OrgIdentity& identity,
                              std::string_view own_org_type, const SealedMessage& message, HeldRecords* held) {
    keystore::PublicKeys head_keys{};
    std::copy(message.sender_x25519.begin(), message.sender_x25519.end(), head_keys.begin());
    std::copy(message.sender_ed25519.begin(), message.sender_ed25519.end(), head_keys.begin() + 32);
    const std::string fingerprint = keystore::compute_fingerprint(head_keys);

    auto found = fachdb::find_partner_by_fingerprint(conn, fingerprint);
    if (!found) return fachdb_error_text(found.error());
    if (!*found)
        return InboundOutcome::rejected(
            fmt::format("unbekannter Absender-Fingerprint {} (kein gepaarter Partner) — verworfen", fingerprint));
    const fachdb::PartnerRow& sender = **found;

    auto keys = fachdb::get_partner_keys(conn, sender.id);
    if (!keys) return fachdb_error_text(keys.error());
    keystore::PublicKeys stored{};
    std::copy(keys->x25519.begin(), keys->x25519.end(), stored.begin());
    std::copy(keys->ed25519.begin(), keys->ed25519.end(), stored.begin() + 32);

    auto plain = open_sealed_message(message, identity, std::span<const std::uint8_t, 64>(stored));
    if (!plain) return InboundOutcome::rejected(std::string(plain.error().text()));
    auto envelope = deserialize_relay_envelope(std::span<const std::uint8_t>(*plain));
    if (!envelope) return InboundOutcome::rejected(envelope.error());
    // A word this side does not know would be stored unchecked, or refused by
    // a constraint only after the message had been half applied.
    if (const auto unknown = unknown_envelope_word(*envelope))
        return InboundOutcome::rejected(json::unknown_word_text(*unknown) + " — verworfen");
    const std::string message_id = std::visit([](const auto& kind) { return kind.message_id; }, *envelope);
    // Without an id a message could be recognised neither as a duplicate nor
    // apart from the next message without one.
    if (trim_unicode_white_space(message_id).empty())
        return InboundOutcome::rejected("Nachricht ohne message_id — verworfen");
    const KindEntry& entry = kDispatch[envelope->index()];

    auto applied = fachdb::in_savepoint(conn, [&]() -> std::expected<InboundOutcome, Stop> {
        auto seen = fachdb::is_message_processed(conn, message_id);
        if (!seen) return std::unexpected(Stop(seen.error()));
        if (*seen) return InboundOutcome::processed();
        if (held) {
            const fachdb::OutboxRecord record = envelope_record(*envelope);
            const auto needs = envelope_depends_on(*envelope);
            const bool behind_needed = needs && held->holds(sender.id, *needs);
            if (behind_needed || held->holds(sender.id, record, makes_record(*envelope))) {
                if (behind_needed) held->hold(sender.id, record);
                return std::unexpected(Stop(InboundOutcome::deferred(fmt::format(
                    "wartet hinter einer zurückgestellten Nachricht zu {} — versuche es beim nächsten Takt erneut",
                    record.ref))));
            }
        }
        if (entry.binding == Binding::RuleBroadcast && !rule_broadcast_allowed(sender, own_org_type))
            return std::unexpected(Stop(InboundOutcome::rejected(
                "Regel-Broadcast nur von einer Praxis an einen Pflegedienst zulässig — verworfen")));
        // The sender deleted the record before it arrived here: whatever
        // comes about it later (its creation first of all) is done with.
        auto deleted = fachdb::remote_deletion_known(conn, sender.id, envelope_record(*envelope));
        if (!deleted) return std::unexpected(Stop(deleted.error()));
        ApplyContext ctx{conn, sender, own_org_type};
        std::optional<fachdb::OutboxRecord> changed;
        if (!*deleted || is_deletion(*envelope)) {
            if (auto step = entry.apply(ctx, *envelope); !step) return std::unexpected(Stop(std::move(step.error())));
            changed = changed_record(*envelope);
        }
        if (auto marked = fachdb::mark_message_processed(conn, message_id, sender.id, changed); !marked)
            return std::unexpected(Stop(marked.error()));
        return InboundOutcome::processed();
    });
    InboundOutcome outcome = applied ? std::move(*applied) : std::move(applied.error().outcome);
    outcome.message_id = message_id;
    if (outcome.awaits_own_record && !outcome.waits_for) outcome.waits_for = envelope_record(*envelope);
    if (held && outcome.kind == InboundOutcome::Kind::Deferred)
        held->hold(sender.id, envelope_record(*envelope), outcome.awaits_own_record);
    return outcome;
}

}  // namespace

InboundOutcome apply_inbound_message(db::Connection& conn, const keystore::OrgIdentity& identity,
                                     std::string_view own_org_type, const SealedMessage& message,
                                     HeldRecords* held) {
    InboundOutcome outcome = apply_in_order(conn, identity, own_org_type, message, held);
    // Deferred before the envelope was read (a local failure): its record is
    // unknown, so nothing after it may go before it.
    if (held && outcome.kind == InboundOutcome::Kind::Deferred && outcome.message_id.empty()) held->hold_all();
    return outcome;
}

}  // namespace veltrano::relay
