// The real server against one client that tries to spend a memory budget
// for everyone: replies held behind a closed window by one person's logins,
// bodies held open before any login by one address, huge words sent without
// a session. Each is refused once past its share, and everybody else keeps
// working; a request refused for memory changed nothing; a body before login
// cannot grow past its small limit. And an office at full work: eight people
// uploading a large file at once, from one address or from eight, and a
// body sent slowly but steadily, all get through.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>

#include "support/h2_client.hpp"
#include "support/org_routes_fixture.hpp"
#include "support/raw_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_cost.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::routes;
using namespace std::chrono_literals;

namespace {

// How the HTTPS connections over HTTP/1.1 come, from the loopback address
// `source`. A reply to an upload waits for the uploads stored before it.
Dial from(const char* source) { return {.source = source, .read_limit = 60s}; }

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

// Two patients with notes of 24 KiB, which make GET /patients-all a reply
// of about 50 KiB; the second one's id, empty when one was refused.
std::string add_patients_with_long_notes(const ServerProcess& s, const std::string& token) {
    std::string patient;
    for (const char* name : {"Erika", "Hans"}) {
        const auto r = call(s, "POST", "/patients", token,
                            json{{"first_name", name},
                                 {"last_name", "Muster"},
                                 {"dob", "1940-02-03"},
                                 {"aufnahme_notiz", std::string(24 * 1024, 'n')}}
                                .dump());
        EXPECT_EQ(r.status, 200) << r.body;
        if (r.status != 200) return {};
        patient = json::parse(r.body).at("id").get<std::string>();
    }
    return patient;
}

struct HeldLists {
    std::size_t held = 0;
    int refused_with = 0;  // 0: none refused
};

// Asks for GET /patients-all on each connection in turn, each with its own
// token, until a request is refused or 90 replies are held.
HeldLists hold_lists_until_refused(const std::vector<H2Client*>& connections, const std::vector<std::string>& tokens) {
    HeldLists out;
    for (std::size_t i = 0; out.held < 90 && out.refused_with == 0; i = (i + 1) % connections.size()) {
        H2Client& c = *connections[i];
        const auto id = c.submit("GET", "/api/patients-all", {{"authorization", "Bearer " + tokens[i]}});
        if (!c.pump_until([&] { return c.status(id) != 0; }, 10s)) {
            ADD_FAILURE() << "no reply after " << out.held << " held";
            return out;
        }
        if (c.status(id) == 200) ++out.held;
        else out.refused_with = c.status(id);
    }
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
// which store nothing. Another session of the same organisation, a
// colleague's, is served all along: the list, the download, /me and a new
// patient.
TEST(MemoryShares, ASessionHoldingRepliesBehindAClosedWindowIsRefusedAndOthersAreServed) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}, {"ORG_REPLY_MEMORY_MIB", "4"}});
    const std::string holder_token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string other_token = add_plain_user(s, holder_token, "kollegin@pflege.example");
    ASSERT_FALSE(other_token.empty());
    const std::string patient = add_patients_with_long_notes(s, holder_token);
    ASSERT_FALSE(patient.empty());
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
    const auto [held, refused_with] = hold_lists_until_refused({&holder}, {holder_token});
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

    std::vector<std::unique_ptr<RawTls>> holders;
    // A handshake on a busy machine may miss its time; the client tries again.
    const auto hold = [&](const std::string& bytes) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto c = std::make_unique<RawTls>(s.port(), "http/1.1", from("127.0.0.1"));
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
        RawTls other(s.port(), "http/1.1", from("127.0.0.2"));
        ASSERT_TRUE(other.ok());
        other.send(login_head("", "Content-Length: " + std::to_string(login.size()) + "\r\n") + login);
        const auto reply = other.reply();
        EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << reply.body;
    }
    holders.clear();

    const std::string over(65537, ' ');
    struct Case {
        const char* what;
        std::string request;
        std::string body;
    } cases[] = {
        {"length announced", login_head("", "Content-Length: 65537\r\n") + over,
         R"({"error":"Anfrage zu groß (65537 Bytes): erlaubt sind höchstens 65536 Bytes"})"},
        {"chunked", login_head("", "Transfer-Encoding: chunked\r\n") + chunk(over) + "0\r\n\r\n",
         R"({"error":"Anfrage zu groß: erlaubt sind höchstens 65536 Bytes"})"},
        {"gzip bomb", login_head("gzip", "Transfer-Encoding: chunked\r\n") + chunk(gzip_blanks(20 * kMiB)) + "0\r\n\r\n",
         R"({"error":"Anfrage zu groß: erlaubt sind höchstens 65536 Bytes"})"},
        {"zstd window of 32 MiB", login_head("zstd", "Transfer-Encoding: chunked\r\n") +
                                      chunk(open_zstd_frame(25, 1, 1024)) + "0\r\n\r\n",
         R"({"error":"Anfrage zu groß: erlaubt sind höchstens 65536 Bytes"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawTls conn(s.port(), "http/1.1", from("127.0.0.3"));
        ASSERT_TRUE(conn.ok());
        conn.send(c.request);
        const auto reply = conn.reply();
        EXPECT_EQ(reply.status_line, "HTTP/1.1 413 Payload Too Large");
        EXPECT_EQ(reply.body, c.body);
    }

    std::this_thread::sleep_for(300ms);
    const std::size_t before = process_memory(s.pid(), "VmRSS");
    std::ofstream(std::filesystem::path("/proc") / std::to_string(s.pid()) / "clear_refs") << "5";
    std::vector<std::thread> bombs;
    for (int i = 0; i < 8; ++i)
        bombs.emplace_back([&, i] {
            RawTls conn(s.port(), "http/1.1", from(("127.0.1." + std::to_string(i + 1)).c_str()));
            conn.send(cases[2 + i % 2].request);
            EXPECT_EQ(conn.reply().status_line, "HTTP/1.1 413 Payload Too Large");
        });
    for (auto& t : bombs) t.join();
    const std::size_t peak = process_memory(s.pid(), "VmHWM");
    std::printf("resident memory: %.1f MiB before eight bombs at once, peak %.1f MiB\n",
                static_cast<double>(before) / kMiB, static_cast<double>(peak) / kMiB);
    EXPECT_LT(peak, before + 8 * kMiB);
}

