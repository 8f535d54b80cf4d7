#include "app/kernhalle.hpp"

#include <sys/stat.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <thread>

#include "api/admin/backup_tick.hpp"
#include "api/shared/frame.hpp"
#include "app/maintenance.hpp"
#include "app/routes.hpp"
#include "core/data_folder.hpp"
#include "core/http/cors.hpp"
#include "core/tls.hpp"
#include "core/util/env.hpp"
#include "core/util/log.hpp"
#include "core/util/runtime.hpp"
#include "keystore/organisation.hpp"
#include "keystore/sessions.hpp"
#include "relay/relay_discovery.hpp"
#include "relay/relay_loop.hpp"

namespace veltrano {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kLogRotateAbove = 5 * 1024 * 1024;

// Creates the directory and its missing parents; a directory this call
// creates is readable by the owner only, since it holds patient data.
std::error_code create_private_dirs(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    const bool created = fs::create_directories(dir, ec);
    if (ec) return ec;
    if (created) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    return {};
}

std::string env_or(const char* name, const char* fallback) { return env_var(name).value_or(fallback); }

// Test hook: end-to-end tests move the server's clocks by writing into this
// file the seconds its wall clock runs ahead (or back), and optionally,
// after a blank, the seconds its monotonic clock has been moved on (idle
// limits, lock-outs): a step of the wall clock writes only the first, time
// that passes moves both. Every reading of a clock reads the file, so a move
// holds for the server as soon as the file is written; a file caught
// half-written leaves the clocks where they were.
std::optional<std::string> g_clock_offset_file;

void follow_clock_offset_file() {
    g_clock_offset_file = env_var("ORG_TEST_CLOCK_OFFSET_FILE");
    if (!g_clock_offset_file) return;
    set_clock_offset_source([]() -> std::optional<ClockOffsets> {
        std::FILE* f = std::fopen(g_clock_offset_file->c_str(), "r");
        if (f == nullptr) return std::nullopt;
        double wall = 0;
        double steady = 0;
        const int read = std::fscanf(f, "%lf %lf", &wall, &steady);
        std::fclose(f);
        if (read < 1) return std::nullopt;
        const auto ns = [](double seconds) {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
        };
        return ClockOffsets{ns(wall), ns(steady)};
    });
}

}  // namespace

Result<void> init_log_file(const fs::path& data_dir) {
    if (auto ec = create_private_dirs(data_dir)) return fail(ec.message());
    const fs::path log_file = data_dir / "kernhalle.log";
    std::error_code ec;
    const auto size = fs::file_size(log_file, ec);
    if (!ec && size > kLogRotateAbove) {
        std::error_code ignored;
        fs::remove(data_dir / "kernhalle.log.old", ignored);
        fs::rename(log_file, data_dir / "kernhalle.log.old", ec);
        if (ec) return fail(ec.message());
    }
    return log::install_log_file(log_file, env_var(log::kFilterVariable).value_or("info"));
}

Result<ServerState> build_server_state(const fs::path& data_dir) {
    (void)create_private_dirs(data_dir);
    auto ks = keystore::open_keystore(keystore_path(data_dir));
    if (!ks) return fail(ks.error().text());
    return ServerState{data_dir, std::move(*ks), HttpClient(std::chrono::seconds(10), HttpClient::Timeout::without_progress), std::nullopt, std::nullopt,
                       std::nullopt, std::nullopt, std::nullopt, std::nullopt, true};
}

http::App build_app(std::shared_ptr<SharedState> shared) {
    http::App app{http::cors_from_env("ORG_ENV", "ORG_ALLOWED_ORIGINS"), {}};
    configure_routes(app.router, shared);
    // Memory is counted per person: all logins of one account share one
    // share, and a request without a live session counts against its address
    // and sends no more than a login's body.
    app.person_of = [shared](const http::Request& req) { return person_of(*shared, req); };
    app.sessionless_body_limit = kSessionlessBodyLimit;
    app.sessionless_refusal = not_logged_in_reply();
    return app;
}

