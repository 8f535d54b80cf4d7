// Makes the data folder of a care service grown to `patients` patients, each
// with a practice as partner, and requests for four in five of them, one
// each: the office the browser benchmarks of large offices open. Written by
// the store's own functions in one transaction, which the API would take
// minutes for. The admin is `email` with the benchmarks' password; the
// server started on the folder logs them in.
//   bench_office_seed <new data folder> <email> <patients>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/util/log.hpp"
#include "https_bench.hpp"

namespace {

using namespace veltrano;
using namespace veltrano::bench;
namespace fs = std::filesystem;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "Aufruf: bench_office_seed <neuer Datenordner> <E-Mail> <Patienten>\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const std::string email = argv[2];
    const int patients = std::atoi(argv[3]);
    fs::create_directories(dir);
    (void)log::install_log_file(dir / "seed.log", "warn");

    auto state = build_server_state(dir);
    if (!state) die(state.error().message);
    db::Connection& conn = open_new_org(*state, dir, "Pflegedienst Sonnenschein", "service_provider", email);
    const std::string partner = add_partner(conn, "Praxis Dr. Weber", "praxis");
    if (!conn.execute_script("BEGIN")) die("BEGIN");
    for (int i = 0; i < patients; ++i) {
        fachdb::NewPatient p{"Vorname" + std::to_string(i), "Nachname" + std::to_string(i / 3), "1940-02-03",
                             std::nullopt, std::nullopt, partner, std::nullopt, std::string("Aufnahme"),
                             std::nullopt};
        auto id = fachdb::upsert_patient(conn, p);
        if (!id) die(id.error().text());
        if (i % 5 == 4) continue;
        add_request_for(conn, *id, partner, i % 2 ? fachdb::RequestType("aids") : fachdb::RequestType("prescription"), email,
                        "Position " + std::to_string(i) + " mit einer Beschreibung, wie sie im Alltag vorkommt");
    }
    if (!conn.execute_script("COMMIT")) die("COMMIT");
    std::printf("%s\n", kPassword);
    return 0;
}