namespace {

// POST /patients/{id}/documents with a PDF of `size` bytes.
std::string document_body(std::size_t size) {
    std::string pdf = "%PDF-1.4\n";
    pdf.resize(size, 'p');
    return json{{"kategorie", "arztbrief"},
                {"file_name", "befund.pdf"},
                {"file_hex",
                 veltrano::hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()))}}
        .dump();
}

// The path of the documents of a new patient, empty when it was refused.
std::string documents_of_new_patient(const ServerProcess& s, const std::string& token) {
    const auto patient = call(s, "POST", "/patients", token,
                              json{{"first_name", "Erika"}, {"last_name", "Muster"}, {"dob", "1940-02-03"}}.dump());
    EXPECT_EQ(patient.status, 200) << patient.body;
    if (patient.status != 200) return {};
    return "/patients/" + json::parse(patient.body).at("id").get<std::string>() + "/documents";
}

std::string json_head(const std::string& path, const std::string& token, std::size_t length) {
    return "POST /api" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
           token + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

}  // namespace

// With the default budgets, eight people of one office upload a PDF of
// 13 MiB each at the same moment: first all from one address, as from a
// terminal server, then each from an address of its own. Every upload is
// stored and answered 200, and a colleague's lists are answered 200 all the
// while.
TEST_COST(30, HOLDS_CORE);
TEST(MemoryShares, EightPeopleUploadingALargeFileAtOnceAreAllStored) {
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string admin = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string documents = documents_of_new_patient(s, admin);
    ASSERT_FALSE(documents.empty());
    constexpr int kPeople = 8;
    std::vector<std::string> tokens;
    for (int i = 1; i <= kPeople; ++i) {
        tokens.push_back(add_plain_user(s, admin, "person" + std::to_string(i) + "@pflege.example"));
        ASSERT_FALSE(tokens.back().empty());
    }
    const std::string body = document_body(13 * kMiB);

    std::size_t stored = 0;
    for (const bool one_address : {true, false}) {
        SCOPED_TRACE(one_address ? "one address" : "eight addresses");
        std::vector<std::unique_ptr<RawTls>> uploads;
        for (int i = 0; i < kPeople; ++i) {
            const std::string source = one_address ? "127.0.0.1" : "127.0.2." + std::to_string(i + 1);
            uploads.push_back(std::make_unique<RawTls>(s.port(), "http/1.1", from(source.c_str())));
            ASSERT_TRUE(uploads.back()->ok());
        }
        std::latch start(kPeople);
        std::mutex mutex;
        std::condition_variable changed;
        int answered = 0;
        std::vector<std::string> statuses(kPeople);
        std::vector<std::thread> people;
        for (int i = 0; i < kPeople; ++i)
            people.emplace_back([&, i] {
                start.arrive_and_wait();
                std::string status;
                if (uploads[i]->send(json_head(documents, tokens[i], body.size())) && uploads[i]->send(body))
                    status = uploads[i]->reply().status_line;
                std::lock_guard lock(mutex);
                statuses[i] = status;
                ++answered;
                changed.notify_all();
            });
        // The colleague looks at the lists now and then until every upload is answered.
        int lists = 0;
        std::vector<std::string> refused_lists;
        for (std::unique_lock lock(mutex); answered < kPeople;) {
            lock.unlock();
            for (const std::string& path : {std::string("/patients-all"), std::string("/me"), documents}) {
                const auto r = call(s, "GET", path, admin);
                ++lists;
                if (r.status != 200) refused_lists.push_back(path + ": " + std::to_string(r.status) + " " + r.body);
            }
            lock.lock();
            changed.wait_for(lock, 200ms, [&] { return answered == kPeople; });
        }
        for (auto& t : people) t.join();
        EXPECT_GT(lists, 0);
        EXPECT_TRUE(refused_lists.empty()) << refused_lists.front();
        for (int i = 0; i < kPeople; ++i) EXPECT_EQ(statuses[i], "HTTP/1.1 200 OK") << "person " << i + 1;
        stored += kPeople;
        const auto listed = call(s, "GET", documents, admin);
        ASSERT_EQ(listed.status, 200);
        EXPECT_EQ(json::parse(listed.body).size(), stored);
    }
}

