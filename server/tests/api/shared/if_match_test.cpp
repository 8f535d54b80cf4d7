// What a save asks for in If-Match: one version or a list, in double quotes
// (a strong entity tag) or without them; a bare * for any version. A quoted
// "*" and a weak tag are kept as they stand, so they never equal a stored
// version; a header that names no version at all asks for none.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "api/shared/versions.hpp"
#include "core/util/uuid.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/temp_dir.hpp"

using veltrano::api::if_match_of;
using veltrano::api::IfMatch;

TEST(IfMatch, NamesEachVersionOfTheHeaderWithoutItsQuotes) {
    const struct {
        std::optional<std::string> header;
        std::optional<IfMatch> asked;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"", IfMatch{}},
        {" , ", IfMatch{}},
        {"\"\"", IfMatch{}},
        {"\"\", \"\"", IfMatch{}},
        {"\"2026-12-17T09:30:00.123+00:00\"", IfMatch{false, {"2026-12-17T09:30:00.123+00:00"}}},
        {"2026-12-17T09:30:00.123Z", IfMatch{false, {"2026-12-17T09:30:00.123Z"}}},
        {" \"a\" ,\t\"b\",", IfMatch{false, {"a", "b"}}},
        {"*", IfMatch{true, {}}},
        {" *\t", IfMatch{true, {}}},
        {"\"*\"", IfMatch{false, {"*"}}},
        {"*, \"a\"", IfMatch{false, {"*", "a"}}},
        {"W/\"a\"", IfMatch{false, {"W/\"a\""}}},
    };
    for (const auto& c : cases) {
        veltrano::http::Request req;
        if (c.header) req.headers.push_back({"if-match", *c.header});
        EXPECT_EQ(if_match_of(req), c.asked) << c.header.value_or("(none)");
    }
}

// Each header against an appointment as stored, one deleted after the page
// showed it, and one that never existed, on one real server: a save passes
// only for the current version or a bare *; a deleted record is never saved
// back; a record that never existed gets the route's own 404 whatever the
// header says. A refused save leaves the record as it was.
TEST(IfMatch, EachHeaderAgainstACurrentADeletedAndAnUnknownRecord) {
    using namespace veltrano::testing;
    using namespace veltrano::testing::routes;
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string edit = R"({"titel":"Neu","kategorie":"frist","farbe":"#ff0000","ort":"Büro"})";
    const auto make = [&] {
        const auto r = call(s, "POST", "/kalender/termine", token,
                            json{{"titel", "Besprechung"}, {"kategorie", "besprechung"}, {"farbe", "#2563eb"},
                                 {"start", "2026-05-04T08:00:00.000Z"}, {"ende", "2026-05-04T09:00:00.000Z"}}
                                .dump());
        EXPECT_EQ(r.status, 200) << r.body;
        return json::parse(r.body);
    };
    const auto save = [&](const std::string& id, const std::optional<std::string>& header) {
        CallOptions o = bearer(token);
        o.headers.push_back("Content-Type: application/json");
        if (header) o.headers.push_back("If-Match: " + *header);
        return http_call("POST", s.base() + "/kalender/termine/" + id + "/bearbeiten", edit, o);
    };
    const auto current = [](const json& t) { return t.at("updated_at").get<std::string>(); };

    // The header for a record, from its version; the answers for it as stored,
    // deleted meanwhile, and never stored.
    const struct {
        const char* name;
        std::function<std::optional<std::string>(const std::string& version)> header;
        long stored, deleted, unknown;
    } cases[] = {
        {"none", [](const std::string&) { return std::nullopt; }, 200, 404, 404},
        {"bare *", [](const std::string&) { return "*"; }, 200, 409, 404},
        {"quoted *", [](const std::string&) { return "\"*\""; }, 409, 409, 404},
        {"empty tag", [](const std::string&) { return "\"\""; }, 409, 409, 404},
        {"comma", [](const std::string&) { return ","; }, 409, 409, 404},
        {"two empty tags", [](const std::string&) { return "\"\", \"\""; }, 409, 409, 404},
        {"stale", [](const std::string&) { return "\"2001-02-03T04:05:06+00:00\""; }, 409, 409, 404},
        {"current", [](const std::string& v) { return "\"" + v + "\""; }, 200, 409, 404},
        {"current without quotes", [](const std::string& v) { return v; }, 200, 409, 404},
        {"stale, current", [](const std::string& v) { return "\"2001-02-03T04:05:06+00:00\", \"" + v + "\""; }, 200,
         409, 404},
        {"weak current", [](const std::string& v) { return "W/\"" + v + "\""; }, 409, 409, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            const json stored = make();
            const std::string id = stored.at("id");
            const auto r = save(id, c.header(current(stored)));
            ASSERT_EQ(r.status, c.stored) << r.body;
            const json now = json::parse(call(s, "GET", "/kalender/termine/" + id, token).body);
            if (c.stored == 200) {
                EXPECT_EQ(now.at("titel"), "Neu");
                EXPECT_EQ(json::parse(r.body).at("updated_at"), now.at("updated_at"));
            } else {
                const json refusal = json::parse(r.body);
                EXPECT_EQ(refusal.at("conflict"), "changed");
                EXPECT_EQ(refusal.at("current_updated_at"), stored.at("updated_at"));
                EXPECT_EQ(now, stored);
            }
        }
        {
            const json gone = make();
            const std::string id = gone.at("id");
            ASSERT_EQ(call(s, "DELETE", "/kalender/termine/" + id, token).status, 200);
            const auto r = save(id, c.header(current(gone)));
            EXPECT_EQ(r.status, c.deleted) << r.body;
            if (c.deleted == 409) {
                EXPECT_EQ(json::parse(r.body).at("conflict"), "deleted");
            }
            EXPECT_EQ(call(s, "GET", "/kalender/termine/" + id, token).status, 404);
        }
        {
            const auto r = save(veltrano::new_uuid_v4(), c.header("2026-05-04T08:00:00.000+00:00"));
            EXPECT_EQ(r.status, c.unknown) << r.body;
            EXPECT_EQ(error_of(r), "Datensatz nicht gefunden");
        }
    }
}
