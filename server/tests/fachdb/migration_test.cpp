// Files in the shapes that earlier server versions left behind, brought to
// the current schema without losing a row.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "core/util/time.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/fachdb_test_util.hpp"
#include "fachdb/patient_documents.hpp"
#include "fachdb/patients.hpp"

namespace veltrano::fachdb_test {
namespace {

using fachdb::ensure_fachdb_schema;

// Early `requests` (no remote_ref, archived_at or later columns) with every
// kind of child row. `status_check` is empty for a shape that did not yet
// check the status.
std::string old_requests_fixture(const std::string& status_check) {
    // The script is cut in two so that the status check can be put into the column definition; an
    // empty argument leaves a column that takes any text. The attachment a1 belongs to r1 but is
    // also linked to r2, so the children are tied to both requests.
    return R"SQL(
CREATE TABLE partners (
    id TEXT PRIMARY KEY, name TEXT NOT NULL,
    org_type TEXT NOT NULL CHECK (org_type IN ('praxis', 'service_provider')),
    x25519 BLOB NOT NULL, ed25519 BLOB NOT NULL, fingerprint TEXT NOT NULL UNIQUE, created_at TEXT NOT NULL);
CREATE TABLE requests (
    id TEXT PRIMARY KEY,
    partner_id TEXT NOT NULL REFERENCES partners(id) ON DELETE CASCADE,
    direction TEXT NOT NULL CHECK (direction IN ('outgoing', 'incoming')),
    patient_first_name TEXT NOT NULL, patient_last_name TEXT NOT NULL, patient_dob TEXT NOT NULL,
    request_type TEXT NOT NULL CHECK (request_type IN ('prescription', 'follow_up', 'dressing_materials', 'aids', 'other')),
    urgency TEXT NOT NULL DEFAULT 'normal' CHECK (urgency IN ('normal', 'urgent')),
    description TEXT,
    status TEXT NOT NULL DEFAULT 'received' )SQL" +
           status_check + R"SQL(,
    quantity INTEGER, approved_quantity INTEGER, rejection_reason TEXT, frequency TEXT,
    duration_from TEXT, duration_to TEXT, wound_type TEXT, wound_location TEXT, wound_size TEXT,
    decubitus_grade TEXT, created_by TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE request_medications (
    id TEXT PRIMARY KEY, request_id TEXT NOT NULL REFERENCES requests(id) ON DELETE CASCADE,
    medication_name TEXT NOT NULL, dosage TEXT, frequency TEXT, duration TEXT,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'approved', 'rejected')),
    rejection_reason TEXT, created_at TEXT NOT NULL);
CREATE TABLE status_history (
    id TEXT PRIMARY KEY, request_id TEXT NOT NULL REFERENCES requests(id) ON DELETE CASCADE,
    old_status TEXT NOT NULL, new_status TEXT NOT NULL, changed_by TEXT NOT NULL, changed_at TEXT NOT NULL,
    comment TEXT);
CREATE TABLE request_attachments (
    id TEXT PRIMARY KEY, request_id TEXT NOT NULL REFERENCES requests(id) ON DELETE CASCADE,
    file_name TEXT NOT NULL, mime_type TEXT NOT NULL, size_bytes INTEGER NOT NULL, file_blob BLOB NOT NULL,
    uploaded_by TEXT NOT NULL, uploaded_at TEXT NOT NULL);
CREATE TABLE request_attachment_links (
    attachment_id TEXT NOT NULL REFERENCES request_attachments(id) ON DELETE CASCADE,
    request_id TEXT NOT NULL REFERENCES requests(id) ON DELETE CASCADE,
    PRIMARY KEY (attachment_id, request_id));
INSERT INTO partners VALUES ('p1', 'Praxis Nord', 'praxis', x'01', x'02', 'FP-1', '2024-01-01T00:00:00+00:00');
INSERT INTO requests (id, partner_id, direction, patient_first_name, patient_last_name, patient_dob, request_type,
    urgency, description, status, quantity, wound_location, created_by, created_at, updated_at)
VALUES ('r1', 'p1', 'outgoing', 'Erna', 'Meier', '1938-02-03', 'prescription', 'urgent', 'Wunde am Fuß',
    'in_progress', 3, 'Ferse', 'a@pflege.de', '2024-01-02T08:00:00+00:00', '2024-01-02T09:00:00.5+00:00');
INSERT INTO requests (id, partner_id, direction, patient_first_name, patient_last_name, patient_dob, request_type,
    created_by, created_at, updated_at)
VALUES ('r2', 'p1', 'incoming', 'Karl', 'Schulz', '1941-12-24', 'aids', 'b@pflege.de',
    '2024-01-03T08:00:00+00:00', '2024-01-03T08:00:00+00:00');
INSERT INTO request_medications VALUES ('m1', 'r1', 'Ramipril', '5 mg', '1-0-0', NULL, 'approved', NULL, 't');
INSERT INTO request_medications VALUES ('m2', 'r1', 'ASS', NULL, NULL, NULL, 'pending', NULL, 't');
INSERT INTO status_history VALUES ('h1', 'r1', 'received', 'in_progress', 'x', 't', 'angenommen');
INSERT INTO status_history VALUES ('h2', 'r2', 'received', 'received', 'x', 't', NULL);
INSERT INTO request_attachments VALUES ('a1', 'r1', 'rezept.pdf', 'application/pdf', 3, x'255044', 'x', 't');
INSERT INTO request_attachment_links VALUES ('a1', 'r2');
)SQL";
}

