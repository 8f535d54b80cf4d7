// Partner exchange when the relay stumbles, measured end to end: two real
// kernhalle processes, a care service and a practice, and the HTTPS test
// relay of the test support in this process. A round queues 300 orders at
// the care service while the relay holds its sends (each POST /requests
// queues its envelope; the runs it starts wait on the held sends, and a send
// held for 5 s is let through so that none times out), then releases them
// and times the drain: from the release to the last order
// applied at the practice, which fetches on its own loop. Rounds:
//   1. no faults: orders per second, and containers the relay accepted per
//      order;
//   2. one send in ten answered 503, and
//   3. three sends in ten answered 503: the rate beside that of round 1;
//   each of the three three times, in turn, the median counting;
//   4. to 6. the same three, with the queue built while the relay is
//      stopped instead (each order's immediate run finds it away, and the
//      loop backs off), then the relay started again with that share of
//      sends refused: timed from the first send after its return, which the
//      loop's back-off decides, to the last order applied;
//   7. orders placed while the relay is stopped, started again 20 s after
//      it stopped: seconds from its return to the last order applied.
// Afterwards the practice must hold each order exactly once. Prints the
// figures beside their targets; exits with 1 when one is missed. With
// BASELINE_KERNHALLE_BIN set, a second care service and practice of that
// binary, with a relay of their own, take each round in turn with the
// measured ones, and their figures are printed beside them (the targets
// hold the measured binary; every order once holds both).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/util/uuid.hpp"
#include "support/server_process.hpp"
#include "support/test_relay.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using veltrano::testing::CallOptions;
using veltrano::testing::HttpResult;
using veltrano::testing::ServerProcess;
using veltrano::testing::TestRelay;
namespace fs = std::filesystem;

constexpr int kOrders = 300;
// Rounds of each kind, the median counting; RELAY_FAULTS_REPEATS (an odd
// number) takes more on a machine whose load makes single rounds jumpy.
int repeats() {
    const char* given = std::getenv("RELAY_FAULTS_REPEATS");
    const int n = given ? std::atoi(given) : 3;
    return n > 0 ? n : 3;
}
constexpr auto kOutage = 20s;
// The client gives up a send after 10 s, and a send given up so counts as a
// relay that is away, whose back-off would blur the drain. While the queue is
// built, a send held this long is therefore let through: the order it
// carries arrives early, the run's next send is held again, and the queue
// grows behind it however slowly a busy machine places the orders.
constexpr auto kLongestHold = 5s;
// The drain is waited for as long as orders keep arriving: this long
// without a new one ends the benchmark.
constexpr auto kLongestStandstill = 60s;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_relay_faults: %s\n", what.c_str());
    std::exit(2);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Org {
    std::string name;
    std::string type;
    std::unique_ptr<ServerProcess> server;
    std::string token;
    std::string fingerprint;

    HttpResult call(const std::string& method, const std::string& path, const std::optional<std::string>& body = {}) const {
        CallOptions o;
        o.timeout_ms = 60000;
        if (!token.empty()) o.headers.push_back("Authorization: Bearer " + token);
        if (body) o.headers.push_back("Content-Type: application/json");
        return veltrano::testing::http_call(method, server->base() + path, body, o);
    }
    json ok(const std::string& method, const std::string& path, const std::optional<std::string>& body = {}) const {
        const auto r = call(method, path, body);
        if (r.status != 200) die(name + ": " + method + " " + path + ": " + std::to_string(r.status) + " " + r.body + r.error);
        return json::parse(r.body, nullptr, false);
    }
};

Org start_org(const std::string& name, const std::string& type, const fs::path& dir, const TestRelay& relay) {
    Org o{name, type, nullptr, {}, {}};
    veltrano::testing::Env env{
        {"ORG_RELAY_URL", relay.url()},
        {"ORG_TEST_EXTRA_CA_FILE", relay.ca_file().string()},
        {"ORG_TEST_RELAY_CONFIG_URL", "http://127.0.0.1:" + std::to_string(veltrano::testing::free_port()) + "/x"}};
    o.server = std::make_unique<ServerProcess>(dir / "daten", env);
    if (!o.server->running()) die(name + " startet nicht: " + o.server->stderr_text());
    o.token = o.ok("POST", "/setup",
                   json{{"org_name", name}, {"org_type", type}, {"admin_email", "chefin@" + type + ".example"},
                        {"admin_name", "Chefin"}, {"admin_password", "ein langes Passwort 2024"}}
                       .dump())
                  .at("token");
    o.fingerprint = o.ok("GET", "/identity").at("fingerprint");
    o.ok("POST", "/relay/sync-now");  // publishes at once
    return o;
}