Result<void> run_server() {
    // The desktop program that reads what the server says of its work
    // (office_work.hpp) may end first; a write to its pipe must not end a
    // backup midway.
    std::signal(SIGPIPE, SIG_IGN);
    std::error_code cwd_ec;
    (void)load_dotenv(fs::current_path(cwd_ec));

    follow_clock_offset_file();
    const std::string addr = env_or("ORG_ADDR", "0.0.0.0:8090");
    const std::string data_dir_text = env_or("ORG_DATA_DIR", "./orgdata");
    const std::optional<std::string> relay_env = env_var("ORG_RELAY_URL");
    const fs::path data_dir(data_dir_text);

    if (auto r = init_log_file(data_dir); !r) {
        std::fprintf(stderr, "Log-Datei konnte nicht angelegt werden: %s\n", r.error().message.c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }

    if (relay_env) {
        log::info(log::kEntry, "Relay-Anbindung aktiv: {}", *relay_env);
    } else {
        log::info(log::kEntry,
                  "Keine Relay-Adresse konfiguriert (ORG_RELAY_URL) — reiner lokaler Einzelbetrieb.");
    }

    auto built = build_server_state(data_dir);
    if (!built) return std::unexpected(built.error());
    ServerState state = std::move(*built);

    if (relay_env) {
        set_relay_url(state, relay_env);
    } else if (auto o = keystore::get_relay_url_override(state.keystore); o && *o) {
        set_relay_url(state, *o);
    } else {
        set_relay_url(state, discover_relay_url());
    }

    const auto tls_env = env_var("ORG_TLS");
    const bool tls = !(tls_env && (*tls_env == "0" || *tls_env == "no" || *tls_env == "off" || *tls_env == "false"));
    state.tls = tls;
    auto shared = std::make_shared<SharedState>(std::move(state));

    log::info(log::kServer, "Veltrano Organisations-Server startet auf {}://{} (Daten: {})", tls ? "https" : "http",
              addr, data_dir_text);

    // An origin list that cannot be used would leave a server that answers
    // nothing; refuse to start instead.
    if (auto policy = http::cors_from_env("ORG_ENV", "ORG_ALLOWED_ORIGINS"); policy.error) {
        log::error(log::kCors, "{}", *policy.error);
        return fail(*policy.error);
    }

    TaskRuntime runtime;
    relay::run_relay_loop(shared, runtime);
    // Orders a job queued leave at once, as a route's would.
    run_maintenance_loop(shared, runtime, maintenance_period(),
                         [shared] { relay::trigger_immediate_relay_pass(shared); });

    http::ListenConfig listen{addr, nullptr, 0};
    // The memory that request bodies in flight, and replies not yet taken
    // by their clients, may each take together, in MiB; the defaults suit an
    // office PC.
    const auto memory_setting = [](const char* name, std::size_t& bytes) {
        const auto mib = env_var(name);
        if (!mib) return;
        std::size_t value = 0;
        const auto [end, ec] = std::from_chars(mib->data(), mib->data() + mib->size(), value);
        if (ec == std::errc() && end == mib->data() + mib->size() && value > 0 && value < (std::size_t{1} << 20))
            bytes = value * 1024 * 1024;
        else
            log::warn(log::kEntry, "{} ungültig ({}), es gilt der Standardwert", name, *mib);
    };
    memory_setting("ORG_BODY_MEMORY_MIB", listen.limits.body_memory_bytes);
    memory_setting("ORG_REPLY_MEMORY_MIB", listen.limits.reply_memory_bytes);
    if (tls) {
        auto ctx = load_or_create_tls_config(data_dir);
        if (!ctx) return std::unexpected(ctx.error());
        listen.tls = *ctx;
    }
    auto server = http::Server::bind(listen, [shared] { return build_app(shared); });
    if (!server) return std::unexpected(server.error());
    // Only once the address is held: a server of this data folder still
    // finishing its backup holds it too, and its folder must stay.
    clear_unfinished_work(*shared->lock());

    (*server)->start();
    std::thread watcher([&] {
        (*server)->wait();
        runtime.stop();
    });
    runtime.run();
    watcher.join();
    return {};
}

}  // namespace veltrano