// This goes right behind the default of the status column in old_requests_fixture. With it the
// fixture holds only statuses that the current schema accepts, so the rebuild can copy every row.
const char* kRequestsCheckedStatus =
    "CHECK (status IN ('received', 'in_progress', 'info_requested', 'partially_approved', 'issued', 'rejected', "
    "'completed'))";

// Only the 23 columns of the old shape are named, so the same query runs before and after the
// rebuild and its two texts can be compared. The sort by id makes the comparison independent of
// the order in which rows were copied.
const char* kOriginalRequestColumns =
    "SELECT id, partner_id, direction, patient_first_name, patient_last_name, patient_dob, request_type, urgency, "
    "description, status, quantity, approved_quantity, rejection_reason, frequency, duration_from, duration_to, "
    "wound_type, wound_location, wound_size, decubitus_grade, created_by, created_at, updated_at "
    "FROM requests ORDER BY id";

// Every child row of the requests fixture, as text.
std::vector<std::string> request_children(db::Connection& c) {
    std::vector<std::string> all;
    // Each row becomes one text such as "m1>r1:Ramipril:approved". In SQL, joining with NULL gives
    // NULL, so the comment that h2 lacks is replaced by "-"; the file content goes through hex to
    // compare it byte for byte.
    for (const char* sql :
         {"SELECT id || '>' || request_id || ':' || medication_name || ':' || status FROM request_medications",
          "SELECT id || '>' || request_id || ':' || new_status || ':' || ifnull(comment, '-') FROM status_history",
          "SELECT id || '>' || request_id || ':' || file_name || ':' || hex(file_blob) FROM request_attachments",
          "SELECT attachment_id || '>' || request_id FROM request_attachment_links"}) {
        // Sorting by the first result column fixes the order within a table, and the tables follow
        // one another in the order above. Two calls therefore give equal vectors exactly when
        // these columns of the child rows are equal.
        auto rows = column_texts(c, std::string(sql) + " ORDER BY 1");
        all.insert(all.end(), rows.begin(), rows.end());
    }
    return all;
}

TEST(Migration, RequestsWithoutTransportColumnsKeepEveryRowAndChild) {
    DataDb d;
    exec(d.conn, old_requests_fixture(kRequestsCheckedStatus));
    const std::string before = rows_as_text(d.conn, kOriginalRequestColumns);
    const auto children = request_children(d.conn);
    // The six are two medications, two history entries, one attachment and one link. Without this
    // check an empty fixture would make the later comparison pass without proving anything.
    ASSERT_EQ(children.size(), 6u);

    auto r = ensure_fachdb_schema(d.conn);
    ASSERT_TRUE(r) << r.error().text();

    // The 23 old columns grow to 41. The sum covers columns that the later checks do not name.
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM pragma_table_info('requests')"), 41);
    EXPECT_EQ(rows_as_text(d.conn, kOriginalRequestColumns), before);
    // Rows from the old shape have no value for these columns, and they must come out as NULL and
    // not as an empty text or 0. The result 2 means that this holds for both requests.
    EXPECT_EQ(scalar_int(d.conn,
                         "SELECT count(*) FROM requests WHERE transport_ziel IS NULL AND transport_einrichtung IS NULL "
                         "AND transport_adresse IS NULL AND transport_termin IS NULL AND transport_regelmaessig IS NULL "
                         "AND transport_rueckfahrt IS NULL AND transport_art IS NULL AND transport_begleitperson IS NULL "
                         "AND remote_ref IS NULL AND batch_id IS NULL AND rezept_gruppe IS NULL"),
              2);
    // With foreign keys on, SQLite deletes the rows of a table before it drops it, and the cascade
    // would take every child along. A rebuild that forgot to switch them off would lose all six
    // here.
    EXPECT_EQ(request_children(d.conn), children);
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
    // The switch belongs to the connection and not to the file. If the rebuild left it off, later
    // deletes on this connection would leave orphans behind without an error.
    EXPECT_EQ(scalar_int(d.conn, "PRAGMA foreign_keys"), 1);
    // In LIKE an underscore stands for any one character, so it is escaped to match only names
    // that really end in "_neu", the suffix of the copies made during a rebuild.
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM sqlite_master WHERE name LIKE '%\\_neu' ESCAPE '\\'"), 0);

    // The children now hang on the rebuilt table: deleting a request takes them along.
    exec(d.conn, "DELETE FROM requests WHERE id = 'r1'");
    EXPECT_EQ(count_rows(d.conn, "request_medications"), 0);
    EXPECT_EQ(column_texts(d.conn, "SELECT id FROM status_history"), std::vector<std::string>{"h2"});
    EXPECT_EQ(count_rows(d.conn, "request_attachments"), 0);
    // The link named r2, which still exists. It goes because its attachment a1 went with r1, so
    // the cascade has to work over two steps.
    EXPECT_EQ(count_rows(d.conn, "request_attachment_links"), 0);
    // The old table's check on request_type does not know "transport". That the insert succeeds
    // shows that the rebuilt table carries the new check and not just new columns.
    exec(d.conn,
         "INSERT INTO requests (id, partner_id, direction, patient_first_name, patient_last_name, patient_dob, "
         "request_type, created_by, created_at, updated_at) VALUES ('r3', 'p1', 'outgoing', 'A', 'B', 'C', "
         "'transport', 'x', 't', 't')");
}

// Early `wgs` and `patients`, where every patient had to belong to a WG.
constexpr const char* kPatientsWithRequiredWg = R"SQL(
CREATE TABLE wgs (id TEXT PRIMARY KEY, remote_ref TEXT NOT NULL UNIQUE, name TEXT NOT NULL, strasse TEXT, plz TEXT,
    ort TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0,
    source_partner_id TEXT);