// The orders the practice holds from the care service: count and distinct references.
std::pair<std::size_t, std::size_t> orders_at(const Org& praxis) {
    const json list = praxis.ok("GET", "/requests?direction=incoming");
    std::set<std::string> refs;
    for (const auto& r : list) refs.insert(r.at("remote_ref").get<std::string>());
    return {list.size(), refs.size()};
}

// The practice is asked to fetch (sync-now) between the looks, so that the
// phase of its own 2-s loop does not blur the drain being measured.
void wait_for_orders(const Org& praxis, std::size_t count) {
    std::size_t seen = 0;
    auto last_new = Clock::now();
    for (std::size_t n = orders_at(praxis).first; n < count; n = orders_at(praxis).first) {
        if (n > seen) {
            seen = n;
            last_new = Clock::now();
        } else if (Clock::now() - last_new > kLongestStandstill) {
            die("seit " + std::to_string(kLongestStandstill.count()) + " s keine neue Bestellung, " +
                std::to_string(n) + " von " + std::to_string(count) + " da");
        }
        praxis.ok("POST", "/relay/sync-now");
    }
}

// Lets through the sends the relay has held for kLongestHold.
void keep_held_sends_alive(TestRelay& relay, std::map<std::uint64_t, Clock::time_point>& held_since) {
    const auto t = Clock::now();
    for (const auto& h : relay.held_sends()) {
        const auto [at, fresh] = held_since.emplace(h.number, t);
        if (!fresh && t - at->second >= kLongestHold) relay.release_send(h.number);
    }
}

void place_orders(TestRelay& relay, const Org& pflege, const std::string& partner_id, int round) {
    std::map<std::uint64_t, Clock::time_point> held_since;
    for (int i = 0; i < kOrders; ++i) {
        keep_held_sends_alive(relay, held_since);
        pflege.ok("POST", "/requests",
                  json{{"partner_id", partner_id},
                       {"direction", "outgoing"},
                       {"patient_first_name", "Runde " + std::to_string(round)},
                       {"patient_last_name", "Muster " + std::to_string(i)},
                       {"patient_dob", "1940-02-03"},
                       {"request_type", "prescription"}}
                      .dump());
    }
}

struct Drain {
    double seconds = 0;
    std::uint64_t sends = 0;     // send calls the relay saw
    std::uint64_t accepted = 0;  // of them accepted
    double waited = 0;           // after an outage: from the relay's return to its first send
};

// How the queue of a round is built before it is released.
enum class Built { BehindHeldSends, DuringOutage };

// The first send the relay sees after `before` sends; its time.
Clock::time_point first_send_after(const TestRelay& relay, std::uint64_t before) {
    const auto deadline = Clock::now() + kLongestStandstill;
    while (relay.calls("/relay/send") <= before) {
        if (Clock::now() > deadline) die("nach dem Relay-Neustart kein Versand");
        std::this_thread::sleep_for(1ms);
    }
    return Clock::now();
}

