// The calendar's month view over HTTPS beside its bare work. GET
// /kalender/termine for one month holding 5,000 appointments (UTC texts from
// the interface and Berlin wall-clock texts of the reminder job, some of
// them series) among 20,000 more in other months, against the plain text
// range statement and the JSON encoding of the same rows called directly on
// the same SQLCipher file. The real `kernhalle` beside this program serves
// the route; curl makes the calls and its own timings leave out the TLS
// handshake. Prints the medians and their ratio; exits with 1 above 2.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api/records/care_replies.hpp"
#include "core/util/log.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/kalender.hpp"
#include "https_bench.hpp"

namespace {

using namespace veltrano;
using namespace veltrano::bench;
namespace fs = std::filesystem;

constexpr int kInMonth = 5'000;
constexpr int kElsewhere = 20'000;
constexpr int kRounds = 9;
constexpr const char* kEmail = "a@praxis.example";
constexpr const char* kVon = "2026-05-01T00:00:00.000Z";
constexpr const char* kBis = "2026-06-01T00:00:00.000Z";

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
    if (i % 2) t.kategorie = "allgemein";
    else t.kategorie = "hausbesuch";
    t.farbe = "#2563eb";
    if (i % 50 == 0) t.wiederholung_typ = "woechentlich";
    else t.wiederholung_typ = "keine";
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
        db::Connection& conn = open_new_org(*state, dir, "Praxis Dr. Weber", "praxis", kEmail);
        const std::string partner = add_partner(conn, "Pflegedienst Sonnenschein", "service_provider");

        if (!conn.execute_script("BEGIN")) die("BEGIN");
        for (int i = 0; i < kInMonth; ++i)
            if (!fachdb::insert_kalender_termin(conn, appointment(i, 2026, 5, partner))) die("insert");
        for (int i = 0; i < kElsewhere; ++i) {
            // Months before and after May 2026, none of them series.
            const int m = i % 24;
            const int year = m < 12 ? 2025 : 2026 + (m >= 18 ? 1 : 0);
            const unsigned month = m < 12 ? static_cast<unsigned>(m + 1) : static_cast<unsigned>(m < 18 ? m - 6 : m - 17);
            auto t = appointment(i * 50 + 1, year, month, partner);
            if (!fachdb::insert_kalender_termin(conn, t)) die("insert");
        }
        if (!conn.execute_script("COMMIT")) die("COMMIT");
        for (int round = 0; round < kRounds; ++round) {
            bare.push_back(time_ms([&] { bare_rows = list_directly(conn); }));
        }
    }

    ServedOrg server(dir, kEmail);
    const std::string url = server.url();
    const std::string token = server.token();
    std::vector<double> http;
    std::size_t http_rows = 0;
    const std::string call = "curl -sk -H 'Authorization: Bearer " + token + "' '" + url + "/kalender/termine?von=" +
                             kVon + "&bis=" + kBis + "'";
    const std::string listed = run(call);
    http_rows = static_cast<std::size_t>(std::count(listed.begin(), listed.end(), '{'));
    for (int round = 0; round < kRounds; ++round) {
        for (double t : transfer_seconds(run(call + " -o /dev/null -w '%{time_appconnect} %{time_total}\\n'")))
            http.push_back(t * 1000);
    }
    server.stop();
    std::error_code ec;
    fs::remove_all(base, ec);

    const double ratio = median(http) / median(bare);
    std::printf("GET /kalender/termine (month of %d among %d, %zu objects)  median %7.1f ms\n", kInMonth,
                kInMonth + kElsewhere, http_rows, median(http));
    std::printf("bare text range statement + JSON (%zu rows)               median %7.1f ms\n", bare_rows, median(bare));
    std::printf("ratio %.2f (limit 2.00)\n", ratio);
    return ratio <= 2.0 ? 0 : 1;
}