CREATE TABLE patients (id TEXT PRIMARY KEY, remote_ref TEXT NOT NULL UNIQUE,
    wg_id TEXT NOT NULL REFERENCES wgs(id) ON DELETE CASCADE,
    first_name TEXT NOT NULL, last_name TEXT NOT NULL, dob TEXT NOT NULL, created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0);
)SQL";

TEST(Migration, PatientsWithRequiredWgKeepEveryPlanMedicationAndDocument) {
    DataDb old;
    // All three child tables refer to patients with a cascade, so dropping the old patients table
    // with foreign keys on would empty them. The patient p2 is marked as deleted and still has
    // children: such rows have to survive the rebuild as well.
    exec(old.conn, std::string(kPatientsWithRequiredWg) + R"SQL(
CREATE TABLE medication_plans (id TEXT PRIMARY KEY, remote_ref TEXT NOT NULL UNIQUE,
    patient_id TEXT NOT NULL REFERENCES patients(id) ON DELETE CASCADE, version_number INTEGER NOT NULL,
    is_current INTEGER NOT NULL DEFAULT 0, file_name TEXT NOT NULL, mime_type TEXT NOT NULL, file_blob BLOB NOT NULL,
    uploaded_by TEXT NOT NULL, uploaded_at TEXT NOT NULL);
CREATE TABLE medications (id TEXT PRIMARY KEY, remote_ref TEXT NOT NULL UNIQUE,
    patient_id TEXT NOT NULL REFERENCES patients(id) ON DELETE CASCADE, name TEXT NOT NULL, wirkstoff TEXT,
    staerke TEXT, darreichungsform TEXT, dosierung TEXT, hinweis TEXT, pzn TEXT, status TEXT NOT NULL DEFAULT 'aktiv',
    created_at TEXT NOT NULL, updated_at TEXT NOT NULL, created_by TEXT NOT NULL);
CREATE TABLE patient_documents (id TEXT PRIMARY KEY, remote_ref TEXT NOT NULL UNIQUE,
    patient_id TEXT NOT NULL REFERENCES patients(id) ON DELETE CASCADE, kategorie TEXT NOT NULL,
    file_name TEXT NOT NULL, mime_type TEXT NOT NULL, size_bytes INTEGER NOT NULL, file_blob BLOB NOT NULL,
    notiz TEXT, uploaded_by TEXT NOT NULL, uploaded_at TEXT NOT NULL);
INSERT INTO wgs (id, remote_ref, name, created_at, updated_at) VALUES ('w1', 'w1-r', 'WG Linde', 't', 't');
INSERT INTO patients VALUES ('p1', 'p1-r', 'w1', 'Erna', 'Meier', '1938-02-03', 't1', 't2', 0);
INSERT INTO patients VALUES ('p2', 'p2-r', 'w1', 'Karl', 'Schulz', '1941-12-24', 't1', 't2', 1);
INSERT INTO medication_plans VALUES ('mp1', 'mp1-r', 'p1', 1, 0, 'plan1.pdf', 'application/pdf', x'AA', 'x', 't');
INSERT INTO medication_plans VALUES ('mp2', 'mp2-r', 'p1', 2, 1, 'plan2.pdf', 'application/pdf', x'BB', 'x', 't');
INSERT INTO medications (id, remote_ref, patient_id, name, created_at, updated_at, created_by)
    VALUES ('md1', 'md1-r', 'p1', 'Ramipril', 't', 't', 'x'), ('md2', 'md2-r', 'p2', 'ASS', 't', 't', 'x');
INSERT INTO patient_documents VALUES ('pd1', 'pd1-r', 'p2', 'arztbrief', 'brief.pdf', 'application/pdf', 1, x'CC',
    'Notiz', 'x', 't');
)SQL");
    const std::string patients_before =
        rows_as_text(old.conn, "SELECT id, remote_ref, wg_id, first_name, last_name, dob, created_at, updated_at, "
                               "deleted FROM patients ORDER BY id");
    // The five children are reduced to their id and patient. This is what a rebuild could break,
    // as it replaces the table they refer to and does not touch their other columns.
    const std::string children_before =
        rows_as_text(old.conn, "SELECT id, patient_id FROM medication_plans UNION ALL SELECT id, patient_id FROM "
                               "medications UNION ALL SELECT id, patient_id FROM patient_documents ORDER BY 1");

    auto r = ensure_fachdb_schema(old.conn);
    ASSERT_TRUE(r) << r.error().text();

    // The quotes are needed because NOTNULL is a keyword in SQLite. The value 0 means that wg_id
    // may now be empty, which SQLite can bring about for an existing column only by building the
    // table anew.
    EXPECT_EQ(scalar_int(old.conn, "SELECT \"notnull\" FROM pragma_table_info('patients') WHERE name = 'wg_id'"), 0);
    EXPECT_EQ(scalar_int(old.conn, "SELECT count(*) FROM pragma_table_info('patients')"), 18);
    EXPECT_EQ(rows_as_text(old.conn, "SELECT id, remote_ref, wg_id, first_name, last_name, dob, created_at, "
                                     "updated_at, deleted FROM patients ORDER BY id"),
              patients_before);
    EXPECT_EQ(rows_as_text(old.conn, "SELECT id, patient_id FROM medication_plans UNION ALL SELECT id, patient_id "
                                     "FROM medications UNION ALL SELECT id, patient_id FROM patient_documents ORDER BY 1"),
              children_before);
    // Both columns are new, so an old row shows their defaults: "unbekannt" and 0, joined to
    // "unbekannt0". If either were NULL, the whole text would be NULL.
    EXPECT_EQ(scalar_text(old.conn, "SELECT versicherung_status || is_favorite FROM patients WHERE id = 'p1'"),
              "unbekannt0");
    // An index disappears together with its table, so both have to be present on the rebuilt one.
    EXPECT_EQ(scalar_int(old.conn, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                                   "('idx_patients_wg', 'idx_patients_assigned_partner')"),
              2);
    EXPECT_EQ(scalar_int(old.conn, "PRAGMA foreign_keys"), 1);
    // This patient has no WG, which the old table would have refused.
    exec(old.conn, "INSERT INTO patients (id, remote_ref, first_name, last_name, dob, created_at, updated_at) "
                   "VALUES ('p3', 'p3-r', 'Ohne', 'WG', '1950', 't', 't')");
    // Deleting p1 must take both plans and md1 along and leave md2 of p2. This proves that the
    // children refer to the new table and that the cascade still works.
    exec(old.conn, "DELETE FROM patients WHERE id = 'p1'");
    EXPECT_EQ(column_texts(old.conn, "SELECT id FROM medications"), std::vector<std::string>{"md2"});
    EXPECT_EQ(count_rows(old.conn, "medication_plans"), 0);
}

