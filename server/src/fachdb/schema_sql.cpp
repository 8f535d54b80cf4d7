/*
 * Holds the SQL scripts that create the tables and, for three of them, rebuild an existing one.
 * SQLite cannot alter a CHECK or NOT NULL rule in place, so a rebuild creates a `_neu` table,
 * copies the rows, drops the old table, renames the new one and recreates the indexes lost with
 * the drop. With foreign keys enforced, DROP TABLE first deletes the rows and cascades into child
 * tables, so enforcement must be off while `requests` or `patients` is rebuilt. The `requests`
 * rebuild runs once: a repeat would empty the transport columns, which it does not copy.
 */
#include "fachdb/schema_sql.hpp"

namespace veltrano::fachdb::schema_sql {

// IF NOT EXISTS makes the script repeatable but leaves an existing table untouched, so editing a
// column here does not reach databases that already have the table. `requests` has 25 columns
// here; `kRequestsRebuild` copies 33, so the other eight, `batch_id` to `rezept_gruppe`, must be
// added before it runs. Deleting a partner cascades through its requests to their medication
// lines, history, attachments and links, while `outbox`, `drafts` and the per-partner settings
// have no foreign key and keep their rows. Timestamps are TEXT compared as text, so writers must
// share one format that sorts by time.
const std::string_view kBaseScript = R"SQL(
CREATE TABLE IF NOT EXISTS partners (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    org_type TEXT NOT NULL CHECK (org_type IN ('praxis', 'service_provider')),
    x25519 BLOB NOT NULL,
    ed25519 BLOB NOT NULL,
    fingerprint TEXT NOT NULL UNIQUE,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS requests (
    id TEXT PRIMARY KEY,
    partner_id TEXT NOT NULL,
    direction TEXT NOT NULL CHECK (direction IN ('outgoing', 'incoming')),
    patient_first_name TEXT NOT NULL,
    patient_last_name TEXT NOT NULL,
    patient_dob TEXT NOT NULL,
    request_type TEXT NOT NULL CHECK (request_type IN ('prescription', 'follow_up', 'dressing_materials', 'aids', 'other')),
    urgency TEXT NOT NULL DEFAULT 'normal' CHECK (urgency IN ('normal', 'urgent')),
    description TEXT,
    status TEXT NOT NULL DEFAULT 'received' CHECK (status IN ('received', 'in_progress', 'info_requested', 'partially_approved', 'issued', 'rejected', 'completed')),
    quantity INTEGER,
    approved_quantity INTEGER,
    rejection_reason TEXT,
    frequency TEXT,
    duration_from TEXT,
    duration_to TEXT,
    wound_type TEXT,
    wound_location TEXT,
    wound_size TEXT,
    decubitus_grade TEXT,
    created_by TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    remote_ref TEXT,
    archived_at TEXT,
    FOREIGN KEY (partner_id) REFERENCES partners(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS request_medications (
    id TEXT PRIMARY KEY,
    request_id TEXT NOT NULL,
    medication_name TEXT NOT NULL,
    dosage TEXT,
    frequency TEXT,
    duration TEXT,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'approved', 'rejected')),
    rejection_reason TEXT,
    created_at TEXT NOT NULL,
    FOREIGN KEY (request_id) REFERENCES requests(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS status_history (
    id TEXT PRIMARY KEY,
    request_id TEXT NOT NULL,
    old_status TEXT NOT NULL,
    new_status TEXT NOT NULL,
    changed_by TEXT NOT NULL,
    changed_at TEXT NOT NULL,
    comment TEXT,
    FOREIGN KEY (request_id) REFERENCES requests(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS partner_assignments (
    id TEXT PRIMARY KEY,
    partner_id TEXT NOT NULL,
    employee_email TEXT NOT NULL,
    assigned_by TEXT NOT NULL,
    assigned_at TEXT NOT NULL,
    UNIQUE (partner_id, employee_email),
    FOREIGN KEY (partner_id) REFERENCES partners(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS patient_responsibility (
    id TEXT PRIMARY KEY,
    patient_first_name TEXT NOT NULL,
    patient_last_name TEXT NOT NULL,
    patient_dob TEXT NOT NULL,
    primary_employee_email TEXT NOT NULL,
    deputy_employee_email TEXT,
    updated_by TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (patient_first_name, patient_last_name, patient_dob)
);
CREATE TABLE IF NOT EXISTS audit_log (
    id TEXT PRIMARY KEY,
    actor TEXT NOT NULL,
    action TEXT NOT NULL,
    target_type TEXT,
    target_id TEXT,
    detail TEXT,
    at TEXT NOT NULL,
    seq INTEGER,
    hash TEXT
);
CREATE TABLE IF NOT EXISTS outbox (
    id TEXT PRIMARY KEY,
    partner_id TEXT NOT NULL,
    envelope_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    attempts INTEGER NOT NULL DEFAULT 0,
    last_attempt_at TEXT,
    last_error TEXT
);
CREATE TABLE IF NOT EXISTS processed_messages (
    message_id TEXT PRIMARY KEY,
    processed_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS wgs (
    id TEXT PRIMARY KEY,
    remote_ref TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    strasse TEXT,
    plz TEXT,
    ort TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted INTEGER NOT NULL DEFAULT 0,
    source_partner_id TEXT
);
CREATE TABLE IF NOT EXISTS patients (
    id TEXT PRIMARY KEY,
    remote_ref TEXT NOT NULL UNIQUE,
    wg_id TEXT,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL,
    dob TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted INTEGER NOT NULL DEFAULT 0,
    FOREIGN KEY (wg_id) REFERENCES wgs(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS medication_plans (
    id TEXT PRIMARY KEY,
    remote_ref TEXT NOT NULL UNIQUE,
    patient_id TEXT NOT NULL,
    version_number INTEGER NOT NULL,
    is_current INTEGER NOT NULL DEFAULT 0,
    file_name TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    file_blob BLOB NOT NULL,
    uploaded_by TEXT NOT NULL,
    uploaded_at TEXT NOT NULL,
    FOREIGN KEY (patient_id) REFERENCES patients(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS request_attachments (
    id TEXT PRIMARY KEY,
    request_id TEXT NOT NULL,
    file_name TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    file_blob BLOB NOT NULL,
    uploaded_by TEXT NOT NULL,
    uploaded_at TEXT NOT NULL,
    FOREIGN KEY (request_id) REFERENCES requests(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS request_attachment_links (
    attachment_id TEXT NOT NULL,
    request_id TEXT NOT NULL,
    PRIMARY KEY (attachment_id, request_id),
    FOREIGN KEY (attachment_id) REFERENCES request_attachments(id) ON DELETE CASCADE,
    FOREIGN KEY (request_id) REFERENCES requests(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS medications (
    id TEXT PRIMARY KEY,
    remote_ref TEXT NOT NULL UNIQUE,
    patient_id TEXT NOT NULL,
    name TEXT NOT NULL,
    wirkstoff TEXT,
    staerke TEXT,
    darreichungsform TEXT,
    dosierung TEXT,
    hinweis TEXT,
    pzn TEXT,
    status TEXT NOT NULL DEFAULT 'aktiv',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    created_by TEXT NOT NULL,
    FOREIGN KEY (patient_id) REFERENCES patients(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_medications_patient ON medications(patient_id);
CREATE TABLE IF NOT EXISTS patient_documents (
    id TEXT PRIMARY KEY,
    remote_ref TEXT NOT NULL UNIQUE,
    patient_id TEXT NOT NULL,
    kategorie TEXT NOT NULL,
    file_name TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    file_blob BLOB NOT NULL,
    notiz TEXT,
    uploaded_by TEXT NOT NULL,
    uploaded_at TEXT NOT NULL,
    FOREIGN KEY (patient_id) REFERENCES patients(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_patient_documents_patient ON patient_documents(patient_id);
CREATE TABLE IF NOT EXISTS archive_settings (
    id TEXT PRIMARY KEY,
    archive_delay_hours INTEGER NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS deadline_settings (
    id TEXT PRIMARY KEY,
    annahmeschluss_tage_vorher INTEGER NOT NULL,
    vorwarnung_tage_vorher INTEGER NOT NULL,
    notfall_ausnahme_erlaubt INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS partner_deadline_settings (
    partner_id TEXT PRIMARY KEY,
    annahmeschluss_tage_vorher INTEGER NOT NULL,
    vorwarnung_tage_vorher INTEGER NOT NULL,
    notfall_ausnahme_erlaubt INTEGER NOT NULL DEFAULT 0,
    received_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS versichertenkarten_regeln (
    id TEXT PRIMARY KEY,
    zeitfenster_json TEXT NOT NULL,
    quartalsregel TEXT NOT NULL CHECK (quartalsregel IN ('erste_woche', 'ab_erstem_werktag', 'individuell')),
    partner_ids_json TEXT,
    letzter_generierter_quartalsanfang TEXT,
    created_by TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS annahmezeiten_regeln (
    id TEXT PRIMARY KEY,
    hinweise_json TEXT NOT NULL,
    created_by TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS partner_annahmezeiten (
    partner_id TEXT PRIMARY KEY,
    hinweise_json TEXT NOT NULL,
    received_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS partner_request_limits (
    partner_id TEXT PRIMARY KEY,
    max_open_requests INTEGER,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS drafts (
    id TEXT PRIMARY KEY,
    partner_id TEXT NOT NULL,
    content_json TEXT NOT NULL,
    created_by TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS catalog_items (
    id TEXT PRIMARY KEY,
    kategorie TEXT NOT NULL,
    unterkategorie TEXT,
    name TEXT NOT NULL,
    wirkstoff TEXT,
    handelsnamen TEXT,
    darreichungsform TEXT,
    varianten TEXT NOT NULL,
    suchbegriffe TEXT,
    quelle TEXT NOT NULL DEFAULT 'beispiel',
    ist_organisationsspezifisch INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS employee_favorites (
    id TEXT PRIMARY KEY,
    employee_email TEXT NOT NULL,
    catalog_item_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE (employee_email, catalog_item_id),
    FOREIGN KEY (catalog_item_id) REFERENCES catalog_items(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_requests_partner ON requests(partner_id);
CREATE INDEX IF NOT EXISTS idx_requests_status ON requests(status);
CREATE INDEX IF NOT EXISTS idx_requests_direction ON requests(direction);
CREATE INDEX IF NOT EXISTS idx_requests_patient ON requests(patient_last_name, patient_first_name, patient_dob);
CREATE INDEX IF NOT EXISTS idx_requests_type ON requests(request_type);
CREATE INDEX IF NOT EXISTS idx_requests_created_at ON requests(created_at);
CREATE INDEX IF NOT EXISTS idx_medications_request ON request_medications(request_id);
CREATE INDEX IF NOT EXISTS idx_history_request ON status_history(request_id);
CREATE INDEX IF NOT EXISTS idx_audit_at ON audit_log(at);
CREATE INDEX IF NOT EXISTS idx_outbox_created ON outbox(created_at);
CREATE INDEX IF NOT EXISTS idx_patients_wg ON patients(wg_id);
CREATE INDEX IF NOT EXISTS idx_medication_plans_patient ON medication_plans(patient_id);
CREATE INDEX IF NOT EXISTS idx_request_attachments_request ON request_attachments(request_id);
CREATE INDEX IF NOT EXISTS idx_request_attachment_links_request ON request_attachment_links(request_id);
CREATE INDEX IF NOT EXISTS idx_catalog_items_kategorie ON catalog_items(kategorie);
CREATE INDEX IF NOT EXISTS idx_employee_favorites_email ON employee_favorites(employee_email);
)SQL";

// Nothing here declares a foreign key. `requests.batch_id` is a plain column too, so deleting a
// batch leaves its requests with the old id, and deleting a partner leaves that partner's
// automations in place; code that removes either has to deal with the rest itself. An automation
// carries the patient's names and date of birth as its own copy, so a change in `patients` does
// not reach it. The index puts `status` first because a search for one status up to a given
// `naechste_ausfuehrung` can then read a single run of entries, already in order of that column.
const std::string_view kBatchesAndAutomations = R"SQL(
CREATE TABLE IF NOT EXISTS request_batches (
    id TEXT PRIMARY KEY,
    general_note TEXT,
    created_by TEXT NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS medication_automations (
    id TEXT PRIMARY KEY,
    patient_first_name TEXT NOT NULL,
    patient_last_name TEXT NOT NULL,
    patient_dob TEXT NOT NULL,
    patient_remote_ref TEXT,
    partner_id TEXT NOT NULL,
    name TEXT NOT NULL,
    items_json TEXT NOT NULL,
    intervall_tage INTEGER NOT NULL,
    sicherheitsmodus TEXT NOT NULL CHECK (sicherheitsmodus IN ('vollautomatisch', 'freigabe_erforderlich')),
    status TEXT NOT NULL DEFAULT 'aktiv' CHECK (status IN ('aktiv', 'pausiert')),
    naechste_ausfuehrung TEXT NOT NULL,
    created_by TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_automations_naechste ON medication_automations(status, naechste_ausfuehrung);
)SQL";

// Deleting a partner removes its rows here and, through them, their `hausbesuch_verlauf` and
// `hausbesuch_dokumente` rows. Setting `deleted` to 1 is a plain update: nothing cascades, and the
// row's `remote_ref` stays taken, so a second insert with that reference still fails.
// `vorgeschlagen_von` may be NULL despite its CHECK, because SQLite refuses a row only when the
// condition is false and NULL IN (...) is NULL. The bounds `zeitraum_von` and `zeitraum_bis` are
// independent of `zeitraum_typ` as far as the table is concerned, so pairing them is up to the
// writer. A new value for one of the sets needs a table rebuild.
const std::string_view kHausbesuche = R"SQL(
CREATE TABLE IF NOT EXISTS hausbesuche (
    id TEXT PRIMARY KEY,
    remote_ref TEXT NOT NULL UNIQUE,
    partner_id TEXT NOT NULL,
    direction TEXT NOT NULL CHECK (direction IN ('outgoing', 'incoming')),
    patient_first_name TEXT NOT NULL,
    patient_last_name TEXT NOT NULL,
    patient_dob TEXT NOT NULL,
    patient_remote_ref TEXT,
    grund TEXT NOT NULL,
    grund_freitext TEXT,
    prioritaet TEXT NOT NULL DEFAULT 'routine' CHECK (prioritaet IN ('routine', 'bald', 'dringend', 'heute', 'notfall')),
    zeitraum_typ TEXT NOT NULL CHECK (zeitraum_typ IN ('heute', 'morgen', 'diese_woche', 'naechste_woche', 'zwischen', 'konkret')),
    zeitraum_von TEXT,
    zeitraum_bis TEXT,
    wunschzeit TEXT,
    hinweise TEXT,
    status TEXT NOT NULL DEFAULT 'neu_angefragt' CHECK (status IN ('neu_angefragt', 'in_pruefung', 'termin_vorgeschlagen', 'bestaetigt', 'durchgefuehrt', 'abgeschlossen', 'abgelehnt', 'storniert')),
    vorgeschlagen_von TEXT CHECK (vorgeschlagen_von IN ('praxis', 'pflegedienst')),
    vorgeschlagener_termin TEXT,
    bestaetigter_termin TEXT,
    ablehnungsgrund TEXT,
    durchfuehrung_notiz TEXT,
    wiederholung_intervall_tage INTEGER,
    deleted INTEGER NOT NULL DEFAULT 0,
    created_by TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (partner_id) REFERENCES partners(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS hausbesuch_verlauf (
    id TEXT PRIMARY KEY,
    hausbesuch_id TEXT NOT NULL,
    aktion TEXT NOT NULL,
    detail TEXT,
    akteur TEXT NOT NULL,
    erstellt_am TEXT NOT NULL,
    FOREIGN KEY (hausbesuch_id) REFERENCES hausbesuche(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS hausbesuch_dokumente (
    id TEXT PRIMARY KEY,
    remote_ref TEXT NOT NULL UNIQUE,
    hausbesuch_id TEXT NOT NULL,
    file_name TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    size_bytes INTEGER NOT NULL,
    file_blob BLOB NOT NULL,
    notiz TEXT,
    uploaded_by TEXT NOT NULL,
    uploaded_at TEXT NOT NULL,
    FOREIGN KEY (hausbesuch_id) REFERENCES hausbesuche(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_hausbesuche_partner ON hausbesuche(partner_id);
CREATE INDEX IF NOT EXISTS idx_hausbesuche_status ON hausbesuche(status);
CREATE INDEX IF NOT EXISTS idx_hausbesuch_verlauf_hausbesuch ON hausbesuch_verlauf(hausbesuch_id);
)SQL";

// `vorgang_id` can point into different tables depending on `vorgang_typ`, so it cannot have a
// foreign key: deleting the row it names leaves the thread and its messages in place. The two
// columns are indexed together, type first, so a lookup should give both. Deleting a partner
// removes its threads and, through them, their messages. `remote_ref` is unique in each table, so
// storing the same message twice fails on the second insert instead of doubling it. `gelesen_am`
// has no default and is NULL until a statement sets it.
const std::string_view kKommunikation = R"SQL(
CREATE TABLE IF NOT EXISTS kommunikations_threads (
    id TEXT PRIMARY KEY,
    remote_ref TEXT NOT NULL UNIQUE,
    partner_id TEXT NOT NULL,
    vorgang_typ TEXT NOT NULL CHECK (vorgang_typ IN ('hausbesuch', 'anfrage', 'allgemein')),
    vorgang_id TEXT,
    vorgang_remote_ref TEXT,
    patient_first_name TEXT,
    patient_last_name TEXT,
    patient_dob TEXT,
    titel TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    FOREIGN KEY (partner_id) REFERENCES partners(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS kommunikations_nachrichten (
    id TEXT PRIMARY KEY,
    remote_ref TEXT NOT NULL UNIQUE,
    thread_id TEXT NOT NULL,
    richtung TEXT NOT NULL CHECK (richtung IN ('eigene', 'partner')),
    text TEXT NOT NULL,
    gesendet_von TEXT NOT NULL,
    gesendet_am TEXT NOT NULL,
    gelesen_am TEXT,
    FOREIGN KEY (thread_id) REFERENCES kommunikations_threads(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_komm_threads_partner ON kommunikations_threads(partner_id);
CREATE INDEX IF NOT EXISTS idx_komm_threads_vorgang ON kommunikations_threads(vorgang_typ, vorgang_id);
CREATE INDEX IF NOT EXISTS idx_komm_nachrichten_thread ON kommunikations_nachrichten(thread_id);
)SQL";

// The two shapes of `kalender_termine` differ only in the category set.
#define VELTRANO_KALENDER_COLUMNS(categories)                                                                   \
    "    id TEXT PRIMARY KEY,\n"                                                                                \
    "    remote_ref TEXT NOT NULL UNIQUE,\n"                                                                    \
    "    partner_id TEXT,\n"                                                                                    \
    "    titel TEXT NOT NULL,\n"                                                                                \
    "    beschreibung TEXT,\n"                                                                                  \
    "    kategorie TEXT NOT NULL DEFAULT 'allgemein' CHECK (kategorie IN (" categories ")),\n"                  \
    "    farbe TEXT NOT NULL DEFAULT '#2563eb',\n"                                                              \
    "    ganztaegig INTEGER NOT NULL DEFAULT 0,\n"                                                              \
    "    start_zeit TEXT NOT NULL,\n"                                                                           \
    "    end_zeit TEXT NOT NULL,\n"                                                                             \
    "    ort TEXT,\n"                                                                                           \
    "    patient_first_name TEXT,\n"                                                                            \
    "    patient_last_name TEXT,\n"                                                                             \
    "    patient_dob TEXT,\n"                                                                                   \
    "    teilnehmer TEXT,\n"                                                                                    \
    "    wiederholung_typ TEXT NOT NULL DEFAULT 'keine' CHECK (wiederholung_typ IN ('keine', 'taeglich', "     \
    "'woechentlich', 'monatlich', 'jaehrlich')),\n"                                                             \
    "    wiederholung_bis TEXT,\n"                                                                              \
    "    status TEXT NOT NULL DEFAULT 'bestaetigt' CHECK (status IN ('vorgeschlagen', 'bestaetigt', "          \
    "'abgelehnt', 'storniert')),\n"                                                                             \
    "    vorgeschlagen_von TEXT CHECK (vorgeschlagen_von IN ('praxis', 'pflegedienst')),\n"                     \
    "    vorgeschlagener_start TEXT,\n"                                                                         \
    "    vorgeschlagener_ende TEXT,\n"                                                                          \
    "    ablehnungsgrund TEXT,\n"                                                                               \
    "    ersteller_rolle TEXT NOT NULL CHECK (ersteller_rolle IN ('praxis', 'pflegedienst')),\n"                \
    "    created_at TEXT NOT NULL,\n"                                                                           \
    "    updated_at TEXT NOT NULL,\n"                                                                           \
    "    FOREIGN KEY (partner_id) REFERENCES partners(id) ON DELETE CASCADE\n"

// Must follow the statement that gives the table its final name. Index names are shared across the
// database, so if this ran in the rebuild before the old table was dropped, IF NOT EXISTS would
// find the old indexes, create nothing, and the drop would then take them away. Each line ends in
// a semicolon and a line break because the compiler joins neighbouring literals into one script
// with nothing between them.
#define VELTRANO_KALENDER_INDEXES                                                                               \
    "CREATE INDEX IF NOT EXISTS idx_kalender_termine_partner ON kalender_termine(partner_id);\n"                \
    "CREATE INDEX IF NOT EXISTS idx_kalender_termine_zeitraum ON kalender_termine(start_zeit, end_zeit);\n"     \
    "CREATE INDEX IF NOT EXISTS idx_kalender_termine_status ON kalender_termine(status);\n"

// Accepts five categories; a row with 'versichertenkarten' fails the CHECK until
// `kKalenderRebuild` has run. On a database that already has the rebuilt table, IF NOT EXISTS
// skips the CREATE, so running this again does not narrow the set. The categories form one string
// literal, so their commas do not split the macro argument. Every set passed in must contain
// 'allgemein', the column's default, or an insert that leaves the category out would fail. The
// column macro ends without a comma after the foreign key, so the closing bracket can follow
// directly.
const std::string_view kKalenderFirstShape =
    "CREATE TABLE IF NOT EXISTS kalender_termine (\n" VELTRANO_KALENDER_COLUMNS(
        "'allgemein', 'besprechung', 'hausbesuch', 'frist', 'sonstiges'") ");\n" VELTRANO_KALENDER_INDEXES;

// SELECT * copies by position, which works because both tables expand from one column macro. A
// column added to the old table alone would make the counts differ and the INSERT fail, and a new
// order in the macro would put values under the wrong names. The new set contains all five old
// categories, so no row that passed the old CHECK is refused. The script opens no transaction: if
// it stopped between DROP and RENAME, the rows would exist only in `kalender_termine_neu`, so the
// caller should run it inside one. The first CREATE has no IF NOT EXISTS, so a leftover `_neu`
// table stops the script before anything is copied or dropped.
const std::string_view kKalenderRebuild =
    "CREATE TABLE kalender_termine_neu (\n" VELTRANO_KALENDER_COLUMNS(
        "'allgemein', 'besprechung', 'hausbesuch', 'frist', 'sonstiges', 'versichertenkarten'") ");\n"
    "INSERT INTO kalender_termine_neu SELECT * FROM kalender_termine;\n"
    "DROP TABLE kalender_termine;\n"
    "ALTER TABLE kalender_termine_neu RENAME TO kalender_termine;\n" VELTRANO_KALENDER_INDEXES;

#undef VELTRANO_KALENDER_COLUMNS
#undef VELTRANO_KALENDER_INDEXES

// `wg_id` becomes optional; every column is copied by name.
const std::string_view kPatientsRebuild = R"SQL(
CREATE TABLE patients_neu (
    id TEXT PRIMARY KEY,
    remote_ref TEXT NOT NULL UNIQUE,
    wg_id TEXT,
    first_name TEXT NOT NULL,
    last_name TEXT NOT NULL,
    dob TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted INTEGER NOT NULL DEFAULT 0,
    is_favorite INTEGER NOT NULL DEFAULT 0,
    assigned_partner_id TEXT,
    source_partner_id TEXT,
    aufnahme_notiz TEXT,
    zustimmung_status TEXT,
    versicherung_status TEXT NOT NULL DEFAULT 'unbekannt',
    versicherung_override_grund TEXT,
    versicherung_bestaetigt_am TEXT,
    dokumente_geprueft_am TEXT,
    FOREIGN KEY (wg_id) REFERENCES wgs(id) ON DELETE CASCADE
);
INSERT INTO patients_neu (id, remote_ref, wg_id, first_name, last_name, dob, created_at, updated_at, deleted,
    is_favorite, assigned_partner_id, source_partner_id, aufnahme_notiz, zustimmung_status, versicherung_status,
    versicherung_override_grund, versicherung_bestaetigt_am, dokumente_geprueft_am)
SELECT id, remote_ref, wg_id, first_name, last_name, dob, created_at, updated_at, deleted,
    is_favorite, assigned_partner_id, source_partner_id, aufnahme_notiz, zustimmung_status, versicherung_status,
    versicherung_override_grund, versicherung_bestaetigt_am, dokumente_geprueft_am
FROM patients;
DROP TABLE patients;
ALTER TABLE patients_neu RENAME TO patients;
CREATE INDEX IF NOT EXISTS idx_patients_wg ON patients(wg_id);
CREATE INDEX IF NOT EXISTS idx_patients_assigned_partner ON patients(assigned_partner_id);
)SQL";

// "transport" joins the request types and the eight transport columns are
// appended; the 33 earlier columns are copied by name, the new ones start NULL.
const std::string_view kRequestsRebuild = R"SQL(
CREATE TABLE requests_neu (
    id TEXT PRIMARY KEY,
    partner_id TEXT NOT NULL,
    direction TEXT NOT NULL CHECK (direction IN ('outgoing', 'incoming')),
    patient_first_name TEXT NOT NULL,
    patient_last_name TEXT NOT NULL,
    patient_dob TEXT NOT NULL,
    request_type TEXT NOT NULL CHECK (request_type IN ('prescription', 'follow_up', 'dressing_materials', 'aids', 'other', 'transport')),
    urgency TEXT NOT NULL DEFAULT 'normal' CHECK (urgency IN ('normal', 'urgent')),
    description TEXT,
    status TEXT NOT NULL DEFAULT 'received' CHECK (status IN ('received', 'in_progress', 'info_requested', 'partially_approved', 'issued', 'rejected', 'completed')),
    quantity INTEGER,
    approved_quantity INTEGER,
    rejection_reason TEXT,
    frequency TEXT,
    duration_from TEXT,
    duration_to TEXT,
    wound_type TEXT,
    wound_location TEXT,
    wound_size TEXT,
    decubitus_grade TEXT,
    created_by TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    remote_ref TEXT,
    archived_at TEXT,
    batch_id TEXT,
    patient_remote_ref TEXT,
    verordnungsart TEXT,
    heilmittel_leistungen TEXT,
    catalog_item_id TEXT,
    gewaehlte_variante TEXT,
    grund TEXT,
    rezept_gruppe INTEGER,
    transport_ziel TEXT,
    transport_einrichtung TEXT,
    transport_adresse TEXT,
    transport_termin TEXT,
    transport_regelmaessig TEXT,
    transport_rueckfahrt INTEGER,
    transport_art TEXT,
    transport_begleitperson INTEGER,
    FOREIGN KEY (partner_id) REFERENCES partners(id) ON DELETE CASCADE
);
INSERT INTO requests_neu (id, partner_id, direction, patient_first_name, patient_last_name, patient_dob,
    request_type, urgency, description, status, quantity, approved_quantity, rejection_reason, frequency,
    duration_from, duration_to, wound_type, wound_location, wound_size, decubitus_grade, created_by, created_at,
    updated_at, remote_ref, archived_at, batch_id, patient_remote_ref, verordnungsart, heilmittel_leistungen,
    catalog_item_id, gewaehlte_variante, grund, rezept_gruppe)
SELECT id, partner_id, direction, patient_first_name, patient_last_name, patient_dob,
    request_type, urgency, description, status, quantity, approved_quantity, rejection_reason, frequency,
    duration_from, duration_to, wound_type, wound_location, wound_size, decubitus_grade, created_by, created_at,
    updated_at, remote_ref, archived_at, batch_id, patient_remote_ref, verordnungsart, heilmittel_leistungen,
    catalog_item_id, gewaehlte_variante, grund, rezept_gruppe
FROM requests;
DROP TABLE requests;
ALTER TABLE requests_neu RENAME TO requests;
CREATE INDEX IF NOT EXISTS idx_requests_partner ON requests(partner_id);
CREATE INDEX IF NOT EXISTS idx_requests_status ON requests(status);
CREATE INDEX IF NOT EXISTS idx_requests_direction ON requests(direction);
CREATE INDEX IF NOT EXISTS idx_requests_patient ON requests(patient_last_name, patient_first_name, patient_dob);
CREATE INDEX IF NOT EXISTS idx_requests_type ON requests(request_type);
CREATE INDEX IF NOT EXISTS idx_requests_created_at ON requests(created_at);
CREATE INDEX IF NOT EXISTS idx_requests_remote_ref ON requests(remote_ref);
CREATE INDEX IF NOT EXISTS idx_requests_batch ON requests(batch_id);
CREATE INDEX IF NOT EXISTS idx_requests_patient_remote_ref ON requests(patient_remote_ref);
CREATE INDEX IF NOT EXISTS idx_requests_catalog_item ON requests(catalog_item_id);
CREATE INDEX IF NOT EXISTS idx_requests_archived_at ON requests(archived_at);
CREATE INDEX IF NOT EXISTS idx_requests_batch_rezept_gruppe ON requests(batch_id, rezept_gruppe);
)SQL";

}  // namespace veltrano::fachdb::schema_sql
