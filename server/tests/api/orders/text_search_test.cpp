// The text searches of the server against the real binary: the global
// search, the archive and the medication suggestions find a name in any case
// of every letter, as the patient group of the search always has.
#include <gtest/gtest.h>

#include "keystore/datadb.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::routes;
using Env = std::map<std::string, std::optional<std::string>>;

namespace {

// Rows written behind the server's back: what an archiving run and a
// practice's medication list leave.
void seed(const ServerProcess& s, const std::vector<std::string>& statements) {
    const auto key = data_key_of(s.data_dir() / "keystore.db");
    auto conn = veltrano::keystore::open_data_db(s.data_dir() / "data.db", key);
    ASSERT_TRUE(conn) << conn.error().text();
    for (const auto& sql : statements) {
        auto r = conn->execute_script(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().message;
    }
}

std::vector<std::string> field_of(const json& items, const char* key) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.at(key).get<std::string>());
    return out;
}

}  // namespace

TEST(TextSearch, EveryRouteFindsEveryLetterInAnyCase) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string praxis = add_partner(s, token, "Praxis Adler", "praxis");
    auto order = [&](const std::string& first, const std::string& last, const std::string& description) {
        const auto r = call(s, "POST", "/requests", token,
                            json{{"partner_id", praxis},
                                 {"direction", "outgoing"},
                                 {"patient_first_name", first},
                                 {"patient_last_name", last},
                                 {"patient_dob", "1940-02-03"},
                                 {"request_type", "aids"},
                                 {"description", description}}
                                .dump());
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? json::parse(r.body).at("id").get<std::string>() : std::string();
    };
    const std::string mueller = order("Erika", "Müller", "Rollator");
    const std::string oel = order("Hans", "Weber", "Öl-Tropfen");
    const auto patient = call(s, "POST", "/patients", token,
                              json{{"first_name", "Erika"}, {"last_name", "Müller"}, {"dob", "1940-02-03"}}.dump());
    ASSERT_EQ(patient.status, 200) << patient.body;
    const std::string patient_id = json::parse(patient.body).at("id");
    seed(s, {"UPDATE requests SET archived_at = created_at",
             "INSERT INTO medications (id, remote_ref, patient_id, name, wirkstoff, created_at, updated_at, "
             "created_by) VALUES ('m1', 'ref-m1', '" +
                 patient_id + "', 'Öl-Tropfen', 'Fenchelöl', 't', 't', 'arzt@praxis.example')"});

    for (const std::string q : {"m%C3%BCller", "M%C3%9CLLER", "m%C3%9ClLeR"}) {  // müller, MÜLLER, mÜlLeR
        SCOPED_TRACE(q);
        const auto found = json::parse(call(s, "GET", "/search?q=" + q, token).body);
        EXPECT_EQ(field_of(found.at("requests"), "id"), std::vector<std::string>{mueller});
        EXPECT_EQ(field_of(found.at("patients"), "last_name"), std::vector<std::string>{"Müller"});
        const auto archive = json::parse(call(s, "GET", "/requests/archive?q=" + q, token).body);
        EXPECT_EQ(field_of(archive.at("items"), "id"), std::vector<std::string>{mueller});
    }
    for (const std::string q : {"%C3%B6l", "%C3%96L-TROPFEN"}) {  // öl, ÖL-TROPFEN
        SCOPED_TRACE(q);
        const auto found = json::parse(call(s, "GET", "/search?q=" + q, token).body);
        EXPECT_EQ(field_of(found.at("requests"), "id"), std::vector<std::string>{oel});
        const auto archive = json::parse(call(s, "GET", "/requests/archive?q=" + q, token).body);
        EXPECT_EQ(field_of(archive.at("items"), "id"), std::vector<std::string>{oel});
        EXPECT_EQ(call(s, "GET", "/medications/vorschlaege?q=" + q, token).body,
                  R"([{"name":"Öl-Tropfen","staerke":null,"wirkstoff":"Fenchelöl"}])");
    }
    // Folding is not transliteration.
    const auto none = json::parse(call(s, "GET", "/search?q=mueller", token).body);
    EXPECT_TRUE(none.at("requests").empty());
    EXPECT_TRUE(none.at("patients").empty());
}
