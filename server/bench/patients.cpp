// The patient list over HTTPS beside its bare work: GET /patients-all over
// 5,000 patients with two requests each against the same statement and JSON
// encoding called directly on the same SQLCipher file. The real `kernhalle`
// beside this program serves the route; curl makes the calls and its own
// timings leave out the TLS handshake. Prints the times and the ratio; exits
// with 1 when the ratio is above 2.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "api/records/patients_register.hpp"
#include "core/json/fields.hpp"
#include "core/util/log.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/requests.hpp"
#include "https_bench.hpp"

namespace {

using namespace veltrano;
using namespace veltrano::bench;
namespace fs = std::filesystem;

constexpr int kPatients = 5'000;
constexpr int kRequestsPerPatient = 2;
// Both sides run this often and keep their fastest round, so a round slowed by other load on the
// machine does not move the ratio.
constexpr int kRounds = 5;
constexpr const char* kEmail = "a@pflege.example";

// The route's work without HTTP: the rows and their JSON.
std::size_t list_directly(db::Connection& conn) {
    auto rows = fachdb::list_patients_with_stats(conn, std::nullopt);
    if (!rows) die(rows.error().text());
    std::string out = "[";
    for (std::size_t i = 0; i < rows->size(); ++i) {
        if (i) out.push_back(',');
        // Each row is moved out of the result, which is spent afterwards; every timed round
        // therefore runs the query again.
        json::write_json(out, api::patient_list_to_json(std::move((*rows)[i])));
    }
    out.push_back(']');
    return out.size();
}

}  // namespace

int main() {
    // The random part keeps runs at the same time apart. The log lies in base, beside the
    // organisation's directory, so removing base clears both.
    const fs::path base = fs::temp_directory_path() / ("veltrano-bench-patients-" + new_uuid_v4());
    const fs::path dir = base / "pflege";
    fs::create_directories(dir);
    (void)log::install_log_file(base / "bench.log", "warn");

    // Larger than any real time, so the first round replaces it through std::min.
    double bare_list = 1e300;
    std::size_t bare_bytes = 0;
    {
        // The state lives only in this block: it is destroyed at the closing brace, before
        // ServedOrg starts on the same directory.
        auto state = build_server_state(dir);
        if (!state) die(state.error().message);
        db::Connection& conn = open_new_org(*state, dir, "Pflegedienst Sonnenschein", "service_provider", kEmail);
        const std::string partner = add_partner(conn, "Praxis Dr. Weber", "praxis");
        auto wg = fachdb::upsert_wg(conn, fachdb::NewWg{"WG Sonnenhof", std::nullopt, std::nullopt, std::nullopt,
                                                        std::nullopt, std::nullopt});
        if (!wg) die(wg.error().text());

        // One transaction spans all the inserts. It must be committed before the server starts,
        // since another process sees only committed rows.
        if (!conn.execute_script("BEGIN")) die("BEGIN");
        for (int i = 0; i < kPatients; ++i) {
            // Surnames repeat after 700: patients 0, 700 and so on up to 4900 share Nachname0.
            // Every third patient, 1,667 of 5,000, gets the WG.
            fachdb::NewPatient p{"Vorname" + std::to_string(i), "Nachname" + std::to_string(i % 700), "1940-02-03",
                                 i % 3 == 0 ? std::optional<std::string>(*wg) : std::nullopt, std::nullopt,
                                 partner, std::nullopt, std::string("Aufnahme"), std::nullopt};
            auto id = fachdb::upsert_patient(conn, p);
            if (!id) die(id.error().text());
            for (int k = 0; k < kRequestsPerPatient; ++k)
                add_request_for(conn, *id, partner, k == 0 ? fachdb::RequestType("prescription") : fachdb::RequestType("aids"),
                                kEmail);
        }
        if (!conn.execute_script("COMMIT")) die("COMMIT");
        for (int round = 0; round < kRounds; ++round)
            bare_list = std::min(bare_list, time_ms([&] { bare_bytes = list_directly(conn); }));
    }

    ServedOrg server(dir, kEmail);
    const std::string url = server.url();
    const std::string auth = server.auth();

    double http_list = 1e300;
    std::string size_text;
    for (int round = 0; round < kRounds; ++round) {
        // Each round is a new curl process with its own handshake. time_appconnect counts from the
        // start to the end of that handshake, so with 0.012 and 0.095 the round counts 83 ms.
        // Output that does not parse leaves the best time as it was.
        const std::string out =
            run("curl -sk -o /dev/null -w '%{time_appconnect} %{time_total} %{size_download}\\n'" + auth + " " + url +
                "/patients-all");
        std::istringstream in(out);
        double connect = 0, total = 0;
        if (in >> connect >> total >> size_text) http_list = std::min(http_list, (total - connect) * 1000);
    }
    // The server has to be down before its directory is removed.
    server.stop();
    std::error_code ec;
    // With an error code, a failed removal does not throw, and the exit code still comes from the
    // ratio.
    fs::remove_all(base, ec);

    // 90 ms over 50 ms gives 1.8 and exit code 0; 110 over 50 gives 2.2 and 1. Had no round
    // parsed, the starting 1e300 would also end in 1.
    const double ratio = http_list / bare_list;
    std::printf("GET /patients-all (%d patients, %d requests)  %8.1f ms (%s bytes)   bare query + JSON %8.1f ms "
                "(%zu bytes)   ratio %.2f (limit 2.00)\n",
                kPatients, kPatients * kRequestsPerPatient, http_list, size_text.c_str(), bare_list, bare_bytes, ratio);
    return ratio <= 2.0 ? 0 : 1;
}