// One person logged in four times, each login asking for a list of about
// 50 KiB again and again on an HTTP/2 connection that opens no window,
// under a reply budget of 4 MiB: the four logins together hold the one share
// of the person (1 MiB beside the largest reply) and are then refused. A
// colleague's GET /me, GET /patients-all and POST /patients are answered 200
// at least 19 times in 20 while the replies are held.
TEST(MemoryShares, AllLoginsOfOnePersonHoldOneShare) {
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}, {"ORG_REPLY_MEMORY_MIB", "4"}});
    const std::string first = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string colleague = add_plain_user(s, first, "kollegin@pflege.example");
    ASSERT_FALSE(colleague.empty());
    ASSERT_FALSE(add_patients_with_long_notes(s, first).empty());
    std::vector<std::string> logins{first};
    for (int i = 0; i < 3; ++i) {
        logins.push_back(login_token(s));
        ASSERT_FALSE(logins.back().empty());
    }
    const std::size_t list_size = call(s, "GET", "/patients-all", colleague).body.size();
    ASSERT_GT(list_size, 48 * 1024u);

    std::vector<std::unique_ptr<H2Client>> holders;
    for (std::size_t i = 0; i < logins.size(); ++i) {
        holders.push_back(std::make_unique<H2Client>(s.port(), 0));
        ASSERT_TRUE(holders.back()->ok());
    }
    std::vector<H2Client*> connections;
    for (auto& h : holders) connections.push_back(h.get());
    const auto [held, refused_with] = hold_lists_until_refused(connections, logins);
    EXPECT_EQ(refused_with, 503);
    EXPECT_LE(held, 1 + kMiB / list_size + 1);
    EXPECT_GE(held, kMiB / list_size);

    int me = 0, lists = 0, added = 0;
    for (int i = 0; i < 20; ++i) {
        me += call(s, "GET", "/me", colleague).status == 200;
        lists += call(s, "GET", "/patients-all", colleague).status == 200;
        added += call(s, "POST", "/patients", colleague,
                      json{{"first_name", "Kollegin" + std::to_string(i)}, {"last_name", "Muster"}, {"dob", "1960-05-06"}}
                          .dump())
                     .status == 200;
    }
    EXPECT_GE(me, 19);
    EXPECT_GE(lists, 19);
    EXPECT_GE(added, 19);
    for (auto& h : holders) EXPECT_FALSE(h->closed(1));  // the first replies are still held
}

