// Living groups and patients as the practice mirrors them, and answers about
// a shared patient: each partner touches only its own mirrors, a patient
// waits for its group, and an erased patient refuses every later message.
#include <gtest/gtest.h>

#include <string>

#include "fachdb/patient_erasure.hpp"
#include "relay/e2e.hpp"
#include "relay/envelope.hpp"
#include "relay/inbound.hpp"
#include "relay/relay_org.hpp"

namespace veltrano::relay_test {
namespace {

using namespace veltrano::relay;
using Kind = InboundOutcome::Kind;

// Here too both care services are partners of the practice. The tests write through send and
// compare the mirrored rows as text, so a change to the columns in patients() changes the expected
// strings in several tests.
class InboundPatients : public ::testing::Test {
protected:
    TestOrg praxis{"Praxis Dr. Weber", "praxis"};
    TestOrg pflege{"Pflegedienst Sonnenschein", "service_provider"};
    TestOrg fremd{"Pflege Fremd", "service_provider"};
    std::string pflege_id = praxis.add_partner(pflege);
    std::string fremd_id = praxis.add_partner(fremd);
    int next_message = 0;

    // Takes the envelope by value to stamp a fresh id on the copy. Without that, sending the same
    // patient twice would count as a duplicate and the second message would not be applied; it
    // also lets the tests leave message_id empty.
    InboundOutcome send(TestOrg& from, RelayEnvelope envelope) {
        std::visit([&](auto& kind) { kind.message_id = "m-" + std::to_string(++next_message); }, envelope);
        return deliver(from, praxis, envelope);
    }
    // No wg_ref means a patient without a group, which is a statement of its own: an upsert built
    // this way takes an existing patient out of its group.
    static PatientUpsert patient(const std::string& ref, std::optional<std::string> wg_ref = std::nullopt,
                                 const std::string& last = "Muster") {
        PatientUpsert e{};
        e.remote_ref = ref;
        e.wg_remote_ref = std::move(wg_ref);
        e.first_name = "Erika";
        e.last_name = last;
        e.dob = "1940-02-03";
        e.aufnahme_notiz = "Notiz";
        return e;
    }
    static WgUpsert wg(const std::string& ref, const std::string& name, bool deleted = false) {
        return WgUpsert{"", ref, name, std::nullopt, std::nullopt, std::string("Adorf"), deleted};
    }
    // The group is shown by its name, so the text proves that the sender's reference was resolved
    // to a local row. The LEFT JOIN keeps patients without a group, and ifnull keeps a NULL from
    // dropping the patient from the list.
    std::string patients() {
        return scalar(praxis, "SELECT group_concat(p.remote_ref || ':' || p.last_name || ':' || ifnull(w.name, '-') || ':' || "
                              "p.deleted || ':' || ifnull(p.zustimmung_status, '-') || ':' || p.versicherung_status || ':' || "
                              "ifnull(p.versicherung_override_grund, '-'), ' ') FROM (SELECT * FROM patients ORDER BY rowid) p "
                              "LEFT JOIN wgs w ON w.id = p.wg_id");
    }
};

TEST_F(InboundPatients, APatientWaitsForItsGroupAndKeepsThePracticesDecisions) {
    auto waiting = send(pflege, patient("p-1", std::string("wg-1")));
    EXPECT_EQ(waiting.kind, Kind::Deferred);
    EXPECT_EQ(waiting.text, "Patient für noch unbekannte WG wg-1 — versuche es beim nächsten Takt erneut");
    EXPECT_EQ(scalar(praxis, "SELECT count(*) FROM patients"), "0");

    // The deferred message stored nothing, so the patient has to be sent again once the group is
    // there; now the same content applies.
    ASSERT_EQ(send(pflege, wg("wg-1", "Sonnenhof")).kind, Kind::Processed);
    ASSERT_EQ(send(pflege, patient("p-1", std::string("wg-1"))).kind, Kind::Processed);
    EXPECT_EQ(patients(), "p-1:Muster:Sonnenhof:0:ausstehend:angefordert:-");

    // Stands for the practice's own decision, written past the relay. The upserts that follow
    // carry new master data and must leave this column alone.
    praxis.with_db([](db::Connection& conn) {
        return conn.execute("UPDATE patients SET zustimmung_status = 'angenommen' WHERE remote_ref = 'p-1'");
    });
    ASSERT_EQ(send(pflege, patient("p-1", std::nullopt, "Neumann")).kind, Kind::Processed);
    EXPECT_EQ(patients(), "p-1:Neumann:-:0:angenommen:angefordert:-");
    // Built with the default last name, so the row turns from Neumann back to Muster: an upsert
    // that marks a deletion still writes the other fields, and the row stays with deleted = 1.
    PatientUpsert gone = patient("p-1");
    gone.deleted = true;
    ASSERT_EQ(send(pflege, gone).kind, Kind::Processed);
    EXPECT_EQ(patients(), "p-1:Muster:-:1:angenommen:angefordert:-");

    // A deletion of a group never seen leaves it, marked deleted.
    ASSERT_EQ(send(pflege, wg("wg-2", "Birkenhof", true)).kind, Kind::Processed);
    EXPECT_EQ(scalar(praxis, "SELECT group_concat(remote_ref || ':' || deleted, ' ') FROM wgs"), "wg-1:0 wg-2:1");
}

TEST_F(InboundPatients, APartnerTouchesOnlyItsOwnMirrors) {
    ASSERT_EQ(send(pflege, wg("wg-1", "Sonnenhof")).kind, Kind::Processed);
    ASSERT_EQ(send(pflege, patient("p-1", std::string("wg-1"))).kind, Kind::Processed);
    // Both snapshots are taken before the foreign messages, so the comparison after the loop
    // covers the patient's fields as well as the name and owner of the group.
    const std::string before = patients();
    const std::string groups = scalar(praxis, "SELECT group_concat(name || ':' || source_partner_id) FROM wgs");

    // The second case is a new patient, p-2, placed in a group that exists but belongs to pflege.
    // It is rejected and not deferred: waiting would not make the group the sender's own.
    struct Case {
        RelayEnvelope envelope;
        std::string text;
    } cases[] = {
        {patient("p-1"), "Patient p-1 gehört nicht zu diesem Partner — verworfen"},
        {patient("p-2", std::string("wg-1")), "Datensatz wg-1 gehört nicht zum Absender — verworfen"},
        {wg("wg-1", "Fremd"), "Datensatz wg-1 gehört nicht zum Absender — verworfen"},
        {PatientApprovalStatus{"", "p-1", "abgelehnt"}, "Datensatz p-1 gehört nicht zum Absender — verworfen"},
        {VersicherungStatusChange{"", "p-1", "abgelehnt", std::nullopt},
         "Datensatz p-1 gehört nicht zum Absender — verworfen"},
    };
    for (auto& c : cases) {
        const auto outcome = send(fremd, c.envelope);
        EXPECT_EQ(outcome.kind, Kind::Rejected) << c.text;
        EXPECT_EQ(outcome.text, c.text);
    }
    EXPECT_EQ(patients(), before);
    EXPECT_EQ(scalar(praxis, "SELECT group_concat(name || ':' || source_partner_id) FROM wgs"), groups);

    // The practice's own patient is no partner's to change either.
    praxis.with_db([](db::Connection& conn) {
        // The row names no partner at all. Having no owner must count as not belonging to the
        // sender, or any partner that knew the reference could take the patient over.
        return conn.execute(
            "INSERT INTO patients (id, remote_ref, first_name, last_name, dob, created_at, updated_at, versicherung_status) "
            "VALUES ('own', 'p-own', 'A', 'B', 'C', 't', 't', 'angefordert')");
    });
    EXPECT_EQ(send(pflege, patient("p-own")).text, "Patient p-own gehört nicht zu diesem Partner — verworfen");

    // Answers about the sender's patient apply; about an unknown one they change nothing.
    EXPECT_EQ(send(pflege, PatientApprovalStatus{"", "p-1", "abgelehnt"}).kind, Kind::Processed);
    EXPECT_EQ(send(pflege, VersicherungStatusChange{"", "p-1", "bestaetigt", std::string("Notfall")}).kind,
              Kind::Processed);
    // An answer about an unknown patient counts as processed, so it is finished with and does not
    // wait for the patient as an upsert waits for its group.
    EXPECT_EQ(send(pflege, VersicherungStatusChange{"", "p-unbekannt", "bestaetigt", std::nullopt}).kind,
              Kind::Processed);
    EXPECT_EQ(scalar(praxis, "SELECT zustimmung_status || ':' || versicherung_status || ':' || "
                             "versicherung_override_grund FROM patients WHERE remote_ref = 'p-1'"),
              "abgelehnt:bestaetigt:Notfall");
}

TEST_F(InboundPatients, AnErasedPatientRefusesEveryLaterMessage) {
    ASSERT_EQ(send(pflege, patient("p-1")).kind, Kind::Processed);
    // The erasure finds the patient by name and date of birth, not by the partner's reference.
    auto erased = praxis.with_db([](db::Connection& conn) {
        return fachdb::erase_patient_data(conn, {"Erika", "Muster", "1940-02-03"});
    });
    ASSERT_TRUE(erased);
    const std::string before = patients();
    // These are the three kinds that touched this patient in the tests above. The upsert matters
    // most, since applying it would bring the erased name back.
    for (const RelayEnvelope& e : std::vector<RelayEnvelope>{
             patient("p-1"), PatientApprovalStatus{"", "p-1", "angenommen"},
             VersicherungStatusChange{"", "p-1", "bestaetigt", std::nullopt}}) {
        const auto outcome = send(pflege, e);
        EXPECT_EQ(outcome.kind, Kind::Rejected) << outcome.text;
    }
    EXPECT_EQ(patients(), before);
    // The row outlives the erasure with its reference p-1, while the name is replaced and the
    // consent is emptied. Comparing with fixed text also makes sure the snapshot was taken of an
    // erased patient.
    EXPECT_EQ(before, "p-1:[gelöscht]:-:1:-:unbekannt:-");
}

}  // namespace
}  // namespace veltrano::relay_test
