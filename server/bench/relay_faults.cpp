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
//   4. orders placed while the relay is stopped, started again 20 s after
//      it stopped: seconds from its return to the last order applied.
// Afterwards the practice must hold each order exactly once. Prints the
// figures beside their targets; exits with 1 when one is missed.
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
constexpr int kRepeats = 3;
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
    std::map<std::string, std::optional<std::string>> env{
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
};

// One round: the queue built behind held sends, then drained with `refused`
// of the sends answered 503.
Drain drain_queue(TestRelay& relay, const Org& pflege, const Org& praxis, const std::string& partner_id, int round,
                  double refused) {
    const auto sends = relay.calls("/relay/send");
    const auto accepted = relay.accepted_sends();
    relay.hold_sends();
    place_orders(relay, pflege, partner_id, round);
    relay.set_send_failures(refused, 503);
    const auto released = Clock::now();
    relay.release_sends();
    wait_for_orders(praxis, static_cast<std::size_t>(round) * kOrders);
    Drain d{seconds_since(released), relay.calls("/relay/send") - sends, relay.accepted_sends() - accepted};
    relay.set_send_failures(0);
    return d;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    const fs::path base = fs::temp_directory_path() / ("veltrano-bench-relay-faults-" + veltrano::new_uuid_v4());
    fs::create_directories(base / "pflege");
    fs::create_directories(base / "praxis");
    TestRelay relay(TestRelay::Options{"", base / "relay"});

    Org pflege = start_org("Pflegedienst Sonnenschein", "service_provider", base / "pflege", relay);
    Org praxis = start_org("Praxis Dr. Weber", "praxis", base / "praxis", relay);
    const std::string praxis_id =
        pflege.ok("POST", "/partners/lookup", json{{"fingerprint", praxis.fingerprint}}.dump()).at("id");
    praxis.ok("POST", "/partners/lookup", json{{"fingerprint", pflege.fingerprint}}.dump());

    // 1 to 3, in turn, so that a change of the machine's load falls on all three.
    const double shares[] = {0.0, 0.1, 0.3};
    std::vector<double> seconds[3];
    std::uint64_t clean_accepted = 0, refused[3] = {0, 0, 0};
    int round = 0;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
        for (int c = 0; c < 3; ++c) {
            const Drain d = drain_queue(relay, pflege, praxis, praxis_id, ++round, shares[c]);
            seconds[c].push_back(d.seconds);
            refused[c] += d.sends - d.accepted;
            if (c == 0) clean_accepted += d.accepted;
        }
    }
    const double per_envelope = static_cast<double>(clean_accepted) / (kRepeats * kOrders);

    // 4. Orders placed while the relay is away for 20 s.
    const auto stopped = Clock::now();
    relay.stop();
    place_orders(relay, pflege, praxis_id, ++round);
    const double placed_s = seconds_since(stopped);
    std::this_thread::sleep_until(stopped + kOutage);
    relay.restart();
    const auto back = Clock::now();
    wait_for_orders(praxis, static_cast<std::size_t>(round) * kOrders);
    const double recovery_s = seconds_since(back);

    std::this_thread::sleep_for(3s);  // copies, if any, would be applied by now
    const auto [count, distinct] = orders_at(praxis);
    const std::size_t all = static_cast<std::size_t>(round) * kOrders;
    const std::size_t lost = all > distinct ? all - distinct : 0;
    const std::size_t twice = count - distinct;

    const double rate[3] = {kOrders / median(seconds[0]), kOrders / median(seconds[1]), kOrders / median(seconds[2])};
    const double target[3] = {0, 0.6, 0.35};
    bool rates_ok = true;
    const bool containers_ok = per_envelope <= 1.05;
    const bool recovery_ok = recovery_s <= 30.0;
    const bool exact_ok = lost == 0 && twice == 0;
    std::printf("relay faults: queues of %d orders drained after the relay releases them, median of %d, two "
                "kernhalle and the HTTPS test relay on 127.0.0.1\n",
                kOrders, kRepeats);
    for (int c = 0; c < 3; ++c) {
        std::printf("  %2.0f %% of sends with 503  %7.1f orders/s  (", shares[c] * 100, rate[c]);
        for (std::size_t i = 0; i < seconds[c].size(); ++i) std::printf("%s%.2f", i ? ", " : "", seconds[c][i]);
        std::printf(" s; %llu sends refused)", static_cast<unsigned long long>(refused[c]));
        if (c == 0) {
            std::printf(", %.3f containers per envelope (target <= 1.05) %s\n", per_envelope,
                        containers_ok ? "ok" : "VERFEHLT");
            continue;
        }
        const bool ok = rate[c] >= target[c] * rate[0];
        rates_ok = rates_ok && ok;
        std::printf(", %.2f of the rate without faults (target >= %.2f) %s\n", rate[c] / rate[0], target[c],
                    ok ? "ok" : "VERFEHLT");
    }
    std::printf("  20-s outage             all %d applied %.1f s after the relay's return (placed in %.1f s; "
                "target <= 30 s) %s\n",
                kOrders, recovery_s, placed_s, recovery_ok ? "ok" : "VERFEHLT");
    std::printf("  at the practice         %zu orders, %zu lost, %zu applied twice (target 0 and 0) %s\n", count,
                lost, twice, exact_ok ? "ok" : "VERFEHLT");

    pflege.server.reset();
    praxis.server.reset();
    std::error_code ec;
    fs::remove_all(base, ec);
    return rates_ok && containers_ok && recovery_ok && exact_ok ? 0 : 1;
}
