// Erasure of one patient key on a real data.db: what goes, what stays with
// other patients, and that a failure halfway leaves everything as it was.
#include <gtest/gtest.h>

#include "core/util/uuid.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/fachdb_test_util.hpp"
#include "fachdb/partners.hpp"
#include "fachdb/patient_erasure.hpp"
#include "fachdb/patients.hpp"

namespace veltrano::fachdb_test {
namespace {

using namespace fachdb;

// Sets up one partner and two register patients with the same birth date, partner and note, so
// only the names and references separate the patient to erase from the one who must stay. The
// helpers then spread traces of both over requests, attachments, links, drafts and the outbox. The
// tests call erase_patient_data with the key and compare what the tables hold afterwards.
class PatientErasure : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensure_fachdb_schema(d.conn));
        PublicKey k{};
        // Has to come before the patients, because patient() puts this id into each row it
        // creates.
        partner = *upsert_partner(d.conn, "Praxis", "praxis", k, k, "FP-1");
        erased_ref = patient("Zacharias", "Quellmann");
        other_ref = patient("Ottilie", "Beispiel");
    }
    std::string patient(const std::string& first, const std::string& last) {
        // Partner and note are filled in so that the test can see them vanish from the erased
        // patient; the note must survive on the other.
        NewPatient p{first, last, "1931-07-19", std::nullopt, std::nullopt, partner, std::nullopt,
                     std::string("Notiz"), std::nullopt};
        auto id = upsert_patient(d.conn, p);
        EXPECT_TRUE(id);
        // Hands back the reference the store assigned, not the row id, because requests, draft
        // entries and outbox messages point to a patient by that reference.
        return get_patient(d.conn, *id)->remote_ref;
    }
    // Without patient_ref the column is NULL, and the request can be tied to a patient only by
    // names and birth date. The birth date is always that of the key.
    std::string request(const std::string& first, const std::string& last, std::optional<std::string> patient_ref) {
        const std::string id = new_uuid_v4();
        auto r = insert_row(d.conn, "requests",
                            {{"id", id}, {"partner_id", partner}, {"direction", "outgoing"},
                             {"patient_first_name", first}, {"patient_last_name", last},
                             {"patient_dob", "1931-07-19"}, {"request_type", "prescription"}, {"status", "received"},
                             {"created_by", "a@b"}, {"created_at", "2026-01-01T00:00:00+00:00"},
                             {"updated_at", "2026-01-01T00:00:00+00:00"}, {"remote_ref", new_uuid_v4()},
                             {"patient_remote_ref", patient_ref}});
        EXPECT_TRUE(r) << r.error().message;
        return id;
    }
    // request_id names the request that owns the file; further requests that use it are added with
    // link(). The caller picks the id, so the survivors can be listed by name.
    void attachment(const std::string& id, const std::string& request_id) {
        auto r = insert_row(d.conn, "request_attachments",
                            {{"id", id}, {"request_id", request_id}, {"file_name", "f.pdf"},
                             {"mime_type", "application/pdf"}, {"size_bytes", 1}, {"file_blob", db::Param::Blob{1}},
                             {"uploaded_by", "a@b"}, {"uploaded_at", "2026-01-01T00:00:00+00:00"}});
        ASSERT_TRUE(r) << r.error().message;
    }
    void link(const std::string& attachment_id, const std::string& request_id) {
        ASSERT_TRUE(insert_row(d.conn, "request_attachment_links",
                               {{"attachment_id", attachment_id}, {"request_id", request_id}}));
    }
    void draft(const std::string& id, const std::string& content) {
        ASSERT_TRUE(insert_row(d.conn, "drafts",
                               {{"id", id}, {"partner_id", partner}, {"content_json", content}, {"created_by", "a@b"},
                                {"created_at", "t"}, {"updated_at", "t"}}));
    }
    void outbox(const std::string& id, const std::string& envelope) {
        ASSERT_TRUE(insert_row(d.conn, "outbox",
                               {{"id", id}, {"partner_id", partner}, {"envelope_json", envelope}, {"created_at", "t"}}));
    }
    // Builds one entry of the "patienten" array. Last name and birth date never fit the key, and
    // patientId is the same in each entry, so remoteRef is what ties an entry to its patient.
    std::string draft_entry(const std::string& first, const std::string& ref) {
        return R"({"patientId":"x","remoteRef":")" + ref + R"(","firstName":")" + first +
               R"(","lastName":"L","dob":"2000-01-01","posten":[]})";
    }

    DataDb d;
    std::string partner, erased_ref, other_ref;
    // Must equal what SetUp stored for erased_ref, including the birth date fixed in patient().
    const PatientKey key{"Zacharias", "Quellmann", "1931-07-19"};
};

