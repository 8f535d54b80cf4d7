// The order list and order creation over HTTPS beside their bare work.
// GET /requests over 10,000 requests against the same statements and JSON
// encoding called directly on the same SQLCipher file; 30 POST /requests of
// one collective order on one keep-alive connection against 30 direct
// create_request calls, once without and once with an Idempotency-Key of
// each item's own, as the page sends them. The real `kernhalle` beside this
// program serves the routes; curl makes the calls and its own timings leave
// out the TLS handshake. Prints the times and ratios; exits with 1 when a
// ratio is above 2.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/orders/create_request.hpp"
#include "api/records/orders_replies.hpp"
#include "core/util/log.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/requests.hpp"
#include "https_bench.hpp"

namespace {

using namespace veltrano;
using namespace veltrano::bench;
namespace fs = std::filesystem;

constexpr int kRequests = 10'000;
constexpr int kBatch = 30;
constexpr int kRounds = 5;
constexpr const char* kEmail = "a@pflege.example";

fachdb::NewRequest order_for(const std::string& partner, int i, const std::string& batch) {
    fachdb::NewRequest r;
    r.partner_id = partner;
    r.direction = "outgoing";
    r.patient_first_name = "Patient" + std::to_string(i % 97);
    r.patient_last_name = "Muster";
    r.patient_dob = "1940-02-03";
    if (i % 3 == 0) r.request_type = "prescription";
    else r.request_type = "aids";
    r.description = "Artikel " + std::to_string(i);
    r.quantity = i % 5;
    r.batch_id = batch;
    r.created_by = kEmail;
    return r;
}

// The route's work without HTTP: the rows, the attachment counts, the JSON.
std::size_t list_directly(db::Connection& conn) {
    auto rows = fachdb::list_requests(conn, std::nullopt, std::nullopt, false);
    if (!rows) die(rows.error().text());
    std::unordered_map<std::string, std::int64_t> counts;
    if (auto c = fachdb::count_request_attachments(conn, std::nullopt, std::nullopt))
        for (auto& [id, n] : *c) counts.emplace(std::move(id), n);
    std::string out = "[";
    for (std::size_t i = 0; i < rows->size(); ++i) {
        if (i) out.push_back(',');
        auto it = counts.find((*rows)[i].id);
        api::write_request_object(out, (*rows)[i], it == counts.end() ? 0 : it->second);
    }
    out.push_back(']');
    return out.size();
}

}  // namespace

int main() {
    const fs::path base = fs::temp_directory_path() / ("veltrano-bench-orders-" + new_uuid_v4());
    const fs::path dir = base / "pflege";
    fs::create_directories(dir);
    (void)log::install_log_file(base / "bench.log", "warn");

    std::string partner;
    double bare_list = 1e300, bare_create = 1e300;
    {
        auto state = build_server_state(dir);
        if (!state) die(state.error().message);
        db::Connection& conn = open_new_org(*state, dir, "Pflegedienst Sonnenschein", "service_provider", kEmail);
        partner = add_partner(conn, "Praxis Dr. Weber", "praxis");

        if (!conn.execute_script("BEGIN")) die("BEGIN");
        for (int i = 0; i < kRequests; ++i)
            if (auto id = api::create_request(conn, order_for(partner, i, "vorrat-" + std::to_string(i / 30))); !id)
                die(id.error().text());
        if (!conn.execute_script("COMMIT")) die("COMMIT");

        for (int round = 0; round < kRounds; ++round) bare_list = std::min(bare_list, time_ms([&] { list_directly(conn); }));
        for (int round = 0; round < kRounds; ++round) {
            const std::string batch = new_uuid_v4();
            bare_create = std::min(bare_create, time_ms([&] {
                for (int i = 0; i < kBatch; ++i)
                    if (auto id = api::create_request(conn, order_for(partner, i, batch)); !id) die(id.error().text());
            }));
        }
    }
    // Every request made so far is still unarchived: the HTTP list shows the same rows and a few more.

    ServedOrg server(dir, kEmail);
    const std::string url = server.url();
    const std::string auth = server.auth();

    double http_list = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        const auto t = transfer_seconds(
            run("curl -sk -o /dev/null -w '%{time_appconnect} %{time_total}\\n'" + auth + " " + url + "/requests"));
        if (t.size() == 1) http_list = std::min(http_list, t[0] * 1000);
    }
    // The best of the rounds' sums of 30 creations, each with a key of its own when `keyed`.
    const auto create_batch = [&](bool keyed) {
        double best = 1e300;
        for (int round = 0; round < kRounds; ++round) {
            const std::string batch = new_uuid_v4();
            std::string command = "curl -sk";
            for (int i = 0; i < kBatch; ++i) {
                if (i) command += " --next -sk";
                command += " -o /dev/null -w '%{time_appconnect} %{time_total}\\n'" + auth;
                if (keyed) command += " -H 'Idempotency-Key: \"" + new_uuid_v4() + "\"'";
                command += " -H 'Content-Type: application/json' -d '{\"partner_id\":\"" + partner +
                           "\",\"direction\":\"outgoing\",\"patient_first_name\":\"Anna\",\"patient_last_name\":\"Muster\","
                           "\"patient_dob\":\"1940-02-03\",\"request_type\":\"prescription\",\"batch_id\":\"" +
                           batch + "\"}' " + url + "/requests";
            }
            const auto t = transfer_seconds(run(command));
            if (t.size() != static_cast<std::size_t>(kBatch)) continue;
            double sum = 0;
            for (double s : t) sum += s;
            best = std::min(best, sum * 1000);
        }
        return best;
    };
    const double http_create = create_batch(false);
    const double http_keyed = create_batch(true);
    server.stop();
    std::error_code ec;
    fs::remove_all(base, ec);

    const double list_ratio = http_list / bare_list, create_ratio = http_create / bare_create,
                 keyed_ratio = http_keyed / bare_create;
    std::printf("GET /requests (%d requests)        %8.1f ms   bare query + JSON %8.1f ms   ratio %.2f (limit 2.00)\n",
                kRequests, http_list, bare_list, list_ratio);
    std::printf("%d x POST /requests (keep-alive)  %8.1f ms   bare create_request %6.1f ms   ratio %.2f (limit 2.00)\n",
                kBatch, http_create, bare_create, create_ratio);
    std::printf("%d x POST /requests with keys     %8.1f ms   bare create_request %6.1f ms   ratio %.2f (limit 2.00)\n",
                kBatch, http_keyed, bare_create, keyed_ratio);
    return list_ratio <= 2.0 && create_ratio <= 2.0 && keyed_ratio <= 2.0 ? 0 : 1;
}
