// The organisation routes against the real binary: identity, relay settings
// and sync-now, and the rules of a practice with the envelopes they queue.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "keystore/datadb.hpp"
#include "keystore/orgidentity.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_relay.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::routes;
namespace ks = veltrano::keystore;

namespace {




// "partner_id kind" of every outbox row, and the texts of the rows.
std::vector<std::string> outbox(const ServerProcess& s) {
    // Rows of the same created_at fall back to rowid, the order of insertion, so the lists
    // compared in the tests do not depend on the resolution of the clock.
    return query_rows(s, "SELECT partner_id || ' ' || json_extract(envelope_json, '$.kind') FROM outbox "
                         "ORDER BY created_at, rowid");
}

}  // namespace

TEST(OrganisationRoutes, IdentityIsTheFingerprintOfItsKeys) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "praxis", "Praxis Dr. Adler");
    const auto r = call(s, "GET", "/identity", token);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto j = json::parse(r.body);
    const std::string x = j.at("x25519_hex"), ed = j.at("ed25519_hex");
    EXPECT_EQ(x.size(), 64u);
    EXPECT_EQ(x.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(ed.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The fingerprint is worked out again from the two keys in the reply, so a reply that mixes
    // keys and fingerprint of different identities fails.
    EXPECT_EQ(j.at("fingerprint"), sha256_fingerprint(x, ed));
    // Order is checked on the raw text, since parsing into a JSON object does not keep it.
    EXPECT_EQ(r.body.rfind(R"({"fingerprint":")", 0), 0u);
    EXPECT_NE(r.body.find(R"(","x25519_hex":")"), std::string::npos);
    // A token that belongs to no session gets 401 on the reading routes and, below, on the one
    // that starts a run.
    for (const char* path : {"/identity", "/relay/status", "/settings/relay"})
        EXPECT_EQ(call(s, "GET", path, "falsch").status, 401) << path;
    EXPECT_EQ(call(s, "POST", "/relay/sync-now", "falsch").status, 401);
}

// The steps build on each other: no address, then an override, then addresses from the stubbed
// download, then an unreachable relay. The audit check at the end counts on this order.
TEST(OrganisationRoutes, RelaySettingsOverrideDownloadAndSyncNow) {
    TempDir dir;
    // The stub starts with 404, so the server has no relay address until the test sets an override
    // or another reply.
    RelayConfigStub stub(404, "{}");
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", stub.url()}});
    const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string kollege = add_plain_user(s, token, "kollege@pflege.example");

    // After the keys these replies always had, what waits in the exchange:
    // nothing here; then whether a run reached the relay: none has asked one.
    const std::string nothing_waits =
        R"(,"waiting":0,"oldest_waiting_since":null,"given_up":0,"held_back":0,"oldest_held_back_since":null,)"
        R"("held_back_reason":null,"held_back_waits_for":null,)";
    const std::string never_asked = R"("reached_at":null,"unreachable_since":null})";
    EXPECT_EQ(call(s, "GET", "/relay/status", token).body, R"({"configured":false)" + nothing_waits + never_asked);
    EXPECT_EQ(call(s, "GET", "/settings/relay", token).body, R"({"url":null,"is_override":false})");
    // A forced run without an address still answers with a full status: nothing published, sent or
    // received, and reached_at stays null because no relay was asked.
    EXPECT_EQ(call(s, "POST", "/relay/sync-now", token).body,
              R"({"published":false,"sent":0,"received":0)" + nothing_waits + never_asked);

    auto r = call(s, "PUT", "/settings/relay", token, R"({"url":"  https://r.test///"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"ok":true,"url":"https://r.test"})");
    EXPECT_EQ(call(s, "GET", "/settings/relay", token).body, R"({"url":"https://r.test","is_override":true})");
    // The loop may already have found that address away.
    r = call(s, "GET", "/relay/status", token);
    EXPECT_EQ(r.body.rfind(R"({"configured":true)" + nothing_waits + R"("reached_at":null,"unreachable_since":)", 0), 0u)
        << r.body;

    r = call(s, "PUT", "/settings/relay", kollege, R"({"url":"https://boese.test"})");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(error_of(r), "nur Administratoren dürfen diese Aktion ausführen");
    // The refused call must leave the administrator's override as it was.
    EXPECT_EQ(call(s, "GET", "/settings/relay", token).body, R"({"url":"https://r.test","is_override":true})");
    // A body of the wrong shape is refused before anyone is asked who sends it.
    EXPECT_EQ(call(s, "PUT", "/settings/relay", "", R"({"url":1})").status, 400);

    // Without an override the download decides; documents it must not take
    // give no address.
    struct Case {
        std::string document;
        // An empty optional means that the routes must show null for this document.
        std::optional<std::string> url;
    } cases[] = {
        {R"({"relay_url":" https://relay.stub.test// ","weiteres":{"a":[1]}})", "https://relay.stub.test"},
        {R"(["https://liste.stub.test/"])", "https://liste.stub.test"},
        {R"({"relay_url":"https://a.test","relay_url":"https://b.test"})", std::nullopt},
        {R"({"relay_url":"https://a.test"} x)", std::nullopt},
        {R"({"relay_url":5})", std::nullopt},
        {R"([])", std::nullopt},
        {R"({"relay_url":"https://gross.test","f":")" + std::string(70000, 'x') + "\"}", std::nullopt},
    };
    // Two shapes give an address: an object with relay_url, other keys allowed, and an array with
    // the address as text. A repeated relay_url, text after the document, a number, an empty array
    // and a document of more than 70000 characters give none, even where a well-formed address
    // stands in it.
    for (const auto& c : cases) {
        stub.set_reply(200, c.document);
        // A null url removes the override and answers with what the download gives, so the stub
        // needs its new reply before this call.
        r = call(s, "PUT", "/settings/relay", token, R"({"url":null})");
        ASSERT_EQ(r.status, 200) << r.body;
        const json url = c.url ? json(*c.url) : json(nullptr);
        // The failure message is cut to 80 characters, since one of the documents is over 70000
        // long.
        EXPECT_EQ(r.body, R"({"ok":true,"url":)" + url.dump() + "}") << c.document.substr(0, 80);
        EXPECT_EQ(call(s, "GET", "/settings/relay", token).body, R"({"url":)" + url.dump() + R"(,"is_override":false})");
    }

    // A download slower than 4 seconds gives none, and nobody waits for it meanwhile.
    stub.set_reply(200, R"({"relay_url":"https://langsam.test"})");
    // Five seconds lie beyond the 4-second limit, so the address in this reply must never show up.
    stub.set_delay(std::chrono::milliseconds(5000));
    // An empty body acts like a null url and starts a download. It runs in a second thread so that
    // this one can query the server meanwhile.
    auto slow = std::async(std::launch::async, [&] { return call(s, "PUT", "/settings/relay", token, "{}"); });
    // Half a second lets the slow call get into its download. If it blocked other requests, the
    // next one would wait about 3.5 seconds more, far above the limit of 1 second checked below.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(call(s, "GET", "/partners", token).status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    // The slow call itself succeeds with a null address; running out of time is not an error for
    // the caller.
    EXPECT_EQ(slow.get().body, R"({"ok":true,"url":null})");
    stub.set_delay(std::chrono::milliseconds(0));

    // A relay that cannot be reached does not fail the forced run.
    r = call(s, "PUT", "/settings/relay", token, json{{"url", "http://127.0.0.1:" + std::to_string(free_port())}}.dump());
    ASSERT_EQ(r.status, 200);
    r = call(s, "POST", "/relay/sync-now", token);
    EXPECT_EQ(r.status, 200) << r.body;
    // The request as a whole answers 200, so only this field tells the caller that the relay did
    // not get the identity.
    EXPECT_EQ(json::parse(r.body).at("published"), false);
    // It says so: never reached, away since a run that asked it.
    EXPECT_TRUE(json::parse(r.body).at("reached_at").is_null()) << r.body;
    EXPECT_TRUE(json::parse(r.body).at("unreachable_since").is_string()) << r.body;

    // The columns of a row come back joined by "|". A null detail would be hard to tell from an
    // empty one, hence the written <NULL>.
    const auto audit = query_rows(s, "SELECT actor, coalesce(detail, '<NULL>') FROM audit_log "
                                     "WHERE action = 'relay_config.set' AND target_type IS NULL ORDER BY seq");
    ASSERT_GE(audit.size(), 3u);
    EXPECT_EQ(audit[0], std::string(kAdminEmail) + "|https://r.test");
    // The entry right after the first override is the one for the first stub document, so the
    // refused call of the plain user left no entry in between.
    EXPECT_EQ(audit[1], std::string(kAdminEmail) + "|https://relay.stub.test");
    // This is the third document, the one with relay_url twice: a change that ends without an
    // address is logged too, with a null detail.
    EXPECT_EQ(audit[3], std::string(kAdminEmail) + "|<NULL>");
}

// One server serves all sections, and its outbox and audit log only grow. Later checks therefore
// pick out their own kind of envelope or compare with an earlier copy, and the last check depends
// on the order of all the successful saves.
TEST(OrganisationRoutes, RulesOfAPracticeAndTheEnvelopesTheyQueue) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "praxis", "Praxis Dr. Adler");
    const std::string kollege = add_plain_user(s, token, "mfa@praxis.example");
    const std::string sonne = add_partner(s, token, "Pflege Sonne", "service_provider");
    const std::string mond = add_partner(s, token, "Pflege Mond", "service_provider");
    // This partner is a practice, so it must not turn up among the recipients of the rules below.
    add_partner(s, token, "Praxis Nachbar", "praxis");

    // Order deadline: stored, shown with today's status, announced to both care services.
    EXPECT_EQ(call(s, "GET", "/deadline-settings", token).body, "null");
    auto r = call(s, "PUT", "/deadline-settings", kollege,
                  R"({"annahmeschluss_tage_vorher":7,"vorwarnung_tage_vorher":14,"notfall_ausnahme_erlaubt":true})");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(error_of(r), "nur Administratoren dürfen diese Aktion ausführen");
    r = call(s, "PUT", "/deadline-settings", token,
             R"({"annahmeschluss_tage_vorher":7,"vorwarnung_tage_vorher":14,"notfall_ausnahme_erlaubt":true})");
    ASSERT_EQ(r.status, 200) << r.body;
    // The plain user may read the settings that only an administrator may change.
    const auto status = json::parse(call(s, "GET", "/deadline-settings", kollege).body);
    // The reply names the version the save made, as it is read now.
    EXPECT_EQ(json::parse(r.body), (json{{"ok", true}, {"updated_at", status.at("updated_at")}}));
    EXPECT_EQ(status.at("annahmeschluss_tage_vorher"), 7);
    EXPECT_EQ(status.at("notfall_ausnahme_erlaubt"), true);
    // The server uses the real date, so the expected lock is derived from the day count in the
    // same reply and holds on any day of the quarter.
    EXPECT_EQ(status.at("locked"), status.at("days_until_quarter_end").get<int>() <= 7);
    // Mond stands first although Sonne was registered first, so envelopes are not queued in the
    // order of registration. The neighbouring practice gets none.
    EXPECT_EQ(outbox(s), (std::vector<std::string>{mond + " deadline_broadcast", sonne + " deadline_broadcast"}));
    // Both rows hold the same text to the byte: a broadcast carries nothing that differs by
    // recipient.
    EXPECT_EQ(query_rows(s, "SELECT COUNT(DISTINCT envelope_json) FROM outbox"), (std::vector<std::string>{"1"}));

    // Request limit: every practice user, one partner, null when left out.
    r = call(s, "PUT", "/partners/" + sonne + "/request-limit", kollege, "{}");
    ASSERT_EQ(r.status, 200) << r.body;
    // An id that belongs to no partner is accepted as well; the limit is stored and shows up in
    // the list and the audit log below.
    r = call(s, "PUT", "/partners/unbekannt/request-limit", token, R"({"max_open_requests":3})");
    ASSERT_EQ(r.status, 200) << r.body;
    // json_extract gives NULL for a missing key as well as for a null value. The search for the
    // literal text proves that the key is really sent, so the partner can see that the limit was
    // lifted.
    EXPECT_EQ(query_rows(s, "SELECT json_extract(envelope_json, '$.max_open_requests') IS NULL, "
                            "instr(envelope_json, '\"max_open_requests\":null') > 0 FROM outbox "
                            "WHERE partner_id = '" + sonne + "' AND envelope_json LIKE '%request_limit%'"),
              (std::vector<std::string>{"1|1"}));
    const auto limits = json::parse(call(s, "GET", "/partner-request-limits", token).body);
    ASSERT_EQ(limits.size(), 2u);
    // The order of the two entries is left open, so each is recognised by its partner_id.
    for (const auto& l : limits) {
        if (l.at("partner_id") == sonne) {
            const std::string version =
                query_rows(s, "SELECT updated_at FROM partner_request_limits WHERE partner_id = '" + sonne + "'").at(0);
            // The whole entry is compared, so an additional key would fail the test, and
            // updated_at must be the very value in the table.
            EXPECT_EQ(l.dump(), json({{"max_open_requests", nullptr},
                                      {"partner_id", sonne},
                                      {"partner_name", "Pflege Sonne"},
                                      {"updated_at", version}})
                                    .dump());
        } else {
            // This is the limit for "unbekannt": without a partner record the entry stays in the
            // list with an empty name.
            EXPECT_EQ(l.at("partner_name"), "");
            EXPECT_EQ(l.at("max_open_requests"), 3);
        }
    }

    // Acceptance times: any JSON value, stored and sent as one compact text.
    EXPECT_EQ(call(s, "GET", "/annahmezeiten-regel", token).body, "null");
    // An empty object as hinweise would be fine, but a body without the key is refused.
    EXPECT_EQ(call(s, "PUT", "/annahmezeiten-regel", token, "{}").status, 400);
    r = call(s, "PUT", "/annahmezeiten-regel", token, R"({"hinweise":{"prescription":"Mo-Fr 8-12", "aids":"Di"}})");
    ASSERT_EQ(r.status, 200) << r.body;
    auto regel = json::parse(call(s, "GET", "/annahmezeiten-regel", token).body);
    EXPECT_EQ(regel.at("hinweise").dump(), R"({"aids":"Di","prescription":"Mo-Fr 8-12"})");
    // Here the stored text itself is compared: "aids" comes before "prescription" and the blank
    // after the comma is gone, unlike in the request. DISTINCT folds the rows of both care
    // services into one.
    EXPECT_EQ(query_rows(s, "SELECT DISTINCT json_extract(envelope_json, '$.hinweise_json') FROM outbox "
                            "WHERE envelope_json LIKE '%AnnahmezeitenBroadcast%'"),
              (std::vector<std::string>{R"({"aids":"Di","prescription":"Mo-Fr 8-12"})"}));
    // The count shows that each care service got a row, which DISTINCT above hides.
    EXPECT_EQ(query_rows(s, "SELECT COUNT(*) FROM outbox WHERE envelope_json LIKE '%AnnahmezeitenBroadcast%'"),
              (std::vector<std::string>{"2"}));

    // Insurance-card rule: checked rule word, no envelope.
    const auto before = outbox(s);
    EXPECT_EQ(call(s, "GET", "/versichertenkarten-regel", token).body, "null");
    // The word must match exactly: a capital letter, a trailing blank and an empty text are all
    // refused. The rest of the body is valid, so the 400 can only come from the word.
    for (const char* word : {"Erste_woche", "erste_woche ", ""}) {
        r = call(s, "PUT", "/versichertenkarten-regel", token,
                 json{{"zeitfenster", json::object()}, {"quartalsregel", word}}.dump());
        EXPECT_EQ(r.status, 400) << word;
        EXPECT_EQ(error_of(r), "ungültige Quartalsregel");
    }
    // Still null: none of the three refused words left a rule behind.
    EXPECT_EQ(call(s, "GET", "/versichertenkarten-regel", token).body, "null");
    r = call(s, "PUT", "/versichertenkarten-regel", token,
             R"({"zeitfenster":{"mo":{"von":"08:00","bis":"10:00"},"di":null},"quartalsregel":"erste_woche","partner_ids":["b","a"]})");
    ASSERT_EQ(r.status, 200) << r.body;
    auto karte = json::parse(call(s, "GET", "/versichertenkarten-regel", token).body);
    EXPECT_EQ(karte.at("zeitfenster").dump(), R"({"di":null,"mo":{"bis":"10:00","von":"08:00"}})");
    // The ids keep the order in which they were sent and are not sorted.
    EXPECT_EQ(karte.at("partner_ids").dump(), R"(["b","a"])");
    // A save replaces the whole rule. partner_ids is left out here, and the reply below shows an
    // empty list, not the ids of the save before.
    r = call(s, "PUT", "/versichertenkarten-regel", token, R"({"zeitfenster":null,"quartalsregel":"individuell"})");
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string raw = call(s, "GET", "/versichertenkarten-regel", token).body;
    // The comparison stops at the opening quote of updated_at, whose value changes with every run,
    // but still fixes the order of the keys.
    EXPECT_EQ(raw.rfind(R"({"zeitfenster":null,"quartalsregel":"individuell","partner_ids":[],"updated_at":")", 0), 0u)
        << raw;
    EXPECT_EQ(outbox(s), before);

    // Archive delay: any organisation's administrator, never negative.
    EXPECT_EQ(call(s, "GET", "/archive-settings", kollege).body, R"({"archive_delay_hours":24,"updated_at":null})");
    r = call(s, "PUT", "/archive-settings", token, R"({"archive_delay_hours":-1})");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(error_of(r), "archive_delay_hours darf nicht negativ sein");
    EXPECT_EQ(call(s, "PUT", "/archive-settings", token, R"({"archive_delay_hours":1.5})").status, 400);
    EXPECT_EQ(call(s, "PUT", "/archive-settings", kollege, R"({"archive_delay_hours":1})").status, 403);
    // A negative number, a fraction and a plain user were refused, and the null updated_at shows
    // that none of them created a row.
    EXPECT_EQ(call(s, "GET", "/archive-settings", token).body, R"({"archive_delay_hours":24,"updated_at":null})");
    // Zero is the smallest value allowed and must be kept as such, not taken for "not set" and
    // turned back into 24.
    ASSERT_EQ(call(s, "PUT", "/archive-settings", token, R"({"archive_delay_hours":0})").status, 200);
    EXPECT_EQ(call(s, "GET", "/archive-settings", token).body,
              R"({"archive_delay_hours":0,"updated_at":")" +
                  query_rows(s, "SELECT updated_at FROM archive_settings WHERE id = 'singleton'").at(0) + "\"}");

    // The list is complete, so the refused calls above left no entry. The filter drops the entries
    // for adding partners; the dot in its pattern is literal, so partner_request_limit.set stays
    // in. The detail is the rule word or the number of hours, where there is one.
    EXPECT_EQ(query_rows(s, "SELECT action || ' ' || coalesce(target_id, '-') || ' ' || coalesce(detail, '-') "
                            "FROM audit_log WHERE action NOT LIKE 'partner.%' ORDER BY seq"),
              (std::vector<std::string>{"deadline_settings.set - -", "partner_request_limit.set " + sonne + " -",
                                        "partner_request_limit.set unbekannt -", "annahmezeiten_regel.set - -",
                                        "versichertenkarten_regel.set - erste_woche",
                                        "versichertenkarten_regel.set - individuell", "archive_settings.set - 0"}));
}

// The caller is the administrator of a care service, so the 403 comes from the type of the
// organisation and not from the role.
TEST(OrganisationRoutes, ACareServiceMayNotSetPracticeRules) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    // The partner really exists, so the refusal of the request limit cannot be put down to an
    // unknown id.
    const std::string praxis = add_partner(s, token, "Praxis Adler", "praxis");
    struct Put {
        std::string path, body;
    } puts[] = {
        {"/deadline-settings", R"({"annahmeschluss_tage_vorher":7,"vorwarnung_tage_vorher":14,"notfall_ausnahme_erlaubt":false})"},
        {"/annahmezeiten-regel", R"({"hinweise":{}})"},
        {"/versichertenkarten-regel", R"({"zeitfenster":{},"quartalsregel":"erste_woche"})"},
        {"/partners/" + praxis + "/request-limit", R"({"max_open_requests":2})"},
    };
    // Each body is complete and valid, which leaves the type of the organisation as the only
    // ground for refusal.
    for (const auto& p : puts) {
        const auto r = call(s, "PUT", p.path, token, p.body);
        EXPECT_EQ(r.status, 403) << p.path;
        EXPECT_EQ(error_of(r), "diese Aktion ist ausschließlich Praxen vorbehalten") << p.path;
    }
    // The archive delay is the exception among these settings: a care service may set it for
    // itself.
    EXPECT_EQ(call(s, "PUT", "/archive-settings", token, R"({"archive_delay_hours":48})").status, 200);
    // These lists show the rules of partners. The practice was only registered and has sent
    // nothing, so they are empty arrays, not null.
    for (const char* path : {"/partner-deadline-settings", "/partner-request-limits", "/partner-annahmezeiten"})
        EXPECT_EQ(call(s, "GET", path, token).body, "[]") << path;
    EXPECT_EQ(call(s, "GET", "/deadline-settings", token).body, "null");
    EXPECT_TRUE(outbox(s).empty());
}

// A rule stands only with its envelopes: when the outbox refuses them, the
// route answers the error and the rule is not stored.
TEST(OrganisationRoutes, ARuleIsNotStoredWhenItsEnvelopesCannotBeQueued) {
    // The test runs in three steps on one directory: a first server creates the data, the test
    // then changes the database itself, and a second server works with the result. The partner's
    // id is declared out here because the last step needs it.
    TempDir dir;
    std::string sonne;
    {
        ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
        const std::string token = set_up(s, "praxis", "Praxis Dr. Adler");
        sonne = add_partner(s, token, "Pflege Sonne", "service_provider");
        // The server must have ended properly before the test opens the same database; an exit
        // code other than 0 stops the test here.
        ASSERT_EQ(s.stop(), 0);
    }
    {
        // The data database opens only with the data key, which is taken from the keystore beside
        // it.
        const veltrano::DataKey key = data_key_of(dir.path() / "keystore.db");
        auto conn = ks::open_data_db(dir.path() / "data.db", key);
        ASSERT_TRUE(conn);
        // ABORT undoes only the failing INSERT and leaves an open transaction open in SQLite. A
        // rule written earlier in the same transaction vanishes only if the route rolls back, and
        // that is what the checks below prove. The connection closes at the end of this block,
        // before the second server starts.
        ASSERT_TRUE(conn->execute_script("CREATE TRIGGER outbox_voll BEFORE INSERT ON outbox "
                                         "BEGIN SELECT RAISE(ABORT, 'Datenträger voll'); END"));
    }
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string token = login_token(s);
    ASSERT_FALSE(token.empty());
    struct Put {
        // read_back is the route that shows the rule, which for the request limit is not the route
        // that sets it. empty is its reply when nothing is stored: null for a single rule, [] for
        // a list.
        std::string path, body, read_back, empty;
    } puts[] = {
        {"/deadline-settings", R"({"annahmeschluss_tage_vorher":7,"vorwarnung_tage_vorher":14,"notfall_ausnahme_erlaubt":false})",
         "/deadline-settings", "null"},
        {"/annahmezeiten-regel", R"({"hinweise":{"aids":"Di"}})", "/annahmezeiten-regel", "null"},
        {"/partners/" + sonne + "/request-limit", R"({"max_open_requests":2})", "/partner-request-limits", "[]"},
    };
    for (const auto& p : puts) {
        const auto r = call(s, "PUT", p.path, token, p.body);
        EXPECT_EQ(r.status, 500) << p.path;
        // The text raised by the trigger must reach the caller, which also shows that the 500
        // comes from the outbox and not from some other failure.
        EXPECT_NE(error_of(r).find("Datenträger voll"), std::string::npos) << r.body;
        EXPECT_EQ(call(s, "GET", p.read_back, token).body, p.empty) << p.path;
    }
    EXPECT_TRUE(outbox(s).empty());
}
