// An office that grows from 100 to 10,000 patients, two requests each, with
// a practice whose relay is away, so that every envelope queued for it stays
// in the outbox. At each size the real `kernhalle` beside this program
// serves the same SQLCipher file, and curl (its own timings leave out the TLS
// handshake) measures on one keep-alive connection:
//  - a save with a partner: POST /patients of a patient shared with the
//    practice (median of 15);
//  - a collective order of ten: ten POST /requests of one batch (median of
//    the sums of 5 rounds);
//  - the same saves and orders during an outage: served with a relay address
//    whose port is closed, so that every save's immediate relay run finds
//    the relay away while the outbox holds all those envelopes, beside the
//    same saves without a relay ("ratio": away / without). Each on a server
//    of its own, in turns, three rounds of each after a save and an order
//    that are not timed; the medians of all rounds;
//  - each list route that can hold every patient or request, best of 5
//    (or of ROUNDS), beside its bare query: the statements the route's store
//    functions run, stepped here on the same file with every column read and
//    nothing built (best of as many). Each read of the route follows a
//    change that every such list shows (a colleague's new patient and
//    request), so the route reads the list anew, as the first poll after a
//    colleague's save does; and after it a second login of the same person
//    asks for the same list, as the next colleague's poll does ("colleague
//    ms", and the time to its first byte, "first byte ms");
//  - the bytes of GET /requests on the wire as it is, and to a client that
//    takes gzip or br;
//  - the server's resident memory once every list was read, after 120
//    further queries of the four large lists (30 each, every one with a
//    parameter of its own that the route does not take), a few seconds
//    later, and after 30 changes each followed by a read of the four lists;
//  - an idle inbox while the practice's relay cannot be reached (a server
//    of its own, its relay address one where nothing listens): the bytes of
//    20 polls of GET /requests with the validator of the first answer, each
//    after a relay run (POST /relay/sync-now), a minute at the inbox's pace;
//  - GET /patients-in-wg of a WG nobody lives in: what any request costs
//    before its first row (TLS, HTTP/2, session, lock, statement), the part
//    of a short list's time no row causes.
// The office grows through the store directly, not the API (that would take
// hours at 10,000): patients and requests as the routes store them, the
// outbox rows with one statement, as many as the saves would have queued
// (one per patient and request, a third of them given up).
// Sizes: the arguments (default 100 1000 10000). Not a test: figures only.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/util/log.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/outbox.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/requests.hpp"
#include "https_bench.hpp"