TEST(Migration, RebuildThatFailsLeavesTheOldTableAndSwitchesForeignKeysBackOn) {
    DataDb d;
    // Without the status check the old table accepts "verloren", a status that the new table
    // refuses. The failure thus comes while the rows are being copied, after the rebuild has
    // already begun.
    exec(d.conn, old_requests_fixture(""));
    exec(d.conn, "UPDATE requests SET status = 'verloren' WHERE id = 'r2'");
    const std::string before = rows_as_text(d.conn, kOriginalRequestColumns);
    const auto children = request_children(d.conn);

    auto r = ensure_fachdb_schema(d.conn);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, fachdb::FachDbError::Kind::Db);
    EXPECT_NE(r.error().text().find("Datenbankfehler: CHECK constraint failed"), std::string::npos) << r.error().text();

    // The missing column shows that this is still the old table, and the next check that the
    // half-filled copy is gone as well.
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM pragma_table_info('requests') WHERE name = 'transport_ziel'"), 0);
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM sqlite_master WHERE name = 'requests_neu'"), 0);
    EXPECT_EQ(rows_as_text(d.conn, kOriginalRequestColumns), before);
    EXPECT_EQ(request_children(d.conn), children);
    // The failure path must undo two things separately: the transaction, and the foreign key
    // switch, which a rollback does not restore.
    EXPECT_EQ(scalar_int(d.conn, "PRAGMA foreign_keys"), 1);
    // A value of 1 means that no transaction is open. One left open would hold its locks and draw
    // every later statement on this connection into it.
    EXPECT_EQ(sqlite3_get_autocommit(d.conn.handle()), 1);

    // Every later call fails the same way until the cause is removed.
    EXPECT_FALSE(ensure_fachdb_schema(d.conn));
    // Repairing the one row is enough for the next call to succeed, so the failed attempts left
    // nothing behind that stands in the way.
    exec(d.conn, "UPDATE requests SET status = 'received' WHERE id = 'r2'");
    auto again = ensure_fachdb_schema(d.conn);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(request_children(d.conn), children);
}

TEST(Migration, RebuildIsRefusedInsideAnOpenTransaction) {
    DataDb d;
    exec(d.conn, old_requests_fixture(kRequestsCheckedStatus));
    const auto children = request_children(d.conn);
    exec(d.conn, "BEGIN");
    auto r = ensure_fachdb_schema(d.conn);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Datenbankfehler: Tabellenumbau innerhalb einer offenen Transaktion nicht möglich");
    // The caller's transaction is still open after the refusal, since this ROLLBACK succeeds. The
    // same call then works outside it, so the refusal depends on the transaction alone and not on
    // the data.
    exec(d.conn, "ROLLBACK");
    EXPECT_EQ(request_children(d.conn), children);
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    EXPECT_EQ(request_children(d.conn), children);
}

TEST(Migration, LeftoverCopyBesideTheOriginalIsDroppedAndTheRebuildRedone) {
    DataDb d;
    exec(d.conn, old_requests_fixture(kRequestsCheckedStatus));
    // An earlier server stopped after creating and half filling the copy.
    exec(d.conn, "CREATE TABLE requests_neu (id TEXT PRIMARY KEY, partner_id TEXT); "
                 "INSERT INTO requests_neu VALUES ('r1', 'p1');");
    // The expected content is read from the original while the copy lies beside it. The copy has
    // two columns and only r1, so taking it for finished would lose r2 and most of the data.
    const std::string before = rows_as_text(d.conn, kOriginalRequestColumns);
    const auto children = request_children(d.conn);

    auto r = ensure_fachdb_schema(d.conn);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM sqlite_master WHERE name = 'requests_neu'"), 0);
    // The full number of columns shows that the rebuild really ran again and that the leftover was
    // not merely removed.
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM pragma_table_info('requests')"), 41);
    EXPECT_EQ(rows_as_text(d.conn, kOriginalRequestColumns), before);
    EXPECT_EQ(request_children(d.conn), children);
}

