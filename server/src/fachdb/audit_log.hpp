#pragma once
// The hash-chained audit log of the domain database (table `audit_log`).
// Entries are appended, listed and checked; once an entry has a `seq` no
// statement changes or deletes it. The chain scheme is keystore/audit_chain.
// All functions run on the unlocked state's `data.db` connection; caller
// holds the server's one lock, so two appends never read the same last entry.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "core/util/value_set.hpp"
#include "fachdb/error.hpp"
#include "keystore/audit_chain.hpp"

namespace veltrano::fachdb {

// Every action the audit log records, named object.verb; an action outside
// the set does not build.
inline constexpr std::array<std::string_view, 54> kAuditActionWords{
    "request.attachment_download", "request.attachment_upload", "request.confirm_received", "request.create", "request.delete", "request.status_change",
    "patient.delete", "patient.erase", "patient.export", "patient.upsert", "patient.versicherung_abgelehnt", "patient.versicherung_bestaetigt", "patient.versicherung_override_gesetzt", "patient.versicherung_override_zurueckgenommen",
    "patient_document.download", "patient_document.upload",
    "patient_medication.status", "patient_medication.upsert",
    "patient_responsibility.set",
    "patients.dokumente_geprueft",
    "medication_plan.download", "medication_plan.upload",
    "wg.delete", "wg.upsert",
    "partner.add", "partner.add_via_relay",
    "partner_assignment.remove", "partner_assignment.set",
    "partner_request_limit.set",
    "hausbesuch.abgelehnt", "hausbesuch.abgeschlossen", "hausbesuch.angefragt", "hausbesuch.bestaetigt", "hausbesuch.dokument_hochgeladen", "hausbesuch.durchgefuehrt", "hausbesuch.rueckfrage", "hausbesuch.storniert", "hausbesuch.termin_vorgeschlagen",
    "kalender.termin_abgelehnt", "kalender.termin_bearbeitet", "kalender.termin_bestaetigt", "kalender.termin_erstellt", "kalender.termin_geloescht", "kalender.termin_storniert", "kalender.termin_vorgeschlagen",
    "kommunikation.nachricht_gesendet", "kommunikation.thread_gestartet",
    "archive_settings.set",
    "deadline_settings.set",
    "annahmezeiten_regel.set",
    "versichertenkarten_regel.set",
    "relay_config.set",
    "backup.created", "backup.failed",
};
inline constexpr ValueSet kAuditActions{"AuditAction", kAuditActionWords};
using AuditAction = Word<kAuditActions>;

struct AuditLogRow {
    std::string id;
    std::string actor;
    std::string action;
    std::optional<std::string> target_type;
    std::optional<std::string> target_id;
    std::optional<std::string> detail;
    std::string at;
};

// The chain check reads rows in the shape verify_audit_chain takes: seq, hash
// and the fields actor, action, target_type, target_id, detail, at.
using AuditChainRow = keystore::AuditChainRow;

// Row readers, by position: columns id, actor, action, target_type,
// target_id, detail, at; and seq, hash followed by those six fields.
db::DbResult<AuditLogRow> read_audit_log_row(const db::Row& row);
db::DbResult<AuditChainRow> read_audit_chain_row(const db::Row& row);

// Appends one entry after the last chained one (seq + 1, or 1 with the
// genesis text for the first). A last entry with NULL seq or hash is an
// error and nothing is written. Callers usually ignore a failure: a lost
// audit entry does not undo the change it records.
FachResult<void> append_audit_entry(db::Connection& conn, const std::string& actor, AuditAction action,
                                    const std::optional<std::string>& target_type,
                                    const std::optional<std::string>& target_id,
                                    const std::optional<std::string>& detail);

// Newest `at` first; only entries whose target_id equals `target_id` when it
// is given. A negative limit means no limit.
FachResult<std::vector<AuditLogRow>> list_audit_log(db::Connection& conn, std::int64_t limit,
                                                    const std::optional<std::string>& target_id);

// list_audit_log for a caller that has just run ensure_fachdb_schema on this
// connection, as every route does. The page read last is answered again
// from memory while the guard has seen no commit on the file since it was
// read (the connection's quiet generation is unchanged); a smaller limit is
// cut from it. Caller holds the server's one lock.
FachResult<std::vector<AuditLogRow>> list_audit_log_after_guard(db::Connection& conn, std::int64_t limit,
                                                                const std::optional<std::string>& target_id);

// Checks every chained entry in seq order.
FachResult<keystore::ChainCheckResult> load_audit_chain(db::Connection& conn);

// Chains entries written before the table had seq and hash: oldest `at`
// first (equal times by id), continuing after the existing chain. Runs as one
// savepoint, so the chain is extended completely or not at all.
FachResult<void> backfill_audit_chain(db::Connection& conn);

}  // namespace veltrano::fachdb
