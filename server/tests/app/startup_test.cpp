// Start-up of the real binary: files it creates, its log, its exit statuses.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "support/process.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

using namespace veltrano::testing;
namespace fs = std::filesystem;

TEST(Startup, FirstStartCreatesDirectoryLogKeystoreAndCertificate) {
    TempDir tmp;
    // Neither "a" nor "orgdata" exists yet, so the server has to create the parent directory as
    // well.
    const fs::path data = tmp / "a" / "orgdata";
    {
        ServerProcess server(data);
        ASSERT_TRUE(server.running()) << server.stderr_text();
        for (const char* f : {"kernhalle.log", "keystore.db", "tls_cert.pem", "tls_key.pem", "tls_cert_expires_at.txt"})
            EXPECT_TRUE(fs::exists(data / f)) << f;
        struct stat st {};
        ASSERT_EQ(::stat(data.c_str(), &st), 0);
        // st_mode also carries the file type, so the mask keeps just the permission bits. The
        // directory must be closed to group and others, and the key file below must also lack the
        // execute bit.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::stat((data / "tls_key.pem").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        const std::string text = command_output("openssl x509 -noout -text -in " + (data / "tls_cert.pem").string());
        EXPECT_NE(text.find("prime256v1"), std::string::npos);
        EXPECT_NE(text.find("ecdsa-with-SHA256"), std::string::npos);
        EXPECT_NE(text.find("DNS:localhost"), std::string::npos);
        EXPECT_NE(text.find("IP Address:127.0.0.1"), std::string::npos);
        EXPECT_EQ(server.stop(), 0);
    }
    // Read after the block above has stopped the server, so the log is no longer growing while its
    // layout is checked.
    const std::string log = read_file(data / "kernhalle.log");
    // Order of the start lines; every line in the one layout.
    const auto relay = log.find("Relay-Anbindung aktiv: ");
    const auto start = log.find("Veltrano Organisations-Server startet auf https://127.0.0.1:");
    const auto cert = log.find("Selbstsigniertes TLS-Zertifikat erzeugt: ");
    ASSERT_NE(relay, std::string::npos) << log;
    ASSERT_NE(start, std::string::npos) << log;
    ASSERT_NE(cert, std::string::npos) << log;
    // find() gives offsets into the one log text, so a smaller offset means an earlier line:
    // relay, then start, then certificate.
    EXPECT_LT(relay, start);
    EXPECT_LT(start, cert);
    // Level names are padded to five characters before the separating space. "INFO" therefore
    // shows two spaces before the target, as in "INFO  kernhalle]", while "ERROR" shows one.
    const std::regex line(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (ERROR|WARN |INFO |DEBUG|TRACE) [a-z_:]+\] .*)");
    std::size_t pos = 0;
    while (pos < log.size()) {
        const auto end = log.find('\n', pos);
        const std::string l = log.substr(pos, end - pos);
        // Lines indented by four spaces are exempt from the layout check. An empty line is not,
        // and would fail it.
        if (!l.starts_with("    ")) {
            EXPECT_TRUE(std::regex_match(l, line)) << l;
        }
        // A last line without a newline gives end == npos. Adding 1 to that would wrap to 0 and
        // start the loop over, so the position jumps to the end of the text instead.
        pos = end == std::string::npos ? log.size() : end + 1;
    }
    EXPECT_NE(log.find("INFO  kernhalle] Relay-Anbindung aktiv: "), std::string::npos);
    EXPECT_NE(log.find("INFO  veltrano_backend::kernhalle] Veltrano Organisations-Server startet"), std::string::npos);
    EXPECT_NE(log.find("INFO  veltrano_backend::tls] Selbstsigniertes TLS-Zertifikat erzeugt"), std::string::npos);
}

// Each server lives only inside its own braces, so the files are compared between runs and two
// server objects never share the data directory.
TEST(Startup, RestartReusesCertificateAndMissingKeyRegeneratesBoth) {
    TempDir tmp;
    const fs::path data = tmp / "orgdata";
    { ServerProcess s(data); ASSERT_TRUE(s.running()); }
    const std::string cert1 = read_file(data / "tls_cert.pem");
    const std::string key1 = read_file(data / "tls_key.pem");
    { ServerProcess s(data); ASSERT_TRUE(s.running()); }
    EXPECT_EQ(read_file(data / "tls_cert.pem"), cert1);
    EXPECT_EQ(read_file(data / "tls_key.pem"), key1);
    // The certificate stays in place here. It is of no use without its private key, so the next
    // start must replace the pair and not just the missing half.
    fs::remove(data / "tls_key.pem");
    { ServerProcess s(data); ASSERT_TRUE(s.running()); }
    EXPECT_NE(read_file(data / "tls_cert.pem"), cert1);
    EXPECT_NE(read_file(data / "tls_key.pem"), key1);
}