TEST(Migration, LeftoverCopyWhoseOriginalWasDroppedTakesItsPlace) {
    // Foreign keys are off during the script because md1 refers to a patients table that is not
    // there, and the insert would otherwise fail. They are on again before the guard runs, as on a
    // connection in normal use.
    DataDb d;
    // The earlier server had copied every patient and dropped the original
    // when it stopped; the children still name the patients by id.
    exec(d.conn, R"SQL(
PRAGMA foreign_keys = OFF;
CREATE TABLE wgs (id TEXT PRIMARY KEY, remote_ref TEXT NOT NULL UNIQUE, name TEXT NOT NULL, strasse TEXT, plz TEXT,
    ort TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0,
    source_partner_id TEXT);
CREATE TABLE patients_neu (id TEXT PRIMARY KEY, remote_ref TEXT NOT NULL UNIQUE, wg_id TEXT,
    first_name TEXT NOT NULL, last_name TEXT NOT NULL, dob TEXT NOT NULL, created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL, deleted INTEGER NOT NULL DEFAULT 0, is_favorite INTEGER NOT NULL DEFAULT 0,
    assigned_partner_id TEXT, source_partner_id TEXT, aufnahme_notiz TEXT, zustimmung_status TEXT,
    versicherung_status TEXT NOT NULL DEFAULT 'unbekannt', versicherung_override_grund TEXT,
    versicherung_bestaetigt_am TEXT, dokumente_geprueft_am TEXT,
    FOREIGN KEY (wg_id) REFERENCES wgs(id) ON DELETE CASCADE);
CREATE TABLE medications (id TEXT PRIMARY KEY, remote_ref TEXT NOT NULL UNIQUE,
    patient_id TEXT NOT NULL REFERENCES patients(id) ON DELETE CASCADE, name TEXT NOT NULL, wirkstoff TEXT,
    staerke TEXT, darreichungsform TEXT, dosierung TEXT, hinweis TEXT, pzn TEXT, status TEXT NOT NULL DEFAULT 'aktiv',
    created_at TEXT NOT NULL, updated_at TEXT NOT NULL, created_by TEXT NOT NULL);
INSERT INTO patients_neu (id, remote_ref, first_name, last_name, dob, created_at, updated_at, aufnahme_notiz)
    VALUES ('p1', 'p1-r', 'Erna', 'Meier', '1938', 't', 't', 'Notiz'), ('p2', 'p2-r', 'Karl', 'Schulz', '1941', 't', 't', NULL);
INSERT INTO medications (id, remote_ref, patient_id, name, created_at, updated_at, created_by)
    VALUES ('md1', 'md1-r', 'p1', 'Ramipril', 't', 't', 'x');
PRAGMA foreign_keys = ON;
)SQL");

    // Here the copy is the only place where the patients still exist, the reverse of the case
    // before. Dropping it as a leftover, or creating an empty patients table beside it, would lose
    // them all.
    auto r = ensure_fachdb_schema(d.conn);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM sqlite_master WHERE name = 'patients_neu'"), 0);
    // The note was written only into the copy, so finding it under the name patients proves that
    // the copy itself took the place of the original.
    EXPECT_EQ(rows_as_text(d.conn, "SELECT id, aufnahme_notiz FROM patients ORDER BY id"), "p1|Notiz|\np2|<NULL>|\n");
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_patients_wg'"), 1);
    // The medication named its patient while no such table existed. The cascade shows that the
    // reference took hold again once the copy bore the right name.
    exec(d.conn, "DELETE FROM patients WHERE id = 'p1'");
    EXPECT_EQ(count_rows(d.conn, "medications"), 0);
}

TEST(Migration, LeftoverPatientsCopyBesideOldPatientsIsReplacedByAFreshRebuild) {
    DataDb d;
    // Both tables exist and the original still requires a WG, so the original holds the data. The
    // copy has a single column and no rows; were it to take the original's place, p1 would be
    // gone.
    exec(d.conn, std::string(kPatientsWithRequiredWg) + R"SQL(
CREATE TABLE patients_neu (id TEXT PRIMARY KEY);
INSERT INTO wgs (id, remote_ref, name, created_at, updated_at) VALUES ('w1', 'w1-r', 'WG', 't', 't');
INSERT INTO patients VALUES ('p1', 'p1-r', 'w1', 'Erna', 'Meier', '1938', 't', 't', 0);
)SQL");
    auto r = ensure_fachdb_schema(d.conn);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM sqlite_master WHERE name = 'patients_neu'"), 0);
    EXPECT_EQ(scalar_int(d.conn, "SELECT \"notnull\" FROM pragma_table_info('patients') WHERE name = 'wg_id'"), 0);
    // The joined text "p1w1" shows that the row and its WG came from the original. Losing the WG
    // would make the text NULL.
    EXPECT_EQ(column_texts(d.conn, "SELECT id || wg_id FROM patients"), std::vector<std::string>{"p1w1"});
}

