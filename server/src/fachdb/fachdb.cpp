#include "fachdb/fachdb.hpp"

#include <sqlite3.h>

#include <array>
#include <string>
#include <string_view>

#include "fachdb/audit_log.hpp"
#include "fachdb/catalog_seed.hpp"
#include "fachdb/idempotency_keys.hpp"
#include "fachdb/record_versions.hpp"
#include "fachdb/schema_sql.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

FachDbError own_error(std::string text) { return FachDbError::db(db::DbError{std::move(text)}); }

// PRAGMA foreign_keys is a no-op inside a transaction; a rebuild that ran with
// enforcement still on would delete every referring row when it drops the old
// table. So the switch is made and checked before the transaction begins, and
// enforcement is switched on again whatever the script did.
FachResult<void> run_rebuild(db::Connection& conn, std::string_view script) {
    if (sqlite3_get_autocommit(conn.handle()) == 0) {
        return std::unexpected(own_error("Tabellenumbau innerhalb einer offenen Transaktion nicht möglich"));
    }
    if (auto r = run_script(conn, "PRAGMA foreign_keys = OFF"); !r) return r;

    auto result = [&]() -> FachResult<void> {
        auto enforced = query_single<std::int64_t>(conn, "PRAGMA foreign_keys", {},
                                                   [](const db::Row& row) { return row.i64(0); });
        if (!enforced) return std::unexpected(enforced.error());
        if (*enforced != 0) {
            return std::unexpected(own_error("Tabellenumbau nicht möglich: Fremdschlüsselprüfung bleibt eingeschaltet"));
        }
        if (auto r = run_script(conn, "BEGIN IMMEDIATE"); !r) return r;
        if (auto r = run_script(conn, script); !r) {
            (void)conn.execute_script("ROLLBACK");
            return r;
        }
        if (auto r = run_script(conn, "COMMIT"); !r) {
            (void)conn.execute_script("ROLLBACK");
            return r;
        }
        return {};
    }();

    auto on = run_script(conn, "PRAGMA foreign_keys = ON");
    if (!result) return result;
    return on;
}

FachResult<bool> table_exists(db::Connection& conn, std::string_view name) {
    return query_single<bool>(conn, "SELECT count(*) > 0 FROM sqlite_master WHERE type = 'table' AND name = ?1",
                              {name}, [](const db::Row& row) { return row.flag(0); });
}

// A rebuild of an earlier server version that stopped halfway leaves a
// `<table>_neu` behind, whose CREATE (without "IF NOT EXISTS") would then fail
// on every call. While the old table is still there the copy is incomplete:
// drop it, and the detection step rebuilds anew. Once the old table is gone
// the copy is the only complete one: put it in the old table's place (the
// base script would otherwise create an empty table beside it). Runs before
// the base script for that reason.
FachResult<void> heal_interrupted_rebuilds(db::Connection& conn) {
    auto leftovers = query_list<std::string>(
        conn,
        "SELECT name FROM sqlite_master WHERE type = 'table' "
        "AND name IN ('patients_neu', 'requests_neu', 'kalender_termine_neu') ORDER BY name",
        {}, [](const db::Row& row) { return row.text(0); });
    if (!leftovers) return std::unexpected(leftovers.error());
    for (const std::string& copy : *leftovers) {
        const std::string table = copy.substr(0, copy.size() - std::string_view("_neu").size());
        auto original = table_exists(conn, table);
        if (!original) return std::unexpected(original.error());
        // Both names come from the fixed list above, never from outside.
        const std::string script = *original ? "DROP TABLE \"" + copy + "\""
                                             : "ALTER TABLE \"" + copy + "\" RENAME TO \"" + table + "\"";
        if (auto r = run_rebuild(conn, script); !r) return r;
    }
    return {};
}

FachResult<void> rebuild_patients_if_needed(db::Connection& conn) {
    auto notnull = query_single<std::int64_t>(conn,
                                              "SELECT \"notnull\" FROM pragma_table_info('patients') WHERE name = 'wg_id'",
                                              {}, [](const db::Row& row) { return row.i64(0); });
    if (!notnull) return std::unexpected(notnull.error());
    if (*notnull != 1) return {};
    return run_rebuild(conn, schema_sql::kPatientsRebuild);
}