TEST_F(PatientErasure, RemovesTheKeysTracesAndKeepsWhatServesOthers) {
    // No reference here, so the erasure has to find this request by names and birth date.
    const std::string by_name = request("Zacharias", "Quellmann", std::nullopt);
    const std::string by_ref = request("Z.", "Q.", erased_ref);  // another spelling, same register patient
    const std::string others = request("Ottilie", "Beispiel", other_ref);
    // Three cases: "own" hangs on an erased request alone and goes; "shared" belongs to an erased
    // request but is linked from Ottilie's, so it stays; "theirs" belongs to Ottilie's request and
    // stays although an erased one links to it.
    attachment("own", by_name);
    attachment("shared", by_ref);
    link("shared", others);
    attachment("theirs", others);
    link("theirs", by_name);
    // A draft whose only entry is the erased patient goes as a whole, while "mixed" below loses
    // one entry and remains.
    draft("only", R"({"patienten":[)" + draft_entry("Zacharias", erased_ref) + "]}");
    draft("mixed", R"({"allgemeineNotiz":"n","patienten":[)" + draft_entry("Zacharias", erased_ref) + "," +
                       draft_entry("Ottilie", other_ref) + "]}");
    outbox("o1", R"({"kind":"patient_upsert","message_id":"m","remote_ref":")" + erased_ref +
                     R"(","first_name":"Zacharias","last_name":"Quellmann","dob":"1931-07-19","deleted":false})");
    // Carries no reference, only the names and birth date under the patient_ prefix, and must be
    // dropped as well.
    outbox("o2", R"({"kind":"request_new","message_id":"m2","patient_first_name":"Zacharias",)"
                 R"("patient_last_name":"Quellmann","patient_dob":"1931-07-19"})");
    outbox("o3", R"({"kind":"patient_upsert","message_id":"m3","remote_ref":")" + other_ref + R"("})");
    ASSERT_TRUE(upsert_patient_responsibility(d.conn, "Zacharias", "Quellmann", "1931-07-19", "p@x", std::nullopt, "a"));

    auto r = erase_patient_data(d.conn, key);
    ASSERT_TRUE(r) << r.error().text();
    // Counts by_name and by_ref.
    EXPECT_EQ(r->requests_anonymised, 2);
    // All three requests still exist, as erasing overwrites the personal fields instead of
    // deleting rows. Ottilie comes first because "O" sorts before "[" in byte order.
    EXPECT_EQ(rows_as_text(d.conn, "SELECT patient_first_name, patient_dob FROM requests ORDER BY patient_first_name"),
              "Ottilie|1931-07-19|\n[gelöscht]|0000-00-00|\n[gelöscht]|0000-00-00|\n");
    EXPECT_EQ(column_texts(d.conn, "SELECT id FROM request_attachments ORDER BY id"),
              (std::vector<std::string>{"shared", "theirs"}));
    EXPECT_EQ(column_texts(d.conn, "SELECT id FROM drafts"), std::vector<std::string>{"mixed"});
    // Ottilie's entry was at index 1 and is now at 0, so the erased entry was taken out of the
    // array and not just blanked.
    EXPECT_EQ(scalar_text(d.conn, "SELECT json_extract(content_json, '$.patienten[0].firstName') FROM drafts"), "Ottilie");
    EXPECT_EQ(scalar_int(d.conn, "SELECT json_array_length(content_json, '$.patienten') FROM drafts"), 1);
    EXPECT_EQ(column_texts(d.conn, "SELECT id FROM outbox"), std::vector<std::string>{"o3"});
    EXPECT_EQ(count_rows(d.conn, "patient_responsibility"), 0);

    // The register row can still be found by its reference, but is now recognisable as erased and
    // has lost its partner and note.
    auto tomb = get_patient_by_remote_ref(d.conn, erased_ref);
    ASSERT_TRUE(tomb && *tomb);
    EXPECT_TRUE(is_erased_patient(**tomb));
    EXPECT_FALSE((*tomb)->assigned_partner_id);
    EXPECT_FALSE((*tomb)->aufnahme_notiz);
    EXPECT_EQ((*get_patient_by_remote_ref(d.conn, other_ref))->aufnahme_notiz, "Notiz");
}

TEST_F(PatientErasure, AFailureHalfwayLeavesEverythingAsItWas) {
    // Gives the erasure something to change before it reaches the responsibility that stops it.
    request("Zacharias", "Quellmann", erased_ref);
    ASSERT_TRUE(upsert_patient_responsibility(d.conn, "Zacharias", "Quellmann", "1931-07-19", "p@x", std::nullopt, "a"));
    // Added behind the store's back: the erasure fails after requests and
    // patients have already been changed.
    exec(d.conn, "CREATE TRIGGER refuse BEFORE DELETE ON patient_responsibility BEGIN SELECT RAISE(ABORT, 'nein'); END");
    // Taken after the trigger was created, so any later difference can only come from the erasure.
    const std::string before = dump_all(d.conn);
    auto r = erase_patient_data(d.conn, key);
    ASSERT_FALSE(r);
    // The trigger's own message shows that the call got as far as the responsibility and did not
    // fail earlier for another reason.
    EXPECT_NE(r.error().text().find("nein"), std::string::npos);
    EXPECT_EQ(dump_all(d.conn), before);
}

}  // namespace
}  // namespace veltrano::fachdb_test
