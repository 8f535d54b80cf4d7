// The schema a fresh data.db reaches, read back through a plaintext export,
// and the constraints it enforces.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "core/util/uuid.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/fachdb_test_util.hpp"
#include "support/process.hpp"

namespace veltrano::fachdb_test {
namespace {

using fachdb::ensure_fachdb_schema;

// Column lines: "name TYPE [nn] [pkN] [=default]", in stored order.
const std::map<std::string, std::vector<std::string>>& expected_tables() {
    // actual_columns builds the same text from the live schema, so spelling, spacing and order
    // must agree exactly. A default is compared as the SQL text SQLite stores: a string default
    // keeps its quotes, as in ='normal', and a number has none, as in =0. A key such as "id TEXT
    // pk1" has no nn because SQLite does not imply NOT NULL for a TEXT primary key, while the
    // composite keys declare it on every part.
    static const std::map<std::string, std::vector<std::string>> t{
        {"partners",
         {"id TEXT pk1", "name TEXT nn", "org_type TEXT nn", "x25519 BLOB nn", "ed25519 BLOB nn", "fingerprint TEXT nn",
          "created_at TEXT nn", "contact_name TEXT", "contact_info TEXT", "updated_at TEXT"}},
        {"requests",
         {"id TEXT pk1",
          "partner_id TEXT nn",
          "direction TEXT nn",
          "patient_first_name TEXT nn",
          "patient_last_name TEXT nn",
          "patient_dob TEXT nn",
          "request_type TEXT nn",
          "urgency TEXT nn ='normal'",
          "description TEXT",
          "status TEXT nn ='received'",
          "quantity INTEGER",
          "approved_quantity INTEGER",
          "rejection_reason TEXT",
          "frequency TEXT",
          "duration_from TEXT",
          "duration_to TEXT",
          "wound_type TEXT",
          "wound_location TEXT",
          "wound_size TEXT",
          "decubitus_grade TEXT",
          "created_by TEXT nn",
          "created_at TEXT nn",
          "updated_at TEXT nn",
          "remote_ref TEXT",
          "archived_at TEXT",
          "batch_id TEXT",
          "patient_remote_ref TEXT",
          "verordnungsart TEXT",
          "heilmittel_leistungen TEXT",
          "catalog_item_id TEXT",
          "gewaehlte_variante TEXT",
          "grund TEXT",
          "rezept_gruppe INTEGER",
          "transport_ziel TEXT",
          "transport_einrichtung TEXT",
          "transport_adresse TEXT",
          "transport_termin TEXT",
          "transport_regelmaessig TEXT",
          "transport_rueckfahrt INTEGER",
          "transport_art TEXT",
          "transport_begleitperson INTEGER"}},
        {"request_medications",
         {"id TEXT pk1", "request_id TEXT nn", "medication_name TEXT nn", "dosage TEXT", "frequency TEXT",
          "duration TEXT", "status TEXT nn ='pending'", "rejection_reason TEXT", "created_at TEXT nn"}},
        {"status_history",
         {"id TEXT pk1", "request_id TEXT nn", "old_status TEXT nn", "new_status TEXT nn", "changed_by TEXT nn",
          "changed_at TEXT nn", "comment TEXT"}},
        {"partner_assignments",
         {"id TEXT pk1", "partner_id TEXT nn", "employee_email TEXT nn", "assigned_by TEXT nn", "assigned_at TEXT nn"}},
        {"patient_responsibility",
         {"id TEXT pk1", "patient_first_name TEXT nn", "patient_last_name TEXT nn", "patient_dob TEXT nn",
          "primary_employee_email TEXT nn", "deputy_employee_email TEXT", "updated_by TEXT nn", "updated_at TEXT nn"}},
        {"audit_log",
         {"id TEXT pk1", "actor TEXT nn", "action TEXT nn", "target_type TEXT", "target_id TEXT", "detail TEXT",
          "at TEXT nn", "seq INTEGER", "hash TEXT"}},
        {"outbox",
         {"id TEXT pk1", "partner_id TEXT nn", "envelope_json TEXT nn", "created_at TEXT nn", "attempts INTEGER nn =0",
          "last_attempt_at TEXT", "last_error TEXT", "record_family TEXT", "record_ref TEXT", "needs_family TEXT",
          "needs_ref TEXT", "due_at TEXT nn =''"}},
        {"processed_messages",
         {"message_id TEXT pk1", "processed_at TEXT nn", "partner_id TEXT", "record_family TEXT", "record_ref TEXT"}},
        {"remote_deletions",
         {"partner_id TEXT nn pk1", "record_family TEXT nn pk2", "remote_ref TEXT nn pk3", "deleted_at TEXT nn"}},
        {"partner_shares",
         {"partner_id TEXT nn pk1", "record_family TEXT nn pk2", "remote_ref TEXT nn pk3", "state TEXT nn",
          "queued_at TEXT nn"}},
        {"removed_records", {"table_name TEXT nn pk1", "record_key TEXT nn pk2", "remote_ref TEXT"}},
        {"idempotency_keys",
         {"owner TEXT nn pk1", "idempotency_key TEXT nn pk2", "route TEXT nn", "digest TEXT nn", "status INTEGER nn",
          "content_type TEXT nn", "headers TEXT nn", "body TEXT nn", "created_at TEXT nn", "size INTEGER nn =0"}},
        {"idempotency_key_names", {"owner TEXT nn pk1", "idempotency_key TEXT nn pk2", "name TEXT nn pk3"}},
        {"request_attachments",
         {"id TEXT pk1", "request_id TEXT nn", "file_name TEXT nn", "mime_type TEXT nn", "size_bytes INTEGER nn",
          "file_blob BLOB nn", "uploaded_by TEXT nn", "uploaded_at TEXT nn"}},
        {"request_attachment_links", {"attachment_id TEXT nn pk1", "request_id TEXT nn pk2"}},
        {"archive_settings",
         {"id TEXT pk1", "archive_delay_hours INTEGER nn", "created_at TEXT nn", "updated_at TEXT nn"}},
        {"deadline_settings",
         {"id TEXT pk1", "annahmeschluss_tage_vorher INTEGER nn", "vorwarnung_tage_vorher INTEGER nn",
          "notfall_ausnahme_erlaubt INTEGER nn =0", "created_at TEXT nn", "updated_at TEXT nn"}},
        {"partner_deadline_settings",
         {"partner_id TEXT pk1", "annahmeschluss_tage_vorher INTEGER nn", "vorwarnung_tage_vorher INTEGER nn",
          "notfall_ausnahme_erlaubt INTEGER nn =0", "received_at TEXT nn"}},
        {"versichertenkarten_regeln",
         {"id TEXT pk1", "zeitfenster_json TEXT nn", "quartalsregel TEXT nn", "partner_ids_json TEXT",
          "letzter_generierter_quartalsanfang TEXT", "created_by TEXT nn", "created_at TEXT nn", "updated_at TEXT nn"}},
        {"annahmezeiten_regeln",
         {"id TEXT pk1", "hinweise_json TEXT nn", "created_by TEXT nn", "created_at TEXT nn", "updated_at TEXT nn"}},
        {"partner_annahmezeiten", {"partner_id TEXT pk1", "hinweise_json TEXT nn", "received_at TEXT nn"}},
        {"partner_request_limits", {"partner_id TEXT pk1", "max_open_requests INTEGER", "updated_at TEXT nn"}},
        {"drafts",
         {"id TEXT pk1", "partner_id TEXT nn", "content_json TEXT nn", "created_by TEXT nn", "created_at TEXT nn",
          "updated_at TEXT nn"}},
        {"catalog_items",
         {"id TEXT pk1", "kategorie TEXT nn", "unterkategorie TEXT", "name TEXT nn", "wirkstoff TEXT",
          "handelsnamen TEXT", "darreichungsform TEXT", "varianten TEXT nn", "suchbegriffe TEXT",
          "quelle TEXT nn ='beispiel'", "ist_organisationsspezifisch INTEGER nn =0", "created_at TEXT nn",
          "hersteller TEXT"}},
        {"employee_favorites",
         {"id TEXT pk1", "employee_email TEXT nn", "catalog_item_id TEXT nn", "created_at TEXT nn"}},
        {"request_batches", {"id TEXT pk1", "general_note TEXT", "created_by TEXT nn", "created_at TEXT nn"}},
        {"medication_automations",
         {"id TEXT pk1", "patient_first_name TEXT nn", "patient_last_name TEXT nn", "patient_dob TEXT nn",
          "patient_remote_ref TEXT", "partner_id TEXT nn", "name TEXT nn", "items_json TEXT nn",
          "intervall_tage INTEGER nn", "sicherheitsmodus TEXT nn", "status TEXT nn ='aktiv'",
          "naechste_ausfuehrung TEXT nn", "created_by TEXT nn", "created_at TEXT nn", "updated_at TEXT nn"}},
        {"wgs",
         {"id TEXT pk1", "remote_ref TEXT nn", "name TEXT nn", "strasse TEXT", "plz TEXT", "ort TEXT",
          "created_at TEXT nn", "updated_at TEXT nn", "deleted INTEGER nn =0", "source_partner_id TEXT"}},
        {"patients",
         {"id TEXT pk1", "remote_ref TEXT nn", "wg_id TEXT", "first_name TEXT nn", "last_name TEXT nn", "dob TEXT nn",
          "created_at TEXT nn", "updated_at TEXT nn", "deleted INTEGER nn =0", "is_favorite INTEGER nn =0",
          "assigned_partner_id TEXT", "source_partner_id TEXT", "aufnahme_notiz TEXT", "zustimmung_status TEXT",
          "versicherung_status TEXT nn ='unbekannt'", "versicherung_override_grund TEXT",
          "versicherung_bestaetigt_am TEXT", "dokumente_geprueft_am TEXT"}},
        {"medication_plans",
         {"id TEXT pk1", "remote_ref TEXT nn", "patient_id TEXT nn", "version_number INTEGER nn",
          "is_current INTEGER nn =0", "file_name TEXT nn", "mime_type TEXT nn", "file_blob BLOB nn",
          "uploaded_by TEXT nn", "uploaded_at TEXT nn"}},
        {"medications",
         {"id TEXT pk1", "remote_ref TEXT nn", "patient_id TEXT nn", "name TEXT nn", "wirkstoff TEXT", "staerke TEXT",
          "darreichungsform TEXT", "dosierung TEXT", "hinweis TEXT", "pzn TEXT", "status TEXT nn ='aktiv'",
          "created_at TEXT nn", "updated_at TEXT nn", "created_by TEXT nn"}},
        {"patient_documents",
         {"id TEXT pk1", "remote_ref TEXT nn", "patient_id TEXT nn", "kategorie TEXT nn", "file_name TEXT nn",
          "mime_type TEXT nn", "size_bytes INTEGER nn", "file_blob BLOB nn", "notiz TEXT", "uploaded_by TEXT nn",
          "uploaded_at TEXT nn"}},
        {"hausbesuche",
         {"id TEXT pk1",
          "remote_ref TEXT nn",
          "partner_id TEXT nn",
          "direction TEXT nn",
          "patient_first_name TEXT nn",
          "patient_last_name TEXT nn",
          "patient_dob TEXT nn",
          "patient_remote_ref TEXT",
          "grund TEXT nn",
          "grund_freitext TEXT",
          "prioritaet TEXT nn ='routine'",
          "zeitraum_typ TEXT nn",
          "zeitraum_von TEXT",
          "zeitraum_bis TEXT",
          "wunschzeit TEXT",
          "hinweise TEXT",
          "status TEXT nn ='neu_angefragt'",
          "vorgeschlagen_von TEXT",
          "vorgeschlagener_termin TEXT",
          "bestaetigter_termin TEXT",
          "ablehnungsgrund TEXT",
          "durchfuehrung_notiz TEXT",
          "wiederholung_intervall_tage INTEGER",
          "deleted INTEGER nn =0",
          "created_by TEXT nn",
          "created_at TEXT nn",
          "updated_at TEXT nn"}},
        {"hausbesuch_verlauf",
         {"id TEXT pk1", "hausbesuch_id TEXT nn", "aktion TEXT nn", "detail TEXT", "akteur TEXT nn",
          "erstellt_am TEXT nn"}},
        {"hausbesuch_dokumente",
         {"id TEXT pk1", "remote_ref TEXT nn", "hausbesuch_id TEXT nn", "file_name TEXT nn", "mime_type TEXT nn",
          "size_bytes INTEGER nn", "file_blob BLOB nn", "notiz TEXT", "uploaded_by TEXT nn", "uploaded_at TEXT nn"}},
        {"kommunikations_threads",
         {"id TEXT pk1", "remote_ref TEXT nn", "partner_id TEXT nn", "vorgang_typ TEXT nn", "vorgang_id TEXT",
          "vorgang_remote_ref TEXT", "patient_first_name TEXT", "patient_last_name TEXT", "patient_dob TEXT",
          "titel TEXT nn", "created_at TEXT nn", "updated_at TEXT nn"}},
        {"kommunikations_nachrichten",
         {"id TEXT pk1", "remote_ref TEXT nn", "thread_id TEXT nn", "richtung TEXT nn", "text TEXT nn",
          "gesendet_von TEXT nn", "gesendet_am TEXT nn", "gelesen_am TEXT"}},
        {"kalender_termine",
         {"id TEXT pk1",
          "remote_ref TEXT nn",
          "partner_id TEXT",
          "titel TEXT nn",
          "beschreibung TEXT",
          "kategorie TEXT nn ='allgemein'",
          "farbe TEXT nn ='#2563eb'",
          "ganztaegig INTEGER nn =0",
          "start_zeit TEXT nn",
          "end_zeit TEXT nn",
          "ort TEXT",
          "patient_first_name TEXT",
          "patient_last_name TEXT",
          "patient_dob TEXT",
          "teilnehmer TEXT",
          "wiederholung_typ TEXT nn ='keine'",
          "wiederholung_bis TEXT",
          "status TEXT nn ='bestaetigt'",
          "vorgeschlagen_von TEXT",
          "vorgeschlagener_start TEXT",
          "vorgeschlagener_ende TEXT",
          "ablehnungsgrund TEXT",
          "ersteller_rolle TEXT nn",
          "created_at TEXT nn",
          "updated_at TEXT nn"}},
    };
    return t;
}

// Each line is an index name, its table and its columns in index order, joined by a comma without
// a blank, because index_columns joins them that way. Column order inside the parentheses counts,
// while the order of the lines does not, since both sides are sets. The query behind the
// comparison covers the whole file, so an index on a table left out of expected_tables would still
// have to be listed here.
const std::set<std::string> kExpectedIndexes{
    "idx_medications_patient ON medications(patient_id)",
    "idx_patient_documents_patient ON patient_documents(patient_id)",
    "idx_requests_partner ON requests(partner_id)",
    "idx_requests_status ON requests(status)",
    "idx_requests_direction ON requests(direction)",
    "idx_requests_patient ON requests(patient_last_name,patient_first_name,patient_dob)",
    "idx_requests_type ON requests(request_type)",
    "idx_requests_created_at ON requests(created_at)",
    "idx_requests_remote_ref ON requests(remote_ref)",
    "idx_requests_batch ON requests(batch_id)",
    "idx_requests_patient_remote_ref ON requests(patient_remote_ref)",
    "idx_requests_catalog_item ON requests(catalog_item_id)",
    "idx_requests_archived_at ON requests(archived_at)",
    "idx_requests_batch_rezept_gruppe ON requests(batch_id,rezept_gruppe)",
    "idx_medications_request ON request_medications(request_id)",
    "idx_history_request ON status_history(request_id)",
    "idx_audit_at ON audit_log(at)",
    "idx_audit_log_seq ON audit_log(seq)",
    "idx_outbox_created ON outbox(created_at)",
    "idx_outbox_record ON outbox(partner_id,record_family,record_ref)",
    "idx_outbox_due ON outbox(due_at)",
    "idx_processed_messages_record ON processed_messages(record_family,record_ref)",
    "idx_removed_records_remote_ref ON removed_records(table_name,remote_ref)",
    "idx_patients_wg ON patients(wg_id)",
    "idx_patients_assigned_partner ON patients(assigned_partner_id)",
    "idx_patients_key ON patients(last_name,first_name,dob)",
    "idx_medication_plans_patient ON medication_plans(patient_id)",
    "idx_request_attachments_request ON request_attachments(request_id)",
    "idx_request_attachment_links_request ON request_attachment_links(request_id)",
    "idx_catalog_items_kategorie ON catalog_items(kategorie)",
    "idx_employee_favorites_email ON employee_favorites(employee_email)",
    "idx_automations_naechste ON medication_automations(status,naechste_ausfuehrung)",
    "idx_hausbesuche_partner ON hausbesuche(partner_id)",
    "idx_hausbesuche_status ON hausbesuche(status)",
    "idx_hausbesuch_verlauf_hausbesuch ON hausbesuch_verlauf(hausbesuch_id)",
    "idx_komm_threads_partner ON kommunikations_threads(partner_id)",
    "idx_komm_threads_vorgang ON kommunikations_threads(vorgang_typ,vorgang_id)",
    "idx_komm_nachrichten_thread ON kommunikations_nachrichten(thread_id)",
    "idx_kalender_termine_partner ON kalender_termine(partner_id)",
    "idx_kalender_termine_zeitraum ON kalender_termine(start_zeit,end_zeit)",
    "idx_kalender_termine_status ON kalender_termine(status)",
    "idx_idempotency_keys_created_at ON idempotency_keys(created_at)",
    "idx_idempotency_keys_owner ON idempotency_keys(owner,created_at,size)",
    "idx_idempotency_key_names_name ON idempotency_key_names(name)",
};

// UNIQUE constraints written inside a CREATE TABLE. SQLite names their indexes itself, so a line
// holds only table and columns. Primary keys are not listed here, as they already show as pkN in
// expected_tables.
const std::set<std::string> kExpectedUniques{
    "partners(fingerprint)",
    "partner_assignments(partner_id,employee_email)",
    "patient_responsibility(patient_first_name,patient_last_name,patient_dob)",
    "wgs(remote_ref)",
    "patients(remote_ref)",
    "medication_plans(remote_ref)",
    "medications(remote_ref)",
    "patient_documents(remote_ref)",
    "employee_favorites(employee_email,catalog_item_id)",
    "hausbesuche(remote_ref)",
    "hausbesuch_dokumente(remote_ref)",
    "kommunikations_threads(remote_ref)",
    "kommunikations_nachrichten(remote_ref)",
    "kalender_termine(remote_ref)",
};

// One line per column of a foreign key, ending in its ON DELETE action. The two-column key from
// idempotency_key_names to idempotency_keys therefore takes two lines, one for owner and one for
// idempotency_key. A key declared without an action would read NO ACTION at the end and fail the
// comparison.
const std::set<std::string> kExpectedForeignKeys{
    "requests.partner_id -> partners(id) CASCADE",
    "request_medications.request_id -> requests(id) CASCADE",
    "status_history.request_id -> requests(id) CASCADE",
    "partner_assignments.partner_id -> partners(id) CASCADE",
    "patients.wg_id -> wgs(id) CASCADE",
    "medication_plans.patient_id -> patients(id) CASCADE",
    "request_attachments.request_id -> requests(id) CASCADE",
    "request_attachment_links.attachment_id -> request_attachments(id) CASCADE",
    "request_attachment_links.request_id -> requests(id) CASCADE",
    "medications.patient_id -> patients(id) CASCADE",
    "patient_documents.patient_id -> patients(id) CASCADE",
    "employee_favorites.catalog_item_id -> catalog_items(id) CASCADE",
    "hausbesuche.partner_id -> partners(id) CASCADE",
    "hausbesuch_verlauf.hausbesuch_id -> hausbesuche(id) CASCADE",
    "hausbesuch_dokumente.hausbesuch_id -> hausbesuche(id) CASCADE",
    "kommunikations_threads.partner_id -> partners(id) CASCADE",
    "kommunikations_nachrichten.thread_id -> kommunikations_threads(id) CASCADE",
    "kalender_termine.partner_id -> partners(id) CASCADE",
    "idempotency_key_names.owner -> idempotency_keys(owner) CASCADE",
    "idempotency_key_names.idempotency_key -> idempotency_keys(idempotency_key) CASCADE",
};

// Renders the live columns of one table in the format of expected_tables, so that the test can
// compare two vectors of strings. A table that does not exist gives no rows and thus an empty
// vector, which cannot equal a filled list.
std::vector<std::string> actual_columns(db::Connection& conn, const std::string& table) {
    auto r = conn.query<std::string>(
        "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid", {table},
        [](const db::Row& row) -> db::DbResult<std::string> {
            auto name = row.text(0);
            auto type = row.text(1);
            auto nn = row.i64(2);
            // This value has two layers: the outer one tells whether the read worked, the inner
            // one whether the column has a default at all. That is why !dflt below means an error,
            // *dflt means a default exists, and **dflt is its text.
            auto dflt = row.opt_text(3);
            auto pk = row.i64(4);
            if (!name || !type || !nn || !dflt || !pk) return db::db_fail("unlesbare Spalte");
            std::string s = *name + " " + *type;
            if (*nn != 0) s += " nn";
            // pk is 0 for a column outside the primary key and otherwise its position in the key,
            // counted from 1. For partner_shares this gives pk1 for partner_id, pk2 for
            // record_family and pk3 for remote_ref, so a reordered key is noticed too.
            if (*pk != 0) s += fmt::format(" pk{}", *pk);
            if (*dflt) s += " =" + **dflt;
            return s;
        });
    // A failed query is reported with the table name but does not end the test. The empty vector
    // returned next makes the caller's comparison fail as well, and the remaining tables are still
    // checked.
    EXPECT_TRUE(r) << table;
    return r ? *r : std::vector<std::string>{};
}

// Joins the columns of an index in key order, so idx_requests_batch_rezept_gruppe becomes
// "batch_id,rezept_gruppe". It serves named indexes and the automatic ones behind UNIQUE
// constraints alike. An unknown index name gives no rows and so an empty string.
std::string index_columns(db::Connection& conn, const std::string& index) {
    std::string cols;
    for (const auto& c : column_texts(conn, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", {index})) {
        if (!cols.empty()) cols += ",";
        cols += c;
    }
    return cols;
}

// A plaintext copy made by SQLCipher itself, opened without any key.
db::Connection export_plain(DataDb& d) {
    // The copy lies in the directory of the test's own database. The command line test builds the
    // same path again from d.dir and "plain.db", so the name has to change in both places
    // together.
    const auto plain = d.dir / "plain.db";
    exec(d.conn, "ATTACH DATABASE ?1 AS plain KEY ''", {plain.string()});
    // sqlcipher_export does its work as a side effect of the SELECT: it copies schema and rows of
    // the main database into the attached one. Its result carries nothing of use, so the row
    // callback returns a fixed 0 and only the success of the statement is checked.
    EXPECT_TRUE(d.conn.query_one<std::int64_t>("SELECT sqlcipher_export('plain')", {},
                                               [](const db::Row&) -> db::DbResult<std::int64_t> { return 0; }));
    // Detaching makes the first connection let go of the copy before the next line opens it
    // through a connection of its own.
    exec(d.conn, "DETACH DATABASE plain");
    auto c = db::Connection::open(plain);
    EXPECT_TRUE(c);
    // A connection is moved out, so the caller owns it. If opening failed, the caller gets a
    // default-constructed connection instead, and the failure is already recorded by the EXPECT
    // above.
    return c ? std::move(*c) : db::Connection{};
}

// Compares the schema piece by piece: table names, columns, named indexes, UNIQUE constraints,
// foreign keys and finally the seeded catalog rows. Everything is read from the export, so the
// comparison also covers what the export carries over. A schema change has to be entered in the
// matching list above.
TEST(Schema, FreshDatabaseReachesTheFullSchemaInOneCall) {
    DataDb d;
    auto r = ensure_fachdb_schema(d.conn);
    ASSERT_TRUE(r) << r.error().text();
    db::Connection plain = export_plain(d);
    ASSERT_TRUE(plain.is_open());

    // Comparing the names as sets makes an additional table fail just like a missing one. meta and
    // org_identity are filtered out of the query because they have no entry in expected_tables,
    // and the sqlite_ names belong to SQLite itself.
    std::set<std::string> expected_names;
    for (const auto& [name, cols] : expected_tables()) expected_names.insert(name);
    auto tables = column_texts(plain,
                               "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                               "AND name NOT IN ('meta', 'org_identity')");
    EXPECT_EQ(std::set<std::string>(tables.begin(), tables.end()), expected_names);
    // The set comparison above cannot notice a table that vanished from both the schema and the
    // list. The fixed count does, so adding or removing a table means changing this number too.
    EXPECT_EQ(expected_names.size(), 39u);

    // The vectors are compared in order, so a moved column fails even if the set of columns is
    // unchanged. The order matters in practice: the cascade tests below insert with plain VALUES
    // lists that rely on it.
    for (const auto& [name, cols] : expected_tables()) EXPECT_EQ(actual_columns(plain, name), cols) << name;

    // sqlite_master has no SQL text for the indexes SQLite creates for PRIMARY KEY and UNIQUE. The
    // filter on sql thus leaves the ones made with CREATE INDEX, and the UNIQUE ones are collected
    // separately below.
    std::set<std::string> indexes;
    for (const auto& idx :
         column_texts(plain, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")) {
        // Tables and indexes share one namespace in SQLite, so the name alone finds one row. If
        // the lookup yields nothing, the "?" puts a line into the set that matches no expected
        // one, and the comparison shows it.
        auto table = scalar_text(plain, "SELECT tbl_name FROM sqlite_master WHERE name = ?1", {idx});
        indexes.insert(fmt::format("{} ON {}({})", idx, table.value_or("?"), index_columns(plain, idx)));
    }
    EXPECT_EQ(indexes, kExpectedIndexes);

    std::set<std::string> uniques, fks;
    for (const auto& [table, cols] : expected_tables()) {
        // Origin u marks an index that comes from a UNIQUE constraint. Those from a primary key
        // have origin pk and those from CREATE INDEX have origin c, so neither is counted here.
        for (const auto& idx :
             column_texts(plain, "SELECT name FROM pragma_index_list(?1) WHERE origin = 'u'", {table})) {
            uniques.insert(fmt::format("{}({})", table, index_columns(plain, idx)));
        }
        auto rows = plain.query<std::string>(
            "SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1)", {table},
            [&](const db::Row& row) -> db::DbResult<std::string> {
                auto from = row.text(0);
                auto parent = row.text(1);
                auto to = row.text(2);
                auto del = row.text(3);
                if (!from || !parent || !to || !del) return db::db_fail("unlesbarer Fremdschlüssel");
                return fmt::format("{}.{} -> {}({}) {}", table, *from, *parent, *to, *del);
            });
        // This has to stop the test rather than only record a failure, because the next line
        // dereferences the result.
        ASSERT_TRUE(rows);
        fks.insert(rows->begin(), rows->end());
    }
    EXPECT_EQ(uniques, kExpectedUniques);
    EXPECT_EQ(fks, kExpectedForeignKeys);

    // The seeded catalog comes with the schema call, as nothing else was inserted here. The
    // command line test below expects the same 73 without the filter on quelle, so both numbers
    // change together when the catalog does.
    EXPECT_EQ(scalar_int(plain, "SELECT count(*) FROM catalog_items WHERE quelle = 'beispiel'"), 73);
    // foreign_key_check returns one row for each child row without a parent, whether or not
    // enforcement is switched on for this connection. Zero therefore says the seeded data itself
    // is consistent.
    EXPECT_EQ(scalar_int(plain, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

// Reads the export with a separate program instead of the library linked into the tests, which
// shows that the copy is an ordinary SQLite file.
TEST(Schema, PlainExportIsReadableByTheSqliteCommandLine) {
    // command -v ends with a status other than 0 if the shell finds no sqlite3. The test is then
    // skipped, not failed, so a machine without the tool can still run the suite.
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "sqlite3 fehlt";
    DataDb d;
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    db::Connection plain = export_plain(d);
    // The connection from export_plain is not needed here. It is closed so that the other process
    // has the file to itself.
    plain.close();
    // The SQL stands in double quotes for the shell because it contains single-quoted literals of
    // its own. The path is set in single quotes so that blanks in it do not split the argument.
    const std::string cmd = fmt::format(
        "sqlite3 '{}' \"SELECT count(*) FROM catalog_items; SELECT varianten FROM catalog_items WHERE id = "
        "'cat-l-thyroxin'; SELECT count(*) FROM pragma_table_info('requests');\"",
        (d.dir / "plain.db").string());
    const auto [status, out] = testing::run_command(cmd);
    ASSERT_EQ(status, 0) << out;
    // The three statements print one line each: the catalog size, the JSON text of one item and
    // the number of columns of requests. The µ in the second line shows that non-ASCII text comes
    // through the export unchanged. The 41 equals the length of the requests entry in
    // expected_tables, so a new column there has to be counted here too.
    EXPECT_EQ(out, "73\n[\"50 µg\",\"75 µg\",\"100 µg\",\"125 µg\"]\n41\n");
}

// Takes four snapshots after the first call and compares them after the second. Each catches
// something the others could miss: the contents, the schema counter, the number of row changes and
// the bytes of the file.
TEST(Schema, SecondCallChangesNothing) {
    DataDb d;
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    const std::string before = dump_all(d.conn);
    // SQLite raises this counter with each schema change. An index that was dropped and created
    // again in the same form would look unchanged in the dump but not here.
    const auto schema_version = scalar_int(d.conn, "PRAGMA schema_version");
    // This counts the rows inserted, updated or deleted through the connection since it was
    // opened. An UPDATE that writes back the same values leaves the dump as it was and still
    // raises the count.
    const auto changes = sqlite3_total_changes64(d.conn.handle());
    const std::string file_before = testing::read_file(d.path());

    auto r = ensure_fachdb_schema(d.conn);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(scalar_int(d.conn, "PRAGMA schema_version"), schema_version);
    EXPECT_EQ(sqlite3_total_changes64(d.conn.handle()), changes);
    EXPECT_EQ(dump_all(d.conn), before);
    // The comparison is wrapped in EXPECT_TRUE so that a failure prints the short message and not
    // the binary contents of both files, as EXPECT_EQ would.
    EXPECT_TRUE(testing::read_file(d.path()) == file_before) << "die Datei wurde verändert";
    // foreign_keys is a setting of the connection and is not stored in the file. If the call left
    // it off, the declared keys would still be there, but neither refusals nor cascades would
    // happen on this connection.
    EXPECT_EQ(scalar_int(d.conn, "PRAGMA foreign_keys"), 1);
}

// ---- constraints

// Required columns of each checked table, with fresh ids and unique texts.
Columns base_row(const std::string& table, const std::string& partner_id, const std::string& parent_id) {
    // The first entry of each template must stay the id, since callers read it back as row[0]. In
    // the partners template the fingerprint must stay at position 5 for the same reason. Columns
    // with a default or without NOT NULL are left out, so a test that needs one adds it through
    // with(). partner_id and parent_id are used only by the templates that have such a column.
    const std::string id = new_uuid_v4();
    const std::string t = "2026-01-01T00:00:00+00:00";
    if (table == "partners")
        return {{"id", id}, {"name", "P"}, {"org_type", "praxis"}, {"x25519", db::Param::Blob{1}},
                {"ed25519", db::Param::Blob{2}}, {"fingerprint", new_uuid_v4()}, {"created_at", t}};
    // Status and urgency are missing here, so the row gets their defaults, 'received' and
    // 'normal'.
    if (table == "requests")
        return {{"id", id},           {"partner_id", partner_id}, {"direction", "outgoing"},
                {"patient_first_name", "A"}, {"patient_last_name", "B"},  {"patient_dob", "1940-01-01"},
                {"request_type", "prescription"}, {"created_by", "x@y"}, {"created_at", t},
                {"updated_at", t}};
    // parent_id is the id of a request here; for kommunikations_nachrichten further down it is the
    // id of a thread.
    if (table == "request_medications")
        return {{"id", id}, {"request_id", parent_id}, {"medication_name", "M"}, {"created_at", t}};
    if (table == "versichertenkarten_regeln")
        return {{"id", id},         {"zeitfenster_json", "[]"}, {"quartalsregel", "erste_woche"},
                {"created_by", "x"}, {"created_at", t},         {"updated_at", t}};
    if (table == "medication_automations")
        return {{"id", id},           {"patient_first_name", "A"}, {"patient_last_name", "B"},
                {"patient_dob", "1940-01-01"}, {"partner_id", partner_id}, {"name", "N"},
                {"items_json", "[]"},  {"intervall_tage", 7},         {"sicherheitsmodus", "vollautomatisch"},
                {"naechste_ausfuehrung", t}, {"created_by", "x"},    {"created_at", t},
                {"updated_at", t}};
    if (table == "hausbesuche")
        return {{"id", id},        {"remote_ref", new_uuid_v4()}, {"partner_id", partner_id},
                {"direction", "outgoing"}, {"patient_first_name", "A"}, {"patient_last_name", "B"},
                {"patient_dob", "1940-01-01"}, {"grund", "G"},  {"zeitraum_typ", "heute"},
                {"created_by", "x"}, {"created_at", t},            {"updated_at", t}};
    if (table == "kommunikations_threads")
        return {{"id", id},         {"remote_ref", new_uuid_v4()}, {"partner_id", partner_id},
                {"vorgang_typ", "allgemein"}, {"titel", "T"},         {"created_at", t},
                {"updated_at", t}};
    if (table == "kommunikations_nachrichten")
        return {{"id", id},        {"remote_ref", new_uuid_v4()}, {"thread_id", parent_id}, {"richtung", "eigene"},
                {"text", "Hallo"}, {"gesendet_von", "x"},         {"gesendet_am", t}};
    // There is no partner_id here because the column may be NULL. A row from this template belongs
    // to no partner, and a test that wants it to has to add the column.
    if (table == "kalender_termine")
        return {{"id", id},          {"remote_ref", new_uuid_v4()}, {"titel", "T"},
                {"start_zeit", t},   {"end_zeit", t},               {"ersteller_rolle", "praxis"},
                {"created_at", t},   {"updated_at", t}};
    // Reached when a test names a table without a template. The failure is recorded with the table
    // name, and the empty row returned has no element 0 for a caller to read.
    ADD_FAILURE() << "keine Vorlage für " << table;
    return {};
}

// The row is taken by value, so the caller's copy keeps its values. An existing column is replaced
// in place, which keeps the positions callers index by, and a missing one is appended. For
// requests, "direction" overwrites the template's value while "urgency" is added at the end.
// Appending in both cases would name a column twice in the INSERT.
Columns with(Columns row, const std::string& column, db::Param value) {
    for (auto& [name, v] : row)
        if (name == column) {
            // value is moved from inside the loop, which is sound only because the function
            // returns right after it.
            v = std::move(value);
            return row;
        }
    row.emplace_back(column, std::move(value));
    return row;
}

// One checked column and its full value set. The list must not be empty and its first value must
// begin with a lowercase ASCII letter, because the test turns that letter into a capital to get a
// value the schema has to refuse.
struct CheckCase {
    const char* table;
    const char* column;
    std::vector<const char*> allowed;
};

// Goes through the value sets in both directions: each listed value must be accepted, and close
// variants must be refused by the CHECK itself. A value added to the schema but not to the list
// goes unnoticed unless it is one of those variants, so the two have to be kept in step by hand.
TEST(Schema, EachCheckedColumnAdmitsExactlyItsValueSet) {
    DataDb d;
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    // Foreign keys are enforced, so one partner, one request and one thread are inserted first as
    // parents for the rows below. Without them an insert would fail for a reason that has nothing
    // to do with the checked column.
    const std::string partner = new_uuid_v4();
    const auto p = with(base_row("partners", "", ""), "id", partner);
    ASSERT_TRUE(insert_row(d.conn, "partners", p));
    const auto req = base_row("requests", partner, "");
    ASSERT_TRUE(insert_row(d.conn, "requests", req));
    const auto thread = base_row("kommunikations_threads", partner, "");
    ASSERT_TRUE(insert_row(d.conn, "kommunikations_threads", thread));
    // Element 0 is the id in both templates, and its value is held as a string. Reading it from
    // the row that was inserted gives the id that child rows have to refer to.
    const std::string request_id = std::get<std::string>(req[0].second.value());
    const std::string thread_id = std::get<std::string>(thread[0].second.value());

    // vorgeschlagen_von may be NULL in both tables and is absent from their templates. SQLite
    // treats a CHECK that evaluates to NULL as passed, so these value sets bind only rows that
    // fill the column.
    const CheckCase cases[] = {
        {"partners", "org_type", {"praxis", "service_provider"}},
        {"requests", "direction", {"outgoing", "incoming"}},
        {"requests", "request_type", {"prescription", "follow_up", "dressing_materials", "aids", "other", "transport"}},
        {"requests", "urgency", {"normal", "urgent"}},
        {"requests",
         "status",
         {"received", "in_progress", "info_requested", "partially_approved", "issued", "rejected", "completed"}},
        {"request_medications", "status", {"pending", "approved", "rejected"}},
        {"versichertenkarten_regeln", "quartalsregel", {"erste_woche", "ab_erstem_werktag", "individuell"}},
        {"medication_automations", "sicherheitsmodus", {"vollautomatisch", "freigabe_erforderlich"}},
        {"medication_automations", "status", {"aktiv", "pausiert"}},
        {"hausbesuche", "direction", {"outgoing", "incoming"}},
        {"hausbesuche", "prioritaet", {"routine", "bald", "dringend", "heute", "notfall"}},
        {"hausbesuche", "zeitraum_typ", {"heute", "morgen", "diese_woche", "naechste_woche", "zwischen", "konkret"}},
        {"hausbesuche",
         "status",
         {"neu_angefragt", "in_pruefung", "termin_vorgeschlagen", "bestaetigt", "durchgefuehrt", "abgeschlossen",
          "abgelehnt", "storniert"}},
        {"hausbesuche", "vorgeschlagen_von", {"praxis", "pflegedienst"}},
        {"kommunikations_threads", "vorgang_typ", {"hausbesuch", "anfrage", "allgemein"}},
        {"kommunikations_nachrichten", "richtung", {"eigene", "partner"}},
        {"kalender_termine",
         "kategorie",
         {"allgemein", "besprechung", "hausbesuch", "frist", "sonstiges", "versichertenkarten"}},
        {"kalender_termine", "wiederholung_typ", {"keine", "taeglich", "woechentlich", "monatlich", "jaehrlich"}},
        {"kalender_termine", "status", {"vorgeschlagen", "bestaetigt", "abgelehnt", "storniert"}},
        {"kalender_termine", "vorgeschlagen_von", {"praxis", "pflegedienst"}},
        {"kalender_termine", "ersteller_rolle", {"praxis", "pflegedienst"}},
    };
    for (const auto& c : cases) {
        // Only messages hang on a thread. request_medications takes the request id, and the other
        // templates ignore the argument.
        const std::string parent = std::string(c.table) == "kommunikations_nachrichten" ? thread_id : request_id;
        // base_row is called anew for each value, so each row has its own id and, where the table
        // has them, its own remote_ref or fingerprint. All accepted rows can therefore stay in the
        // table side by side.
        for (const char* v : c.allowed) {
            auto r = insert_row(d.conn, c.table, with(base_row(c.table, partner, parent), c.column, v));
            EXPECT_TRUE(r) << c.table << "." << c.column << " = " << v << ": " << (r ? "" : r.error().message);
        }
        // Turns the first letter into a capital by ASCII arithmetic: 'p' is 112, minus 97 plus 65
        // gives 80, which is 'P', so "praxis" becomes "Praxis". The schema must refuse it, which
        // shows that the comparison is case-sensitive.
        std::string upper = c.allowed.front();
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        // Besides the capitalised form, the list holds an allowed value with a trailing blank,
        // such as "praxis ", so a check that trimmed its input would be caught.
        for (const std::string& v : {std::string("x"), std::string(""), upper, std::string(c.allowed.front()) + " "}) {
            auto r = insert_row(d.conn, c.table, with(base_row(c.table, partner, parent), c.column, v));
            // The test has to stop if the insert succeeded, because the next line reads the error
            // of the result. That line then makes sure that the CHECK refused the row and not a
            // NOT NULL, UNIQUE or foreign key rule.
            ASSERT_FALSE(r) << c.table << "." << c.column << " = '" << v << "'";
            EXPECT_NE(r.error().message.find("CHECK constraint failed"), std::string::npos) << r.error().message;
        }
    }
}

// Each case breaks one rule and leaves the rest of the row valid, so the expected message can come
// from that rule alone.
TEST(Schema, RequiredColumnsUniquesAndForeignKeysAreEnforced) {
    DataDb d;
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    const std::string partner = new_uuid_v4();
    const auto p = with(base_row("partners", "", ""), "id", partner);
    ASSERT_TRUE(insert_row(d.conn, "partners", p));

    // error is only searched for within the message, so a case may give the whole text with table
    // and column or just the kind of constraint. what is the label printed when a case fails.
    struct Case {
        const char* what;
        const char* table;
        Columns row;
        const char* error;
    };
    // Takes the template and removes ersteller_rolle. The column is NOT NULL and has no default,
    // so leaving it out must fail, whereas leaving out kategorie or farbe would simply use the
    // default.
    auto kal = base_row("kalender_termine", "", "");
    kal.erase(std::remove_if(kal.begin(), kal.end(), [](const auto& c) { return c.first == "ersteller_rolle"; }),
              kal.end());
    // The fixed remote_ref "wg-1" is what the second WG in the cases repeats under another id.
    const std::string wg = new_uuid_v4();
    ASSERT_TRUE(insert_row(d.conn, "wgs",
                           {{"id", wg}, {"remote_ref", "wg-1"}, {"name", "WG"}, {"created_at", "t"}, {"updated_at", "t"}}));
    // In the partner case p[5] is the fingerprint of the partner already stored, while the new row
    // has an id of its own, so only the fingerprint collides. The two foreign key cases point to
    // 'fehlt', an id that no row has. SQLite does not name the key in that message, so they check
    // only the kind of error.
    const Case cases[] = {
        {"Kalender ohne Rolle", "kalender_termine", kal, "NOT NULL constraint failed"},
        {"zweiter Partner mit gleichem Fingerabdruck", "partners",
         with(base_row("partners", "", ""), "fingerprint", std::get<std::string>(p[5].second.value())),
         "UNIQUE constraint failed: partners.fingerprint"},
        {"zweite WG mit gleicher remote_ref", "wgs",
         {{"id", new_uuid_v4()}, {"remote_ref", "wg-1"}, {"name", "WG"}, {"created_at", "t"}, {"updated_at", "t"}},
         "UNIQUE constraint failed: wgs.remote_ref"},
        {"Medikationszeile ohne Anfrage", "request_medications", base_row("request_medications", "", "fehlt"),
         "FOREIGN KEY constraint failed"},
        {"Anfrage ohne Partner", "requests", base_row("requests", "fehlt", ""), "FOREIGN KEY constraint failed"},
    };
    for (const auto& c : cases) {
        auto r = insert_row(d.conn, c.table, c.row);
        ASSERT_FALSE(r) << c.what;
        EXPECT_NE(r.error().message.find(c.error), std::string::npos) << c.what << ": " << r.error().message;
    }
    // Shows that the refused child rows left nothing behind. No other statement in this test
    // inserts into these two tables.
    EXPECT_EQ(count_rows(d.conn, "requests"), 0);
    EXPECT_EQ(count_rows(d.conn, "request_medications"), 0);

    // The same assignment is sent twice, the second time under a new id. The new id is needed
    // because SQLite reports a repeated primary key as a UNIQUE failure too, and the check on the
    // message could not tell the two apart. This way only the pair of partner_id and
    // employee_email repeats.
    const Columns assignment{{"id", new_uuid_v4()}, {"partner_id", partner}, {"employee_email", "a@b"},
                             {"assigned_by", "x"},   {"assigned_at", "t"}};
    ASSERT_TRUE(insert_row(d.conn, "partner_assignments", assignment));
    auto again = insert_row(d.conn, "partner_assignments", with(assignment, "id", new_uuid_v4()));
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().message.find("UNIQUE"), std::string::npos);

    // The row is accepted without a partner. The calendar row among the cases was refused, so this
    // is the only one in the table and the query below needs no WHERE to read its default colour.
    const auto kalender = with(base_row("kalender_termine", "", ""), "kategorie", "versichertenkarten");
    ASSERT_TRUE(insert_row(d.conn, "kalender_termine", kalender));
    EXPECT_EQ(scalar_text(d.conn, "SELECT farbe FROM kalender_termine"), "#2563eb");
}

// Gives one partner a row in each of eighteen tables, deletes the partner and counts. Twelve
// tables are tied to it by foreign keys, directly or through a parent, and must be empty. Six hold
// a partner_id without a declared key and must keep their row.
TEST(Schema, DeletingAPartnerCascadesOnlyIntoDeclaredChildren) {
    DataDb d;
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    const std::string partner = new_uuid_v4();
    ASSERT_TRUE(insert_row(d.conn, "partners", with(base_row("partners", "", ""), "id", partner)));
    const auto req = base_row("requests", partner, "");
    ASSERT_TRUE(insert_row(d.conn, "requests", req));
    const std::string rid = std::get<std::string>(req[0].second.value());
    ASSERT_TRUE(insert_row(d.conn, "request_medications", base_row("request_medications", "", rid)));
    // A VALUES list without column names must supply each column in table order, here the seven of
    // status_history. A column added to one of the tables filled this way makes the statement fail
    // until the list is extended.
    exec(d.conn,
         "INSERT INTO status_history VALUES ('h1', ?1, 'received', 'issued', 'x', 't', NULL);"
         "",
         {rid});
    exec(d.conn, "INSERT INTO request_attachments VALUES ('a1', ?1, 'f', 'm', 1, x'00', 'x', 't')", {rid});
    // The link has two parents, the attachment and the request, so it can only be inserted after
    // both. Either one would take it along when deleted.
    exec(d.conn, "INSERT INTO request_attachment_links VALUES ('a1', ?1)", {rid});
    exec(d.conn, "INSERT INTO partner_assignments VALUES ('pa', ?1, 'a@b', 'x', 't')", {partner});
    const auto hb = base_row("hausbesuche", partner, "");
    ASSERT_TRUE(insert_row(d.conn, "hausbesuche", hb));
    const std::string hid = std::get<std::string>(hb[0].second.value());
    exec(d.conn, "INSERT INTO hausbesuch_verlauf VALUES ('v1', ?1, 'a', NULL, 'x', 't')", {hid});
    exec(d.conn, "INSERT INTO hausbesuch_dokumente VALUES ('d1', 'r1', ?1, 'f', 'm', 1, x'00', NULL, 'x', 't')", {hid});
    const auto th = base_row("kommunikations_threads", partner, "");
    ASSERT_TRUE(insert_row(d.conn, "kommunikations_threads", th));
    ASSERT_TRUE(insert_row(d.conn, "kommunikations_nachrichten",
                           base_row("kommunikations_nachrichten", "", std::get<std::string>(th[0].second.value()))));
    // The template has no partner_id, so it is added here. With NULL in that column the row would
    // have no tie to the partner and would outlive the delete.
    ASSERT_TRUE(insert_row(d.conn, "kalender_termine", with(base_row("kalender_termine", "", ""), "partner_id", partner)));
    // From here on the rows go into tables whose partner_id is a plain column. They could even be
    // inserted for a partner that does not exist.
    exec(d.conn, "INSERT INTO drafts VALUES ('dr', ?1, '{}', 'x', 't', 't')", {partner});
    exec(d.conn, "INSERT INTO outbox (id, partner_id, envelope_json, created_at) VALUES ('o', ?1, '{}', 't')", {partner});
    ASSERT_TRUE(insert_row(d.conn, "medication_automations", base_row("medication_automations", partner, "")));
    exec(d.conn, "INSERT INTO partner_request_limits VALUES (?1, 3, 't')", {partner});
    exec(d.conn, "INSERT INTO partner_annahmezeiten VALUES (?1, '[]', 't')", {partner});
    exec(d.conn, "INSERT INTO partner_deadline_settings VALUES (?1, 1, 2, 0, 't')", {partner});

    // This single statement does all the removing; the other deletes are carried out by SQLite.
    // The cascade runs over several levels, for example from partners to requests to
    // request_attachments to request_attachment_links.
    exec(d.conn, "DELETE FROM partners WHERE id = ?1", {partner});
    for (const char* gone : {"requests", "request_medications", "status_history", "request_attachments",
                             "request_attachment_links", "partner_assignments", "hausbesuche", "hausbesuch_verlauf",
                             "hausbesuch_dokumente", "kommunikations_threads", "kommunikations_nachrichten",
                             "kalender_termine"})
        EXPECT_EQ(count_rows(d.conn, gone), 0) << gone;
    // Exactly one row each was inserted above, so a count of 1 means it is untouched. A foreign
    // key with CASCADE added to one of these tables would show up here as 0.
    for (const char* kept : {"drafts", "outbox", "medication_automations", "partner_request_limits",
                             "partner_annahmezeiten", "partner_deadline_settings"})
        EXPECT_EQ(count_rows(d.conn, kept), 1) << kept;
}

// The chain here has two levels: wgs to patients, and patients to their plans, medications and
// documents. The second patient has no WG and serves as the counterpart that must remain.
TEST(Schema, DeletingAWgCascadesIntoPatientsAndTheirRecords) {
    DataDb d;
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    // Parents come before their children because foreign keys are checked as each statement ends.
    // All three record rows belong to p1, so the tables holding them must be empty after the
    // delete. p2 has a NULL wg_id, which SQLite accepts without looking for a parent.
    exec(d.conn,
         "INSERT INTO wgs (id, remote_ref, name, created_at, updated_at) VALUES ('wg', 'wg-r', 'WG', 't', 't');"
         "INSERT INTO patients (id, remote_ref, wg_id, first_name, last_name, dob, created_at, updated_at) "
         "VALUES ('p1', 'p1-r', 'wg', 'A', 'B', '1940', 't', 't');"
         "INSERT INTO patients (id, remote_ref, wg_id, first_name, last_name, dob, created_at, updated_at) "
         "VALUES ('p2', 'p2-r', NULL, 'C', 'D', '1941', 't', 't');"
         "INSERT INTO medication_plans VALUES ('mp', 'mp-r', 'p1', 1, 1, 'f', 'm', x'00', 'x', 't');"
         "INSERT INTO medications (id, remote_ref, patient_id, name, created_at, updated_at, created_by) "
         "VALUES ('m', 'm-r', 'p1', 'N', 't', 't', 'x');"
         "INSERT INTO patient_documents VALUES ('pd', 'pd-r', 'p1', 'k', 'f', 'm', 1, x'00', NULL, 'x', 't');");
    // The INSERT did not name this column, so the value is the schema's default. It has to be read
    // before the delete below removes p1.
    EXPECT_EQ(scalar_text(d.conn, "SELECT versicherung_status FROM patients WHERE id = 'p1'"), "unbekannt");
    exec(d.conn, "DELETE FROM wgs WHERE id = 'wg'");
    // Comparing the remaining ids says more than a count would: p1 is gone and p2 is the one left,
    // since a NULL reference is never reached by a cascade.
    EXPECT_EQ(column_texts(d.conn, "SELECT id FROM patients"), std::vector<std::string>{"p2"});
    for (const char* gone : {"medication_plans", "medications", "patient_documents"})
        EXPECT_EQ(count_rows(d.conn, gone), 0) << gone;
}

}  // namespace
}  // namespace veltrano::fachdb_test