// Eight connections without a session, each with a bearer text of its own
// that names none, send POST /partners whose org_type is a word of 8 MiB,
// under a reply budget of 64 MiB. A caller without a session sends no more
// than a login's body: each is refused with a short 401 from its head,
// before a byte of its word is read, and the administrator's reads and
// writes are answered 200 meanwhile.
TEST(MemoryShares, CallersWithoutASessionSendingHugeWordsHoldNextToNothing) {
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}, {"ORG_REPLY_MEMORY_MIB", "64"}});
    const std::string admin = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const auto keys = veltrano::keystore::generate_org_identity();
    const std::string body = json{{"name", "Praxis"},
                                  {"org_type", std::string(8 * kMiB, 'A')},
                                  {"x25519_hex", hex_of(keys.x25519_public)},
                                  {"ed25519_hex", hex_of(keys.ed25519_public)}}
                                 .dump();
    std::vector<std::unique_ptr<RawTls>> callers;
    for (int i = 0; i < 8; ++i) {
        callers.push_back(std::make_unique<RawTls>(s.port(), "http/1.1", from("127.0.0.1")));
        ASSERT_TRUE(callers.back()->ok());
        ASSERT_TRUE(callers.back()->send(json_head("/partners", "erfunden-" + std::to_string(i), body.size())));
    }

    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(call(s, "GET", "/patients-all", admin).status, 200);
        EXPECT_EQ(call(s, "GET", "/partners", admin).status, 200);
        const auto added = call(s, "POST", "/patients", admin,
                                json{{"first_name", "Neu" + std::to_string(i)}, {"last_name", "Muster"}, {"dob", "1950-01-01"}}
                                    .dump());
        EXPECT_EQ(added.status, 200) << added.body;
    }
    for (auto& c : callers) {
        const auto reply = c->reply();
        EXPECT_EQ(reply.status_line, "HTTP/1.1 401 Unauthorized");
        EXPECT_EQ(reply.body, R"({"error":"nicht angemeldet"})");
    }
}

