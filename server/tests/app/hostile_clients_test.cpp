// The server against clients that try to wear it down: a flood of idle
// connections under a small descriptor limit must not switch the login
// lock-out off, connections that never send a byte keep no login out, a
// guess that cannot be counted is not checked, the password check of a
// session is no unlimited guessing oracle, set-ups racing each other leave
// one organisation, and chunk lines that never end hold no memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "support/org_session.hpp"
#include "support/process.hpp"
#include "support/raw_client.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_cost.hpp"
#include "support/wait.hpp"

using namespace veltrano::testing;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Reads and writes that get nowhere within five seconds fail rather than
// hold the test.
const Dial kHostileDial{.read_limit = std::chrono::seconds(5), .write_limit = std::chrono::seconds(5)};

// One POST on a connection kept open across requests, as a browser keeps
// it: the status and the body; status 0 when the connection failed.
// `headers` are further lines, each ending in "\r\n".
std::pair<int, std::string> post(RawTls& kept, const std::string& path, const std::string& body,
                                 const std::string& headers = "") {
    kept.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + headers +
              "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    auto r = kept.reply();
    return {r.status, std::move(r.body)};
}

// Resident memory of a process in KiB.
long resident_kib(pid_t pid) { return static_cast<long>(process_memory(pid, "VmRSS") / 1024); }

struct HeldLine {
    std::string reply;  // what the server sent back, decrypted
    std::size_t sent = 0;
    bool closed = false;  // the server ended the connection
};

// Sends `head`, then `filler` bytes up to `total` over HTTPS without ever a
// line end, reading whatever the server says meanwhile; stops sending once a
// whole reply is there and waits (up to 5 s) for the server to close.
HeldLine hold_line(int port, const std::string& head, char filler, std::size_t total) {
    HeldLine out;
    RawTls tls(port, "http/1.1", kHostileDial);
    if (!tls.ok()) return out;
    SSL* ssl = tls.ssl();
    const int fd = tls.fd();
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const std::string piece(64 * 1024, filler);
    std::size_t head_sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<std::chrono::steady_clock::time_point> replied_at;
    bool write_failed = false;
    while (!out.closed && std::chrono::steady_clock::now() < deadline) {
        if (!replied_at && whole_reply_size(out.reply) != 0) replied_at = std::chrono::steady_clock::now();
        if (replied_at && std::chrono::steady_clock::now() - *replied_at > std::chrono::seconds(5)) break;
        const bool sending = !replied_at && !write_failed && out.sent < total;
        bool blocked = !sending;
        if (sending) {
            const std::string_view next = head_sent < head.size() ? std::string_view(head).substr(head_sent)
                                                                  : std::string_view(piece).substr(0, total - out.sent);
            const int n = SSL_write(ssl, next.data(), static_cast<int>(std::min<std::size_t>(next.size(), piece.size())));
            if (n > 0) {
                (head_sent < head.size() ? head_sent : out.sent) += static_cast<std::size_t>(n);
            } else if (const int e = SSL_get_error(ssl, n); e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_WANT_READ) {
                blocked = true;
            } else {
                write_failed = true;  // the server is gone; what it said before may still be readable
            }
        }
        char buf[4096];
        const int r = SSL_read(ssl, buf, sizeof buf);
        if (r > 0) {
            out.reply.append(buf, static_cast<std::size_t>(r));
            continue;
        }
        if (const int e = SSL_get_error(ssl, r); e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
            out.closed = true;
            break;
        }
        if (blocked) {
            pollfd p{fd, static_cast<short>(sending ? POLLIN | POLLOUT : POLLIN), 0};
            ::poll(&p, 1, 100);
        }
    }
    return out;
}

std::string sql(const fs::path& db, const std::string& query) {
    return command_output("sqlite3 " + shell_quote(db.string()) + " " + shell_quote(query));
}

// Lets this test program hold as many descriptors as it may: a flood needs
// more sockets than the usual soft limit.
void raise_own_file_limit() {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
}

