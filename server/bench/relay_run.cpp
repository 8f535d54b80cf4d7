// The relay run beside its cryptography: one run that delivers 1,000 queued
// orders of a care service (one record each, as a collective order queues
// them) and one at the practice that fetches and applies them, each against
// 1,000 seals and opens of the same texts. Sealing and opening are the work
// that cannot go; what else the sending run does (HTTP to the relay, the
// outbox, JSON and hex) must stay within 0.3 times it again, so that run
// must take at most 1.3 times the bare cryptography, and the applying run
// (the processed-message record and the order's row besides) at most twice
// it. The two organisations live in this process, the relay is the HTTPS
// test relay on 127.0.0.1. Prints the times, the shares of crypto, HTTP and
// database, and the ratios; exits with 1 when a ratio is above its limit.
// Each share is timed apart with the same calls the run makes (the sends as
// many at a time as the run has in flight), so the shares need not add up
// exactly.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/accounts/accounts.hpp"
#include "app/kernhalle.hpp"
#include "core/http_client.hpp"
#include "core/util/hex.hpp"
#include "core/util/log.hpp"
#include "core/util/time.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/outbox.hpp"
#include "fachdb/partners.hpp"
#include "fachdb/requests.hpp"
#include "fachdb/store.hpp"
#include "keystore/accounts.hpp"
#include "keystore/keystore.hpp"
#include "relay/e2e.hpp"
#include "relay/envelope.hpp"
#include "relay/envelope_record.hpp"
#include "relay/queue.hpp"
#include "relay/relay_client.hpp"
#include "relay/relay_discovery.hpp"
#include "relay/relay_run.hpp"
#include "relay/send_window.hpp"
#include "support/test_relay.hpp"

namespace {

using namespace veltrano;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kRows = 1000;
constexpr int kRounds = 5;
constexpr double kSendLimit = 1.3;
constexpr double kApplyLimit = 2.0;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double time_ms(const std::function<void()>& fn) {
    const auto t0 = Clock::now();
    fn();
    return ms_since(t0);
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_relay_run: %s\n", what.c_str());
    std::exit(2);
}

struct Org {
    std::string name;
    std::string type;
    fs::path dir;
    std::shared_ptr<SharedState> shared;

    Org(std::string n, std::string t, const fs::path& base) : name(std::move(n)), type(std::move(t)), dir(base / name) {
        fs::create_directories(dir);
        auto state = build_server_state(dir);
        if (!state) die(state.error().message);
        auto setup = keystore::setup_organisation(state->keystore, dir / "data.db", name, type, "a@" + type + ".example",
                                                  "Admin", "ein langes Passwort 2024");
        if (!setup) die(setup.error().text());
        api::install_unlocked(*state, std::move(setup->dek), std::move(setup->data_db), std::move(setup->identity),
                              "token", "a@" + type + ".example");
        if (!fachdb::ensure_fachdb_schema(state->unlocked->data_db)) die("Schema");
        shared = std::make_shared<SharedState>(std::move(*state));
    }
    keystore::OrgIdentity identity() { return shared->lock()->unlocked->identity; }
    // Keep the session alive however long the bench takes.
    void touch() {
        auto s = shared->lock();
        for (auto& session : s->unlocked->sessions) session.last_seen = steady_now();
    }
    template <class F>
    auto with_db(F&& fn) {
        auto s = shared->lock();
        return fn(s->unlocked->data_db);
    }
    std::string add_partner(Org& other) {
        const auto id = other.identity();
        const auto keys = keystore::identity_public_keys(id);
        return with_db([&](db::Connection& conn) {
            auto r = fachdb::upsert_partner(conn, other.name, other.type, id.x25519_public, id.ed25519_public,
                                            keystore::compute_fingerprint(keys));
            if (!r) die(r.error().text());
            return *r;
        });
    }
};

struct Shares {
    double crypto = 0, http = 0, db = 0;
};

void print_run(const char* what, double run_ms, double bare_ms, const Shares& s, double limit) {
    const double other = std::max(0.0, run_ms - s.crypto - s.http - s.db);
    std::printf("%-28s %8.1f ms  (crypto %4.1f%%, HTTP %4.1f%%, database %4.1f%%, other %4.1f%%)  "
                "bare seal+open %7.1f ms  ratio %.2f (limit %.2f)\n",
                what, run_ms, 100 * s.crypto / run_ms, 100 * s.http / run_ms, 100 * s.db / run_ms, 100 * other / run_ms,
                bare_ms, run_ms / bare_ms, limit);
}

// One order of a collective order, its own record. Without a batch: the
// orders of one batch are numbered anew with each that arrives.
relay::RequestNew order(int i) {
    relay::RequestNew e{};
    e.message_id = new_uuid_v4();
    e.remote_ref = new_uuid_v4();
    e.created_by_email = "team@pflege.example";
    e.patient_first_name = "Erika";
    e.patient_last_name = "Muster " + std::to_string(i);
    e.patient_dob = "1940-02-03";
    e.request_type = "prescription";
    e.description = "Folgeverordnung Kompressionsstrümpfe, Klasse 2, bitte bis Freitag";
    e.quantity = 1;
    return e;
}

std::span<const std::uint8_t> bytes_of(const std::string& t) {
    return {reinterpret_cast<const std::uint8_t*>(t.data()), t.size()};
}

}  // namespace

