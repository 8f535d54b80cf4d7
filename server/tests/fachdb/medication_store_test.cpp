// Medications, medication plan versions and patient documents on a real
// encrypted data.db: what is stored, in which order it is listed, and what a
// failed statement leaves behind.
#include <gtest/gtest.h>

#include "core/util/uuid.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/fachdb_test_util.hpp"
#include "fachdb/medication_plans.hpp"
#include "fachdb/medications.hpp"
#include "fachdb/patient_documents.hpp"

namespace veltrano::fachdb_test {
namespace {

using namespace fachdb;

// Each test gets its own instance, so its own data.db: SetUp builds the schema in the empty file
// and then adds the patients p1 and p2, which the stores' rows must refer to. Tests build a record
// with medication(), store it through upsert(), and read the listing back through names(). Two
// patients are needed because many cases check that a row of one cannot be reached or moved
// through the other.
class MedicationStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The schema has to exist before a patient can be inserted, as DataDb opens a file without
        // tables. A fatal failure here or in add_patient keeps gtest from running the test body,
        // so no test runs on a half-built database.
        auto r = ensure_fachdb_schema(d.conn);
        ASSERT_TRUE(r) << r.error().text();
        add_patient("p1");
        add_patient("p2");
    }
    void add_patient(const std::string& id) {
        // This writes the row directly and names the columns it fills; the rest take their
        // defaults. The reference is derived from the id, "ref-p1" for p1, so the two patients
        // differ in it.
        auto r = insert_row(d.conn, "patients",
                            {{"id", id}, {"remote_ref", "ref-" + id}, {"first_name", "Erika"}, {"last_name", "Muster"},
                             {"dob", "1940-01-01"}, {"created_at", "t"}, {"updated_at", "t"}});
        ASSERT_TRUE(r) << r.error().message;
    }
    // A new medication with its name; a case sets what else it needs. The
    // content's members come from the record's declaration, which a
    // designated initializer cannot name.
    static NewMedication medication(std::string patient, std::string name, std::string by = "x") {
        NewMedication m;
        m.patient_id = std::move(patient);
        m.name = std::move(name);
        m.created_by = std::move(by);
        return m;
    }
    std::string upsert(NewMedication m) {
        auto id = upsert_medication(d.conn, m);
        // A function that returns a value cannot use ASSERT, so a failed upsert is recorded with
        // EXPECT and an empty id is returned. The test then goes on and its later checks fail too.
        EXPECT_TRUE(id) << id.error().text();
        return id ? *id : std::string();
    }
    std::vector<std::string> names(const std::string& patient) {
        auto rows = list_patient_medications(d.conn, patient);
        EXPECT_TRUE(rows);
        std::vector<std::string> out;
        // The order of the listing is kept, so comparing the vector checks sorting and status in
        // one go, for example "Gamma/abgesetzt" before "alpha/aktiv".
        for (const auto& r : *rows) out.push_back(r.name + "/" + r.status.str());
        return out;
    }
    DataDb d;
};

