// The real server against one client that tries to spend a memory budget
// for everyone: replies held behind a closed window by one session, bodies
// held open before any login by one address. Each is refused once past its
// share, and everybody else keeps working; a request refused for memory
// changed nothing; a body before login cannot grow past its small limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "support/h2_client.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/temp_dir.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::routes;
using namespace std::chrono_literals;
using Env = std::map<std::string, std::optional<std::string>>;

namespace {


// An HTTPS connection over HTTP/1.1 from the loopback address `source`.
class Http11 {
public:
    Http11(int port, const char* source) : ctx_(SSL_CTX_new(TLS_client_method())) {
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
        const unsigned char alpn[] = "\x08http/1.1";
        SSL_CTX_set_alpn_protos(ctx_, alpn, sizeof alpn - 1);
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
            return;
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1) {
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
    }
    ~Http11() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        if (fd_ >= 0) ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    bool ok() const { return ssl_ != nullptr; }
    bool send(std::string_view bytes) {
        return ssl_ != nullptr && SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
    }
    // The status line and the body of the reply (as long as its
    // Content-Length); empty when none came.
    std::pair<std::string, std::string> reply() {
        std::string in;
        char buf[4096];
        while (ssl_ != nullptr) {
            if (const auto end = in.find("\r\n\r\n"); end != std::string::npos) {
                const auto at = in.find("Content-Length: ");
                const std::size_t length = at == std::string::npos ? 0 : std::stoul(in.substr(at + 16, 20));
                if (in.size() >= end + 4 + length) return {in.substr(0, in.find("\r\n")), in.substr(end + 4, length)};
            }
            const int n = SSL_read(ssl_, buf, sizeof buf);
            if (n <= 0) break;
            in.append(buf, static_cast<std::size_t>(n));
        }
        return {};
    }

private:
    SSL_CTX* ctx_;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
};

std::string login_head(const std::string& coding, const std::string& framing) {
    return "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           (coding.empty() ? std::string() : "Content-Encoding: " + coding + "\r\n") + framing + "\r\n";
}

std::string chunk(std::string_view data) {
    char size[20];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
}

// The start of a zstd frame with a window of 2^window_log bytes and no
// content size, followed by `blocks` raw blocks of `block` blanks; the frame
// does not end.
std::string open_zstd_frame(int window_log, int blocks, std::uint32_t block) {
    std::string out("\x28\xB5\x2F\xFD", 4);
    out.push_back('\0');
    out.push_back(static_cast<char>((window_log - 10) << 3));
    for (int i = 0; i < blocks; ++i) {
        const std::uint32_t header = block << 3;  // raw, not the last
        for (int b = 0; b < 3; ++b) out.push_back(static_cast<char>((header >> (8 * b)) & 0xFF));
        out.append(block, ' ');
    }
    return out;
}

// A gzip member that decodes to `size` blanks.
std::string gzip_blanks(std::size_t size) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    const std::string blanks(kMiB, ' ');
    std::string out, buf(64 * 1024, '\0');
    for (std::size_t done = 0; done < size; done += blanks.size()) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blanks.data()));
        z.avail_in = static_cast<uInt>(blanks.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf.data());
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, done + blanks.size() >= size ? Z_FINISH : Z_NO_FLUSH);
            out.append(buf.data(), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

std::vector<std::string> patient_names(const ServerProcess& s, const std::string& token) {
    const auto r = call(s, "GET", "/patients-all", token);
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 200);
    std::vector<std::string> names;
    if (r.status != 200) return names;
    for (const auto& p : json::parse(r.body)) names.push_back(p.at("first_name").get<std::string>());
    return names;
}

}  // namespace