TEST(Startup, ServesTls13OverHttp1AndHttp2AndRefusesTls12) {
    TempDir tmp;
    ServerProcess server(tmp / "orgdata");
    ASSERT_TRUE(server.running());
    for (bool h2 : {false, true}) {
        CallOptions o;
        o.http2 = h2;
        const auto r = server.get("/unbekannt", o);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.status, 404);
        // An unknown path answers with an empty body, the same over both protocol versions.
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.http_version, h2 ? 3L /* CURL_HTTP_VERSION_2_0 */ : 2L /* CURL_HTTP_VERSION_1_1 */);
    }
    const std::string port = std::to_string(server.port());
    // The echo gives s_client an input that ends, and timeout bounds a handshake that hangs. $? is
    // the status of the pipeline's last command, so "rc=0" would mean that the TLS 1.2 connection
    // succeeded.
    const std::string tls12 = command_output("echo | timeout 10 openssl s_client -connect 127.0.0.1:" + port +
                                             " -tls1_2 2>&1; echo rc=$?");
    EXPECT_EQ(tls12.find("rc=0"), std::string::npos) << tls12;
    const std::string tls13 = command_output("echo | timeout 10 openssl s_client -connect 127.0.0.1:" + port +
                                             " -tls1_3 -alpn h2 2>&1");
    EXPECT_NE(tls13.find("TLSv1.3"), std::string::npos) << tls13;
    EXPECT_NE(tls13.find("ALPN protocol: h2"), std::string::npos) << tls13;
}

TEST(Startup, PlainHttpWhenTlsSwitchedOffAndOnlyThen) {
    // The switch is matched exactly: "off" turns TLS off, but "OFF" and "no " with its trailing
    // space leave it on. An empty value and an unset variable (nullopt) are separate cases, and
    // both keep TLS.
    struct Case {
        std::optional<std::string> value;
        bool tls;
    } cases[] = {{"0", false}, {"no", false}, {"off", false}, {"false", false}, {"OFF", true},
                 {"FALSE", true}, {"", true},    {"no ", true},  {std::nullopt, true}};
    for (const auto& c : cases) {
        TempDir tmp;
        ServerProcess server(tmp / "orgdata", {{"ORG_TLS", c.value}}, c.tls);
        ASSERT_TRUE(server.running()) << c.value.value_or("(unset)");
        const auto r = server.get("/x");
        EXPECT_EQ(r.status, 404) << c.value.value_or("(unset)") << " " << r.error;
        // The "://" is part of the search text because "http" alone is also the beginning of
        // "https".
        EXPECT_NE(server.log().find(std::string("startet auf ") + (c.tls ? "https" : "http") + "://"), std::string::npos);
        // Plain HTTP must not leave a certificate behind.
        EXPECT_EQ(fs::exists(tmp / "orgdata" / "tls_cert.pem"), c.tls);
    }
}

TEST(Startup, RelayLineDependsOnlyOnTheVariable) {
    TempDir tmp;
    {
        ServerProcess s(tmp / "a", {{"ORG_RELAY_URL", "  https://relay.example//"}});
        ASSERT_TRUE(s.running());
        // The value is logged untrimmed: of the three spaces, one belongs to the message and two
        // to the variable. Both trailing slashes stay too.
        EXPECT_NE(s.log().find("Relay-Anbindung aktiv:   https://relay.example//\n"), std::string::npos) << s.log();
    }
    {
        // Unset: the built-in download is tried (and fails here without a network).
        ServerProcess s(tmp / "b", {{"ORG_RELAY_URL", std::nullopt}});
        ASSERT_TRUE(s.running());
        EXPECT_NE(s.log().find("Keine Relay-Adresse konfiguriert (ORG_RELAY_URL) — reiner lokaler Einzelbetrieb."),
                  std::string::npos)
            << s.log();
    }
}

TEST(Startup, PortInUseEndsWithStatusOne) {
    TempDir tmp;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // sin_port stays 0 from the initialiser, so bind() lets the kernel choose a free port, and
    // getsockname() below reads back which one it was.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ServerProcess server(tmp / "orgdata", {{"ORG_ADDR", "127.0.0.1:" + std::to_string(ntohs(a.sin_port))}});
    // The socket is still listening here and is closed only after the server has exited, otherwise
    // the port could become free and the start succeed.
    EXPECT_EQ(server.wait_exit(kStartLimit), 1);
    EXPECT_FALSE(server.stderr_text().empty());
    ::close(fd);
}