// Closes those of `fds` whose connection the server has closed, and keeps
// the others.
void close_those_closed_by_server(std::vector<int>& fds) {
    std::vector<pollfd> polled;
    for (const int fd : fds) polled.push_back({fd, POLLRDHUP, 0});
    ::poll(polled.data(), polled.size(), 0);
    fds.clear();
    for (const auto& p : polled) {
        if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) ::close(p.fd);
        else fds.push_back(p.fd);
    }
}

fs::path kernhalle_binary() {
    if (const char* bin = std::getenv("KERNHALLE_BIN"); bin != nullptr && *bin != '\0') return bin;
    return fs::read_symlink("/proc/self/exe").parent_path() / "kernhalle";
}

}  // namespace

TEST(HostileClients, AConnectionFloodUnderASmallDescriptorLimitLeavesEveryWrongLoginCounted) {
    TempDir tmp;
    // The server starts with 256 descriptors, soft and hard.
    const fs::path wrapper = tmp / "kernhalle-256.sh";
    write_file(wrapper, "#!/bin/sh\nulimit -n 256 || exit 70\nexec " + shell_quote(kernhalle_binary().string()) + "\n");
    fs::permissions(wrapper, fs::perms::owner_all);
    const char* before = std::getenv("KERNHALLE_BIN");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("KERNHALLE_BIN", wrapper.c_str(), 1);
    ServerProcess server(tmp / "orgdata");
    if (saved.empty()) ::unsetenv("KERNHALLE_BIN"); else ::setenv("KERNHALLE_BIN", saved.c_str(), 1);
    set_up_org(server);
    ASSERT_TRUE(server.post("/logout", "", bearer(login_token(server))).status == 200);

    raise_own_file_limit();

    RawTls kept(server.port(), "http/1.1", kHostileDial);
    ASSERT_TRUE(kept.ok());
    std::vector<int> flood;
    for (int i = 0; i < 600; ++i) {
        const int fd = connect_loopback(server.port(), kHostileDial);
        if (fd >= 0) flood.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const json wrong{{"email", kAdminEmail}, {"password", "falsch"}};
    int refused = 0, unavailable = 0, locked = 0;
    for (int i = 0; i < 15; ++i) {
        const auto [status, body] = post(kept, "/api/login", wrong.dump());
        if (status == 401) ++refused;
        else if (status == 503) ++unavailable;
        else if (status == 429) ++locked;
        else ADD_FAILURE() << status << " " << body;
    }
    const auto [status, body] =
        post(kept, "/api/login", json{{"email", kAdminEmail}, {"password", kAdminPassword}}.dump());
    EXPECT_EQ(status, 429) << body;
    EXPECT_EQ(refused, 10);
    EXPECT_EQ(refused + unavailable + locked, 15);

    for (const int fd : flood) ::close(fd);
    const fs::path ks = server.data_dir() / "keystore.db";
    EXPECT_EQ(sql(ks, "SELECT failures FROM login_lockouts WHERE key = 'chefin@pflege.example'"), std::to_string(refused));
    EXPECT_EQ(sql(ks, "SELECT failures FROM login_lockouts_by_ip WHERE ip = '127.0.0.1'"), std::to_string(refused));
    EXPECT_EQ(sql(ks, "SELECT count(*) FROM login_audit WHERE event = 'login_failed'"), std::to_string(refused));

    // Gone the flood, the server answers as before.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto r = server.get("/status");
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_NE(server.log().find("Wartende Verbindungen für neue geschlossen"), std::string::npos);
}

// Connections that never send a byte, which anyone on the office's network
// can open by the thousand: 3,000 from 40 addresses raise the server's
// resident memory by less than the 4 MiB the README gives for such a flood
// (at most 512 are kept, the oldest making room for the newest, and until
// its first bytes arrive a connection holds no TLS state), and a login from
// one of the 40 is answered 200 while they are open; 100 from the office's
// own address keep no login from it out.
TEST_COST(3);
TEST(HostileClients, ConnectionsThatNeverSendAByteKeepNoLoginOutAndHoldLittleMemory) {
    std::signal(SIGPIPE, SIG_IGN);
    TempDir tmp;
    ServerProcess server(tmp / "orgdata");
    raise_own_file_limit();

    // Before the set-up, so that nothing else the server does moves its memory.
    const pid_t pid = server.pid();
    std::ofstream(fs::path("/proc") / std::to_string(pid) / "clear_refs") << "5";  // the peak starts from now
    const std::size_t before = process_memory(pid, "VmRSS");
    // The server closes those that made room; this end follows, so that the
    // test holds hardly more descriptors than the server keeps.
    std::vector<int> flood;
    const auto server_keeps_at_most = [&](std::size_t kept) {
        return wait_until(std::chrono::seconds(5), [&] {
            close_those_closed_by_server(flood);
            return flood.size() <= kept;
        });
    };
    for (int i = 0; i < 3000; ++i) {
        const std::string source = "127.0.7." + std::to_string(i % 40 + 1);
        const int fd = connect_loopback(server.port(), Dial{.source = source.c_str()});
        if (fd >= 0) flood.push_back(fd);
        if (i % 100 == 99 && !server_keeps_at_most(512 + 100)) break;
    }
    EXPECT_TRUE(server_keeps_at_most(512)) << flood.size() << " kept";
    const std::size_t peak = process_memory(pid, "VmHWM");
    std::printf("resident memory: %.1f MiB before 3,000 silent connections, %.1f MiB at the peak\n",
                static_cast<double>(before) / kMiB, static_cast<double>(peak) / kMiB);
    EXPECT_LT(peak, before + 4 * kMiB);

    set_up_org(server);
    const json login = {{"email", kAdminEmail}, {"password", kAdminPassword}};
    RawTls flooded(server.port(), "http/1.1", Dial{.source = "127.0.7.1", .read_limit = std::chrono::seconds(30)});
    ASSERT_TRUE(flooded.ok());
    const auto [status, body] = post(flooded, "/api/login", login.dump());
    EXPECT_EQ(status, 200) << body;
    for (const int fd : flood) ::close(fd);

    std::vector<int> office;
    for (int i = 0; i < 100; ++i) {
        office.push_back(connect_loopback(server.port(), kHostileDial));
        ASSERT_GE(office.back(), 0);
    }
    EXPECT_FALSE(login_token(server).empty());
    for (const int fd : office) ::close(fd);
}

TEST(HostileClients, WrongPasswordsAtTwoFactorSwitchOffLockLikeWrongLogins) {
    TempDir tmp;
    ServerProcess server(tmp / "orgdata");
    const auto org = set_up_org(server);
    const json wrong{{"password", "falsch"}};
    for (int i = 0; i < 10; ++i) {
        const auto r = server.post("/mfa/disable", wrong.dump(), bearer(org.token));
        EXPECT_EQ(r.status, 401) << i;
        EXPECT_EQ(r.body, R"({"error":"Passwort falsch"})");
    }
    // Locked now, the right password included, and the login of the account too.
    auto r = server.post("/mfa/disable", json{{"password", kAdminPassword}}.dump(), bearer(org.token));
    EXPECT_EQ(r.status, 429) << r.body;
    EXPECT_TRUE(r.body.starts_with(R"({"error":"Zu viele Fehlversuche. Bitte in )")) << r.body;
    r = server.post("/login", json{{"email", kAdminEmail}, {"password", kAdminPassword}}.dump());
    EXPECT_EQ(r.status, 429) << r.body;

    const fs::path ks = server.data_dir() / "keystore.db";
    EXPECT_EQ(sql(ks, "SELECT count(*) FROM login_audit WHERE event = 'login_failed' AND email = 'chefin@pflege.example' "
                      "AND detail = 'mfa_disable'"),
              "10");
    EXPECT_EQ(sql(ks, "SELECT failures FROM login_lockouts WHERE key = 'chefin@pflege.example'"), "10");
}

// With no descriptor to spare the key store cannot write anything (its
// journal cannot be opened), as on a full disk: the right password and the
// right recovery code still open, and guesses are counted in memory, where
// they lock as counted ones in the file do. Once the file takes writes
// again, the next count brings those held in memory into it.
TEST(HostileClients, AGuessTheKeyStoreCannotTakeIsCountedInMemoryAndLocksAllTheSame) {
    TempDir tmp;
    ServerProcess server(tmp / "orgdata");
    const auto org = set_up_org(server);
    RawTls kept(server.port(), "http/1.1", kHostileDial);
    ASSERT_TRUE(kept.ok());
    const std::string session = "Authorization: Bearer " + org.token + "\r\n";
    const std::string wrong = json{{"email", kAdminEmail}, {"password", "falsch"}}.dump();
    const std::string right = json{{"email", kAdminEmail}, {"password", kAdminPassword}}.dump();

    const fs::path ks = server.data_dir() / "keystore.db";
    const std::string audit_before = sql(ks, "SELECT count(*) FROM login_audit");
    rlimit saved{};
    ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;  // no new descriptor at all: the journal cannot be opened
    const auto writes = [&](bool on) { ASSERT_EQ(::prlimit(server.pid(), RLIMIT_NOFILE, on ? &saved : &none, nullptr), 0); };
    const auto expect = [&](int status, const std::string& path, const std::string& body, const std::string& headers = "") {
        const auto [got, reply] = post(kept, path, body, headers);
        EXPECT_EQ(got, status) << path << " " << body << ": " << reply;
    };

    ASSERT_NO_FATAL_FAILURE(writes(false));
    expect(200, "/api/recover", json{{"recovery_code", org.recovery_code}}.dump());
    expect(401, "/api/recover", json{{"recovery_code", "AAAA-BBBB-CCCC-DDDD"}}.dump());
    expect(401, "/api/mfa/disable", json{{"password", "falsch"}}.dump(), session);
    expect(200, "/api/login", right);
    for (int i = 0; i < 3; ++i) expect(401, "/api/login", wrong);
    ASSERT_NO_FATAL_FAILURE(writes(true));
    EXPECT_EQ(sql(ks, "SELECT count(*) FROM login_lockouts"), "0");
    EXPECT_EQ(sql(ks, "SELECT count(*) FROM login_audit"), audit_before);

    // The three held in memory go into the file with the next count.
    expect(401, "/api/login", wrong);
    EXPECT_EQ(sql(ks, "SELECT failures FROM login_lockouts WHERE key = 'chefin@pflege.example'"), "4");
    EXPECT_EQ(sql(ks, "SELECT failures FROM login_lockouts_by_ip WHERE ip = '127.0.0.1'"), "4");

    // Four in the file and six in memory make ten: the right password meets
    // the lock, also once the file takes writes again.
    ASSERT_NO_FATAL_FAILURE(writes(false));
    for (int i = 0; i < 6; ++i) expect(401, "/api/login", wrong);
    const auto [status, body] = post(kept, "/api/login", right);
    EXPECT_EQ(status, 429) << body;
    EXPECT_TRUE(body.starts_with(R"({"error":"Zu viele Fehlversuche. Bitte in )")) << body;
    ASSERT_NO_FATAL_FAILURE(writes(true));
    expect(429, "/api/login", right);
    EXPECT_EQ(sql(ks, "SELECT failures FROM login_lockouts WHERE key = 'chefin@pflege.example'"), "4");
    EXPECT_EQ(server.get("/me", bearer(org.token)).status, 200);  // the session survived, nothing was disabled
    EXPECT_NE(server.log().find("Fehlversuch nur im Speicher gezählt"), std::string::npos);
}

// Set-ups that arrive together all derive their keys at once, off the lock;
// the first to commit wins and every other one is refused as before.
TEST(HostileClients, RacingSetUpsLeaveExactlyOneOrganisation) {
    TempDir tmp;
    ServerProcess server(tmp / "orgdata");
    constexpr int kRacers = 8;
    std::vector<veltrano::testing::HttpResult> replies(kRacers);
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i)
        racers.emplace_back([&, i] {
            replies[i] = server.post("/setup", json{{"org_name", "Pflege " + std::to_string(i)},
                                                    {"org_type", "service_provider"},
                                                    {"admin_email", "chefin" + std::to_string(i) + "@pflege.example"},
                                                    {"admin_name", "Chefin"},
                                                    {"admin_password", kAdminPassword}}
                                                   .dump());
        });
    for (auto& t : racers) t.join();

    int winner = -1;
    for (int i = 0; i < kRacers; ++i) {
        if (replies[i].status == 200) {
            EXPECT_EQ(winner, -1) << "second set-up succeeded: " << i;
            winner = i;
        } else {
            EXPECT_EQ(replies[i].status, 409) << replies[i].body << replies[i].error;
            EXPECT_EQ(replies[i].body, R"({"error":"Organisation ist bereits eingerichtet"})");
        }
    }
    ASSERT_NE(winner, -1);
    const std::string email = "chefin" + std::to_string(winner) + "@pflege.example";
    const fs::path ks = server.data_dir() / "keystore.db";
    EXPECT_EQ(sql(ks, "SELECT name FROM org"), "Pflege " + std::to_string(winner));
    EXPECT_EQ(sql(ks, "SELECT email FROM users"), email);
    // The winner's reply holds a session, and its password unlocks the server again.
    const auto token = json::parse(replies[winner].body).at("token").get<std::string>();
    EXPECT_EQ(server.get("/me", bearer(token)).status, 200);
    EXPECT_FALSE(login_token(server, email).empty());
}

// A chunk-size line, a chunk extension and a trailer field of 64 MiB each,
// none with a line end, on three connections at once before any login: each
// is answered once its line passes the bound and closed, the server's memory
// hardly moves, and another client is served throughout.
TEST(HostileClients, ChunkLinesThatNeverEndAreAnsweredAndHoldNoMemory) {
    std::signal(SIGPIPE, SIG_IGN);
    TempDir tmp;
    ServerProcess server(tmp / "orgdata");
    ASSERT_EQ(server.get("/status").status, 200);
    const long before = resident_kib(server.pid());
    ASSERT_GT(before, 0);

    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    std::atomic<int> answered{0}, unanswered{0};
    std::thread watcher([&] {
        while (!done) {
            peak = std::max(peak.load(), resident_kib(server.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::thread prober([&] {
        while (!done) {
            CallOptions o;
            o.timeout_ms = 5000;
            (server.get("/status", o).status == 200 ? answered : unanswered)++;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    const std::string head =
        "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* what;
        std::string start;
        char filler;
        const char* status;
        const char* body;
    } cases[] = {
        {"chunk size", "", 'f', "HTTP/1.1 400 Bad Request", R"({"error":"Chunk-Zeile zu lang"})"},
        {"chunk extension", "1;", 'a', "HTTP/1.1 400 Bad Request", R"({"error":"Chunk-Zeile zu lang"})"},
        {"trailer", "0\r\nX-T: ", 'a', "HTTP/1.1 431 Request Header Fields Too Large",
         R"({"error":"Trailer der Anfrage zu groß"})"},
    };
    constexpr std::size_t kLine = std::size_t{64} << 20;
    std::vector<HeldLine> held(std::size(cases));
    std::vector<std::thread> clients;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        clients.emplace_back([&, i] { held[i] = hold_line(server.port(), head + cases[i].start, cases[i].filler, kLine); });
    for (auto& t : clients) t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    done = true;
    watcher.join();
    prober.join();

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        const auto& h = held[i];
        EXPECT_EQ(h.reply.substr(0, h.reply.find("\r\n")), cases[i].status) << h.reply.substr(0, 300);
        EXPECT_TRUE(h.reply.ends_with(cases[i].body)) << h.reply.substr(0, 300);
        EXPECT_TRUE(h.closed);
        EXPECT_LT(h.sent, kLine);  // the server did not read all of it to answer
    }
    std::printf("resident memory: %ld KiB before, %ld KiB at the peak (+%ld KiB)\n", before, peak.load(),
                peak - before);
    EXPECT_LT(peak - before, 16 * 1024);
    EXPECT_GT(answered, 0);
    EXPECT_EQ(unanswered, 0);
    EXPECT_EQ(server.get("/status").status, 200);
}
