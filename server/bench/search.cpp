// The request search over 10,000 requests on a SQLCipher file, case-folding
// every letter (search_requests), beside the same query as it stood with SQLite's
// LIKE alone, which folds ASCII letters only. Two texts: "müller", which both
// statements find in the same rows (the statement stops after the 20 newest),
// and "zander", which no row holds (every row is read). The archive filter
// runs the same condition. One first name in eight lies beyond U+00FF and
// takes the road through ICU. Prints each time, the baseline and the ratio;
// exits with 1 when a ratio is above 1.5.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/util/log.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/requests.hpp"
#include "https_bench.hpp"

namespace {

using namespace veltrano;
using namespace veltrano::bench;
namespace fs = std::filesystem;

constexpr int kRequests = 10'000;
constexpr int kRounds = 60;
constexpr std::int64_t kLimit = 20;

const std::vector<std::string> kFirstNames = {"Erika", "Jürgen", "Käthe", "Hans", "Sören", "Anna", "Özlem", "Łukasz"};
const std::vector<std::string> kLastNames = {"Muster", "Schäfer", "Weber", "Müller", "Groß", "Öztürk", "Schmidt",
                                             "Becker", "Krüger",  "Wagner", "Hoffmann"};
const std::vector<std::string> kDescriptions = {"Rollator mit Sitz", "Kompressionsstrümpfe Größe M", "Inkontinenz",
                                                "Verbandmaterial", "Blutzuckerteststreifen", "Folgeverordnung"};

// The statement as it was: the pattern as typed, LIKE on the stored texts.
std::size_t ascii_only_search(db::Connection& conn, const std::string& text) {
    const std::string sql =
        std::string("SELECT ") + fachdb::kRequestColumns +
        " FROM requests WHERE (patient_first_name LIKE ?1 OR patient_last_name LIKE ?1 OR description LIKE ?1 OR id IN "
        "(SELECT request_id FROM request_medications WHERE medication_name LIKE ?1)) ORDER BY created_at DESC LIMIT ?2";
    auto rows = conn.query<fachdb::RequestRow>(sql, {"%" + text + "%", kLimit}, fachdb::read_request_row);
    if (!rows) die(rows.error().message);
    return rows->size();
}

std::size_t folding_search(db::Connection& conn, const std::string& text) {
    auto rows = fachdb::search_requests(conn, text, kLimit);
    if (!rows) die(rows.error().text());
    return rows->size();
}

// The best of each, measured in turns so that a busy moment of the machine
// falls on both alike.
std::pair<double, double> best_in_turns(const std::function<void()>& a, const std::function<void()>& b) {
    double best_a = 1e300, best_b = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        best_a = std::min(best_a, time_ms(a));
        best_b = std::min(best_b, time_ms(b));
    }
    return {best_a, best_b};
}

}  // namespace

int main() {
    const fs::path base = fs::temp_directory_path() / ("veltrano-bench-search-" + new_uuid_v4());
    const fs::path dir = base / "pflege";
    fs::create_directories(dir);
    (void)log::install_log_file(base / "bench.log", "warn");

    struct Figure {
        const char* what;
        double folding;
        double ascii;
    };
    std::vector<Figure> figures;
    std::size_t capitals = 0, capitals_before = 0;
    {
        auto state = build_server_state(dir);
        if (!state) die(state.error().message);
        db::Connection& conn =
            open_new_org(*state, dir, "Pflegedienst Sonnenschein", "service_provider", "a@pflege.example");
        const std::string partner = add_partner(conn, "Praxis Dr. Weber", "praxis");

        if (!conn.execute_script("BEGIN")) die("BEGIN");
        for (int i = 0; i < kRequests; ++i) {
            fachdb::NewRequest r;
            r.partner_id = partner;
            r.direction = "outgoing";
            r.patient_first_name = kFirstNames[i % kFirstNames.size()];
            r.patient_last_name = kLastNames[i % kLastNames.size()];
            r.patient_dob = "1940-02-03";
            r.request_type = "aids";
            r.description = kDescriptions[i % kDescriptions.size()] + " " + std::to_string(i);
            r.created_by = "a@pflege.example";
            auto id = fachdb::insert_request(conn, r);
            if (!id) die(id.error().text());
            if (i % 3 == 0 &&
                !conn.execute("INSERT INTO request_medications (id, request_id, medication_name, created_at) "
                              "VALUES (?1, ?2, ?3, '2026-01-01T00:00:00Z')",
                              {new_uuid_v4(), *id, i % 2 ? "Ramipril 5 mg" : "Öl-Tropfen"}))
                die("request_medications");
        }
        if (!conn.execute_script("COMMIT")) die("COMMIT");

        for (const std::string text : {"müller", "zander"}) {
            if (folding_search(conn, text) != ascii_only_search(conn, text)) die("different rows for " + text);
            const auto [folding, ascii] =
                best_in_turns([&] { folding_search(conn, text); }, [&] { ascii_only_search(conn, text); });
            figures.push_back({text == "müller" ? "search \"müller\" (the 20 newest hit)"
                                                : "search \"zander\" (no hit, every row read)",
                               folding, ascii});
        }
        // What the folding finds that the old statement missed, for the record.
        capitals = folding_search(conn, "MÜLLER");
        capitals_before = ascii_only_search(conn, "MÜLLER");
    }
    std::error_code ec;
    fs::remove_all(base, ec);

    bool within = true;
    for (const auto& f : figures) {
        const double ratio = f.folding / f.ascii;
        within = within && ratio <= 1.5;
        std::printf("%-40s folding %7.2f ms   ASCII-only LIKE %7.2f ms   ratio %.2f (limit 1.50)\n", f.what,
                    f.folding, f.ascii, ratio);
    }
    std::printf("search \"MÜLLER\": %zu rows with folding, %zu with the ASCII-only LIKE\n", capitals, capitals_before);
    return within ? 0 : 1;
}
