#include "fachdb/record_versions.hpp"

#include <array>
#include <span>
#include <string_view>

#include "fachdb/audit_log.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

using Actions = std::span<const AuditAction>;

// The audit actions that change each record's row; an entry of another
// action about the record (a download, a file added) leaves its version.
constexpr std::array<AuditAction, 6> kPatientActions{
    "patient.upsert",
    "patient.delete",
    "patient.versicherung_abgelehnt",
    "patient.versicherung_bestaetigt",
    "patient.versicherung_override_gesetzt",
    "patient.versicherung_override_zurueckgenommen"};
constexpr std::array<AuditAction, 2> kWgActions{"wg.upsert", "wg.delete"};
constexpr std::array<AuditAction, 7> kKalenderActions{
    "kalender.termin_abgelehnt", "kalender.termin_bearbeitet", "kalender.termin_bestaetigt",
    "kalender.termin_erstellt",  "kalender.termin_geloescht",  "kalender.termin_storniert",
    "kalender.termin_vorgeschlagen"};
constexpr std::array<AuditAction, 8> kHausbesuchActions{
    "hausbesuch.abgelehnt", "hausbesuch.abgeschlossen", "hausbesuch.angefragt", "hausbesuch.bestaetigt",
    "hausbesuch.durchgefuehrt", "hausbesuch.rueckfrage", "hausbesuch.storniert", "hausbesuch.termin_vorgeschlagen"};
constexpr std::array<AuditAction, 4> kRequestActions{"request.create", "request.status_change",
                                                     "request.confirm_received", "request.delete"};
constexpr std::array<AuditAction, 1> kMedicationActions{"patient_medication.status"};
constexpr std::array<AuditAction, 1> kPlanActions{"medication_plan.upload"};
constexpr std::array<AuditAction, 2> kPartnerActions{"partner.add", "partner.add_via_relay"};
constexpr std::array<AuditAction, 1> kLimitActions{"partner_request_limit.set"};
constexpr std::array<AuditAction, 1> kArchiveActions{"archive_settings.set"};
constexpr std::array<AuditAction, 1> kDeadlineActions{"deadline_settings.set"};
constexpr std::array<AuditAction, 1> kAnnahmezeitenActions{"annahmezeiten_regel.set"};
constexpr std::array<AuditAction, 1> kVersichertenkartenActions{"versichertenkarten_regel.set"};

// Where a record's version is kept. Every text here is a fixed part of a
// statement; values are always bound.
struct Table {
    std::string_view name;
    std::string_view key;         // the column a route names the row by; 'singleton' rows: "id"
    std::string_view version;     // the version's expression
    std::string_view deleted;     // the deletion mark's expression
    std::string_view remote_ref;  // the shared reference's column, or "NULL"
    std::string_view also;        // a further condition, or empty
    std::string_view audit_target;  // target_type of its audit entries; empty: entries without a target
    Actions audit_actions;
    std::string_view message_family;  // processed_messages.record_family of a partner's change; empty: none
};

const Table& table_of(Versioned record) {
    static const std::array<Table, 14> tables{{
        {"patients", "id", "updated_at", "deleted", "remote_ref", "", "patient", kPatientActions, "patient"},
        {"wgs", "id", "updated_at", "deleted", "remote_ref", "", "wg", kWgActions, "wg"},
        {"kalender_termine", "id", "updated_at", "0", "remote_ref", "", "kalender_termin", kKalenderActions,
         "kalender_termin"},
        {"hausbesuche", "id", "updated_at", "deleted", "remote_ref", "", "hausbesuch", kHausbesuchActions,
         "hausbesuch"},
        {"requests", "id", "updated_at", "0", "remote_ref", "", "request", kRequestActions, "request"},
        {"medications", "id", "updated_at", "0", "remote_ref", "", "medication", kMedicationActions, "medication"},
        // A plan version never changes once stored: the current one's upload
        // time is the version a new upload is made from.
        {"medication_plans", "patient_id", "uploaded_at", "0", "NULL", "is_current = 1", "patient", kPlanActions, ""},
        {"medication_automations", "id", "updated_at", "0", "NULL", "", "", {}, ""},
        {"partners", "id", "coalesce(updated_at, created_at)", "0", "NULL", "", "partner", kPartnerActions, ""},
        {"partner_request_limits", "partner_id", "updated_at", "0", "NULL", "", "partner", kLimitActions, ""},
        {"archive_settings", "id", "updated_at", "0", "NULL", "", "", kArchiveActions, ""},
        {"deadline_settings", "id", "updated_at", "0", "NULL", "", "", kDeadlineActions, ""},
        {"annahmezeiten_regeln", "id", "updated_at", "0", "NULL", "", "", kAnnahmezeitenActions, ""},
        {"versichertenkarten_regeln", "id", "updated_at", "0", "NULL", "", "", kVersichertenkartenActions, ""},
    }};
    return tables[static_cast<std::size_t>(record)];
}

std::string actions_json(Actions actions) {
    std::string out = "[";
    for (const auto& a : actions) {
        if (out.size() > 1) out += ',';
        out += '"';
        out += a.text();  // the words hold neither quotes nor backslashes
        out += '"';
    }
    return out + "]";
}

struct Found {
    std::string key;
    std::string version;
    bool deleted = false;
    std::optional<std::string> remote_ref;
};