TEST_F(MedicationStore, UpsertCreatesUpdatesInPlaceAndNeverMovesOrRevives) {
    NewMedication first = medication("p1", "Ibuprofen", "arzt@praxis.example");
    // Only this record carries a pzn, so that the later upsert without one has something to clear.
    first.pzn = std::string("123");
    const std::string a = upsert(first);
    // The same patient, name and creator without a reference give a second row. An upsert finds
    // its row by remote_ref and not by name, so two equal prescriptions can stand side by side.
    const std::string b = upsert(medication("p1", "Ibuprofen", "arzt@praxis.example"));
    auto row_a = get_medication(d.conn, a);
    ASSERT_TRUE(row_a);
    EXPECT_NE(a, b);
    EXPECT_TRUE(is_uuid_v4(row_a->id) && is_uuid_v4(row_a->remote_ref));
    EXPECT_NE(row_a->id, row_a->remote_ref);
    EXPECT_EQ(row_a->status.text(), "aktiv");
    EXPECT_EQ(row_a->created_at, row_a->updated_at);

    // The status is moved off its default first; otherwise an upsert that reset it to "aktiv"
    // would go unnoticed.
    ASSERT_TRUE(set_medication_status(d.conn, a, "abgesetzt"));
    // By reference from another patient: the texts change, patient, status and creator stay; no pzn clears it.
    NewMedication moved = medication("p2", "Ibuprofen 400");
    moved.remote_ref = row_a->remote_ref;
    // An empty text is not the same as an absent one: wirkstoff must come back as "", while the
    // pzn left unset must come back as nullopt.
    moved.wirkstoff = std::string("");
    const std::string again = upsert(moved);
    EXPECT_EQ(again, a);
    auto changed = get_medication(d.conn, a);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->patient_id, "p1");
    EXPECT_EQ(changed->status.text(), "abgesetzt");
    EXPECT_EQ(changed->created_by, "arzt@praxis.example");
    EXPECT_EQ(changed->wirkstoff, std::optional<std::string>(""));
    EXPECT_EQ(changed->pzn, std::nullopt);
    // Only a and b are there. The upsert by reference changed a and added no third row.
    EXPECT_EQ(count_rows(d.conn, "medications"), 2);

    // A new reference keeps the given text; an unknown patient stores nothing.
    NewMedication shared = medication("p2", "Gamma");
    shared.remote_ref = "geteilt-1";
    const std::string c = upsert(shared);
    // The lookup by reference has two layers: value() takes the result of the query, and the
    // optional inside tells whether a row was found. An unknown reference is therefore an empty
    // optional and no error, whereas get_medication answers an unknown id with NotFound.
    ASSERT_TRUE(find_medication_by_remote_ref(d.conn, "geteilt-1").value());
    EXPECT_EQ(find_medication_by_remote_ref(d.conn, "geteilt-1").value()->id, c);
    EXPECT_FALSE(find_medication_by_remote_ref(d.conn, "fehlt").value());
    const std::string before = dump_all(d.conn);
    auto orphan = upsert_medication(d.conn, medication("niemand", "X"));
    ASSERT_FALSE(orphan);
    // The unknown patient shows up as a database error and not as NotFound, so a caller cannot
    // tell it from other failed statements by the kind alone.
    EXPECT_EQ(orphan.error().kind, FachDbError::Kind::Db);
    EXPECT_EQ(dump_all(d.conn), before);

    auto missing = set_medication_status(d.conn, "fehlt", "aktiv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, FachDbError::Kind::NotFound);
    EXPECT_EQ(get_medication(d.conn, "fehlt").error().kind, FachDbError::Kind::NotFound);
}

TEST_F(MedicationStore, ListPutsDiscontinuedFirstThenNamesWithoutCase) {
    // The names mix upper and lower case on purpose. A bytewise sort would give Beta, Gamma, Ibu,
    // alpha, since capitals come before small letters; the expected list has alpha before Beta.
    for (const char* n : {"Beta", "alpha", "Gamma", "Ibu"}) upsert(medication("p1", n));
    upsert(medication("p2", "Anderer"));
    auto rows = list_patient_medications(d.conn, "p1");
    ASSERT_TRUE(rows);
    for (const auto& r : *rows) {
        if (r.name == "Gamma") {
            ASSERT_TRUE(set_medication_status(d.conn, r.id, "abgesetzt"));
        }
    }
    EXPECT_EQ(names("p1"), (std::vector<std::string>{"Gamma/abgesetzt", "alpha/aktiv", "Beta/aktiv", "Ibu/aktiv"}));
    EXPECT_TRUE(names("unbekannt").empty());
}