TEST(Migration, KalenderInFirstShapeIsRebuiltAndAlreadyRebuiltOneIsLeftAlone) {
    // The placeholder stands for the allowed categories, the only point in which the two shapes
    // below differ. The row k1 leaves kategorie to its default, so both lists must contain
    // "allgemein".
    const std::string first_shape = R"SQL(
CREATE TABLE kalender_termine (
    id TEXT PRIMARY KEY, remote_ref TEXT NOT NULL UNIQUE, partner_id TEXT, titel TEXT NOT NULL, beschreibung TEXT,
    kategorie TEXT NOT NULL DEFAULT 'allgemein' CHECK (kategorie IN (%CATS%)),
    farbe TEXT NOT NULL DEFAULT '#2563eb', ganztaegig INTEGER NOT NULL DEFAULT 0, start_zeit TEXT NOT NULL,
    end_zeit TEXT NOT NULL, ort TEXT, patient_first_name TEXT, patient_last_name TEXT, patient_dob TEXT,
    teilnehmer TEXT, wiederholung_typ TEXT NOT NULL DEFAULT 'keine', wiederholung_bis TEXT,
    status TEXT NOT NULL DEFAULT 'bestaetigt', vorgeschlagen_von TEXT, vorgeschlagener_start TEXT,
    vorgeschlagener_ende TEXT, ablehnungsgrund TEXT, ersteller_rolle TEXT NOT NULL, created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL); -- eigene Fassung
INSERT INTO kalender_termine (id, remote_ref, titel, start_zeit, end_zeit, ersteller_rolle, created_at, updated_at)
    VALUES ('k1', 'k1-r', 'Teamrunde', '2026-01-05T09:00:00+00:00', '2026-01-05T10:00:00+00:00', 'pflegedienst', 't', 't');
)SQL";
    auto with_categories = [&](const std::string& cats) {
        std::string s = first_shape;
        // The 6 is the length of "%CATS%", so exactly the placeholder is replaced.
        s.replace(s.find("%CATS%"), 6, cats);
        return s;
    };
    {
        DataDb d;
        // This list lacks "versichertenkarten", so the guard has to rebuild the table: SQLite
        // cannot change the check of an existing one.
        exec(d.conn, with_categories("'allgemein', 'besprechung', 'hausbesuch', 'frist', 'sonstiges'"));
        ASSERT_TRUE(ensure_fachdb_schema(d.conn));
        EXPECT_NE(scalar_text(d.conn, "SELECT sql FROM sqlite_master WHERE name = 'kalender_termine'")
                      ->find("versichertenkarten"),
                  std::string::npos);
        EXPECT_EQ(column_texts(d.conn, "SELECT id || titel || start_zeit FROM kalender_termine"),
                  std::vector<std::string>{"k1Teamrunde2026-01-05T09:00:00+00:00"});
        // The old check would refuse this value. The search in the stored statement shows that the
        // word is there, and this update that the check accepts it.
        exec(d.conn, "UPDATE kalender_termine SET kategorie = 'versichertenkarten'");
    }
    {
        DataDb d;
        exec(d.conn, with_categories("'allgemein', 'versichertenkarten'"));
        // The stored CREATE statement serves as a fingerprint. This table already allows
        // "versichertenkarten" but lists just two categories, so a needless rebuild would replace
        // its text.
        const auto stored = scalar_text(d.conn, "SELECT sql FROM sqlite_master WHERE name = 'kalender_termine'");
        ASSERT_TRUE(ensure_fachdb_schema(d.conn));
        EXPECT_EQ(scalar_text(d.conn, "SELECT sql FROM sqlite_master WHERE name = 'kalender_termine'"), stored);
        EXPECT_EQ(count_rows(d.conn, "kalender_termine"), 1);
    }
}

TEST(Migration, BedarfsregelnTableIsDropped) {
    DataDb d;
    exec(d.conn, "CREATE TABLE bedarfsregeln (id TEXT PRIMARY KEY, regel TEXT); INSERT INTO bedarfsregeln VALUES ('1', 'x');");
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM sqlite_master WHERE name = 'bedarfsregeln'"), 0);
    // The second call finds no such table any more and must still succeed, so the removal may not
    // depend on the table being there.
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
}