// One round: the queue built as `built` says, then drained with `refused`
// of the sends answered 503.
Drain drain_queue(TestRelay& relay, const Org& pflege, const Org& praxis, const std::string& partner_id, int round,
                  double refused, Built built) {
    const auto sends = relay.calls("/relay/send");
    const auto accepted = relay.accepted_sends();
    if (built == Built::BehindHeldSends) {
        relay.hold_sends();
    } else {
        relay.stop();
    }
    place_orders(relay, pflege, partner_id, round);
    relay.set_send_failures(refused, 503);
    Clock::time_point released;
    double waited = 0;
    if (built == Built::BehindHeldSends) {
        released = Clock::now();
        relay.release_sends();
    } else {
        const auto before = relay.calls("/relay/send");
        const auto back = Clock::now();
        relay.restart();
        released = first_send_after(relay, before);
        waited = std::chrono::duration<double>(released - back).count();
    }
    wait_for_orders(praxis, static_cast<std::size_t>(round) * kOrders);
    Drain d{std::chrono::duration<double>(Clock::now() - released).count(), relay.calls("/relay/send") - sends,
            relay.accepted_sends() - accepted, waited};
    relay.set_send_failures(0);
    return d;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One care service and one practice of one kernhalle binary, with a test
// relay of their own, and what their rounds measured.
struct Exchange {
    std::string label;
    std::unique_ptr<TestRelay> relay;
    Org pflege, praxis;
    std::string praxis_id;
    int round = 0;
    std::vector<double> seconds[2][3];
    std::vector<double> waited[3];  // after the outages: the loop's wait for the returned relay
    std::uint64_t clean_accepted = 0;
    std::uint64_t refused[2][3] = {};
    double placed_s = 0, recovery_s = 0;
    std::size_t count = 0, lost = 0, twice = 0;
};

// ServerProcess starts the binary named by KERNHALLE_BIN.
std::unique_ptr<Exchange> start_exchange(const std::string& label, const std::string& binary, const fs::path& dir) {
    ::setenv("KERNHALLE_BIN", binary.c_str(), 1);
    fs::create_directories(dir / "pflege");
    fs::create_directories(dir / "praxis");
    auto x = std::make_unique<Exchange>();
    x->label = label;
    x->relay = std::make_unique<TestRelay>(TestRelay::Options{"", dir / "relay"});
    x->pflege = start_org("Pflegedienst Sonnenschein", "service_provider", dir / "pflege", *x->relay);
    x->praxis = start_org("Praxis Dr. Weber", "praxis", dir / "praxis", *x->relay);
    x->praxis_id = x->pflege.ok("POST", "/partners/lookup", json{{"fingerprint", x->praxis.fingerprint}}.dump()).at("id");
    x->praxis.ok("POST", "/partners/lookup", json{{"fingerprint", x->pflege.fingerprint}}.dump());
    return x;
}

// Orders placed while the relay is away for 20 s; then whether each order
// arrived once.
void outage_and_count(Exchange& x) {
    const auto stopped = Clock::now();
    x.relay->stop();
    place_orders(*x.relay, x.pflege, x.praxis_id, ++x.round);
    x.placed_s = seconds_since(stopped);
    std::this_thread::sleep_until(stopped + kOutage);
    x.relay->restart();
    const auto back = Clock::now();
    wait_for_orders(x.praxis, static_cast<std::size_t>(x.round) * kOrders);
    x.recovery_s = seconds_since(back);
    std::this_thread::sleep_for(3s);  // copies, if any, would be applied by now
    const auto [count, distinct] = orders_at(x.praxis);
    const std::size_t all = static_cast<std::size_t>(x.round) * kOrders;
    x.count = count;
    x.lost = all > distinct ? all - distinct : 0;
    x.twice = count - distinct;
}

}  // namespace

