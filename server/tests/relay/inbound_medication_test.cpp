// A patient's plans, documents and medications as the partner sharing the
// patient sends them: stored under the sender's references, found only among
// the patients the sender shares, and partner files checked like uploads.
#include <gtest/gtest.h>

#include <string>

#include "core/util/hex.hpp"
#include "relay/e2e.hpp"
#include "relay/envelope.hpp"
#include "relay/inbound.hpp"
#include "relay/relay_org.hpp"

namespace veltrano::relay_test {
namespace {

using namespace veltrano::relay;
using Kind = InboundOutcome::Kind;

// Sends medication plans, documents and medications between a care service and its partners and
// compares the stored rows and the answer texts. A message names its patient by a reference, which
// must lead to a patient shared with the sender; one still unknown makes the message wait, while a
// foreign or deleted one gets it rejected. Files arrive as hex and are stored with the type their
// content shows. A snapshot of the tables around a series of refused messages proves that they
// change nothing.
const std::string kPdfHex = "255044462d312e340a";

class InboundMedication : public ::testing::Test {
protected:
    TestOrg pflege{"Pflegedienst Sonnenschein", "service_provider"};
    TestOrg praxis{"Praxis Dr. Weber", "praxis"};
    TestOrg fremd{"Praxis Fremd", "praxis"};
    // Needs pflege and praxis to be built already, so the ids must stay declared below the
    // organisations.
    std::string praxis_id = pflege.add_partner(praxis);
    std::string fremd_id = pflege.add_partner(fremd);