TEST(Migration, CatalogSeedRestoresDeletedRowsAndKeepsChangedOnes) {
    DataDb d;
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM catalog_items WHERE quelle = 'beispiel' AND "
                                 "ist_organisationsspezifisch = 0 AND suchbegriffe IS NULL AND hersteller IS NULL"),
              73);
    // All rows share one time, so the seed takes the clock once and not row by row.
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(DISTINCT created_at) FROM catalog_items"), 1);
    // The sample covers the different shapes of an entry: with and without wirkstoff, with no, one
    // or several trade names, and with umlauts and signs such as "µ" and "×". Lists are stored as
    // JSON text, an empty one as "[]".
    const char* sample =
        "SELECT id, kategorie, unterkategorie, name, wirkstoff, handelsnamen, darreichungsform, varianten "
        "FROM catalog_items WHERE id IN ('cat-ramipril', 'cat-l-thyroxin', 'cat-diclofenac', 'cat-ass', "
        "'cat-rollator', 'cat-fixomull', 'cat-fresubin', 'cat-blutdruckmanschette') ORDER BY id";
    EXPECT_EQ(rows_as_text(d.conn, sample),
              "cat-ass|medikamente|blutverduenner|ASS|Acetylsalicylsäure|[\"Aspirin protect\"]|Tablette|[\"100 mg\"]|\n"
              "cat-blutdruckmanschette|diagnostik|blutdruck|Blutdruckmanschette||[]||[\"Standard\",\"XL\"]|\n"
              "cat-diclofenac|medikamente|schmerztherapie|Diclofenac|Diclofenac|[\"Voltaren\"]|Tablette|"
              "[\"50 mg\",\"75 mg\",\"100 mg (retard)\"]|\n"
              "cat-fixomull|wundversorgung|fixierung|Fixomull||[]|Fixierverband|[\"10 cm × 10 m\"]|\n"
              "cat-fresubin|ernaehrung|trinknahrung|Fresubin||[]|Trinknahrung|"
              "[\"200 ml, Schoko\",\"200 ml, Vanille\",\"200 ml, Erdbeere\"]|\n"
              "cat-l-thyroxin|medikamente|schilddruese|L-Thyroxin|Levothyroxin|[\"Euthyrox\",\"L-Thyroxin Henning\"]|"
              "Tablette|[\"50 µg\",\"75 µg\",\"100 µg\",\"125 µg\"]|\n"
              "cat-ramipril|medikamente|herz_kreislauf|Ramipril|Ramipril|[\"Delix\",\"Vesdil\"]|Tablette|"
              "[\"2,5 mg\",\"5 mg\",\"10 mg\"]|\n"
              "cat-rollator|hilfsmittel|mobilitaet|Rollator||[]||[\"Standard\",\"XL\"]|\n");
    // A missing value is stored as an empty text, which is why the expected lines above show "||"
    // and never "<NULL>".
    EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM catalog_items WHERE wirkstoff IS NULL OR "
                                 "darreichungsform IS NULL OR handelsnamen IS NULL"),
              0);

    const auto first_created = scalar_text(d.conn, "SELECT created_at FROM catalog_items WHERE id = 'cat-rollator'");
    // No statement of the server removes built-in rows; only another writer can.
    auto other = d.other();
    // One built-in row is removed and another renamed, to set the two rules against each other:
    // the seed fills in what is missing and leaves alone what is there.
    exec(other, "DELETE FROM catalog_items WHERE id = 'cat-rollator'");
    exec(other, "UPDATE catalog_items SET name = 'ASS 100' WHERE id = 'cat-ass'");
    // The shift by a day makes sure that a row created now carries a clearly later time than the
    // first seed, however quickly the test runs.
    set_clock_offset(std::chrono::hours(24));
    auto r = ensure_fachdb_schema(d.conn);
    // The offset is set through a free function and would last beyond this test. It is taken back
    // before the next ASSERT, which would leave the test on failure and pass the shifted clock on
    // to later ones.
    set_clock_offset(std::chrono::nanoseconds(0));
    ASSERT_TRUE(r) << r.error().text();
    const auto created = scalar_text(d.conn, "SELECT created_at FROM catalog_items WHERE id = 'cat-rollator'");
    ASSERT_TRUE(created && first_created);
    // The times are compared as texts. The later time proves that cat-rollator was inserted anew.
    EXPECT_GT(*created, *first_created);
    EXPECT_EQ(scalar_text(d.conn, "SELECT name FROM catalog_items WHERE id = 'cat-ass'"), "ASS 100");
    EXPECT_EQ(count_rows(d.conn, "catalog_items"), 73);
}

// A file from before the servers remembered what each partner was sent:
// the documents of a patient shared with a practice count as sent to it, as
// their uploads sent them; a mirrored patient's and an unshared one's do not.
TEST(Migration, PartnerSharesStartWithTheDocumentsOfSharedPatients) {
    DataDb d;
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    auto patient = [&](const char* name, std::optional<std::string> assigned, std::optional<std::string> source) {
        fachdb::NewPatient p;
        // The name and birth date are members of the base PatientKey, so they are assigned through
        // a reference to that part; a designated initializer could not name them.
        static_cast<fachdb::PatientKey&>(p) = {name, "Muster", "1940-02-03"};
        p.assigned_partner_id = std::move(assigned);
        p.source_partner_id = std::move(source);
        auto id = fachdb::upsert_patient(d.conn, p);
        EXPECT_TRUE(id);
        return id.value_or("");
    };
    auto document = [&](const std::string& patient_id, const char* ref) {
        EXPECT_TRUE(fachdb::insert_patient_document(
            d.conn, {.patient_id = patient_id, .kategorie = "arztbrief", .file_name = "brief.pdf",
                     .mime_type = "application/pdf", .bytes = {'%', 'P', 'D', 'F'}, .uploaded_by = "a@b.c",
                     .remote_ref = ref}));
    };
    // The three patients cover the possible origins: assigned to a partner, received from one, and
    // neither. Each has one document, so the reference in the result tells which patient it came
    // from.
    document(patient("Anna", "praxis-b", std::nullopt), "dok-geteilt");
    document(patient("Bruno", std::nullopt, "pflege-a"), "dok-gespiegelt");
    document(patient("Clara", std::nullopt, std::nullopt), "dok-eigen");
    // The documents are stored under the current schema, and dropping the table then gives the
    // file the state from before shares were kept.
    exec(d.conn, "DROP TABLE partner_shares");
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    const std::string shares = "SELECT partner_id, record_family, remote_ref, state FROM partner_shares";
    // Only the document of the assigned patient appears, under that patient's partner. The state
    // is an empty text, as a NULL would be written as "<NULL>".
    EXPECT_EQ(rows_as_text(d.conn, shares), "praxis-b|patient_document|dok-geteilt||\n");
    // The table now exists but is empty. If the guard filled it whenever it found no rows, entries
    // removed on purpose would come back.
    exec(d.conn, "DELETE FROM partner_shares");
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    EXPECT_EQ(count_rows(d.conn, "partner_shares"), 0);  // filled once, when it is made
}

