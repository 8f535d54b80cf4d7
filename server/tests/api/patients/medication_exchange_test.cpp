// A patient's documents, medication plans and medications between a care
// service and its practice, real servers through the HTTPS test relay: the
// files arrive byte for byte, plan versions keep their numbers, the
// medication lists match after every change, and a third server naming the
// same references changes nothing and is not offered again.
#include "core/util/hex.hpp"
#include "keystore/datadb.hpp"
#include "support/patients_fixture.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::patients;
namespace ks = veltrano::keystore;

namespace {

// The whole body is copied by its length, so zero bytes inside a file count in the comparison, and
// a mismatch prints as readable digits.
std::string hex_of_body(const HttpResult& r) {
    return veltrano::hex_lower(std::vector<std::uint8_t>(r.body.begin(), r.body.end()));
}

// The list without the local ids and stamps, which differ between the copies.
json shared_part(json list) {
    // The list is a by-value copy, so the caller's JSON keeps its ids. The order of the entries is
    // left alone, which makes a comparison of two results demand the same order on both sides as
    // well.
    for (auto& m : list) {
        m.erase("id");
        m.erase("created_at");
        m.erase("updated_at");
    }
    return list;
}

}  // namespace

TEST(MedicationExchange, DocumentsPlansAndMedicationsReachThePartnerThatSharesThePatient) {
    TempDir relay_dir;
    TestRelay relay(TestRelay::Options{"", relay_dir.path()});
    Org pflege, praxis, dritter;
    pflege.start(relay);
    praxis.start(relay);
    dritter.start(relay);
    pflege.set_up_as("service_provider", "Pflegedienst Sonnenschein");
    praxis.set_up_as("praxis", "Praxis Dr. Adler");
    dritter.set_up_as("praxis", "Praxis Fremd");
    // The returned id is the one under which the care service knows the practice; it is needed
    // below to assign the patient. Each side pairs for itself, and the practice's own result is
    // not needed here.
    const std::string praxis_id = pflege.pair_with(relay, praxis);
    praxis.pair_with(relay, pflege);

    auto r = pflege.call("POST", "/patients",
                         json{{"first_name", "Anna"}, {"last_name", "Muster"}, {"dob", "1940-02-03"},
                              {"assigned_partner_id", praxis_id}}
                             .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string own_id = json::parse(r.body).at("id");
    // The reference is the same on both servers while the row ids are local, so the practice's
    // copy is looked up by it and then addressed by its own id.
    const std::string ref = json::parse(r.body).at("remote_ref");
    // The patient travels through the relay in the background. Each later call on the practice's
    // side needs the mirrored id, so the test stops here if the copy does not arrive.
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return !praxis.patient(ref).is_null(); }));
    const std::string mirror_id = praxis.patient(ref).at("id");

    // The care service's document arrives with its metadata and bytes.
    const std::string pdf = "255044462d312e340a25e2e3cfd30a0001ff";
    // The file ends in the bytes 00 01 ff, so a transfer that stopped at a zero byte or treated
    // the content as text would show in the comparison below.
    r = pflege.call("POST", "/patients/" + own_id + "/documents",
                    json{{"kategorie", "krankenhausbrief"}, {"file_name", "Entlassbrief.pdf"}, {"file_hex", pdf},
                         {"notiz", "nach Sturz"}}
                        .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        return praxis.get_json("/patients/" + mirror_id + "/documents").size() == 1u;
    }));
    const json there = praxis.get_json("/patients/" + mirror_id + "/documents")[0];
    const json here = pflege.get_json("/patients/" + own_id + "/documents")[0];
    // The fields are compared one by one because the two rows have different ids. The uploader is
    // among them, so the practice shows the same name as the care service.
    for (const char* key : {"kategorie", "file_name", "mime_type", "size_bytes", "notiz", "uploaded_by"})
        EXPECT_EQ(there.at(key), here.at(key)) << key;
    EXPECT_EQ(hex_of_body(praxis.call("GET", "/patients/" + mirror_id + "/documents/" +
                                                 there.at("id").get<std::string>())),
              pdf);

    // Two plan uploads arrive as version 2 (current) and version 1.
    const std::string png = "89504e470d0a1a0a0000000d4948445200";
    // Each upload is answered before the next begins, which fixes the numbering: the PDF becomes
    // version 1, the PNG version 2. Two different file types make swapped contents or swapped MIME
    // types visible.
    for (const auto& [name, hex] : {std::pair{"plan-1.pdf", pdf}, std::pair{"plan-2.png", png}}) {
        r = praxis.call("POST", "/patients/" + mirror_id + "/medication-plan",
                        json{{"file_name", name}, {"file_hex", hex}}.dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        return pflege.get_json("/patients/" + own_id + "/medication-plan-versions").size() == 2u;
    }));
    const json versions = pflege.get_json("/patients/" + own_id + "/medication-plan-versions");
    EXPECT_EQ(versions[0].at("version_number"), 2);
    EXPECT_EQ(versions[0].at("is_current"), true);
    EXPECT_EQ(versions[0].at("file_name"), "plan-2.png");
    EXPECT_EQ(versions[0].at("mime_type"), "image/png");
    EXPECT_EQ(versions[1].at("version_number"), 1);
    EXPECT_EQ(versions[1].at("is_current"), false);
    // Both versions are fetched by the care service's own ids. The older one must still return its
    // own bytes after a newer plan has replaced it as the current one.
    EXPECT_EQ(hex_of_body(pflege.call("GET", "/patients/" + own_id + "/medication-plan/" +
                                                 versions[0].at("id").get<std::string>())),
              png);
    EXPECT_EQ(hex_of_body(pflege.call("GET", "/patients/" + own_id + "/medication-plan/" +
                                                 versions[1].at("id").get<std::string>())),
              pdf);

    // Medications: created, edited and discontinued at the practice, the same list at the care service.
    r = praxis.call("POST", "/patients/" + mirror_id + "/medications",
                    json{{"name", "Ibuprofen"}, {"staerke", "400 mg"}, {"dosierung", "1-0-1"}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // This is the practice's local id, which the status route takes; the care service holds the
    // same medication under another id.
    const std::string ibu = json::parse(r.body).at("id");
    ASSERT_EQ(praxis.call("POST", "/patients/" + mirror_id + "/medications", R"({"name":"Pantoprazol"})").status, 200);
    ASSERT_EQ(praxis.call("PUT", "/medications/" + ibu + "/status", R"({"status":"abgesetzt"})").status, 200);
    const json expected = shared_part(praxis.get_json("/patients/" + mirror_id + "/medications"));
    ASSERT_EQ(expected.size(), 2u);
    // Ibuprofen was created before Pantoprazol, yet the discontinued entry is expected at the head
    // of the list.
    EXPECT_EQ(expected[0].at("status"), "abgesetzt");
    // The whole lists are polled, not their length: two entries can be there before the status
    // change has arrived, and a check at that moment would still see Ibuprofen as active.
    EXPECT_TRUE(wait_until(kRelayLimit, [&] {
        return shared_part(pflege.get_json("/patients/" + own_id + "/medications")) == expected;
    }))
        << pflege.call("GET", "/patients/" + own_id + "/medications").body;
    // DISTINCT leaves a single row only if both medications name the same creator.
    EXPECT_EQ(pflege.rows("SELECT DISTINCT created_by FROM medications"), std::vector<std::string>{"Praxis Dr. Adler"});

    // A third practice with a copy of the same patient: its plan and its
    // change to the shared medication are refused for good and acknowledged.
    const std::string pflege_at_dritter = dritter.pair_with(relay, pflege);
    // With the pairing made on both sides the third practice is a known partner, so the refusal
    // below concerns the patient's reference and not an unknown sender.
    pflege.pair_with(relay, dritter);
    ASSERT_EQ(dritter.call("GET", "/patients/x/medications").status, 200);  // schema in place
    {
        // The row is written past the server, using the data key from its keystore. The block
        // closes this connection before the server is called again.
        const auto key = data_key_of(dritter.server->data_dir() / "keystore.db");
        auto conn = ks::open_data_db(dritter.server->data_dir() / "data.db", key);
        ASSERT_TRUE(conn) << conn.error().text();
        // The copy carries the reference of the real patient and names the care service as its
        // source, so uploads for it are addressed to the care service.
        ASSERT_TRUE(conn->execute("INSERT INTO patients (id, remote_ref, first_name, last_name, dob, created_at, "
                                  "updated_at, source_partner_id) VALUES ('kopie', ?1, 'Anna', 'Muster', "
                                  "'1940-02-03', 't', 't', ?2)",
                                  {ref, pflege_at_dritter}));
    }
    // Naming this reference aims the third practice's message at the existing Ibuprofen row; if it
    // were applied, the name there would turn into "Fremd".
    const std::string ibu_ref = pflege.rows("SELECT remote_ref FROM medications WHERE name = 'Ibuprofen'").at(0);
    // One snapshot covers plans, medications and the number of processed messages, so a refused
    // message must not be recorded as processed either. The fixed sort order makes two snapshots
    // comparable.
    const auto before = pflege.rows(
        "SELECT 'plan', remote_ref, version_number, is_current FROM medication_plans UNION ALL "
        "SELECT 'med', remote_ref, name || status, updated_at FROM medications UNION ALL "
        "SELECT 'msg', count(*), '', '' FROM processed_messages ORDER BY 1, 2");
    // The third practice accepts both calls locally with 200; the refusal happens only when the
    // care service receives the messages.
    ASSERT_EQ(dritter.call("POST", "/patients/kopie/medication-plan", json{{"file_name", "f.pdf"}, {"file_hex", pdf}}.dump())
                  .status,
              200);
    ASSERT_EQ(dritter.call("POST", "/patients/kopie/medications", json{{"name", "Fremd"}, {"remote_ref", ibu_ref}}.dump())
                  .status,
              200);
    // The order of the waits matters: an empty mailbox proves something only after the sender's
    // outbox has drained, since before that the messages may not have reached the relay yet.
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        return dritter.rows("SELECT count(*) FROM outbox") == std::vector<std::string>{"0"};
    }));
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return relay.mailbox(pflege.fingerprint).empty(); }));
    EXPECT_TRUE(wait_until(kRelayLimit, [&] {
        const std::string log = pflege.server->log();
        std::size_t n = 0;
        // Counts the refusals in the log, one for the plan and one for the medication. Each search
        // starts one character after the last hit, so no hit is counted twice.
        for (auto at = log.find("Datensatz " + ref + " gehört nicht zum Absender"); at != std::string::npos;
             at = log.find("Datensatz " + ref + " gehört nicht zum Absender", at + 1))
            ++n;
        return n == 2;
    })) << pflege.server->log();
    // The query must stay the same text as the one that filled the earlier snapshot, or the two
    // results are not comparable.
    EXPECT_EQ(pflege.rows("SELECT 'plan', remote_ref, version_number, is_current FROM medication_plans UNION ALL "
                          "SELECT 'med', remote_ref, name || status, updated_at FROM medications UNION ALL "
                          "SELECT 'msg', count(*), '', '' FROM processed_messages ORDER BY 1, 2"),
              before);
}