    // Sets up the patients that the cases rely on: p1 and p2 are assigned to the practice and p3
    // to the other one. The messages use the ref- names, while the stored medications show the
    // local ids.
    void SetUp() override {
        // p4: an erased patient that still names its practice.
        exec(pflege, "INSERT INTO patients (id, remote_ref, first_name, last_name, dob, created_at, updated_at, "
                     "assigned_partner_id) VALUES ('p1', 'ref-p1', 'Erika', 'Muster', '1940-02-03', 't', 't', ?1), "
                     "('p2', 'ref-p2', 'Max', 'Muster', '1941-02-03', 't', 't', ?1), "
                     "('p3', 'ref-p3', 'Fremd', 'Muster', '1941-02-03', 't', 't', ?2), "
                     "('p4', 'ref-p4', '[gelöscht]', '[gelöscht]', '0000-00-00', 't', 't', ?1)",
             {praxis_id, fremd_id});
        exec(pflege, "UPDATE patients SET deleted = 1 WHERE id = 'p4'");
    }
    // An assertion can only be used in a function returning void, which the lambda is. A failure
    // ends the lambda and is recorded, but the calling test goes on.
    static void exec(TestOrg& org, const std::string& sql, const db::Params& params = {}) {
        org.with_db([&](db::Connection& conn) {
            auto r = conn.execute(sql, params);
            ASSERT_TRUE(r) << r.error().message;
        });
    }
    InboundOutcome send(TestOrg& from, TestOrg& to, const RelayEnvelope& envelope) {
        return deliver(from, to, envelope);
    }
    // The declared type is image/png while the default content is a PDF, so a stored
    // application/pdf can only come from the bytes.
    static MedicationPlanUpsert plan(const std::string& id, const std::string& ref, const std::string& patient,
                                     std::int64_t version, const std::string& hex = kPdfHex) {
        return MedicationPlanUpsert{id, ref, patient, version, "plan.pdf", "image/png", hex, "arzt@praxis.example"};
    }
    // Only the fields the tests compare can be set, and the optional ones after the active
    // ingredient stay empty.
    static MedicationUpsert medication(const std::string& id, const std::string& ref, const std::string& patient,
                                       const std::string& name, const std::string& status) {
        return MedicationUpsert{id,           ref,          patient,      name,         std::string("Ibuprofen"),
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                fachdb::MedicationStatus::as_read(status)};
    }
    // Gives plans, medications, the number of documents and the number of processed messages,
    // separated by slashes. The coalesce turns an empty table into an empty text; otherwise the
    // NULL from group_concat would make the whole result NULL. Rows are sorted by rowid so that
    // equal contents give equal strings.
    std::string everything(TestOrg& org) {
        return scalar(org, "SELECT coalesce((SELECT group_concat(remote_ref || ':' || version_number || ':' || "
                           "is_current || ':' || mime_type, ' ') FROM (SELECT * FROM medication_plans ORDER BY rowid)), "
                           "'') || '/' || coalesce((SELECT group_concat(remote_ref || ':' || patient_id || ':' || name "
                           "|| ':' || status || ':' || created_by, ' ') FROM (SELECT * FROM medications ORDER BY "
                           "rowid)), '') || '/' || "
                           "(SELECT count(*) FROM patient_documents) || '/' || (SELECT count(*) FROM processed_messages)");
    }
};

TEST_F(InboundMedication, PlanVersionsKeepTheSendersNumberAndTheNewestIsCurrent) {
    EXPECT_EQ(send(praxis, pflege, plan("m1", "plan-a", "ref-p1", 2)).kind, Kind::Processed);
    // Version 1 arrives after version 2 and still becomes the current plan, as the expected rows
    // show: plan-a:2:0 and plan-b:1:1. The order of arrival decides, not the number, and the
    // number is stored as sent.
    EXPECT_EQ(send(praxis, pflege, plan("m2", "plan-b", "ref-p1", 1)).kind, Kind::Processed);
    // This plan is for another patient. Both plan-b and plan-c end up current, so the flag is kept
    // for each patient separately.
    EXPECT_EQ(send(praxis, pflege, plan("m3", "plan-c", "ref-p2", 7)).kind, Kind::Processed);
    // The stored type is the one the bytes show, not the envelope's.
    EXPECT_EQ(scalar(pflege, "SELECT group_concat(remote_ref || ':' || version_number || ':' || is_current || ':' || "
                             "mime_type || ':' || uploaded_by || ':' || hex(file_blob), ' ') FROM "
                             "(SELECT * FROM medication_plans ORDER BY rowid)"),
              "plan-a:2:0:application/pdf:arzt@praxis.example:255044462D312E340A "
              "plan-b:1:1:application/pdf:arzt@praxis.example:255044462D312E340A "
              "plan-c:7:1:application/pdf:arzt@praxis.example:255044462D312E340A");
}

TEST_F(InboundMedication, RefusedPlansAndDocumentsLeaveNothingAndAreNotRetriedUnlessThePatientMayStillCome) {
    // Gives the later cases something to damage: a current plan whose flag must survive, and a
    // reference that is already taken.
    ASSERT_EQ(send(praxis, pflege, plan("m0", "plan-a", "ref-p1", 1)).kind, Kind::Processed);
    const std::string before = everything(pflege);
    struct Case {
        TestOrg* from;
        MedicationPlanUpsert envelope;
        Kind kind;
        std::string text;
    };
    // This many zeros are 15,728,641 bytes, one more than 15 MB. With the four bytes put in front
    // in the size case, the file is five bytes too large.
    const std::string big(2 * 15 * 1024 * 1024 + 2, '0');
    // The first case combines an unknown patient with invalid hex and is deferred, so the patient
    // is looked up before the file is decoded. An empty file passes as hex but has no recognisable
    // type, and is therefore refused for its type.
    for (const Case& c : std::vector<Case>{
             {&praxis, plan("m1", "plan-x", "ref-neu", 1, "zz"), Kind::Deferred,
              "Medikamentenplan für noch unbekannten Patienten ref-neu — versuche es beim nächsten Takt erneut"},
             {&fremd, plan("m2", "plan-x", "ref-p1", 1), Kind::Rejected,
              "Datensatz ref-p1 gehört nicht zum Absender — verworfen"},
             {&praxis, plan("m3", "plan-x", "ref-p1", 1, "abc"), Kind::Rejected, "ungültige Datei-Hex"},
             {&praxis, plan("m4", "plan-x", "ref-p1", 1, "474946383961"), Kind::Rejected,
              "nur PDF, JPG oder PNG sind erlaubt"},
             {&praxis, plan("m5", "plan-x", "ref-p1", 1, ""), Kind::Rejected, "nur PDF, JPG oder PNG sind erlaubt"},
             {&praxis, plan("m6", "plan-x", "ref-p1", 1, "25504446" + big), Kind::Rejected,
              "Datei ist größer als 15 MB"},
             {&praxis, plan("m9", "plan-x", "ref-p4", 1), Kind::Rejected, "Patient ref-p4 wurde gelöscht — verworfen"},
         }) {
        const auto out = send(*c.from, pflege, c.envelope);
        EXPECT_EQ(out.kind, c.kind) << c.envelope.message_id;
        EXPECT_EQ(out.text, c.text) << c.envelope.message_id;
    }
    // The message id is new but plan-a is already stored, so the insert fails in the database. The
    // plan must not replace the stored one, although it carries a higher version.
    const auto dup = send(praxis, pflege, plan("m7", "plan-a", "ref-p1", 2));
    EXPECT_EQ(dup.kind, Kind::Rejected);
    // Searching backwards from position 0 makes this a test of the beginning only, because the
    // rest of the text comes from the database.
    EXPECT_EQ(dup.text.rfind("Datenbankfehler: ", 0), 0u) << dup.text;
    // The digest contains the current flag, so a failed insert must not have switched off the flag
    // of the old plan. The unchanged message count covers the deferred case as well.
    EXPECT_EQ(everything(pflege), before);
    // The largest file an upload may carry passes.
    EXPECT_EQ(send(praxis, pflege, plan("m8", "plan-y", "ref-p1", 2, kPdfHex + std::string(2 * 15 * 1024 * 1024 - 18, '0')))
                  .kind,
              Kind::Processed);
}

// Turns the direction round: the practice receives, and the patient belongs to the care service
// that is named as its source. A second care service is needed to show that being a partner is not
// enough.
TEST_F(InboundMedication, DocumentsArriveAtThePracticeFromTheCareServiceOfThePatient) {
    TestOrg pflege2{"Pflege Zwei", "service_provider"};
    const std::string pflege_id = praxis.add_partner(pflege);
    const std::string pflege2_id = praxis.add_partner(pflege2);
    // At the practice the owner stands in source_partner_id, whereas the care service's patients
    // in SetUp use assigned_partner_id.
    exec(praxis, "INSERT INTO patients (id, remote_ref, first_name, last_name, dob, created_at, updated_at, "
                 "source_partner_id) VALUES ('q1', 'ref-p1', 'Erika', 'Muster', '1940-02-03', 't', 't', ?1)",
         {pflege_id});
    // Eighteen digits make the 9 bytes expected as size_bytes, and the envelope below wrongly
    // calls the file a PDF.
    const std::string png = "89504e470d0a1a0a00";
    PatientDocumentUpsert doc{"d1", "doc-1", "ref-p1", "arztbrief", "brief.png", "application/pdf",
                              png,  "Bitte lesen", "team@pflege.example"};
    EXPECT_EQ(send(pflege, praxis, doc).kind, Kind::Processed);
    EXPECT_EQ(scalar(praxis, "SELECT patient_id || ':' || remote_ref || ':' || kategorie || ':' || file_name || ':' || "
                             "mime_type || ':' || size_bytes || ':' || notiz || ':' || uploaded_by || ':' || "
                             "lower(hex(file_blob)) FROM patient_documents"),
              "q1:doc-1:arztbrief:brief.png:image/png:9:Bitte lesen:team@pflege.example:" + png);
    PatientDocumentUpsert other = doc;
    // Message id and document reference are both changed, so the refusal can only be due to the
    // patient not being the sender's.
    other.message_id = "d2";
    other.remote_ref = "doc-2";
    const auto refused = send(pflege2, praxis, other);
    EXPECT_EQ(refused.kind, Kind::Rejected);
    EXPECT_EQ(refused.text, "Datensatz ref-p1 gehört nicht zum Absender — verworfen");
    // The sender is now the right care service but the patient is unknown to the practice, which
    // leads to waiting instead of a refusal.
    other.message_id = "d3";
    other.patient_remote_ref = "ref-spaeter";
    EXPECT_EQ(send(pflege, praxis, other).text,
              "Aufnahme-Dokument für noch unbekannten Patienten ref-spaeter — versuche es beim nächsten Takt erneut");
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM patient_documents"), "1");
}

TEST_F(InboundMedication, MedicationsCarryTheSentStatusAndStayWithTheirPatient) {
    EXPECT_EQ(send(praxis, pflege, medication("m1", "med-1", "ref-p1", "Ibu", "abgesetzt")).kind, Kind::Processed);
    // The known reference med-1 updates the medication in place: the snapshot shows one row with
    // the new name. A discontinued medication may become active again, because the status is taken
    // as sent.
    EXPECT_EQ(send(praxis, pflege, medication("m2", "med-1", "ref-p1", "Ibu 400", "aktiv")).kind, Kind::Processed);
    EXPECT_EQ(send(praxis, pflege, medication("m3", "med-2", "ref-p2", "Para", "aktiv")).kind, Kind::Processed);
    const std::string stored = everything(pflege);
    // The part before the first slash is empty as there are no plans. The creator is the partner's
    // name, not an address, and the last two numbers stand for no documents and three processed
    // messages.
    EXPECT_EQ(stored, "/med-1:p1:Ibu 400:aktiv:Praxis Dr. Weber med-2:p2:Para:aktiv:Praxis Dr. Weber/0/3");

    struct Case {
        TestOrg* from;
        MedicationUpsert envelope;
        Kind kind;
        std::string text;
    };
    // Both the patient and the medication must fit. The practice may not move med-1 from p1 to p2,
    // though both are its patients. The other practice fails first on a patient that is not its
    // own, and then, with its own patient p3, on the medication that belongs to p1.
    for (const Case& c : std::vector<Case>{
             {&praxis, medication("m4", "med-1", "ref-p2", "Umgezogen", "aktiv"), Kind::Rejected,
              "Medikament med-1 gehört zu einem anderen Patienten — verworfen"},
             {&fremd, medication("m5", "med-1", "ref-p1", "Fremd", "aktiv"), Kind::Rejected,
              "Datensatz ref-p1 gehört nicht zum Absender — verworfen"},
             {&fremd, medication("m6", "med-1", "ref-p3", "Fremd", "aktiv"), Kind::Rejected,
              "Medikament med-1 gehört zu einem anderen Patienten — verworfen"},
             {&praxis, medication("m7", "med-9", "ref-neu", "Neu", "aktiv"), Kind::Deferred,
              "Medikament für noch unbekannten Patienten ref-neu — versuche es beim nächsten Takt erneut"},
         }) {
        const auto out = send(*c.from, pflege, c.envelope);
        EXPECT_EQ(out.kind, c.kind) << c.envelope.message_id;
        EXPECT_EQ(out.text, c.text) << c.envelope.message_id;
    }
    // The count of three processed messages is unchanged too, so neither the refused messages nor
    // the waiting one were entered as done.
    EXPECT_EQ(everything(pflege), stored);
}

}  // namespace
}  // namespace veltrano::relay_test