namespace {

using namespace veltrano;
using namespace veltrano::bench;
namespace fs = std::filesystem;

constexpr int kRounds = 5;

// How often each list and its bare query run, the best counting: 5, or
// ROUNDS from the environment, for a machine so busy that five runs may not
// find one undisturbed.
int list_rounds() {
    const char* given = std::getenv("ROUNDS");
    const int n = given != nullptr ? std::atoi(given) : 0;
    return n > 0 ? n : kRounds;
}
constexpr int kSaves = 15;
constexpr const char* kEmail = "a@pflege.example";

// The SELECT statements `fn` runs on `conn`, with their values bound in.
std::vector<std::string> statements_of(db::Connection& conn, const std::function<void()>& fn) {
    std::vector<std::string> out;
    sqlite3_trace_v2(
        conn.handle(), SQLITE_TRACE_PROFILE,
        [](unsigned, void* ctx, void* stmt, void*) {
            char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
            if (sql != nullptr) {
                const std::string text(sql);
                if (text.starts_with("SELECT") || text.starts_with("WITH"))
                    static_cast<std::vector<std::string>*>(ctx)->push_back(text);
                sqlite3_free(sql);
            }
            return 0;
        },
        &out);
    fn();
    sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
    return out;
}

// The statements alone: every row stepped, every column read, nothing built.
double bare_ms(db::Connection& conn, const std::vector<std::string>& statements) {
    double best = 1e300;
    std::size_t touched = 0;
    for (int round = 0; round < list_rounds(); ++round) {
        best = std::min(best, time_ms([&] {
                            for (const auto& sql : statements) {
                                sqlite3_stmt* st = nullptr;
                                if (sqlite3_prepare_v2(conn.handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
                                    die(sqlite3_errmsg(conn.handle()));
                                const int n = sqlite3_column_count(st);
                                while (sqlite3_step(st) == SQLITE_ROW)
                                    for (int i = 0; i < n; ++i)
                                        touched += sqlite3_column_type(st, i) == SQLITE_TEXT
                                                       ? static_cast<std::size_t>(sqlite3_column_bytes(st, i))
                                                       : static_cast<std::size_t>(sqlite3_column_int64(st, i));
                                sqlite3_finalize(st);
                            }
                        }));
    }
    if (touched == 1) std::printf(" ");  // keeps the reads
    return best;
}

struct ListRoute {
    std::string path;
    std::function<void(db::Connection&)> store_calls;  // what the route asks of the store
    std::vector<std::string> statements;
    double bare = 0;
};

// Seconds of each transfer of one curl command line.
std::vector<double> transfers(const std::string& command) { return transfer_seconds(run(command)); }

// A change that every large list shows, as two curl transfers: a
// colleague's new patient, shared with the practice, and a request for it.
std::string curl_change(const ServedOrg& s, const std::string& partner, int n, const std::string& timed) {
    const std::string name = "Geaendert" + std::to_string(n);
    const std::string patient = "{\"first_name\":\"" + name + "\",\"last_name\":\"Muster\",\"dob\":\"1950-01-01\","
                                "\"assigned_partner_id\":\"" + partner + "\"}";
    const std::string request = "{\"partner_id\":\"" + partner + "\",\"direction\":\"outgoing\",\"patient_first_name\":\"" +
                                name + "\",\"patient_last_name\":\"Muster\",\"patient_dob\":\"1950-01-01\","
                                "\"request_type\":\"prescription\"}";
    const std::string json = " -H 'Content-Type: application/json' -d '";
    return " -sk" + timed + s.auth() + json + patient + "' " + s.url() + "/patients --next -sk" + timed + s.auth() +
           json + request + "' " + s.url() + "/requests";
}

// For each round: a change every large list shows, then GET `path` with
// each of `tokens` in turn; all on one connection.
std::string curl_change_then_gets(const ServedOrg& s, const std::string& path, const std::string& partner,
                                  const std::vector<std::string>& tokens, int rounds, int& changes) {
    const std::string timed = " -o /dev/null -w '%{time_appconnect} %{time_starttransfer} %{time_total}\\n'";
    std::string command = "curl";
    for (int i = 0; i < rounds; ++i) {
        if (i) command += " --next";
        command += curl_change(s, partner, changes++, timed);
        for (const auto& token : tokens) command += " --next -sk" + timed + ServedOrg::auth(token) + " '" + s.url() + path + "'";
    }
    return command;
}

std::string curl_posts(const ServedOrg& s, const std::string& path, const std::vector<std::string>& bodies) {
    std::string command = "curl -sk";
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        if (i) command += " --next -sk";
        command += " -o /dev/null -w '%{time_appconnect} %{time_total}\\n'" + s.auth() +
                   " -H 'Content-Type: application/json' -d '" + bodies[i] + "' " + s.url() + path;
    }
    return command;
}

// The milliseconds of `n` patients stored with the practice, one after
// another; `saved` numbers them.
std::vector<double> patient_saves(const ServedOrg& s, const std::string& partner, int& saved, int n = kSaves) {
    std::vector<std::string> patients;
    for (int i = 0; i < n; ++i)
        patients.push_back("{\"first_name\":\"Neu" + std::to_string(saved++) +
                           "\",\"last_name\":\"Muster\",\"dob\":\"1950-01-01\",\"assigned_partner_id\":\"" +
                           partner + "\"}");
    auto save = transfers(curl_posts(s, "/patients", patients));
    if (save.size() != patients.size()) die("POST /patients");
    for (double& t : save) t *= 1000;
    return save;
}

// The milliseconds of `n` collective orders of ten, each the sum of its saves.
std::vector<double> orders_of_ten(const ServedOrg& s, const std::string& partner, int n = kRounds) {
    std::vector<double> orders;
    for (int round = 0; round < n; ++round) {
        const std::string batch = new_uuid_v4();
        std::vector<std::string> items;
        for (int i = 0; i < 10; ++i)
            items.push_back("{\"partner_id\":\"" + partner +
                            "\",\"direction\":\"outgoing\",\"patient_first_name\":\"Anna\","
                            "\"patient_last_name\":\"Muster\",\"patient_dob\":\"1940-02-03\",\"request_type\":\"" +
                            (i % 2 ? "aids" : "prescription") + "\",\"batch_id\":\"" + batch + "\"}");
        const auto t = transfers(curl_posts(s, "/requests", items));
        if (t.size() != items.size()) die("POST /requests");
        double sum = 0;
        for (double x : t) sum += x;
        orders.push_back(sum * 1000);
    }
    return orders;
}

// Saves and orders during an outage beside the same without a relay.
void outage_saves(const fs::path& dir, const std::string& partner, int& saved, const std::string& label) {
    constexpr int kOutageRounds = 3;
    std::vector<double> saves[2], orders[2];
    for (int round = 0; round < kOutageRounds; ++round) {
        for (const int away : {0, 1}) {
            std::fflush(stdout);
            ServedOrg s(dir, kEmail,
                        away ? std::vector<std::pair<std::string, std::string>>{
                                   {"ORG_RELAY_URL", "https://127.0.0.1:" + std::to_string(free_port())}}
                             : std::vector<std::pair<std::string, std::string>>{});
            (void)patient_saves(s, partner, saved, 1);
            (void)orders_of_ten(s, partner, 1);
            for (double t : patient_saves(s, partner, saved)) saves[away].push_back(t);
            for (double t : orders_of_ten(s, partner)) orders[away].push_back(t);
            s.stop();
        }
    }
    const char* names[2] = {"POST /patients, no relay", "POST /patients, relay away"};
    for (const int away : {0, 1})
        std::printf("%-34s %8s %12.2f %12s %8.2f\n", (label + names[away]).c_str(), "", median(saves[away]), "",
                    median(saves[away]) / median(saves[0]));
    const char* order_names[2] = {"order of ten, no relay", "order of ten, relay away"};
    for (const int away : {0, 1})
        std::printf("%-34s %8s %12.2f %12s %8.2f\n", (label + order_names[away]).c_str(), "", median(orders[away]),
                    "", median(orders[away]) / median(orders[0]));
}

// Grows the office to `patients`: a third of the new ones live in the WG.
void grow(db::Connection& conn, const std::string& partner, const std::string& wg, int from, int to) {
    if (!conn.execute_script("BEGIN")) die("BEGIN");
    for (int i = from; i < to; ++i) {
        fachdb::NewPatient p;
        p.first_name = "Vorname" + std::to_string(i);
        p.last_name = "Nachname" + std::to_string(i % 700);
        p.dob = "1940-02-03";
        if (i % 3 == 0) p.wg_id = wg;
        p.assigned_partner_id = partner;
        p.aufnahme_notiz = std::string("Aufnahme");
        auto id = fachdb::upsert_patient(conn, p);
        if (!id) die(id.error().text());
        for (int k = 0; k < 2; ++k)
            add_request_for(conn, *id, partner, k ? fachdb::RequestType("aids") : fachdb::RequestType("prescription"),
                            kEmail, "Artikel " + std::to_string(i));
    }
    const int queued = (to - from) * 3;
    auto filled = conn.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2) "
        "INSERT INTO outbox (id, partner_id, envelope_json, created_at, attempts, record_family, record_ref) "
        "SELECT ?4 || '-' || i, ?1, '{\"kind\":\"patient_upsert\",\"payload\":{}}', '2026-01-01T00:00:00+00:00', "
        "CASE WHEN i % 3 = 0 THEN ?3 ELSE i % 5 END, CASE WHEN i % 3 = 0 THEN 'patient' ELSE 'request' END, "
        "?4 || '-ref-' || (i / 3) FROM n",
        {partner, queued, fachdb::kOutboxAttemptLimit, "bis-" + std::to_string(to)});
    if (!filled) die(filled.error().message);
    if (!conn.execute_script("COMMIT")) die("COMMIT");
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {100, 1'000, 10'000};
    std::sort(sizes.begin(), sizes.end());