TEST(Startup, RefusesUnusableOriginList) {
    // One unusable entry rejects the whole list: the second value has a valid origin beside the
    // "*". The third fails because a text with a space is no origin.
    for (const char* origins : {"*", "http://ok.example, *", "kein uri"}) {
        TempDir tmp;
        ServerProcess server(tmp / "orgdata", {{"ORG_ALLOWED_ORIGINS", origins}});
        EXPECT_EQ(server.wait_exit(kStartLimit), 1) << origins;
        EXPECT_FALSE(server.stderr_text().empty()) << origins;
        EXPECT_NE(server.log().find("ERROR veltrano_backend::cors]"), std::string::npos) << server.log();
    }
}

TEST(Startup, DataDirectoryThatCannotBeCreatedStopsAtOnce) {
    TempDir tmp;
    // A regular file stands where the parent directory would have to be, so creating "orgdata"
    // below it fails. The log file cannot exist either, which is why the message is looked for on
    // stderr.
    write_file(tmp / "datei", "x");
    ServerProcess server(tmp / "datei" / "orgdata");
    EXPECT_EQ(server.wait_exit(kStartLimit), 1);
    EXPECT_NE(server.stderr_text().find("Log-Datei konnte nicht angelegt werden"), std::string::npos);
}

TEST(Startup, LogRotatesOnlyAboveFiveMebibytes) {
    // 5 * 1024 * 1024 = 5242880 bytes is still within the limit, and one byte more rotates.
    for (std::size_t size : {std::size_t{5242880}, std::size_t{5242881}}) {
        TempDir tmp;
        const fs::path data = tmp / "orgdata";
        fs::create_directories(data);
        write_file(data / "kernhalle.log", std::string(size, 'x'));
        write_file(data / "kernhalle.log.old", "alt");
        { ServerProcess s(data); ASSERT_TRUE(s.running()); }
        const bool rotated = size > 5242880;
        // After a rotation the old file holds the whole former log. Without one it still holds the
        // three bytes of "alt".
        EXPECT_EQ(fs::file_size(data / "kernhalle.log.old"), rotated ? size : 3u) << size;
        // Without a rotation the start lines are appended, so the log grows past its initial size.
        // After one, the new log holds just this start and is far smaller.
        EXPECT_EQ(fs::file_size(data / "kernhalle.log") > size, !rotated) << size;
    }
}

TEST(Startup, DotEnvFileIsReadWithoutOverriding) {
    TempDir tmp;
    // The child runs in the data directory's parent: the .env there is found.
    write_file(tmp / ".env", "ORG_TLS=0\nORG_RELAY_URL=https://aus-der-datei.example\n");
    // ORG_RELAY_URL is set in both places and the environment must win. ORG_TLS is taken out of
    // the environment, so the 0 from the file applies and the server speaks plain HTTP, which the
    // last argument matches.
    ServerProcess server(tmp / "orgdata",
                          {{"ORG_RELAY_URL", "https://aus-der-umgebung.example"}, {"ORG_TLS", std::nullopt}}, false);
    ASSERT_TRUE(server.running());
    EXPECT_EQ(server.get("/x").status, 404);
    EXPECT_NE(server.log().find("Relay-Anbindung aktiv: https://aus-der-umgebung.example"), std::string::npos);
}

// Tests beside each other pick their servers' ports at the same moment: a
// port two of them took would leave one server unable to bind it and its
// test talking to the other's server.
TEST(TestPorts, ProcessesPickingAtOnceNeverShareAPort) {
    // Four processes with 100 ports each give 400 numbers to compare.
    constexpr int kProcesses = 4, kEach = 100;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            int ports[kEach];
            for (int& port : ports) port = free_port();
            // The 100 ints go out in one write. At 400 bytes it stays below PIPE_BUF, so the
            // kernel does not mix it with the writes of the other children.
            const bool written = ::write(fds[1], ports, sizeof ports) == static_cast<ssize_t>(sizeof ports);
            // _exit() ends the child without running the test framework's remaining code or
            // flushing buffers copied from the parent.
            _exit(written ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(fds[1]);
    std::vector<int> all(kProcesses * kEach);
    std::size_t got = 0;
    const auto bytes = all.size() * sizeof(int);
    // A read may return less than asked for, so the loop collects until the full size is there.
    // The parent has closed its own write end, so if a child dies early the read reports end of
    // file instead of blocking forever.
    while (got < bytes) {
        const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(all.data()) + got, bytes - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Checked before the comparison, because slots never filled would still be 0 and look like
    // duplicates.
    ASSERT_EQ(got, bytes);
    std::set<int> distinct(all.begin(), all.end());
    // The set drops duplicates, so equal sizes rule out a repeat between processes and also within
    // one.
    EXPECT_EQ(distinct.size(), all.size());
    // Port 0 asks the kernel to choose and is not a port a client could connect to.
    EXPECT_FALSE(distinct.contains(0));
}