// Answers kept before their sizes and names were: each gets both once, and
// those that hold a secret go.
TEST(Migration, KeptAnswersGetTheirSizesAndNamesAndThoseWithASecretGo) {
    DataDb d;
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    // Both tables go, and the main one is made again without a size column, which gives the file
    // its earlier shape. The guard then has to add the column, compute the sizes and fill the
    // table of names.
    exec(d.conn, "DROP TABLE idempotency_key_names");
    exec(d.conn, "DROP TABLE idempotency_keys");
    exec(d.conn,
         "CREATE TABLE idempotency_keys (owner TEXT NOT NULL, idempotency_key TEXT NOT NULL, route TEXT NOT NULL, "
         "digest TEXT NOT NULL, status INTEGER NOT NULL, content_type TEXT NOT NULL, headers TEXT NOT NULL, "
         "body TEXT NOT NULL, created_at TEXT NOT NULL, PRIMARY KEY (owner, idempotency_key))");
    const std::string patient = R"({"dob":"1940-02-03","first_name":"Erika","id":"p-1","last_name":"Muster"})";
    // Two answers hold secrets, one as a recovery code and token, the other as an otpauth address
    // and base32 secret. The third is a patient record from which names can be read, and the last
    // is not JSON, which must not make the step fail.
    for (const auto& [key, route, body] : std::vector<std::array<std::string, 3>>{
             {"k-setup", "POST /setup", R"({"recovery_code":"AAAA-BBBB","token":"geheim"})"},
             {"k-mfa", "POST /mfa/setup", R"({"otpauth_uri":"otpauth://x","secret_base32":"GEHEIM"})"},
             {"k-patient", "POST /patients", patient},
             {"k-text", "POST /backup-now", "kein JSON"}})
        exec(d.conn,
             "INSERT INTO idempotency_keys VALUES ('Konto a@b.c', ?1, ?2, 'd', 200, 'application/json', "
             "'x-a: 1', ?3, '2026-01-01T00:00:00+00:00')",
             {key, route, body});
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    // The size is that of the body plus that of the headers, and "x-a: 1" has 6 characters. For
    // k-text this makes 9 + 6 = 15. The two answers with secrets are missing from the result.
    EXPECT_EQ(rows_as_text(d.conn, "SELECT idempotency_key, size FROM idempotency_keys ORDER BY idempotency_key"),
              "k-patient|" + std::to_string(patient.size() + 6) + "|\nk-text|15|\n");
    // The patient answer yields two names: its id, and first name, last name and birth date as one
    // JSON array. The array sorts first because "[" comes before "p". The answer that is not JSON
    // yields none.
    EXPECT_EQ(rows_as_text(d.conn, "SELECT idempotency_key, name FROM idempotency_key_names ORDER BY name"),
              "k-patient|[\"Erika\",\"Muster\",\"1940-02-03\"]|\nk-patient|p-1|\n");
    // Once: a later run of the steps leaves a removed name removed.
    exec(d.conn, "DELETE FROM idempotency_key_names WHERE name = 'p-1'");
    exec(d.conn, "CREATE TABLE spaeter (a TEXT)");
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    // Only the array with the person's name is left. The answer itself still holds the id in its
    // body, so a step that ran again would have brought "p-1" back and made it two.
    EXPECT_EQ(count_rows(d.conn, "idempotency_key_names"), 1);
}

TEST(Migration, AuditEntriesFromBeforeTheChainAreChainedByTheSchemaGuard) {
    DataDb d;
    // The entry b is inserted first but is an hour later than a. The chain must follow the time,
    // and the reversed ids and order of insertion make a mix-up visible.
    exec(d.conn, R"SQL(
CREATE TABLE audit_log (id TEXT PRIMARY KEY, actor TEXT NOT NULL, action TEXT NOT NULL, target_type TEXT,
    target_id TEXT, detail TEXT, at TEXT NOT NULL);
INSERT INTO audit_log VALUES ('b', 'a@pflege.de', 'request.create', 'request', 'r1', NULL, '2024-01-01T10:00:00+00:00');
INSERT INTO audit_log VALUES ('a', 'system', 'backup.created', NULL, NULL, 'snap', '2024-01-01T09:00:00+00:00');
)SQL");
    ASSERT_TRUE(ensure_fachdb_schema(d.conn));
    // The column seq is added by the guard and gives each entry its place in the chain: a from
    // 09:00 comes before b from 10:00.
    EXPECT_EQ(column_texts(d.conn, "SELECT id FROM audit_log ORDER BY seq"), (std::vector<std::string>{"a", "b"}));
    auto check = fachdb::load_audit_chain(d.conn);
    ASSERT_TRUE(check);
    EXPECT_EQ(check->kind, keystore::ChainCheckResult::Kind::Ok);
    // The count matters beside the Ok, since it shows that both old entries were taken into the
    // chain and that none was left out of the check.
    EXPECT_EQ(check->entries, 2);
}

TEST(Migration, FailingStepStopsTheGuardAndFailsAgainOnTheNextCall) {
    DataDb d;
    // A table of that name without the column that its index needs.
    exec(d.conn, "CREATE TABLE hausbesuche (id TEXT PRIMARY KEY, partner_id TEXT)");
    // The second round shows that a failed run is not remembered as done: the guard starts again,
    // meets the same step and reports the same error.
    for (int i = 0; i < 2; ++i) {
        auto r = ensure_fachdb_schema(d.conn);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "Datenbankfehler: no such column: status");
        // This table belongs to a step after the failing one. Its absence shows that the guard
        // stops at the first error and does not carry on with the rest.
        EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM sqlite_master WHERE name = 'kommunikations_threads'"), 0);
        // What ran before the failing step stays done.
        EXPECT_EQ(scalar_int(d.conn, "SELECT count(*) FROM sqlite_master WHERE name = 'medication_automations'"), 1);
        // The catalog was seeded before the failure and stays. It still has 73 rows after the
        // second round, so repeating the earlier steps adds nothing twice.
        EXPECT_EQ(count_rows(d.conn, "catalog_items"), 73);
        // The failing step must not leave a transaction open, or the next round would start inside
        // it.
        EXPECT_EQ(sqlite3_get_autocommit(d.conn.handle()), 1);
    }
}

}  // namespace
}  // namespace veltrano::fachdb_test
