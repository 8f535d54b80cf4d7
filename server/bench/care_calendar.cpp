// The calendar's month view over HTTPS beside its bare work. GET
// /kalender/termine for one month holding 5,000 appointments (UTC texts from
// the interface and Berlin wall-clock texts of the reminder job, some of
// them series) among 20,000 more in other months, against the plain text
// range statement and the JSON encoding of the same rows called directly on
// the same SQLCipher file. The real `kernhalle` beside this program serves
// the route; curl makes the calls and its own timings leave out the TLS
// handshake. Prints the medians and their ratio; exits with 1 above 2.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <fmt/format.h>

#include "api/accounts/accounts.hpp"
#include "api/records/care_replies.hpp"
#include "core/kernhalle.hpp"
#include "core/util/log.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/kalender.hpp"
#include "fachdb/partners.hpp"
#include "keystore/keystore.hpp"
#include "keystore/orgidentity.hpp"

namespace {

using namespace veltrano;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kInMonth = 5'000;
constexpr int kElsewhere = 20'000;
constexpr int kRounds = 9;
constexpr const char* kEmail = "a@praxis.example";
constexpr const char* kPassword = "ein langes Passwort 2024";
constexpr const char* kVon = "2026-05-01T00:00:00.000Z";
constexpr const char* kBis = "2026-06-01T00:00:00.000Z";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_care_calendar: %s\n", what.c_str());
    std::exit(2);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// One appointment: every third in the month as Berlin wall-clock text, every
// fiftieth a weekly series.
fachdb::NewKalenderTermin appointment(int i, int year, unsigned month, const std::string& partner) {
    fachdb::NewKalenderTermin t;
    const unsigned day = 1 + static_cast<unsigned>(i) % 28;
    const int hour = 6 + i % 12;
    const bool wall = i % 3 == 0;
    const std::string date = fmt::format("{:04}-{:02}-{:02}T", year, month, day);
    t.start_zeit = date + fmt::format("{:02}:{:02}:00", hour, i % 60) + (wall ? "" : ".000Z");
    t.end_zeit = date + fmt::format("{:02}:{:02}:00", hour + 1, i % 60) + (wall ? "" : ".000Z");
    t.titel = "Termin " + std::to_string(i);
    t.beschreibung = "Besprechung der Versorgung";
    t.kategorie = i % 2 ? "allgemein" : "hausbesuch";
    t.farbe = "#2563eb";
    t.wiederholung_typ = i % 50 == 0 ? "woechentlich" : "keine";
    if (i % 100 == 0) t.wiederholung_bis = fmt::format("{:04}-{:02}-28", year, month);
    t.ersteller_rolle = "praxis";
    if (i % 2) t.partner_id = partner;
    t.ort = "Praxis";
    return t;
}

// The route's work without HTTP: the plain text statement and the JSON.
std::size_t list_directly(db::Connection& conn) {
    auto rows = conn.query<fachdb::KalenderTerminRow>(
        std::string("SELECT ") + fachdb::kKalenderTerminColumns +
            " FROM kalender_termine WHERE (wiederholung_typ <> 'keine' AND start_zeit < ?2 AND (wiederholung_bis IS "
            "NULL OR wiederholung_bis >= ?1)) OR (wiederholung_typ = 'keine' AND start_zeit < ?2 AND end_zeit > ?1) "
            "ORDER BY start_zeit ASC",
        {kVon, kBis}, fachdb::read_kalender_termin_row);
    if (!rows) die(rows.error().message);
    std::string out = "[";
    bool first = true;
    for (auto& r : *rows) {
        if (!first) out.push_back(',');
        first = false;
        json::write_record(out, api::KalenderTerminReply(std::move(r)));
    }
    out.push_back(']');
    return rows->size();
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buf{};
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        ::pclose(p);
    }
    return out;
}

int free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

}  // namespace

