#include "fachdb/record_versions.hpp"

#include <array>
#include <span>
#include <string_view>

#include "fachdb/audit_log.hpp"
#include "fachdb/record_columns.hpp"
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
    static const std::array<Table, kVersionedCount> tables{{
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

// A record's row as the check reads it. The table's expressions are named
// after these columns (`expr AS column`), in this order.
struct VersionRow {
    std::string key;
    std::string version;
    bool deleted = false;
    std::optional<std::string> remote_ref;
    static constexpr auto columns() {
        return std::tuple{json::field("record_key", &VersionRow::key), json::field("version", &VersionRow::version),
                          json::field("deleted", &VersionRow::deleted),
                          json::field("remote_ref", &VersionRow::remote_ref)};
    }
};

// The mark a removed row left (removal_marks_script).
struct RemovedRow {
    std::string key;
    std::optional<std::string> remote_ref;
    static constexpr auto columns() {
        return std::tuple{json::field("record_key", &RemovedRow::key),
                          json::field("remote_ref", &RemovedRow::remote_ref)};
    }
};

// An audit entry that changed a record.
struct AuditedRow {
    std::string actor;
    std::string at;
    static constexpr auto columns() {
        return std::tuple{json::field("actor", &AuditedRow::actor), json::field("at", &AuditedRow::at)};
    }
};

// A partner's message that changed a record, with the partner it came from.
struct MessageRow {
    std::string name;
    OrgType org_type;
    std::string processed_at;
    static constexpr auto columns() {
        return std::tuple{json::field("p.name", &MessageRow::name), json::field("p.org_type", &MessageRow::org_type),
                          json::field("m.processed_at", &MessageRow::processed_at)};
    }
};

// "e1 AS c1, ..., en AS cn": the table's expressions under the record's
// column names, in the record's order.
template <class Fields, std::size_t N>
std::string named_expressions(const std::array<std::string, N>& expressions, const Fields& fields) {
    static_assert(std::tuple_size_v<Fields> == N, "one expression per column");
    std::string out;
    std::size_t i = 0;
    std::apply(
        [&](const auto&... f) {
            ((out += (i > 0 ? ", " : ""), out += expressions[i++], out += " AS ", out += f.key), ...);
        },
        fields);
    return out;
}

FachResult<std::optional<VersionRow>> find_row(db::Connection& conn, const Table& t, const RecordRef& ref) {
    const std::array<std::string, 4> expressions{std::string(t.key), std::string(t.version),
                                                 "(" + std::string(t.deleted) + ") <> 0", std::string(t.remote_ref)};
    std::string sql = "SELECT " + named_expressions(expressions, VersionRow::columns()) + " FROM " +
                      std::string(t.name) + " WHERE ";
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
    return query_optional<VersionRow>(conn, sql, params, [](const db::Row& row) {
        return read_columns<VersionRow>(row, VersionRow::columns());
    });
}

// The mark of a row of the record that was removed, when one was.
FachResult<std::optional<RemovedRow>> find_removed(db::Connection& conn, const Table& t, const RecordRef& ref) {
    std::string sql = "SELECT " + column_names(RemovedRow::columns()) + " FROM removed_records WHERE table_name = ?1 AND ";
    switch (ref.by) {
        case RecordRef::By::Key: sql += "record_key = ?2"; break;
        case RecordRef::By::RemoteRef: sql += "remote_ref = ?2"; break;
        case RecordRef::By::Single: sql += "record_key = 'singleton'"; break;
    }
    db::Params params{std::string(t.name)};
    if (ref.by != RecordRef::By::Single) params.push_back(ref.value);
    return query_optional<RemovedRow>(conn, sql + " LIMIT 1", params, [](const db::Row& row) {
        return read_columns<RemovedRow>(row, RemovedRow::columns());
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
    static const std::string sql =
        "SELECT " + column_names(AuditedRow::columns()) +
        " FROM audit_log WHERE target_type IS ?1 AND target_id IS ?2 "
        "AND action IN (SELECT value FROM json_each(?3)) AND at > ?4 ORDER BY seq DESC LIMIT 1";
    auto found = query_optional<AuditedRow>(conn, sql, {target_type, target_id, actions_json(t.audit_actions), after},
                                            [](const db::Row& row) {
                                                return read_columns<AuditedRow>(row, AuditedRow::columns());
                                            });
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<LastWriter>{};
    return LastWriter{LastWriter::Kind::User, std::move((*found)->actor), {}, std::move((*found)->at)};
}

// The newest partner's message that changed the record after `after`.
FachResult<std::optional<LastWriter>> partner_writer(db::Connection& conn, const Table& t,
                                                     const std::optional<std::string>& remote_ref,
                                                     const std::string& after) {
    if (t.message_family.empty() || !remote_ref) return std::optional<LastWriter>{};
    static const std::string sql =
        "SELECT " + column_names(MessageRow::columns()) +
        " FROM processed_messages m JOIN partners p ON p.id = m.partner_id "
        "WHERE m.record_family = ?1 AND m.record_ref = ?2 AND m.processed_at > ?3 "
        "ORDER BY m.processed_at DESC LIMIT 1";
    auto found = query_optional<MessageRow>(conn, sql, {t.message_family, *remote_ref, after}, [](const db::Row& row) {
        return read_columns<MessageRow>(row, MessageRow::columns());
    });
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<LastWriter>{};
    auto& m = **found;
    return LastWriter{LastWriter::Kind::Partner, std::move(m.name), std::move(m.org_type), std::move(m.processed_at)};
}

}  // namespace

FachResult<StoredVersion> stored_version(db::Connection& conn, const RecordRef& ref) {
    const Table& t = table_of(ref.record);
    auto found = find_row(conn, t, ref);
    if (!found) return std::unexpected(found.error());
    if (*found) {
        auto& row = **found;
        return StoredVersion{true, row.deleted, false, std::move(row.version), std::move(row.key),
                             std::move(row.remote_ref)};
    }
    auto removed = find_removed(conn, t, ref);
    if (!removed) return std::unexpected(removed.error());
    if (!*removed) return StoredVersion{};
    auto& mark = **removed;
    return StoredVersion{false, false, true, {}, std::move(mark.key), std::move(mark.remote_ref)};
}

std::string removal_marks_script() {
    std::string out =
        "CREATE TABLE IF NOT EXISTS removed_records (table_name TEXT NOT NULL, record_key TEXT NOT NULL, "
        "remote_ref TEXT, PRIMARY KEY (table_name, record_key));\n"
        "CREATE INDEX IF NOT EXISTS idx_removed_records_remote_ref ON removed_records(table_name, remote_ref);\n";
    for (std::size_t i = 0; i < kVersionedCount; ++i) {
        const Table& t = table_of(static_cast<Versioned>(i));
        const std::string name(t.name);
        const std::string remote_ref = t.remote_ref == "NULL" ? "NULL" : "old." + std::string(t.remote_ref);
        out += "CREATE TRIGGER IF NOT EXISTS removed_mark_" + name + " AFTER DELETE ON " + name +
               " BEGIN INSERT OR REPLACE INTO removed_records (table_name, record_key, remote_ref) VALUES ('" + name +
               "', old." + std::string(t.key) + ", " + remote_ref + "); END;\n";
    }
    return out;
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
