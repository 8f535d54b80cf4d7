// The quarterly insurance reset of a practice, on servers whose clock is
// moved through a quarter start and a year change (the machine's own zone
// is UTC; the quarter is the organisation's, Europe/Berlin). The maintenance
// loop ticks every second.
#include <cmath>
#include <fstream>

#include "api/patients/insurance_reset.hpp"
#include "core/util/time.hpp"
#include "support/patients_fixture.hpp"
#include "support/test_cost.hpp"

// A namespace of its own keeps the names this file brings in out of the
// other test files that a unity batch compiles with it.
namespace insurance_reset_test {

using namespace veltrano;
using namespace veltrano::testing;
using namespace veltrano::testing::patients;
using nlohmann::json;  // not the namespace veltrano::json

namespace {

TimePoint at(const char* text) { return *parse_rfc3339(text); }

class RelayClock {
public:
    RelayClock(std::filesystem::path file, TestRelay& relay) : file_(std::move(file)), relay_(relay) {}
    // Servers and relay read `utc` as their current time from now on.
    void set(const char* utc) {
        const auto offset = at(utc) - std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
        const double seconds = std::chrono::duration<double>(offset).count();
        std::ofstream(file_) << std::fixed << seconds << "\n";
        relay_.set_clock_offset(std::chrono::seconds(static_cast<std::int64_t>(std::llround(seconds))));
    }
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
    TestRelay& relay_;
};

}  // namespace

TEST(InsuranceQuarterCutoff, IsLocalMidnightOfTheBerlinQuarterStart) {
    struct Case {
        const char* now;
        const char* cutoff;
    } cases[] = {
        {"2027-03-31T21:59:00+00:00", "2026-12-31T23:00:00+00:00"},  // 23:59 on 31 March in Berlin: still Q1
        {"2027-03-31T22:00:00+00:00", "2027-03-31T22:00:00+00:00"},  // 00:00 on 1 April (summer time)
        {"2027-07-15T12:00:00+00:00", "2027-06-30T22:00:00+00:00"},
        {"2027-10-01T00:00:00+00:00", "2027-09-30T22:00:00+00:00"},
        {"2027-12-31T22:59:59+00:00", "2027-09-30T22:00:00+00:00"},  // 23:59 on 31 December: still Q4
        {"2027-12-31T23:00:00+00:00", "2027-12-31T23:00:00+00:00"},  // 00:00 on 1 January 2028 (winter time)
    };
    for (const auto& c : cases) EXPECT_EQ(api::insurance_quarter_cutoff(at(c.now)), c.cutoff) << c.now;
}

TEST_COST(25);
TEST(InsuranceReset, ProofsFromBeforeTheLocalQuarterAreResetOnceAndArrive) {
    TempDir relay_dir;
    TestRelay relay(TestRelay::Options{"", relay_dir.path()});
    RelayClock clock(relay_dir.path() / "uhr.txt", relay);
    clock.set("2027-03-31T21:55:00+00:00");  // 23:55 in Berlin
    Org pflege, praxis;
    const Env env{{"ORG_TEST_CLOCK_OFFSET_FILE", clock.file().string()}, {"ORG_MAINTENANCE_INTERVAL_SECS", "1"},
                  {"TZ", "UTC"}};
    pflege.start(relay, env);
    praxis.start(relay, env);
    pflege.set_up_as("service_provider", "Pflegedienst Sonnenschein");
    praxis.set_up_as("praxis", "Praxis Dr. Adler");
    const std::string praxis_id = pflege.pair_with(relay, praxis);
    praxis.pair_with(relay, pflege);

    std::map<std::string, std::string> ref, there;  // name -> remote_ref, practice id
    for (const char* name : {"Alt", "Neu", "Jahr", "Januar"}) {
        const auto r = pflege.call("POST", "/patients",
                                   json{{"first_name", "P"}, {"last_name", name}, {"dob", "1940-01-01"},
                                        {"assigned_partner_id", praxis_id}}
                                       .dump());
        ASSERT_EQ(r.status, 200) << r.body;
        ref[name] = json::parse(r.body).at("remote_ref");
    }
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return praxis.get_json("/patients-all").size() == 4u; }));
    for (const auto& p : praxis.get_json("/patients-all")) there[p.at("last_name")] = p.at("id");
    // Clock jumps of more than the idle time end a session; each act logs in anew.
    auto act = [&](const std::string& name, const std::string& what, const std::optional<std::string>& body = {}) {
        praxis.token = login_token(*praxis.server);
        const auto r = praxis.call("POST", "/patients/" + there[name] + what, body);
        ASSERT_EQ(r.status, 200) << what << " " << r.body;
    };
    auto status_on = [&](const Org& org, const std::string& name) {
        const json p = org.patient(ref[name]);
        if (!p.is_object()) return std::string("<fehlt>");
        return p.at("versicherung_status").get<std::string>() + "|" +
               (p.at("versicherung_override_grund").is_string() ? p.at("versicherung_override_grund").get<std::string>()
                                                                : "<null>");
    };

    // 23:59 on 31 March (local): confirmed, with an emergency release on top.
    clock.set("2027-03-31T21:59:00+00:00");
    act("Alt", "/versicherung-bestaetigen");
    act("Alt", "/versicherung-override", R"({"grund":"Notfall"})");
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return status_on(pflege, "Alt") == "bestaetigt|Notfall"; }));

    // 00:15 on 1 April: reset at the next tick, on both sides, release kept.
    clock.set("2027-03-31T22:15:00+00:00");
    EXPECT_TRUE(wait_until(kRelayLimit, [&] {
        return status_on(praxis, "Alt") == "angefordert|Notfall";
    })) << status_on(praxis, "Alt");
    EXPECT_TRUE(wait_until(kRelayLimit, [&] {
        return status_on(pflege, "Alt") == "angefordert|Notfall";
    })) << status_on(pflege, "Alt");
    EXPECT_NE(praxis.server->log().find("1 Versicherungsnachweis(e) zum Quartalswechsel zur erneuten Prüfung zurückgesetzt"),
              std::string::npos);

    // 00:30 on 1 April: a proof of the new quarter stays.
    clock.set("2027-03-31T22:30:00+00:00");
    act("Neu", "/versicherung-bestaetigen");
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return status_on(pflege, "Neu") == "bestaetigt|<null>"; }));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(status_on(praxis, "Neu"), "bestaetigt|<null>");

    // The year change; the sessions have expired meanwhile. The April proof
    // belongs to an older quarter by now and is reset at once.
    clock.set("2027-12-31T22:55:00+00:00");
    pflege.token = login_token(*pflege.server);
    praxis.token = login_token(*praxis.server);
    EXPECT_TRUE(wait_until(kRelayLimit, [&] { return status_on(pflege, "Neu") == "angefordert|<null>"; }));
    clock.set("2027-12-31T22:59:00+00:00");  // 23:59 on 31 December
    act("Jahr", "/versicherung-bestaetigen");
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return status_on(pflege, "Jahr") == "bestaetigt|<null>"; }));
    clock.set("2027-12-31T23:15:00+00:00");  // 00:15 on 1 January 2028
    EXPECT_TRUE(wait_until(kRelayLimit, [&] { return status_on(pflege, "Jahr") == "angefordert|<null>"; }));
    clock.set("2027-12-31T23:30:00+00:00");
    act("Januar", "/versicherung-bestaetigen");
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return status_on(pflege, "Januar") == "bestaetigt|<null>"; }));

    // A restart and later ticks change nothing on either side.
    ASSERT_TRUE(wait_until(kRelayLimit, [&] {
        return praxis.rows("SELECT count(*) FROM outbox") == std::vector<std::string>{"0"};
    }));
    const auto practice_rows = praxis.rows("SELECT * FROM patients ORDER BY id");
    const auto service_rows = pflege.rows("SELECT * FROM patients ORDER BY id");
    praxis.restart();
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(praxis.rows("SELECT * FROM patients ORDER BY id"), practice_rows);
    EXPECT_EQ(praxis.rows("SELECT count(*) FROM outbox"), std::vector<std::string>{"0"});
    EXPECT_EQ(pflege.rows("SELECT * FROM patients ORDER BY id"), service_rows);
    EXPECT_EQ(status_on(praxis, "Januar"), "bestaetigt|<null>");
    EXPECT_EQ(status_on(praxis, "Alt"), "angefordert|Notfall");
}

}  // namespace insurance_reset_test