FachResult<std::optional<Found>> find_row(db::Connection& conn, const Table& t, const RecordRef& ref) {
    std::string sql = "SELECT " + std::string(t.key) + ", " + std::string(t.version) + ", " + std::string(t.deleted) +
                      " <> 0, " + std::string(t.remote_ref) + " FROM " + std::string(t.name) + " WHERE ";
    db::Params params;
    switch (ref.by) {
        case RecordRef::By::Key:
            sql += std::string(t.key) + " = ?1";
            params.push_back(ref.value);
            break;
        case RecordRef::By::RemoteRef:
            sql += std::string(t.remote_ref) + " = ?1";
            params.push_back(ref.value);
            break;
        case RecordRef::By::Single: sql += "id = 'singleton'"; break;
    }
    if (!t.also.empty()) sql += " AND " + std::string(t.also);
    sql += " LIMIT 1";
    return query_optional<Found>(conn, sql, params, [](const db::Row& row) -> db::DbResult<Found> {
        auto key = row.text(0);
        if (!key) return std::unexpected(key.error());
        auto version = row.text(1);
        if (!version) return std::unexpected(version.error());
        auto deleted = row.flag(2);
        if (!deleted) return std::unexpected(deleted.error());
        auto remote_ref = row.opt_text(3);
        if (!remote_ref) return std::unexpected(remote_ref.error());
        return Found{std::move(*key), std::move(*version), *deleted, std::move(*remote_ref)};
    });
}

// The newest audit entry that changed the record after `after` (an empty
// text: any).
FachResult<std::optional<LastWriter>> audited_writer(db::Connection& conn, const Table& t,
                                                     const std::optional<std::string>& key, const std::string& after) {
    if (t.audit_actions.empty()) return std::optional<LastWriter>{};
    std::optional<std::string> target_type, target_id;
    if (!t.audit_target.empty()) {
        if (!key) return std::optional<LastWriter>{};
        target_type = std::string(t.audit_target);
        target_id = key;
    }
    return query_optional<LastWriter>(
        conn,
        "SELECT actor, at FROM audit_log WHERE target_type IS ?1 AND target_id IS ?2 "
        "AND action IN (SELECT value FROM json_each(?3)) AND at > ?4 ORDER BY seq DESC LIMIT 1",
        {target_type, target_id, actions_json(t.audit_actions), after},
        [](const db::Row& row) -> db::DbResult<LastWriter> {
            auto actor = row.text(0);
            if (!actor) return std::unexpected(actor.error());
            auto at = row.text(1);
            if (!at) return std::unexpected(at.error());
            return LastWriter{LastWriter::Kind::User, std::move(*actor), {}, std::move(*at)};
        });
}

// The newest partner's message that changed the record after `after`.
FachResult<std::optional<LastWriter>> partner_writer(db::Connection& conn, const Table& t,
                                                     const std::optional<std::string>& remote_ref,
                                                     const std::string& after) {
    if (t.message_family.empty() || !remote_ref) return std::optional<LastWriter>{};
    return query_optional<LastWriter>(
        conn,
        "SELECT p.name, p.org_type, m.processed_at FROM processed_messages m JOIN partners p ON p.id = m.partner_id "
        "WHERE m.record_family = ?1 AND m.record_ref = ?2 AND m.processed_at > ?3 "
        "ORDER BY m.processed_at DESC LIMIT 1",
        {t.message_family, *remote_ref, after}, [](const db::Row& row) -> db::DbResult<LastWriter> {
            auto name = row.text(0);
            if (!name) return std::unexpected(name.error());
            auto org_type = row.text(1);
            if (!org_type) return std::unexpected(org_type.error());
            auto at = row.text(2);
            if (!at) return std::unexpected(at.error());
            return LastWriter{LastWriter::Kind::Partner, std::move(*name), std::move(*org_type), std::move(*at)};
        });
}

}  // namespace

FachResult<StoredVersion> stored_version(db::Connection& conn, const RecordRef& ref) {
    auto found = find_row(conn, table_of(ref.record), ref);
    if (!found) return std::unexpected(found.error());
    if (!*found) return StoredVersion{};
    return StoredVersion{true, (*found)->deleted, std::move((*found)->version), std::move((*found)->key),
                         std::move((*found)->remote_ref)};
}

FachResult<std::optional<LastWriter>> last_writer(db::Connection& conn, const RecordRef& ref,
                                                  const StoredVersion& stored) {
    const Table& t = table_of(ref.record);
    std::optional<std::string> key = stored.key;
    if (!key && ref.by == RecordRef::By::Key) key = ref.value;
    // A row that is gone has no version to be later than, and no reference
    // left to find a partner's message by: the last audit entry about it
    // removed it, if any did.
    if (!stored.found) return audited_writer(conn, t, key, std::string());
    auto user = audited_writer(conn, t, key, stored.updated_at);
    if (!user) return user;
    auto partner = partner_writer(conn, t, stored.remote_ref, stored.updated_at);
    if (!partner) return partner;
    if (*user && *partner) return (*user)->at > (*partner)->at ? std::move(*user) : std::move(*partner);
    return *user ? std::move(*user) : std::move(*partner);
}

}  // namespace veltrano::fachdb