// Two patients with notes of 24 KiB make GET /api/patients-all a reply of
// about 50 KiB. One session asks for it again and again on an HTTP/2
// connection that opens no window, so its replies stay in memory, until it is
// refused: under a reply budget of 4 MiB that is once it holds its share of
// 1 MiB beside its largest reply. Its download of a document is refused as
// well, before the download's audit entry, and so are its POST /patients,
// which store nothing. Another session of the same organisation is served
// all along: the list, the download, /me and a new patient.
TEST(MemoryShares, ASessionHoldingRepliesBehindAClosedWindowIsRefusedAndOthersAreServed) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}, {"ORG_REPLY_MEMORY_MIB", "4"}});
    const std::string holder_token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string other_token = login_token(s);
    ASSERT_FALSE(other_token.empty());
    std::string patient;
    for (const char* name : {"Erika", "Hans"}) {
        const auto r = call(s, "POST", "/patients", holder_token,
                            json{{"first_name", name},
                                 {"last_name", "Muster"},
                                 {"dob", "1940-02-03"},
                                 {"aufnahme_notiz", std::string(24 * 1024, 'n')}}
                                .dump());
        ASSERT_EQ(r.status, 200) << r.body;
        patient = json::parse(r.body).at("id").get<std::string>();
    }
    // A document of 64 KiB, whose download leaves an audit entry.
    const std::string pdf = "%PDF-1.4\n" + std::string(64 * 1024, 'p');
    const auto uploaded = call(s, "POST", "/patients/" + patient + "/documents", holder_token,
                               json{{"kategorie", "arztbrief"}, {"file_name", "brief.pdf"},
                                    {"file_hex", veltrano::hex_lower(std::span(
                                                     reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()))}}
                                   .dump());
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    const std::string download =
        "/patients/" + patient + "/documents/" + json::parse(uploaded.body).at("id").get<std::string>();
    const std::size_t list_size = call(s, "GET", "/patients-all", other_token).body.size();
    ASSERT_GT(list_size, 48 * 1024u);

    H2Client holder(s.port(), 0);
    ASSERT_TRUE(holder.ok());
    const std::vector<std::pair<std::string, std::string>> auth = {{"authorization", "Bearer " + holder_token}};
    std::size_t held = 0;
    int refused_with = 0;
    while (held < 90 && refused_with == 0) {
        const auto id = holder.submit("GET", "/api/patients-all", auth);
        ASSERT_TRUE(holder.pump_until([&] { return holder.status(id) != 0; }, 10s)) << held;
        if (holder.status(id) == 200) ++held;
        else refused_with = holder.status(id);
    }
    EXPECT_EQ(refused_with, 503);
    // Its largest reply and a share of 1 MiB beside it, not the 4 MiB of all.
    EXPECT_LE(held, 1 + kMiB / list_size + 1);
    EXPECT_GE(held, kMiB / list_size);

    // Nor does it download: the audit entry would say the file went out.
    const auto refused_download = holder.submit("GET", "/api" + download, auth);
    ASSERT_TRUE(holder.pump_until([&] { return holder.status(refused_download) != 0; }, 10s));
    EXPECT_EQ(holder.status(refused_download), 503);

    std::vector<std::pair<std::string, int>> holder_posts;
    auto with_type = auth;
    with_type.emplace_back("content-type", "application/json");
    for (const char* name : {"Gehalten1", "Gehalten2", "Gehalten3"}) {
        const auto id = holder.submit("POST", "/api/patients", with_type,
                                      json{{"first_name", name}, {"last_name", "Muster"}, {"dob", "1950-01-01"}}.dump());
        ASSERT_TRUE(holder.pump_until([&] { return holder.status(id) != 0; }, 10s)) << name;
        holder_posts.emplace_back(name, holder.status(id));
    }

    // Everybody else keeps working, with the holder's replies still held.
    const auto list = call(s, "GET", "/patients-all", other_token);
    EXPECT_EQ(list.status, 200) << list.body.substr(0, 200);
    EXPECT_EQ(list.body.size(), list_size);
    const auto downloaded = call(s, "GET", download, other_token);
    EXPECT_EQ(downloaded.status, 200);
    EXPECT_EQ(downloaded.body, pdf);
    const auto me = call(s, "GET", "/me", other_token);
    EXPECT_EQ(me.status, 200) << me.body;
    const auto added = call(s, "POST", "/patients", other_token,
                            json{{"first_name", "Zweite"}, {"last_name", "Sitzung"}, {"dob", "1960-05-06"}}.dump());
    EXPECT_EQ(added.status, 200) << added.body;
    holder.pump_until([] { return false; }, 200ms);
    EXPECT_FALSE(holder.closed(1));  // the first reply is still held

    const auto names = patient_names(s, other_token);
    EXPECT_NE(std::find(names.begin(), names.end(), "Zweite"), names.end());
    int refused_posts = 0;
    for (const auto& [name, status] : holder_posts) {
        SCOPED_TRACE(name);
        const bool stored = std::find(names.begin(), names.end(), name) != names.end();
        EXPECT_EQ(stored, status == 200) << status;
        if (status == 503) ++refused_posts;
    }
    EXPECT_EQ(refused_posts, 3);
    const auto actions = audit_actions(s.data_dir() / "data.db", data_key_of(s.data_dir() / "keystore.db"));
    EXPECT_EQ(std::count_if(actions.begin(), actions.end(),
                            [](const std::string& a) { return a.ends_with(" patient_document.download"); }),
              1);
}