FachResult<bool> column_exists(db::Connection& conn, std::string_view table, std::string_view column) {
    return query_single<bool>(conn, "SELECT count(*) > 0 FROM pragma_table_info(?1) WHERE name = ?2", {table, column},
                              [](const db::Row& row) { return row.flag(0); });
}

FachResult<void> rebuild_requests_if_needed(db::Connection& conn) {
    auto found = column_exists(conn, "requests", "transport_ziel");
    if (!found) return std::unexpected(found.error());
    if (*found) return {};
    return run_rebuild(conn, schema_sql::kRequestsRebuild);
}

// Kept answers from before their sizes and names were kept get both, once.
FachResult<void> upgrade_kept_answers_once(db::Connection& conn) {
    auto counted = column_exists(conn, "idempotency_keys", "size");
    if (!counted) return std::unexpected(counted.error());
    if (*counted) return {};
    return upgrade_kept_answers(conn);
}

FachResult<void> rebuild_kalender_if_needed(db::Connection& conn) {
    auto sql = query_single<std::string>(
        conn, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'kalender_termine'", {},
        [](const db::Row& row) { return row.text(0); });
    if (!sql) return std::unexpected(sql.error());
    if (sql->find("versichertenkarten") != std::string::npos) return {};
    return run_rebuild(conn, schema_sql::kKalenderRebuild);
}

// What has been queued for each partner of the records it gets only when
// they change. Made once, then filled only by queueing: a file made before
// it counts the documents of each shared patient as sent to the practice the
// patient is assigned to, as their uploads sent them; documents uploaded
// before a patient was first assigned are not sent afterwards.
FachResult<void> create_partner_shares(db::Connection& conn) {
    auto exists = table_exists(conn, "partner_shares");
    if (!exists) return std::unexpected(exists.error());
    if (*exists) return {};
    return run_script(conn,
                      "CREATE TABLE partner_shares (partner_id TEXT NOT NULL, record_family TEXT NOT NULL, "
                      "remote_ref TEXT NOT NULL, state TEXT NOT NULL, queued_at TEXT NOT NULL, "
                      "PRIMARY KEY (partner_id, record_family, remote_ref));"
                      "INSERT OR IGNORE INTO partner_shares (partner_id, record_family, remote_ref, state, queued_at) "
                      "SELECT p.assigned_partner_id, 'patient_document', d.remote_ref, '', d.uploaded_at "
                      "FROM patient_documents d JOIN patients p ON p.id = d.patient_id "
                      "WHERE p.assigned_partner_id IS NOT NULL AND p.source_partner_id IS NULL");
}

FachResult<void> add_removal_marks(db::Connection& conn) {
    static const std::string script = removal_marks_script();
    return run_script(conn, script);
}

struct Step {
    enum class Kind {
        Ignored,    // error ignored: for a column addition on an up-to-date file it is the duplicate column
        Script,     // error returned
        Function,   // error returned
        Rebuild,    // error returned; runs outside any transaction
    };
    Kind kind;
    std::string_view sql;
    FachResult<void> (*fn)(db::Connection&) = nullptr;
};

Step add_column(std::string_view sql) { return {Step::Kind::Ignored, sql}; }
Step ignore_error(std::string_view sql) { return {Step::Kind::Ignored, sql}; }
Step script(std::string_view sql) { return {Step::Kind::Script, sql}; }
Step function(FachResult<void> (*fn)(db::Connection&)) { return {Step::Kind::Function, {}, fn}; }
Step rebuild(FachResult<void> (*fn)(db::Connection&)) { return {Step::Kind::Rebuild, {}, fn}; }