int main() {
    const fs::path base = fs::temp_directory_path() / ("veltrano-bench-calendar-" + new_uuid_v4());
    const fs::path dir = base / "praxis";
    fs::create_directories(dir);
    (void)log::install_log_file(base / "bench.log", "warn");

    std::vector<double> bare;
    std::size_t bare_rows = 0;
    {
        auto state = build_server_state(dir);
        if (!state) die(state.error().message);
        auto setup = keystore::setup_organisation(state->keystore, dir / "data.db", "Praxis Dr. Weber", "praxis",
                                                  kEmail, "Admin", kPassword);
        if (!setup) die(setup.error().text());
        api::install_unlocked(*state, std::move(setup->dek), std::move(setup->data_db), std::move(setup->identity),
                              "token", kEmail);
        db::Connection& conn = state->unlocked->data_db;
        if (!fachdb::ensure_fachdb_schema(conn)) die("Schema");
        const auto other = keystore::generate_org_identity();
        auto p = fachdb::upsert_partner(conn, "Pflegedienst Sonnenschein", "service_provider", other.x25519_public,
                                        other.ed25519_public,
                                        keystore::compute_fingerprint(keystore::identity_public_keys(other)));
        if (!p) die(p.error().text());

        if (!conn.execute_script("BEGIN")) die("BEGIN");
        for (int i = 0; i < kInMonth; ++i)
            if (!fachdb::insert_kalender_termin(conn, appointment(i, 2026, 5, *p))) die("insert");
        for (int i = 0; i < kElsewhere; ++i) {
            // Months before and after May 2026, none of them series.
            const int m = i % 24;
            const int year = m < 12 ? 2025 : 2026 + (m >= 18 ? 1 : 0);
            const unsigned month = m < 12 ? static_cast<unsigned>(m + 1) : static_cast<unsigned>(m < 18 ? m - 6 : m - 17);
            auto t = appointment(i * 50 + 1, year, month, *p);
            if (!fachdb::insert_kalender_termin(conn, t)) die("insert");
        }
        if (!conn.execute_script("COMMIT")) die("COMMIT");
        for (int round = 0; round < kRounds; ++round) {
            const auto t0 = Clock::now();
            bare_rows = list_directly(conn);
            bare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }

    const fs::path exe = fs::read_symlink("/proc/self/exe").parent_path() / "kernhalle";
    const int port = free_port();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("ORG_DATA_DIR", dir.c_str(), 1);
        ::setenv("ORG_ADDR", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
        ::setenv("ORG_TEST_RELAY_CONFIG_URL", ("http://127.0.0.1:" + std::to_string(free_port()) + "/x").c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        ::execl(exe.c_str(), exe.c_str(), nullptr);
        ::_exit(127);
    }
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/api";
    std::string token;
    for (int i = 0; i < 200 && token.empty(); ++i) {
        ::usleep(50'000);
        const std::string reply = run("curl -sk -H 'Content-Type: application/json' -d '{\"email\":\"" +
                                      std::string(kEmail) + "\",\"password\":\"" + kPassword + "\"}' " + url + "/login");
        const auto at = reply.find("\"token\":\"");
        if (at != std::string::npos) token = reply.substr(at + 9, reply.find('"', at + 9) - at - 9);
    }
    if (token.empty()) {
        ::kill(pid, SIGTERM);
        die("Anmeldung am Server fehlgeschlagen");
    }
    std::vector<double> http;
    std::size_t http_rows = 0;
    const std::string call = "curl -sk -H 'Authorization: Bearer " + token + "' '" + url + "/kalender/termine?von=" +
                             kVon + "&bis=" + kBis + "'";
    const std::string listed = run(call);
    http_rows = static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '{'));
    for (int round = 0; round < kRounds; ++round) {
        std::istringstream in(run(call + " -o /dev/null -w '%{time_appconnect} %{time_total}\\n'"));
        double connect = 0, total = 0;
        if (in >> connect >> total) http.push_back((total - connect) * 1000);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(base, ec);

    const double ratio = median(http) / median(bare);
    std::printf("GET /kalender/termine (month of %d among %d, %zu objects)  median %7.1f ms\n", kInMonth,
                kInMonth + kElsewhere, http_rows, median(http));
    std::printf("bare text range statement + JSON (%zu rows)               median %7.1f ms\n", bare_rows, median(bare));
    std::printf("ratio %.2f (limit 2.00)\n", ratio);
    return ratio <= 2.0 ? 0 : 1;
}