int main() {
    const int kRepeats = repeats();
    const fs::path base = fs::temp_directory_path() / ("veltrano-bench-relay-faults-" + veltrano::new_uuid_v4());
    const char* measured = std::getenv("KERNHALLE_BIN");
    if (!measured) die("KERNHALLE_BIN fehlt");
    const std::string measured_bin = measured;
    // With BASELINE_KERNHALLE_BIN, a second exchange of that binary takes its
    // rounds in turn with the first, so both meet the machine's load alike.
    std::vector<std::unique_ptr<Exchange>> exchanges;
    exchanges.push_back(start_exchange("measured", measured_bin, base / "measured"));
    if (const char* baseline = std::getenv("BASELINE_KERNHALLE_BIN"))
        exchanges.push_back(start_exchange("baseline", baseline, base / "baseline"));

    // 1 to 3, then 4 to 6, each three in turn, so that a change of the
    // machine's load falls on all three.
    const double shares[] = {0.0, 0.1, 0.3};
    const Built builds[] = {Built::BehindHeldSends, Built::DuringOutage};
    for (int b = 0; b < 2; ++b) {
        for (int repeat = 0; repeat < kRepeats; ++repeat) {
            for (int c = 0; c < 3; ++c) {
                for (auto& x : exchanges) {
                    const Drain d = drain_queue(*x->relay, x->pflege, x->praxis, x->praxis_id, ++x->round, shares[c],
                                                builds[b]);
                    x->seconds[b][c].push_back(d.seconds);
                    if (builds[b] == Built::DuringOutage) x->waited[c].push_back(d.waited);
                    x->refused[b][c] += d.sends - d.accepted;
                    if (b == 0 && c == 0) x->clean_accepted += d.accepted;
                }
            }
        }
    }
    for (auto& x : exchanges) outage_and_count(*x);

    // The rate beside the fault-free one must reach its target, per build;
    // the targets hold the measured binary alone.
    const double target[2][3] = {{0, 0.6, 0.35}, {0, 0.7, 0.35}};
    const char* heading[2] = {"queues of %d orders built behind held sends, drained after the relay releases them",
                              "queues of %d orders built during an outage, drained from the relay's first send "
                              "after its return"};
    bool ok_all = true;
    std::printf("relay faults: median of %d, two kernhalle and the HTTPS test relay on 127.0.0.1%s\n", kRepeats,
                exchanges.size() > 1 ? "; the baseline's rounds in turn with the measured ones" : "");
    for (int b = 0; b < 2; ++b) {
        std::printf("  ");
        std::printf(heading[b], kOrders);
        std::printf("\n");
        for (auto& x : exchanges) {
            const bool judged = x->label == "measured";
            double rate[3];
            for (int c = 0; c < 3; ++c) rate[c] = kOrders / median(x->seconds[b][c]);
            for (int c = 0; c < 3; ++c) {
                std::printf("    %-8s %2.0f %% of sends with 503  %7.1f orders/s  (", x->label.c_str(), shares[c] * 100,
                            rate[c]);
                for (std::size_t i = 0; i < x->seconds[b][c].size(); ++i)
                    std::printf("%s%.2f", i ? ", " : "", x->seconds[b][c][i]);
                std::printf(" s; %llu sends refused", static_cast<unsigned long long>(x->refused[b][c]));
                if (builds[b] == Built::DuringOutage) {
                    std::printf("; first send ");
                    for (std::size_t i = 0; i < x->waited[c].size(); ++i)
                        std::printf("%s%.1f", i ? ", " : "", x->waited[c][i]);
                    std::printf(" s after the return");
                }
                std::printf(")");
                if (c == 0) {
                    if (b == 0) {
                        const double per_envelope = static_cast<double>(x->clean_accepted) / (kRepeats * kOrders);
                        const bool ok = per_envelope <= 1.05;
                        if (judged) ok_all = ok_all && ok;
                        std::printf(", %.3f containers per envelope (target <= 1.05) %s", per_envelope,
                                    !judged ? "" : ok ? "ok" : "VERFEHLT");
                    }
                    std::printf("\n");
                    continue;
                }
                const bool ok = rate[c] >= target[b][c] * rate[0];
                if (judged) ok_all = ok_all && ok;
                std::printf(", %.2f of the rate without faults (target >= %.2f) %s\n", rate[c] / rate[0],
                            target[b][c], !judged ? "" : ok ? "ok" : "VERFEHLT");
            }
        }
    }
    for (auto& x : exchanges) {
        const bool judged = x->label == "measured";
        const bool recovery_ok = x->recovery_s <= 30.0;
        const bool exact_ok = x->lost == 0 && x->twice == 0;
        if (judged) ok_all = ok_all && recovery_ok;
        // Every order once is required of the baseline too: a figure of an
        // exchange that lost or doubled orders is worth nothing.
        ok_all = ok_all && exact_ok;
        std::printf("  %-8s 20-s outage: all %d applied %.1f s after the relay's return (placed in %.1f s; "
                    "target <= 30 s) %s\n",
                    x->label.c_str(), kOrders, x->recovery_s, x->placed_s, !judged ? "" : recovery_ok ? "ok" : "VERFEHLT");
        std::printf("  %-8s at the practice: %zu orders, %zu lost, %zu applied twice (target 0 and 0) %s\n",
                    x->label.c_str(), x->count, x->lost, x->twice, exact_ok ? "ok" : "VERFEHLT");
    }

    for (auto& x : exchanges) {
        x->pflege.server.reset();
        x->praxis.server.reset();
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    return ok_all ? 0 : 1;
}