TEST_F(MedicationStore, SuggestionsGroupByNameAndStrengthMostFrequentFirst) {
    struct Row {
        const char* name;
        std::optional<std::string> wirkstoff;
        std::optional<std::string> staerke;
    };
    // The ten rows form seven groups of name and strength: Ibuprofen with 400 mg (three rows),
    // with 600 mg (two) and without strength, then Dolormin, Ärztemuster, Öl-Tropfen and Zeta. The
    // three rows of 400 mg differ in wirkstoff, so the group has to settle on one value.
    for (const Row& r : std::vector<Row>{{"Ibuprofen", std::nullopt, "400 mg"},
                                         {"Ibuprofen", "Ibuprofen", "400 mg"},
                                         {"Ibuprofen", "Aibuprofen", "400 mg"},
                                         {"Ibuprofen", std::nullopt, "600 mg"},
                                         {"Ibuprofen", std::nullopt, "600 mg"},
                                         {"Ibuprofen", std::nullopt, std::nullopt},
                                         {"Dolormin", "ibuprofen-lysin", std::nullopt},
                                         {"Ärztemuster", std::nullopt, std::nullopt},
                                         {"Öl-Tropfen", "Fenchelöl", std::nullopt},
                                         {"Zeta", std::nullopt, std::nullopt}}) {
        NewMedication m = medication("p1", r.name);
        m.wirkstoff = r.wirkstoff;
        m.staerke = r.staerke;
        upsert(m);
    }

    auto texts = [&](const std::string& q) {
        auto s = suggest_medications(d.conn, q);
        EXPECT_TRUE(s);
        std::vector<std::string> out;
        for (const auto& x : *s)
            out.push_back(x.name + "|" + x.wirkstoff.value_or("-") + "|" + x.staerke.value_or("-"));
        return out;
    };
    // The counts are 3, 2, 1 and 1; the tie goes by name, so Dolormin precedes Ibuprofen without
    // strength. Dolormin is found through its wirkstoff alone. The 400 mg group shows a wirkstoff
    // although one of its rows has none.
    EXPECT_EQ(texts("ibu"), (std::vector<std::string>{"Ibuprofen|Ibuprofen|400 mg", "Ibuprofen|-|600 mg",
                                                      "Dolormin|ibuprofen-lysin|-", "Ibuprofen|-|-"}));
    // Every letter folds, the capital umlaut of a name as well as one inside.
    EXPECT_EQ(texts("ärzte"), (std::vector<std::string>{"Ärztemuster|-|-"}));
    // The query may match in the middle of a name, not just at its start.
    EXPECT_EQ(texts("rztemuster").size(), 1u);
    EXPECT_EQ(texts("öl"), (std::vector<std::string>{"Öl-Tropfen|Fenchelöl|-"}));
    EXPECT_EQ(texts("chelöl"), (std::vector<std::string>{"Öl-Tropfen|Fenchelöl|-"}));
    EXPECT_EQ(texts("ÖL"), (std::vector<std::string>{"Öl-Tropfen|Fenchelöl|-"}));
    EXPECT_EQ(texts("%").size(), 7u);
    EXPECT_EQ(texts("").size(), 7u);
    // With 25 new names there are 32 groups, and the answer stops at 20. The new rows belong to p2
    // while the others belong to p1: suggestions draw on all patients.
    for (int i = 0; i < 25; ++i) upsert(medication("p2", "Mittel " + std::to_string(i)));
    EXPECT_EQ(texts("").size(), 20u);
}

TEST_F(MedicationStore, PlanVersionsNumberAndKeepExactlyOneCurrent) {
    // Without a number the store assigns the next one itself; a number and a reference are passed
    // only to play a version received from a partner.
    auto add = [&](std::vector<std::uint8_t> bytes, std::optional<std::int64_t> number = std::nullopt,
                   std::optional<std::string> ref = std::nullopt) {
        return add_medication_plan_version(d.conn, {.patient_id = "p1", .file_name = "plan.pdf",
                                                    .mime_type = "application/pdf", .bytes = std::move(bytes),
                                                    .uploaded_by = "arzt@praxis.example", .remote_ref = std::move(ref),
                                                    .version_number = number});
    };
    auto first = add({1, 2, 3});
    ASSERT_TRUE(first);
    // A file of zero bytes is a valid version. It must be stored and read back as empty, not be
    // refused or taken for a missing file.
    auto second = add({});
    ASSERT_TRUE(second);
    auto rows = list_medication_plans(d.conn, "p1");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].id, second->id);
    EXPECT_EQ(second->version_number, 2);
    EXPECT_EQ((*rows)[0].version_number, 2);
    EXPECT_TRUE((*rows)[0].is_current);
    EXPECT_FALSE((*rows)[1].is_current);
    EXPECT_EQ(get_medication_plan_file(d.conn, "p1", first->id)->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(get_medication_plan_file(d.conn, "p1", second->id)->bytes.empty());
    // The file is looked up by patient and id together, so a valid plan id under the wrong patient
    // is answered like an unknown one.
    EXPECT_EQ(get_medication_plan_file(d.conn, "p2", first->id).error().kind, FachDbError::Kind::NotFound);

    // A received lower number is kept and still becomes the one current plan.
    auto received = add({9}, 1, "partner-plan");
    ASSERT_TRUE(received);
    // Sorting by rowid shows the order of insertion. Number 1 now occurs twice, and version 2 has
    // lost its flag to the received plan: the latest stored version is current, not the highest
    // number.
    EXPECT_EQ(rows_as_text(d.conn, "SELECT version_number, is_current FROM medication_plans ORDER BY rowid"),
              "1|0|\n2|0|\n1|1|\n");

    // A failed insert (reference taken) leaves the current plan where it was.
    const std::string before = dump_all(d.conn);
    auto duplicate = add({7}, std::nullopt, "partner-plan");
    ASSERT_FALSE(duplicate);
    // The dump contains is_current, so a flag taken from the old plan ahead of the failing insert,
    // and not put back, would show up as a difference.
    EXPECT_EQ(dump_all(d.conn), before);
    EXPECT_FALSE(add_medication_plan_version(d.conn, {.patient_id = "niemand", .file_name = "a", .mime_type = "b",
                                                      .uploaded_by = "c"}));
    EXPECT_EQ(get_medication_plan_file(d.conn, "p1", "fehlt").error().kind, FachDbError::Kind::NotFound);
    EXPECT_TRUE(list_medication_plans(d.conn, "p2")->empty());
}