// The order carries meaning: every index follows the column it needs, every
// rebuild follows the additions whose columns its copy names.
const std::array<Step, 62>& migration_steps() {
    static const std::array<Step, 62> steps{{
        /*  1 */ add_column("ALTER TABLE requests ADD COLUMN remote_ref TEXT"),
        /*  2 */ script("CREATE INDEX IF NOT EXISTS idx_requests_remote_ref ON requests(remote_ref)"),
        /*  3 */ add_column("ALTER TABLE requests ADD COLUMN batch_id TEXT"),
        /*  4 */ add_column("ALTER TABLE requests ADD COLUMN patient_remote_ref TEXT"),
        /*  5 */ add_column("ALTER TABLE requests ADD COLUMN verordnungsart TEXT"),
        /*  6 */ add_column("ALTER TABLE requests ADD COLUMN heilmittel_leistungen TEXT"),
        /*  7 */ script("CREATE INDEX IF NOT EXISTS idx_requests_batch ON requests(batch_id)"),
        /*  8 */ script("CREATE INDEX IF NOT EXISTS idx_requests_patient_remote_ref ON requests(patient_remote_ref)"),
        /*  9 */ add_column("ALTER TABLE patients ADD COLUMN is_favorite INTEGER NOT NULL DEFAULT 0"),
        /* 10 */ add_column("ALTER TABLE patients ADD COLUMN assigned_partner_id TEXT"),
        /* 11 */ script("CREATE INDEX IF NOT EXISTS idx_patients_assigned_partner ON patients(assigned_partner_id)"),
        /* 12 */ add_column("ALTER TABLE partners ADD COLUMN contact_name TEXT"),
        /* 13 */ add_column("ALTER TABLE partners ADD COLUMN contact_info TEXT"),
        /* 14 */ add_column("ALTER TABLE patients ADD COLUMN source_partner_id TEXT"),
        /* 15 */ add_column("ALTER TABLE patients ADD COLUMN aufnahme_notiz TEXT"),
        /* 16 */ add_column("ALTER TABLE patients ADD COLUMN zustimmung_status TEXT"),
        /* 17 */ add_column("ALTER TABLE patients ADD COLUMN versicherung_status TEXT NOT NULL DEFAULT 'unbekannt'"),
        /* 18 */ add_column("ALTER TABLE patients ADD COLUMN versicherung_override_grund TEXT"),
        /* 19 */ add_column("ALTER TABLE patients ADD COLUMN versicherung_bestaetigt_am TEXT"),
        /* 20 */ add_column("ALTER TABLE patients ADD COLUMN dokumente_geprueft_am TEXT"),
        /* 21 */ rebuild(rebuild_patients_if_needed),
        /* 22 */ add_column("ALTER TABLE audit_log ADD COLUMN seq INTEGER"),
        /* 23 */ add_column("ALTER TABLE audit_log ADD COLUMN hash TEXT"),
        // Not part of the original schema: without it the unchained-row check
        // below and every append scan the whole audit log on each request.
        /* 23a */ script("CREATE INDEX IF NOT EXISTS idx_audit_log_seq ON audit_log(seq)"),
        /* 24 */ function(backfill_audit_chain),
        /* 25 */ add_column("ALTER TABLE requests ADD COLUMN catalog_item_id TEXT"),
        /* 26 */ add_column("ALTER TABLE requests ADD COLUMN gewaehlte_variante TEXT"),
        /* 27 */ script("CREATE INDEX IF NOT EXISTS idx_requests_catalog_item ON requests(catalog_item_id)"),
        /* 28 */ function(seed_builtin_catalog),
        /* 29 */ add_column("ALTER TABLE requests ADD COLUMN archived_at TEXT"),
        /* 30 */ script("CREATE INDEX IF NOT EXISTS idx_requests_archived_at ON requests(archived_at)"),
        /* 31 */ add_column("ALTER TABLE requests ADD COLUMN grund TEXT"),
        /* 32 */ add_column("ALTER TABLE requests ADD COLUMN rezept_gruppe INTEGER"),
        /* 33 */ script("CREATE INDEX IF NOT EXISTS idx_requests_batch_rezept_gruppe ON requests(batch_id, rezept_gruppe)"),
        /* 34 */ rebuild(rebuild_requests_if_needed),
        /* 35 */ add_column("ALTER TABLE catalog_items ADD COLUMN hersteller TEXT"),
        /* 36 */ script(schema_sql::kBatchesAndAutomations),
        /* 37 */ ignore_error("DROP TABLE IF EXISTS bedarfsregeln"),
        /* 38 */ script(schema_sql::kHausbesuche),
        /* 39 */ script(schema_sql::kKommunikation),
        /* 40 */ script(schema_sql::kKalenderFirstShape),
        /* 41 */ rebuild(rebuild_kalender_if_needed),
        // Not part of the original schema: the record an outbox row is
        // about, so that only rows about the same record keep their order,
        // and the partner's deletions that came before their record did.
        /* 42 */ add_column("ALTER TABLE outbox ADD COLUMN record_family TEXT"),
        /* 43 */ add_column("ALTER TABLE outbox ADD COLUMN record_ref TEXT"),
        /* 44 */ script("CREATE TABLE IF NOT EXISTS remote_deletions ("
                        "partner_id TEXT NOT NULL, record_family TEXT NOT NULL, remote_ref TEXT NOT NULL, "
                        "deleted_at TEXT NOT NULL, PRIMARY KEY (partner_id, record_family, remote_ref))"),
        // The record of another family that an outbox row's envelope needs
        // applied first (a patient's WG), so that the row waits behind it too.
        /* 45 */ add_column("ALTER TABLE outbox ADD COLUMN needs_family TEXT"),
        /* 46 */ add_column("ALTER TABLE outbox ADD COLUMN needs_ref TEXT"),
        // Not part of the original schema: a partner's row gets a version of
        // its own, which a save of its contact names; a row from before
        // starts at its creation.
        /* 47 */ add_column("ALTER TABLE partners ADD COLUMN updated_at TEXT"),
        /* 48 */ script("UPDATE partners SET updated_at = created_at WHERE updated_at IS NULL"),
        // Not part of the original schema: which partner's message changed
        // which record, so that a save refused for a newer version can say
        // who made it.
        /* 49 */ add_column("ALTER TABLE processed_messages ADD COLUMN partner_id TEXT"),
        /* 50 */ add_column("ALTER TABLE processed_messages ADD COLUMN record_family TEXT"),
        /* 51 */ add_column("ALTER TABLE processed_messages ADD COLUMN record_ref TEXT"),
        /* 52 */ script("CREATE INDEX IF NOT EXISTS idx_processed_messages_record "
                        "ON processed_messages(record_family, record_ref)"),
        /* 53 */ function(create_partner_shares),
        // Not part of the original schema: a mark of every removed row of a
        // record whose saves carry a version (fachdb/record_versions.hpp).
        // Last, so that it follows every rebuild, which drops the marks'
        // triggers with the table they stood on.
        /* 54 */ function(add_removal_marks),
        // Not part of the original schema: the answers kept for requests
        // sent with an Idempotency-Key (fachdb/idempotency_keys.hpp).
        /* 55 */ script("CREATE TABLE IF NOT EXISTS idempotency_keys ("
                        "owner TEXT NOT NULL, idempotency_key TEXT NOT NULL, route TEXT NOT NULL, "
                        "digest TEXT NOT NULL, status INTEGER NOT NULL, content_type TEXT NOT NULL, "
                        "headers TEXT NOT NULL, body TEXT NOT NULL, created_at TEXT NOT NULL, "
                        "size INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (owner, idempotency_key));"
                        "CREATE INDEX IF NOT EXISTS idx_idempotency_keys_created_at ON idempotency_keys(created_at);"
                        "CREATE TABLE IF NOT EXISTS idempotency_key_names ("
                        "owner TEXT NOT NULL, idempotency_key TEXT NOT NULL, name TEXT NOT NULL, "
                        "PRIMARY KEY (owner, idempotency_key, name), FOREIGN KEY (owner, idempotency_key) "
                        "REFERENCES idempotency_keys (owner, idempotency_key) ON DELETE CASCADE);"
                        "CREATE INDEX IF NOT EXISTS idx_idempotency_key_names_name ON idempotency_key_names(name)"),
        // Not part of the original schema: a record's rows for a partner,
        // which every queueing about the record looks up to give its given-up
        // rows one more attempt; without it each save that reaches a partner
        // read the whole outbox, which only grows while the relay is away.
        /* 56 */ script("CREATE INDEX IF NOT EXISTS idx_outbox_record ON outbox(partner_id, record_family, record_ref)"),
        // Not part of the original schema: a patient by name and birth date,
        // which a patient's export and anonymisation look up; without it
        // each read every patient, at 10,000 patients about 0.1 s while the
        // file's pages were not yet decrypted in memory.
        /* 57 */ script("CREATE INDEX IF NOT EXISTS idx_patients_key ON patients(last_name, first_name, dob)"),
        // Not part of the original schema: when an outbox row is due, its
        // queueing and then the end of each back-off, with an index of the
        // rows still offered (outbox.hpp's attempt limit), so that a relay
        // run reads the rows that are due and not every row that waits, of
        // which a partner away for a day leaves thousands. A row from before
        // is due at once; a run that finds its back-off not over holds it,
        // as before, for an hour at most.
        /* 58 */ add_column("ALTER TABLE outbox ADD COLUMN due_at TEXT NOT NULL DEFAULT ''"),
        /* 59 */ script("CREATE INDEX IF NOT EXISTS idx_outbox_due ON outbox(due_at) WHERE attempts < 20"),
        /* 60 */ function(upgrade_kept_answers_once),
        // Each sender's answers by age with their sizes: keeping one prunes
        // its sender's oldest beyond their bound from this index alone.
        /* 61 */ script("CREATE INDEX IF NOT EXISTS idx_idempotency_keys_owner "
                        "ON idempotency_keys(owner, created_at, size)"),
    }};
    return steps;
}

