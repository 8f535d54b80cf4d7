// A care service's living groups and patients mirrored at its practice, and
// the practice's decisions coming back, between real servers through the
// HTTPS test relay; a third server naming the same references changes nothing.
#include "support/patients_fixture.hpp"
#include "support/test_cost.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::patients;

namespace {

// Gives the member's text, or the word "<null>" when the value is JSON null, not a string, or the
// whole record is absent. That lets the polling conditions below run before a mirror exists. On an
// object the key has to be present, because at() throws for a missing one.
std::string field(const json& j, const char* key) { return j.is_object() && j.at(key).is_string() ? j.at(key).get<std::string>() : "<null>"; }

}  // namespace

TEST_COST(27);
TEST(PatientsExchange, RegisterMirrorsAtThePracticeAndDecisionsComeBack) {
    TempDir relay_dir;
    TestRelay relay(TestRelay::Options{"", relay_dir.path()});
    Org pflege, praxis, dritter;
    pflege.start(relay);
    praxis.start(relay);
    dritter.start(relay);
    pflege.set_up_as("service_provider", "Pflegedienst Sonnenschein");
    praxis.set_up_as("praxis", "Praxis Dr. Adler");
    dritter.set_up_as("service_provider", "Pflegedienst Fremd");
    // Each server keeps its own id for a partner, so pairing yields two. praxis_id is the practice
    // as the care service knows it and goes into the care service's requests; pflege_there is the
    // care service as the practice knows it and turns up in the mirror.
    const std::string praxis_id = pflege.pair_with(relay, praxis);
    const std::string pflege_there = praxis.pair_with(relay, pflege);

    // A group and a patient with a note arrive as a pending mirror.
    auto r = pflege.call("POST", "/wgs", R"({"name":"WG Sonnenhof","strasse":"Lindenweg 1","plz":"12345","ort":"Adorf"})");
    ASSERT_EQ(r.status, 200) << r.body;
    const json wg = json::parse(r.body);
    r = pflege.call("POST", "/patients",
                    json{{"wg_id", wg.at("id")}, {"first_name", "Anna"}, {"last_name", "Muster"}, {"dob", "1940-02-03"},
                         {"assigned_partner_id", praxis_id}, {"aufnahme_notiz", "Allergie: Penicillin"}}
                        .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    const json own = json::parse(r.body);
    // The reference is the one key both servers share. Row ids are local, so every lookup across
    // servers below goes by ref, while calls to the practice's routes need the mirror's own id.
    const std::string ref = own.at("remote_ref");
    EXPECT_EQ(own.at("versicherung_status"), "angefordert");
    // The owner's row has no consent state until the practice decides, whereas the mirror starts
    // out as "ausstehend".
    EXPECT_TRUE(own.at("zustimmung_status").is_null());

    // Stops the test on a timeout, since the at() calls that follow would throw on a null patient.
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return praxis.patient(ref).is_object(); }));
    json mirror = praxis.patient(ref);
    EXPECT_EQ(mirror.at("zustimmung_status"), "ausstehend");
    EXPECT_EQ(mirror.at("versicherung_status"), "angefordert");
    EXPECT_EQ(mirror.at("aufnahme_notiz"), "Allergie: Penicillin");
    EXPECT_EQ(mirror.at("source_partner_id"), pflege_there);
    // The partner columns change roles on the mirror: the sender stands in source_partner_id, and
    // the assignment the care service made is not copied.
    EXPECT_TRUE(mirror.at("assigned_partner_id").is_null());
    EXPECT_EQ(mirror.at("wg_name"), "WG Sonnenhof");
    const auto groups = praxis.get_json("/wgs");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].at("remote_ref"), wg.at("remote_ref"));
    EXPECT_EQ(groups[0].at("ort"), "Adorf");
    const std::string mirror_id = mirror.at("id");

    // Each decision of the practice arrives at the care service.
    struct Step {
        // path and body make the call; the other three are the full state expected after it. The
        // rows build on each other and can't be reordered: the reason "Notfall" is set in the
        // third, outlives the new request in the fourth and goes only with the withdrawal in the
        // fifth. "Wochenende" is then cleared by the refusal. The padded "  Notfall  " also shows
        // that the reason is trimmed.
        std::string path, body, status, override_grund, zustimmung;
    } steps[] = {
        {"/zustimmung", R"({"status":"angenommen"})", "angefordert", "<null>", "angenommen"},
        {"/versicherung-bestaetigen", "", "bestaetigt", "<null>", "angenommen"},
        {"/versicherung-override", R"({"grund":"  Notfall  "})", "bestaetigt", "Notfall", "angenommen"},
        {"/versicherung-anfordern", "", "angefordert", "Notfall", "angenommen"},
        {"/versicherung-override/zuruecknehmen", "", "angefordert", "<null>", "angenommen"},
        {"/versicherung-override", R"({"grund":"Wochenende"})", "angefordert", "Wochenende", "angenommen"},
        {"/versicherung-ablehnen", "", "abgelehnt", "<null>", "angenommen"},
        {"/zustimmung", R"({"status":"abgelehnt"})", "abgelehnt", "<null>", "abgelehnt"},
    };
    for (const auto& s : steps) {
        r = praxis.call("POST", "/patients/" + mirror_id + s.path,
                        s.body.empty() ? std::nullopt : std::optional<std::string>(s.body));
        ASSERT_EQ(r.status, 200) << s.path << " " << r.body;
        // All three fields are tested on one reading of the patient, so values from different
        // moments can't add up to a match. A timeout is recorded and the later steps still run.
        EXPECT_TRUE(wait_until(kRelayLimit, [&] {
            const json p = pflege.patient(ref);
            return field(p, "versicherung_status") == s.status && field(p, "versicherung_override_grund") == s.override_grund &&
                   field(p, "zustimmung_status") == s.zustimmung;
        })) << s.path << ": " << pflege.patient(ref).dump();
        // The practice's own row needs no waiting, as the call that changed it has already
        // returned.
        const json here = praxis.patient(ref);
        EXPECT_EQ(field(here, "versicherung_status"), s.status) << s.path;
        EXPECT_EQ(field(here, "versicherung_override_grund"), s.override_grund) << s.path;
    }

    // Rename, then a move to another group, each arrive.
    r = pflege.call("POST", "/patients",
                    json{{"remote_ref", ref}, {"wg_id", wg.at("id")}, {"first_name", "Anna"}, {"last_name", "Neumann"},
                         {"dob", "1940-02-03"}, {"assigned_partner_id", praxis_id}}
                        .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // Posting with a known remote_ref updates the row in place, so the id must stay the same.
    EXPECT_EQ(json::parse(r.body).at("id"), own.at("id"));
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return field(praxis.patient(ref), "last_name") == "Neumann"; }));
    // The renaming body left aufnahme_notiz out, and an update replaces the whole record: the
    // missing note is cleared on the mirror too.
    EXPECT_TRUE(praxis.patient(ref).at("aufnahme_notiz").is_null());
    r = pflege.call("POST", "/wgs", R"({"name":"WG Birkenhof"})");
    const json wg2 = json::parse(r.body);
    r = pflege.call("POST", "/patients",
                    json{{"remote_ref", ref}, {"wg_id", wg2.at("id")}, {"first_name", "Anna"}, {"last_name", "Neumann"},
                         {"dob", "1940-02-03"}, {"assigned_partner_id", praxis_id}}
                        .dump());
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return field(praxis.patient(ref), "wg_name") == "WG Birkenhof"; }));
    // The group the patient left stays at the practice next to the new one.
    EXPECT_EQ(praxis.get_json("/wgs").size(), 2u);

    // Unassigning takes the mirror away; the practice's decisions stay on its row.
    r = pflege.call("POST", "/patients",
                    json::array({ref, wg2.at("id"), "Anna", "Neumann", "1940-02-03"}).dump());
    ASSERT_EQ(r.status, 200) << r.body;
    // The array ended after the date of birth. The two places behind it, partner and note, count
    // as null, and that is what takes the assignment away.
    EXPECT_TRUE(json::parse(r.body).at("assigned_partner_id").is_null());
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return praxis.patient(ref).is_null(); }));
    // Read from the table because the route no longer shows the patient. Columns are joined with a
    // bar: deleted is 1 and the last decision is kept.
    EXPECT_EQ(praxis.rows("SELECT deleted, zustimmung_status FROM patients WHERE remote_ref = '" + ref + "'"),
              std::vector<std::string>{"1|abgelehnt"});

    // A third care service names the same group and patient: refused and
    // acknowledged, so nothing changes and nothing waits for redelivery.
    praxis.pair_with(relay, dritter);
    const std::string praxis_for_dritter = dritter.pair_with(relay, praxis);
    // Taken after the pairing, so that only the two foreign records can make a difference to the
    // later comparison.
    const auto patients_before = praxis.rows("SELECT * FROM patients ORDER BY id");
    const auto wgs_before = praxis.rows("SELECT * FROM wgs ORDER BY id");
    const auto received_before = praxis.rows("SELECT count(*) FROM processed_messages");
    // The third server accepts the reference, as it is free in its own register; the clash arises
    // only at the practice.
    ASSERT_EQ(dritter.call("POST", "/wgs", json{{"remote_ref", wg.at("remote_ref")}, {"name", "Fremd"}}.dump()).status, 200);
    ASSERT_EQ(dritter
                  .call("POST", "/patients",
                        json{{"remote_ref", ref}, {"first_name", "Fremd"}, {"last_name", "Fremd"}, {"dob", "2000-01-01"},
                             {"assigned_partner_id", praxis_for_dritter}}
                            .dump())
                  .status,
              200);
    // The waits follow the message: out of the sender's outbox, out of the practice's mailbox,
    // then refused in its log. Without them the comparisons at the end could pass simply because
    // nothing had arrived yet.
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        return dritter.rows("SELECT count(*) FROM outbox") == std::vector<std::string>{"0"};
    }));
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return relay.mailbox(praxis.fingerprint).empty(); }));
    EXPECT_TRUE(wait_until(kRelayLimit, [&] {
        const std::string log = praxis.server->log();
        return log.find("Patient " + ref + " gehört nicht zu diesem Partner — verworfen") != std::string::npos &&
               log.find("Datensatz " + wg.at("remote_ref").get<std::string>() + " gehört nicht zum Absender") !=
                   std::string::npos;
    })) << praxis.server->log();
    EXPECT_EQ(praxis.rows("SELECT * FROM patients ORDER BY id"), patients_before);
    EXPECT_EQ(praxis.rows("SELECT * FROM wgs ORDER BY id"), wgs_before);
    // A refused message is acknowledged but leaves no entry among the processed ones.
    EXPECT_EQ(praxis.rows("SELECT count(*) FROM processed_messages"), received_before);
}