// Before any login, one address holds 18 connections with compressed login
// bodies left open and 40 with heads that never end; under a body budget of
// 4 MiB (a share of 1 MiB) they cannot make a login from another address
// answer 503. A login body past
// the 64 KiB limit is refused with 413, however it is sent, and at no time
// holds more than that: eight bombs at once barely move the server's peak.
TEST(MemoryShares, BodiesHeldOpenBeforeLoginByOneAddressLeaveOtherAddressesTheirLogin) {
    std::signal(SIGPIPE, SIG_IGN);  // the server closes the connections it refuses
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}, {"ORG_BODY_MEMORY_MIB", "4"}});
    set_up(s, "service_provider", "Pflegedienst Sonnenschein");

    std::vector<std::unique_ptr<Http11>> holders;
    // A handshake on a busy machine may miss its time; the client tries again.
    const auto hold = [&](const std::string& bytes) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto c = std::make_unique<Http11>(s.port(), "127.0.0.1");
            if (!c->ok()) continue;
            c->send(bytes);
            holders.push_back(std::move(c));
            return;
        }
        ADD_FAILURE() << "no connection";
    };
    const std::string held_body = login_head("zstd", "Transfer-Encoding: chunked\r\n") +
                                  chunk(open_zstd_frame(16, 3, 16 * 1024));
    for (int i = 0; i < 18; ++i) hold(held_body);
    // Heads that never end fill what is left, a buffer of up to 32 KiB each.
    for (int i = 0; i < 40; ++i) hold("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Lang: " + std::string(30 * 1024, 'a'));
    std::this_thread::sleep_for(500ms);  // the bodies and heads are read as far as they go

    const std::string login = json{{"email", kAdminEmail}, {"password", kAdminPassword}}.dump();
    for (int i = 0; i < 3; ++i) {
        Http11 other(s.port(), "127.0.0.2");
        ASSERT_TRUE(other.ok());
        other.send(login_head("", "Content-Length: " + std::to_string(login.size()) + "\r\n") + login);
        const auto [status, body] = other.reply();
        EXPECT_EQ(status, "HTTP/1.1 200 OK") << body;
    }
    holders.clear();

    const std::string over(65537, ' ');
    struct Case {
        const char* what;
        std::string request;
        std::string body;
    } cases[] = {
        {"length announced", login_head("", "Content-Length: 65537\r\n") + over,
         "JSON payload (65537 bytes) is larger than allowed (limit: 65536 bytes)."},
        {"chunked", login_head("", "Transfer-Encoding: chunked\r\n") + chunk(over) + "0\r\n\r\n",
         "JSON payload has exceeded limit (65536 bytes)."},
        {"gzip bomb", login_head("gzip", "Transfer-Encoding: chunked\r\n") + chunk(gzip_blanks(20 * kMiB)) + "0\r\n\r\n",
         "JSON payload has exceeded limit (65536 bytes)."},
        {"zstd window of 32 MiB", login_head("zstd", "Transfer-Encoding: chunked\r\n") +
                                      chunk(open_zstd_frame(25, 1, 1024)) + "0\r\n\r\n",
         "JSON payload has exceeded limit (65536 bytes)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Http11 conn(s.port(), "127.0.0.3");
        ASSERT_TRUE(conn.ok());
        conn.send(c.request);
        const auto [status, body] = conn.reply();
        EXPECT_EQ(status, "HTTP/1.1 413 Payload Too Large");
        EXPECT_EQ(body, c.body);
    }

    std::this_thread::sleep_for(300ms);
    const std::size_t before = process_memory(s.pid(), "VmRSS");
    std::ofstream(std::filesystem::path("/proc") / std::to_string(s.pid()) / "clear_refs") << "5";
    std::vector<std::thread> bombs;
    for (int i = 0; i < 8; ++i)
        bombs.emplace_back([&, i] {
            Http11 conn(s.port(), ("127.0.1." + std::to_string(i + 1)).c_str());
            conn.send(cases[2 + i % 2].request);
            EXPECT_EQ(conn.reply().first, "HTTP/1.1 413 Payload Too Large");
        });
    for (auto& t : bombs) t.join();
    const std::size_t peak = process_memory(s.pid(), "VmHWM");
    std::printf("resident memory: %.1f MiB before eight bombs at once, peak %.1f MiB\n",
                static_cast<double>(before) / kMiB, static_cast<double>(peak) / kMiB);
    EXPECT_LT(peak, before + 8 * kMiB);
}
