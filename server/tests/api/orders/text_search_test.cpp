// The text searches of the server against the real binary: the global
// search (requests, patients, partners), the archive and the medication
// suggestions find a text in any case of every letter, with full case
// folding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "keystore/datadb.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::routes;

namespace {

// Rows written behind the server's back: what an archiving run and a
// practice's medication list leave.
// Sorted, since each search keeps its own order.
std::vector<std::string> field_of(const json& items, const char* key) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.at(key).get<std::string>());
    std::sort(out.begin(), out.end());
    return out;
}

std::string query_text(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) && c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

using Names = std::vector<std::string>;

}  // namespace

TEST(TextSearch, EveryRouteFindsEveryLetterInAnyCase) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string praxis = add_partner(s, token, "Praxis Adler", "praxis");
    add_partner(s, token, "Sanitätshaus Groß", "praxis");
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
    };
    order("Erika", "Müller", "Rollator");
    order("Hans", "Weber", "Öl-Tropfen");
    order("Łukasz", "Şahin", "Fußbank");
    order("Νίκος", "Σοφός", "Gehstock");
    const auto patient = call(s, "POST", "/patients", token,
                              json{{"first_name", "Erika"}, {"last_name", "Müller"}, {"dob", "1940-02-03"}}.dump());
    ASSERT_EQ(patient.status, 200) << patient.body;
    const std::string patient_id = json::parse(patient.body).at("id");
    auto medication = [&](const char* id, const char* name, const char* wirkstoff) {
        return "INSERT INTO medications (id, remote_ref, patient_id, name, wirkstoff, created_at, updated_at, "
               "created_by) VALUES ('" +
               std::string(id) + "', 'ref-" + id + "', '" + patient_id + "', '" + name + "', '" + wirkstoff +
               "', 't', 't', 'arzt@praxis.example')";
    };
    seed(s, {"UPDATE requests SET archived_at = created_at", medication("m1", "Öl-Tropfen", "Fenchelöl"),
             medication("m2", "Fußcreme", "Harnstoff")});

    // The requests found (by last name) are the same in the global search and
    // the archive; the global search's patients come from the requests.
    struct Case {
        const char* q;
        Names requests;
        Names patients;
        Names partners;
        Names suggestions;
    };
    const std::vector<Case> cases = {
        {"müller", {"Müller"}, {"Müller"}, {}, {}},
        {"MÜLLER", {"Müller"}, {"Müller"}, {}, {}},
        {"mÜlLeR", {"Müller"}, {"Müller"}, {}, {}},
        {"öl", {"Weber"}, {}, {}, {"Öl-Tropfen"}},
        {"ÖL-TROPFEN", {"Weber"}, {}, {}, {"Öl-Tropfen"}},
        {"FENCHELÖL", {}, {}, {}, {"Öl-Tropfen"}},
        {"FUSS", {"Şahin"}, {}, {}, {"Fußcreme"}},
        {"GROSS", {}, {}, {"Sanitätshaus Groß"}, {}},
        {"łukasz", {"Şahin"}, {"Şahin"}, {}, {}},
        {"ŞAHİN", {}, {}, {}, {}},  // İ folds to i and a dot above, which "Şahin" lacks
        {"şAHIN", {"Şahin"}, {"Şahin"}, {}, {}},
        {"ΣΟΦΌΣ", {"Σοφός"}, {"Σοφός"}, {}, {}},
        {"νίκοσ", {"Σοφός"}, {"Σοφός"}, {}, {}},
        {"mueller", {}, {}, {}, {}},  // folding is no transliteration
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q);
        const std::string q = query_text(c.q);
        const auto found = json::parse(call(s, "GET", "/search?q=" + q, token).body);
        EXPECT_EQ(field_of(found.at("requests"), "patient_last_name"), c.requests);
        EXPECT_EQ(field_of(found.at("patients"), "last_name"), c.patients);
        EXPECT_EQ(field_of(found.at("partners"), "name"), c.partners);
        const auto archive = json::parse(call(s, "GET", "/requests/archive?q=" + q, token).body);
        EXPECT_EQ(field_of(archive.at("items"), "patient_last_name"), c.requests);
        const auto suggested = json::parse(call(s, "GET", "/medications/vorschlaege?q=" + q, token).body);
        EXPECT_EQ(field_of(suggested, "name"), c.suggestions);
    }
}