// The steps between two rebuilds run as one group inside a savepoint: the
// file is then locked and its header read once per group rather than once per
// statement, which is most of the cost on an up-to-date file. A group is
// released (kept) also when one of its steps fails, so that what ran before
// the failure stays done, as it would statement by statement.
class StepGroup {
public:
    explicit StepGroup(db::Connection& conn) : conn_(conn) {}
    StepGroup(const StepGroup&) = delete;
    StepGroup& operator=(const StepGroup&) = delete;
    ~StepGroup() { (void)close(); }

    FachResult<void> open() {
        if (auto r = run_script(conn_, "SAVEPOINT fachdb_schema"); !r) return r;
        open_ = true;
        return {};
    }
    FachResult<void> close() {
        if (!open_) return {};
        open_ = false;
        if (auto r = run_script(conn_, "RELEASE fachdb_schema"); !r) {
            (void)conn_.execute_script("ROLLBACK TO fachdb_schema; RELEASE fachdb_schema");
            return r;
        }
        return {};
    }

private:
    db::Connection& conn_;
    bool open_ = false;
};

FachResult<void> run_steps(db::Connection& conn, StepGroup& group) {
    if (auto r = group.open(); !r) return r;
    if (auto r = run_script(conn, schema_sql::kBaseScript); !r) return r;
    for (const Step& step : migration_steps()) {
        switch (step.kind) {
            case Step::Kind::Ignored:
                (void)conn.execute_script(step.sql);
                break;
            case Step::Kind::Script:
                if (auto r = run_script(conn, step.sql); !r) return r;
                break;
            case Step::Kind::Function:
                if (auto r = step.fn(conn); !r) return r;
                break;
            case Step::Kind::Rebuild:
                if (auto r = group.close(); !r) return r;
                if (auto r = step.fn(conn); !r) return r;
                if (auto r = group.open(); !r) return r;
                break;
        }
    }
    return {};
}