int main() {
    const fs::path base = fs::temp_directory_path() / ("veltrano-bench-relay-" + new_uuid_v4());
    fs::create_directories(base);
    (void)log::install_log_file(base / "kernhalle.log", "warn");

    veltrano::testing::TestRelay relay(veltrano::testing::TestRelay::Options{"", base / "relay"});
    ::setenv(kExtraCaFileVariable, relay.ca_file().c_str(), 1);

    Org praxis("Praxis Dr. Weber", "praxis", base);
    Org pflege("Pflegedienst Sonnenschein", "service_provider", base);
    const std::string pflege_at_praxis = praxis.add_partner(pflege);
    const std::string praxis_at_pflege = pflege.add_partner(praxis);
    for (Org* o : {&praxis, &pflege}) {
        auto s = o->shared->lock();
        set_relay_url(*s, relay.url());
    }
    // The first runs publish; the measured ones do not.
    (void)relay::run_relay_pass(*praxis.shared, false);
    (void)relay::run_relay_pass(*pflege.shared, false);

    const auto praxis_id = praxis.identity();
    const auto pflege_id = pflege.identity();
    const auto praxis_keys = keystore::identity_public_keys(praxis_id);
    const auto pflege_keys = keystore::identity_public_keys(pflege_id);
    const HttpClient client{std::chrono::seconds(10)};

    // A stranger's mailbox for the HTTP share: the same calls, no database.
    const auto scratch = keystore::generate_org_identity();
    if (!relay::relay_publish(client, relay.url(), scratch, "Messung", "praxis")) die("publish");
    const std::string scratch_fp = keystore::identity_fingerprint(scratch);

    std::vector<double> send_ms, apply_ms, bare_ms;
    std::vector<Shares> send_parts, apply_parts;
    std::size_t text_bytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        praxis.touch();
        pflege.touch();
        std::vector<relay::RequestNew> orders;
        std::vector<std::string> texts;
        for (int i = 0; i < kRows; ++i) {
            orders.push_back(order(i));
            texts.push_back(relay::serialize_relay_envelope(orders.back()));
        }
        text_bytes = texts[0].size();
        pflege.with_db([&](db::Connection& conn) {
            return fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<void> {
                for (const auto& o : orders)
                    if (auto r = relay::enqueue_envelope(conn, praxis_at_pflege, o); !r) die(r.error().text());
                return {};
            });
        });

        relay::RelaySyncResult sent, applied;
        const double t_send = time_ms([&] {
            auto r = relay::run_relay_pass(*pflege.shared, false);
            if (!r) die(r.error().message);
            sent = *r;
        });
        const double t_apply = time_ms([&] {
            auto r = relay::run_relay_pass(*praxis.shared, false);
            if (!r) die(r.error().message);
            applied = *r;
        });
        if (sent.sent != kRows || applied.received != kRows)
            die("gesendet " + std::to_string(sent.sent) + ", angewandt " + std::to_string(applied.received));

        // The yardstick: seal and open of the same texts.
        std::vector<relay::SealedMessage> sealed(kRows);
        double t_seal = 0, t_open = 0;
        const double t_bare = time_ms([&] {
            const auto a = Clock::now();
            for (int i = 0; i < kRows; ++i) {
                auto s = relay::seal_message(pflege_id, std::span<const std::uint8_t, 32>(praxis_keys.data(), 32),
                                             bytes_of(texts[i]));
                if (!s) die("seal");
                sealed[i] = std::move(*s);
            }
            t_seal = ms_since(a);
            const auto b = Clock::now();
            for (int i = 0; i < kRows; ++i) {
                auto o = relay::open_sealed_message(sealed[i], praxis_id,
                                                    std::span<const std::uint8_t, 64>(pflege_keys.data(), 64));
                if (!o) die("open");
            }
            t_open = ms_since(b);
        });

        // HTTP of the two runs: 1,000 sends, as many at a time as the run
        // has in flight; one fetch of 1,000 entries and its ack.
        const double t_http_send = time_ms([&] {
            std::vector<std::thread> senders;
            for (std::size_t k = 0; k < relay::kSendWindow; ++k) {
                senders.emplace_back([&, k] {
                    for (std::size_t i = k; i < sealed.size(); i += relay::kSendWindow)
                        if (!relay::relay_send(client, relay.url(), scratch_fp, sealed[i])) die("send");
                });
            }
            for (auto& t : senders) t.join();
        });
        double t_http_fetch = 0;
        {
            const auto a = Clock::now();
            auto entries = relay::relay_fetch(client, relay.url(), scratch);
            if (!entries || entries->size() != static_cast<std::size_t>(kRows)) die("fetch");
            std::vector<std::string> ids;
            for (const auto& e : *entries) ids.push_back(e.id);
            if (!relay::relay_ack(client, relay.url(), scratch, ids)) die("ack");
            t_http_fetch = ms_since(a);
        }

        // Database of the two runs: the outbox reads and deletes in batches,
        // and per message the sender, its keys, the duplicate check, the
        // record's deletion memory, the order's row and the record, a chunk
        // to a transaction.
        double t_db_send = 0, t_db_apply = 0;
        pflege.with_db([&](db::Connection& conn) {
            (void)fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<void> {
                for (const auto& o : orders)
                    (void)fachdb::enqueue_outbox(conn, "messung", relay::serialize_relay_envelope(o),
                                                 relay::envelope_record(o));
                return {};
            });
            const auto a = Clock::now();
            const std::string due_by = rfc3339(now());
            for (fachdb::OutboxPlace after;;) {
                auto page = fachdb::list_due_outbox_entries(conn, due_by, after, 512);
                if (!page) die("list");
                if (page->empty()) break;
                for (const auto& e : *page) {
                    (void)fachdb::get_outbox_envelope(conn, e.id);
                    (void)fachdb::get_partner_keys(conn, praxis_at_pflege);
                }
                (void)fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<void> {
                    for (const auto& e : *page) (void)fachdb::delete_outbox_entry(conn, e.id);
                    return {};
                });
                after = {page->back().due_at, page->back().position};
            }
            t_db_send = ms_since(a);
            return 0;
        });
        praxis.with_db([&](db::Connection& conn) {
            const std::string fp = keystore::compute_fingerprint(pflege_keys);
            const auto a = Clock::now();
            for (int i = 0; i < kRows; i += 512) {
                (void)fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<void> {
                    for (int j = i; j < std::min(kRows, i + 512); ++j) {
                        auto partner = fachdb::find_partner_by_fingerprint(conn, fp);
                        if (!partner || !*partner) die("partner");
                        (void)fachdb::get_partner_keys(conn, (*partner)->id);
                        const std::string id = new_uuid_v4();
                        (void)fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<void> {
                            (void)fachdb::is_message_processed(conn, id);
                            (void)fachdb::remote_deletion_known(conn, (*partner)->id, relay::envelope_record(orders[j]));
                            fachdb::NewRequest r;
                            static_cast<fachdb::RequestContent&>(r) = orders[j];
                            r.partner_id = (*partner)->id;
                            r.direction = "incoming";
                            r.created_by = orders[j].created_by_email;
                            r.remote_ref = new_uuid_v4();
                            if (auto n = fachdb::insert_request(conn, r); !n) return std::unexpected(n.error());
                            if (auto m = fachdb::mark_message_processed(conn, id); !m)
                                return std::unexpected(m.error());
                            return {};
                        });
                    }
                    return {};
                });
            }
            t_db_apply = ms_since(a);
            return 0;
        });

        send_ms.push_back(t_send);
        apply_ms.push_back(t_apply);
        bare_ms.push_back(t_bare);
        send_parts.push_back({t_seal, t_http_send, t_db_send});
        apply_parts.push_back({t_open, t_http_fetch, t_db_apply});
    }

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    auto median_parts = [&](const std::vector<Shares>& parts) {
        std::vector<double> c, h, d;
        for (const auto& p : parts) {
            c.push_back(p.crypto);
            h.push_back(p.http);
            d.push_back(p.db);
        }
        return Shares{median(c), median(h), median(d)};
    };
    const double bare = median(bare_ms), send = median(send_ms), apply = median(apply_ms);
    const Shares send_shares = median_parts(send_parts), apply_shares = median_parts(apply_parts);
    std::printf("relay run with %d orders of %zu bytes, median of %d rounds\n", kRows, text_bytes, kRounds);
    print_run("run sending 1000 rows", send, bare, send_shares, kSendLimit);
    print_run("run applying 1000 messages", apply, bare, apply_shares, kApplyLimit);

    std::error_code ec;
    fs::remove_all(base, ec);
    return (send / bare > kSendLimit || apply / bare > kApplyLimit) ? 1 : 0;
}