TEST_F(MedicationStore, DocumentsKeepBytesSizeAndNewestFirst) {
    // The zero byte and 0xFF would be lost or altered if the content were handled as text at some
    // point. The seven bytes are also the size expected below.
    const std::vector<std::uint8_t> pdf = {'%', 'P', 'D', 'F', '-', 0, 0xFF};
    auto a = insert_patient_document(d.conn, {.patient_id = "p1", .kategorie = "arztbrief", .file_name = "a.pdf",
                                              .mime_type = "application/pdf", .bytes = pdf,
                                              .notiz = std::string("Notiz"), .uploaded_by = "pflege@example"});
    ASSERT_TRUE(a);
    // Both uploads could otherwise fall into the same instant. Only the first document exists yet,
    // so the statement without WHERE dates back just that one and the order is certain.
    exec(d.conn, "UPDATE patient_documents SET uploaded_at = '2000-01-01T00:00:00Z'");
    auto b = insert_patient_document(d.conn, {.patient_id = "p1", .kategorie = "sonstiges", .file_name = "leer",
                                              .mime_type = "image/png", .uploaded_by = "pflege@example"});
    ASSERT_TRUE(b);
    auto rows = list_patient_documents(d.conn, "p1");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].id, *b);
    EXPECT_EQ((*rows)[0].size_bytes, 0);
    EXPECT_EQ((*rows)[0].notiz, std::nullopt);
    EXPECT_EQ((*rows)[1].size_bytes, 7);
    EXPECT_NE((*rows)[0].remote_ref, (*rows)[1].remote_ref);
    auto file = get_patient_document_file(d.conn, "p1", *a);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->bytes, pdf);
    EXPECT_EQ(file->file_name, "a.pdf");
    EXPECT_TRUE(get_patient_document_file(d.conn, "p1", *b)->bytes.empty());
    EXPECT_EQ(get_patient_document_file(d.conn, "p2", *a).error().kind, FachDbError::Kind::NotFound);

    const std::string before = dump_all(d.conn);
    // The reference already belongs to the document stored second, which the listing put first, so
    // this insert must fail and leave the dump as it was.
    EXPECT_FALSE(insert_patient_document(d.conn, {.patient_id = "p1",
                                                  .kategorie = DokumentKategorie::as_read("x"),
                                                  .file_name = "x",
                                                  .mime_type = "x",
                                                  .uploaded_by = "x",
                                                  .remote_ref = (*rows)[0].remote_ref}));
    EXPECT_FALSE(insert_patient_document(d.conn, {.patient_id = "niemand",
                                                  .kategorie = DokumentKategorie::as_read("x"),
                                                  .file_name = "x",
                                                  .mime_type = "x",
                                                  .uploaded_by = "x"}));
    EXPECT_EQ(dump_all(d.conn), before);
    EXPECT_EQ(get_patient_document_file(d.conn, "p1", "fehlt").error().kind, FachDbError::Kind::NotFound);
}

}  // namespace
}  // namespace veltrano::fachdb_test