    const fs::path base = fs::temp_directory_path() / ("veltrano-bench-growth-" + new_uuid_v4());
    const fs::path dir = base / "pflege";
    fs::create_directories(dir);
    (void)log::install_log_file(base / "bench.log", "warn");

    auto state = build_server_state(dir);
    if (!state) die(state.error().message);
    db::Connection& conn = open_new_org(*state, dir, "Pflegedienst Sonnenschein", "service_provider", kEmail);
    const std::string partner = add_partner(conn, "Praxis Dr. Weber", "praxis");
    auto wg_id = fachdb::upsert_wg(
        conn, fachdb::NewWg{"WG Sonnenhof", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    if (!wg_id) die(wg_id.error().text());
    const std::string wg = *wg_id;

    const std::string no_wg = new_uuid_v4();
    std::vector<ListRoute> lists{
        {"/patients-all",
         [](db::Connection& c) { (void)fachdb::list_patients_with_stats(c, std::nullopt); }, {}, 0},
        {"/patients-ohne-wg", [](db::Connection& c) { (void)fachdb::list_patients_without_wg(c); }, {}, 0},
        {"/patients-in-wg?wg_id=" + wg, [wg](db::Connection& c) { (void)fachdb::list_patients_in_wg(c, wg); }, {}, 0},
        {"/requests",
         [](db::Connection& c) {
             (void)fachdb::list_requests(c, std::nullopt, std::nullopt, false);
             (void)fachdb::count_request_attachments(c, std::nullopt, std::nullopt);
         },
         {},
         0},
        {"/patients", [](db::Connection& c) { (void)fachdb::list_request_patients(c); }, {}, 0},
        {"/patients-in-wg?wg_id=" + no_wg, [no_wg](db::Connection& c) { (void)fachdb::list_patients_in_wg(c, no_wg); }, {}, 0},
    };

    std::printf("%-34s %8s %12s %12s %8s %14s %14s\n", "size: what", "bytes", "route ms", "bare ms", "ratio",
                "colleague ms", "first byte ms");
    int grown = 0;
    int saved = 0;
    int changes = 0;
    for (const int size : sizes) {
        grow(conn, partner, wg, grown, size);
        grown = size;
        for (auto& l : lists) {
            l.statements = statements_of(conn, [&] { l.store_calls(conn); });
            l.bare = bare_ms(conn, l.statements);
        }

        std::fflush(stdout);  // the server's process starts as a copy of this one
        ServedOrg server(dir, kEmail);
        const std::string label = std::to_string(size) + ": ";

        std::printf("%-34s %8s %12.2f\n", (label + "POST /patients with a practice").c_str(), "",
                    median(patient_saves(server, partner, saved)));
        std::printf("%-34s %8s %12.2f\n", (label + "collective order of ten").c_str(), "",
                    median(orders_of_ten(server, partner)));

        const std::string colleague = server.login();
        if (colleague.empty()) die("zweite Anmeldung");
        for (const auto& l : lists) {
            const int rounds = list_rounds();
            const auto t = transfer_times(
                run(curl_change_then_gets(server, l.path, partner, {server.token(), colleague}, rounds, changes)));
            if (t.size() != static_cast<std::size_t>(4 * rounds)) die("GET " + l.path);
            double route = 1e300, kept = 1e300, first_byte = 1e300;
            for (int i = 0; i < rounds; ++i) {
                route = std::min(route, t[4 * i + 2].total * 1000);
                kept = std::min(kept, t[4 * i + 3].total * 1000);
                first_byte = std::min(first_byte, t[4 * i + 3].first_byte * 1000);
            }
            const std::string bytes =
                run("curl -sk -o /dev/null -w '%{size_download}'" + server.auth() + " '" + server.url() + l.path + "'");
            const std::string path = l.path.substr(0, l.path.find('?')) + (bytes == "2" ? " (empty)" : "");
            std::printf("%-34s %8s %12.2f %12.2f %8.2f %14.2f %14.2f\n", (label + "GET " + path).c_str(),
                        bytes.c_str(), route, l.bare, route / l.bare, kept, first_byte);
        }

        const auto wire = [&](const std::string& accept) {
            return run("curl -sk -o /dev/null -w '%{size_download}'" + server.auth() +
                       (accept.empty() ? std::string() : " -H 'Accept-Encoding: " + accept + "'") + " '" +
                       server.url() + "/requests'");
        };
        std::printf("%-34s plain %s, gzip %s, br %s bytes\n", (label + "GET /requests on the wire").c_str(),
                    wire("").c_str(), wire("gzip").c_str(), wire("br").c_str());

        // Memory: every list read once (the pages they read decrypted in the
        // cache), then 120 queries that ask for the four large lists again.
        const std::vector<std::string> large = {"/requests", "/patients-all", "/patients-ohne-wg", "/patients"};
        const double listed = resident_mib(server.pid());
        std::string command = "curl";
        for (int i = 0; i < 120; ++i)
            command += std::string(i ? " --next" : "") + " -sk -o /dev/null" + server.auth() + " '" + server.url() +
                       large[i % large.size()] + "?unbekannt=" + std::to_string(i) + "'";
        (void)run(command);
        const double queried = resident_mib(server.pid());
        ::sleep(3);
        const double later = resident_mib(server.pid());
        command = "curl";
        for (int i = 0; i < 30; ++i) {
            command += std::string(i ? " --next" : "") + curl_change(server, partner, changes++, " -o /dev/null");
            for (const auto& path : large) command += " --next -sk -o /dev/null" + server.auth() + " '" + server.url() + path + "'";
        }
        (void)run(command);
        const double changed = resident_mib(server.pid());
        std::printf("%-34s lists read %.0f, 120 queries %.0f, 3 s later %.0f, 30 changes %.0f MiB\n",
                    (label + "resident memory").c_str(), listed, queried, later, changed);
        std::fflush(stdout);
        server.stop();

        // The practice's relay away: each relay run fails and notes so.
        std::fflush(stdout);
        ServedOrg outage(dir, kEmail, {{"ORG_RELAY_URL", "http://127.0.0.1:" + std::to_string(free_port())}});
        const std::string headers = run("curl -sk -o /dev/null -D -" + outage.auth() + " '" + outage.url() + "/requests'");
        const auto tag_at = headers.find("etag: ");
        if (tag_at == std::string::npos) die("ETag");
        const std::string tag = headers.substr(tag_at + 6, headers.find_first_of("\r\n", tag_at) - tag_at - 6);
        command = "curl";
        for (int i = 0; i < 20; ++i)
            command += std::string(i ? " --next" : "") + " -sk -o /dev/null -X POST" + outage.auth() + " " + outage.url() +
                       "/relay/sync-now --next -sk -o /dev/null -w '%{size_download} %{size_header}\\n'" + outage.auth() +
                       " -H 'If-None-Match: " + tag + "' '" + outage.url() + "/requests'";
        std::istringstream polled(run(command));
        long body_bytes = 0, header_bytes = 0, body = 0, head = 0, polls = 0;
        while (polled >> body >> head) {
            body_bytes += body;
            header_bytes += head;
            ++polls;
        }
        if (polls != 20) die("Abfragen während des Ausfalls");
        std::printf("%-34s %ld bytes of lists, %ld of headers in 20 polls\n",
                    (label + "idle inbox, relay away").c_str(), body_bytes, header_bytes);
        std::fflush(stdout);
        outage.stop();
        outage_saves(dir, partner, saved, label);
        std::fflush(stdout);
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