// The server never switches data.db to WAL mode, but another program may;
// then commits no longer touch the main file's header.
FachResult<bool> wal_mode(db::Connection& conn) {
    auto mode = query_single<std::string>(conn, "PRAGMA journal_mode", {}, [](const db::Row& row) { return row.text(0); });
    if (!mode) return std::unexpected(mode.error());
    return *mode == "wal";
}

}  // namespace

FachResult<void> ensure_fachdb_schema(db::Connection& conn) {
    // Nobody has committed since the last call: the last answer stands.
    if (conn.schema_checked_at() && conn.header_unchanged()) return {};
    // Something may have been committed: results kept from before are void.
    conn.note_change();
    auto stamp = conn.change_stamp();
    if (!stamp) return db_error(stamp.error());
    if (auto wal = wal_mode(conn); !wal) {
        return std::unexpected(wal.error());
    } else if (*wal) {
        conn.distrust_header();
    }
    if (conn.schema_checked_at() == *stamp) return {};

    conn.set_schema_checked_at(std::nullopt);
    if (auto r = heal_interrupted_rebuilds(conn); !r) return r;
    StepGroup group(conn);
    auto result = run_steps(conn, group);
    auto closed = group.close();
    if (!result) return result;
    if (!closed) return closed;
    // The stamp after our own steps: they moved the schema cookie themselves.
    auto after = conn.change_stamp();
    if (!after) return db_error(after.error());
    conn.set_schema_checked_at(*after);
    return {};
}

}  // namespace veltrano::fachdb
