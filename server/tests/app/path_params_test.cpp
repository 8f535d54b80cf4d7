// Path parameters that are not UTF-8 once percent-decoded, against every
// route of the route table that takes one, on the real binary with a valid
// session: each answers 404 with the route's reply to an unknown record,
// stores nothing, and no reply carries a byte that is not UTF-8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/routes.hpp"
#include "core/http/router.hpp"
#include "core/util/utf8.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::routes;

namespace {

// The pattern with every "{name}" replaced by `value`.
std::string with_params(const std::string& pattern, const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '{') {
            out += pattern[i];
            continue;
        }
        i = pattern.find('}', i);
        out += value;
    }
    return out;
}

bool reply_is_utf8(const HttpResult& r) {
    if (!veltrano::is_valid_utf8(r.body)) return false;
    for (const auto& [name, value] : r.headers)
        if (!veltrano::is_valid_utf8(name) || !veltrano::is_valid_utf8(value)) return false;
    return true;
}

}  // namespace

TEST(PathParams, NotUtf8AnswersTheRoutesNotFoundOnEveryRouteAndStoresNothing) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string partner = add_partner(s, token, "Praxis Adler", "praxis");
    const std::string stored =
        "SELECT (SELECT COUNT(*) FROM audit_log) || '/' || (SELECT COUNT(*) FROM outbox) || '/' || "
        "(SELECT COUNT(*) FROM partner_assignments) || '/' || (SELECT COUNT(*) FROM employee_favorites)";
    const auto before = query_rows(s, stored);

    veltrano::http::Router table;
    veltrano::configure_routes(table, nullptr);
    // A lone byte above 0x7F, a broken sequence after a letter, an encoded
    // surrogate, an overlong slash.
    const std::vector<std::string> values = {"%FF", "r%C3%28", "%ED%A0%80", "%C0%AF"};
    std::size_t routes_with_params = 0;
    for (const auto& route : table.routes()) {
        if (route.pattern.find('{') == std::string::npos) continue;
        ++routes_with_params;
        const std::string expected = route.pattern.starts_with("/users/{email}/")
                                         ? R"({"error":"Nutzer nicht gefunden"})"
                                         : R"({"error":"Datensatz nicht gefunden"})";
        for (const auto& value : values) {
            const std::string path = with_params(route.pattern, value);
            const auto r = call(s, route.method, path, token, route.json_body ? std::optional<std::string>("{}")
                                                                              : std::nullopt);
            EXPECT_EQ(r.status, 404) << route.method << " " << path;
            EXPECT_EQ(r.body, expected) << route.method << " " << path;
            EXPECT_TRUE(reply_is_utf8(r)) << route.method << " " << path;
        }
    }
    EXPECT_GE(routes_with_params, 50u);

    // One bad parameter among good ones is enough.
    const std::vector<std::string> mixed = {"/partners/" + partner + "/assignments/%FF", "/requests/batch-note/%FF"};
    for (const std::string& path : mixed) {
        const auto r = call(s, path.starts_with("/partners") ? "DELETE" : "GET", path, token);
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_EQ(error_of(r), "Datensatz nicht gefunden") << path;
    }
    EXPECT_EQ(query_rows(s, stored), before);
}
