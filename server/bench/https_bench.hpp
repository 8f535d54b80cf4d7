#pragma once
// What the benchmarks that set a route over HTTPS beside its bare work have
// in common: a fresh organisation on a SQLCipher file to fill directly, the
// real `kernhalle` next to the benchmark serving that directory, curl for
// the calls, and the timing. Any failure of the setup ends the program with
// exit code 2 and the reason on stderr.
#include <errno.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include <boost/asio.hpp>

#include "api/accounts/accounts.hpp"
#include "app/kernhalle.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/partners.hpp"
#include "fachdb/patients.hpp"
#include "fachdb/requests.hpp"
#include "keystore/accounts.hpp"
#include "keystore/keystore.hpp"
#include "keystore/orgidentity.hpp"

namespace veltrano::bench {

using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "ein langes Passwort 2024";

[[noreturn]] inline void die(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
    std::exit(2);
}

inline double time_ms(const std::function<void()>& fn) {
    const auto t0 = Clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The command's standard output.
inline std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> buf{};
        std::size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        ::pclose(p);
    }
    return out;
}

inline int free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return a.local_endpoint().port();
}

// Seconds of each transfer after its connection was ready, from the lines of
// curl's -w '%{time_appconnect} %{time_total}' output.
inline std::vector<double> transfer_seconds(const std::string& text) {
    std::vector<double> out;
    std::istringstream in(text);
    double connect = 0, total = 0;
    while (in >> connect >> total) out.push_back(total - connect);
    return out;
}

// Seconds to the first byte and to the last of each transfer after its
// connection was ready, from the lines of curl's -w '%{time_appconnect}
// %{time_starttransfer} %{time_total}' output.
struct TransferTimes {
    double first_byte = 0;
    double total = 0;
};
inline std::vector<TransferTimes> transfer_times(const std::string& text) {
    std::vector<TransferTimes> out;
    std::istringstream in(text);
    double connect = 0, first = 0, total = 0;
    while (in >> connect >> first >> total) out.push_back({first - connect, total - connect});
    return out;
}

// The resident memory of process `pid` in MiB, from /proc; 0 when unknown.
inline double resident_mib(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    if (f == nullptr) return 0;
    char line[256];
    double kib = 0;
    while (std::fgets(line, sizeof line, f) != nullptr)
        if (std::sscanf(line, "VmRSS: %lf kB", &kib) == 1) break;
    std::fclose(f);
    return kib / 1024;
}

// Sets up the organisation with `email` as its admin in the state's data
// directory and unlocks it with the domain schema in place; its data.db.
inline db::Connection& open_new_org(ServerState& state, const std::filesystem::path& dir, std::string_view name,
                                    std::string_view org_type, const std::string& email) {
    auto setup = keystore::setup_organisation(state.keystore, dir / "data.db", name, org_type, email, "Admin",
                                              kPassword);
    if (!setup) die(setup.error().text());
    api::install_unlocked(state, std::move(setup->dek), std::move(setup->data_db), std::move(setup->identity), "token",
                          email);
    db::Connection& conn = state.unlocked->data_db;
    if (!fachdb::ensure_fachdb_schema(conn)) die("Schema");
    return conn;
}

// Stores an outgoing request of `type` to `partner` for the stored patient
// `patient_id`, as `email` made it.
inline void add_request_for(db::Connection& conn, const std::string& patient_id, const std::string& partner,
                            fachdb::RequestType type, const std::string& email,
                            std::optional<std::string> description = std::nullopt) {
    auto row = fachdb::get_patient(conn, patient_id);
    if (!row) die(row.error().text());
    fachdb::NewRequest r;
    r.partner_id = partner;
    r.direction = "outgoing";
    r.patient_first_name = row->first_name;
    r.patient_last_name = row->last_name;
    r.patient_dob = row->dob;
    r.request_type = type;
    r.description = std::move(description);
    r.created_by = email;
    r.patient_remote_ref = row->remote_ref;
    if (auto id = fachdb::insert_request(conn, r); !id) die(id.error().text());
}

// A partner with keys of its own; its id.
inline std::string add_partner(db::Connection& conn, const std::string& name, const std::string& org_type) {
    const auto other = keystore::generate_org_identity();
    auto p = fachdb::upsert_partner(conn, name, org_type, other.x25519_public, other.ed25519_public,
                                    keystore::compute_fingerprint(keystore::identity_public_keys(other)));
    if (!p) die(p.error().text());
    return *p;
}

// The `kernhalle` next to this program serving `dir`, with a session of
// `email`; stopped when it goes out of scope. `env` adds variables to its
// environment.
class ServedOrg {
public:
    ServedOrg(const std::filesystem::path& dir, const std::string& email,
              const std::vector<std::pair<std::string, std::string>>& env = {}) {
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kernhalle";
        const int port = free_port();
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Ends with the benchmark, also when that one is killed.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(125);
            ::setenv("ORG_DATA_DIR", dir.c_str(), 1);
            ::setenv("ORG_ADDR", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
            ::setenv("ORG_TEST_RELAY_CONFIG_URL", ("http://127.0.0.1:" + std::to_string(free_port()) + "/x").c_str(),
                     1);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            std::freopen("/dev/null", "w", stdout);
            ::execl(exe.c_str(), exe.c_str(), nullptr);
            ::_exit(127);
        }
        url_ = "https://127.0.0.1:" + std::to_string(port) + "/api";
        email_ = email;
        for (int i = 0; i < 200 && token_.empty(); ++i) {
            ::usleep(50'000);
            token_ = login();
        }
        if (token_.empty()) {
            stop();
            die("Anmeldung am Server fehlgeschlagen");
        }
    }
    ServedOrg(const ServedOrg&) = delete;
    ServedOrg& operator=(const ServedOrg&) = delete;
    ~ServedOrg() { stop(); }

    // ".../api", without a trailing slash.
    const std::string& url() const { return url_; }
    pid_t pid() const { return pid_; }
    const std::string& token() const { return token_; }
    // The curl option that sends the session, with a leading blank.
    std::string auth() const { return auth(token_); }
    static std::string auth(const std::string& token) { return " -H 'Authorization: Bearer " + token + "'"; }
    // A session of its own for the same person, as a second window opens
    // one; empty when the login failed.
    std::string login() const {
        const std::string reply = run("curl -sk -H 'Content-Type: application/json' -d '{\"email\":\"" + email_ +
                                      "\",\"password\":\"" + kPassword + "\"}' " + url_ + "/login");
        const auto at = reply.find("\"token\":\"");
        return at == std::string::npos ? std::string() : reply.substr(at + 9, reply.find('"', at + 9) - at - 9);
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    std::string url_;
    std::string email_;
    std::string token_;
};

}  // namespace veltrano::bench