// Nine connections without a live session, three from each of three
// addresses, with no token or an invented one, announce bodies of 30 MiB to
// the upload of a patient's document. Each is answered 401 from its head,
// before a byte of its body is sent, and holds nothing of the body budget:
// the administrator's upload of a 15 MiB PDF (a body of 30 MiB) is stored
// meanwhile. Bodies up to 64 KiB keep their order, decoded before the
// session is asked for; one that passes 64 KiB as it comes, chunked or
// decompressed, is refused with 401 as it passes.
TEST_COST(5);
TEST(MemoryShares, CallersWithoutASessionAnnouncingUploadSizedBodiesAreRefusedFromTheirHead) {
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string admin = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string documents = documents_of_new_patient(s, admin);
    ASSERT_FALSE(documents.empty());
    const auto head = [&](const std::string& authorization, const std::string& framing) {
        return "POST /api" + documents + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
               authorization + framing + "\r\n";
    };
    const std::string unauthorized = "HTTP/1.1 401 Unauthorized";
    const std::string not_logged_in = R"({"error":"nicht angemeldet"})";

    const std::string upload = document_body(15 * kMiB);
    std::vector<std::unique_ptr<RawTls>> callers;
    for (const char* source : {"127.0.3.1", "127.0.3.2", "127.0.3.3"}) {
        for (const char* authorization : {"", "Authorization: Bearer erfunden\r\n", "Authorization: erfunden\r\n"}) {
            callers.push_back(std::make_unique<RawTls>(s.port(), "http/1.1", Dial{.source = source}));
            ASSERT_TRUE(callers.back()->ok());
            ASSERT_TRUE(callers.back()->send(head(authorization, "Content-Length: " + std::to_string(30 * kMiB) + "\r\n")));
        }
    }
    const auto uploaded = call(s, "POST", documents, admin, upload);
    EXPECT_EQ(uploaded.status, 200) << uploaded.body;
    for (auto& c : callers) {
        const auto reply = c->reply();
        EXPECT_EQ(reply.status_line, unauthorized);
        EXPECT_EQ(reply.body, not_logged_in);
    }
    callers.clear();

    const std::string small(60 * 1024, 'x');
    const std::string small_json = document_body(24 * 1024);
    const std::string invented = "Authorization: Bearer erfunden\r\n";
    struct Case {
        const char* what;
        std::string request;
        std::string status_line;
        std::string body_start;
    } cases[] = {
        {"60 KiB that are no JSON", head(invented, "Content-Length: " + std::to_string(small.size()) + "\r\n") + small,
         "HTTP/1.1 400 Bad Request", "Json deserialize error: "},
        {"a document of 48 KiB as JSON",
         head(invented, "Content-Length: " + std::to_string(small_json.size()) + "\r\n") + small_json, unauthorized,
         not_logged_in},
        {"chunked past 64 KiB", head(invented, "Transfer-Encoding: chunked\r\n") + chunk(std::string(80 * 1024, 'x')),
         unauthorized, not_logged_in},
        {"gzip that decodes past 64 KiB",
         [&] {
             const std::string gz = gzip_blanks(kMiB);
             return head(invented, "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(gz.size()) + "\r\n") + gz;
         }(),
         unauthorized, not_logged_in},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawTls conn(s.port(), "http/1.1", from("127.0.3.4"));
        ASSERT_TRUE(conn.ok());
        conn.send(c.request);
        const auto reply = conn.reply();
        EXPECT_EQ(reply.status_line, c.status_line);
        EXPECT_TRUE(reply.body.starts_with(c.body_start)) << reply.body;
    }
    const auto listed = call(s, "GET", documents, admin);
    ASSERT_EQ(listed.status, 200);
    EXPECT_EQ(json::parse(listed.body).size(), 1u);
}

// A new patient of 4 KiB sent over HTTP/1.1 at 256 bytes every 2.5 s takes
// 40 s, longer than the body time-out of 30 s; the body keeps growing, so it
// is not cut: it is answered 200 and stored.
TEST_COST(42);
TEST(MemoryShares, ASlowButSteadyBodyOverHttp11IsAnswered) {
    std::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}});
    const std::string admin = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    const std::string start = R"({"first_name":"Langsam","last_name":"Muster","dob":"1950-01-01","aufnahme_notiz":")";
    const std::string end = R"("})";
    const std::string body = start + std::string(4096 - start.size() - end.size(), 'n') + end;

    RawTls conn(s.port(), "http/1.1", from("127.0.0.1"));
    ASSERT_TRUE(conn.ok());
    ASSERT_TRUE(conn.send(json_head("/patients", admin, body.size())));
    for (std::size_t at = 0; at < body.size(); at += 256) {
        std::this_thread::sleep_for(2500ms);
        ASSERT_TRUE(conn.send(body.substr(at, 256))) << at;
    }
    const auto reply = conn.reply();
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << reply.body;
    const auto names = patient_names(s, admin);
    EXPECT_NE(std::find(names.begin(), names.end(), "Langsam"), names.end());
}
