// A write sent with an Idempotency-Key and the answer kept for it are stored
// together or not at all, against two real servers paired through the test
// relay: a patient shared with the practice, a letter for it, the three
// items of a collective order and a message. Each write is sent first while
// its answer cannot be kept (a trigger refuses the kept row), then while the
// server is killed (SIGKILL) waiting to commit it, and then after the
// restart with the same key and body: it runs once, both organisations hold
// one record, and a repeat gets that first answer. Then kills at random
// moments among three senders' writes: each write holds both or neither.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "core/util/uuid.hpp"
#include "keystore/datadb.hpp"
#include "support/care_pair_fixture.hpp"
#include "support/test_cost.hpp"

// A namespace of its own keeps the names this file brings in out of the
// other test files that a unity batch compiles with it.
namespace keyed_write_crash_test {

using namespace veltrano;
using namespace veltrano::testing;
using namespace veltrano::testing::care;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

HttpResult send(const Org& org, const std::string& path, const std::string& key, const std::string& body) {
    CallOptions o;
    o.headers = {"Authorization: Bearer " + org.token, "Content-Type: application/json",
                 "Idempotency-Key: \"" + key + "\""};
    return http_call("POST", org.server->base() + path, body, o);
}

std::string pdf_hex(const std::string& text) {
    const std::string pdf = "%PDF-1.4\n" + text + "\n%%EOF\n";
    return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()));
}

// A connection of the test's own to the server's data.db with the data key.
db::Connection open_data(const Org& org) {
    auto conn = keystore::open_data_db(org.server->data_dir() / "data.db",
                                       data_key_of(org.server->data_dir() / "keystore.db"));
    EXPECT_TRUE(conn) << (conn ? "" : conn.error().text());
    return std::move(*conn);
}

// Whether another process holds the pending lock of a SQLite file (a write
// lock on its pending byte), as a connection does that waits to commit
// until the readers are gone.
bool pending_lock_held(int fd) {
    constexpr off_t kPendingByte = 0x40000000;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kPendingByte;
    lock.l_len = 1;
    return ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_WRLCK;
}

// One write: where it goes, its body (from what the writes before it
// answered) and how many records of it an organisation holds.
struct Write {
    std::string name;
    std::function<std::string()> path;
    std::function<std::string()> body;
    std::function<std::string(const Org&)> count;
};

std::string count_of(const Org& org, const std::string& sql) { return org.rows(sql).at(0); }

TEST_COST(30);
TEST(KeyedWriteCrash, AWriteAndItsKeptAnswerAreStoredTogetherOrNotAtAll) {
    TempDir relay_dir;
    TestRelay relay(TestRelay::Options{"", relay_dir.path()});
    Org pflege, praxis;
    // The care service sends only in the pass after each write, so that no
    // run of its own commits while the test waits for the write's commit.
    pflege.start(relay, {{"ORG_TEST_RELAY_INTERVAL_SECS", "3600"}});
    praxis.start(relay, {{"ORG_TEST_RELAY_INTERVAL_SECS", "1"}});
    pflege.set_up_as("service_provider", "Pflegedienst Sonnenschein");
    praxis.set_up_as("praxis", "Praxis Dr. Adler");
    ASSERT_EQ(pflege.call("POST", "/relay/sync-now").status, 200);  // publishes the care service
    praxis.partner_id = praxis.pair_with(relay, pflege);
    pflege.partner_id = pflege.pair_with(relay, praxis);
    ASSERT_FALSE(pflege.partner_id.empty() || praxis.partner_id.empty());

    std::string patient_id;
    const std::string batch = new_uuid_v4();
    const auto item = [&](const char* what) {
        return Write{std::string("Sammelbestellung ") + what, [] { return std::string("/requests"); },
                     [&, what] {
                         return json{{"partner_id", pflege.partner_id}, {"direction", "outgoing"},
                                     {"patient_first_name", "Edeltraud"}, {"patient_last_name", "Quandt"},
                                     {"patient_dob", "1938-11-02"}, {"request_type", "prescription"},
                                     {"batch_id", batch}, {"description", what}}
                             .dump();
                     },
                     [what](const Org& org) {
                         return count_of(org, std::string("SELECT count(*) FROM requests WHERE description = '") +
                                                  what + "'");
                     }};
    };
    std::string thread_id;
    std::vector<Write> writes{
        {"Patient", [] { return std::string("/patients"); },
         [&] {
             return json{{"first_name", "Edeltraud"}, {"last_name", "Quandt"}, {"dob", "1938-11-02"},
                         {"assigned_partner_id", pflege.partner_id}, {"aufnahme_notiz", "Sturzgefahr"}}
                 .dump();
         },
         [](const Org& org) { return count_of(org, "SELECT count(*) FROM patients WHERE last_name = 'Quandt'"); }},
        {"Arztbrief", [&] { return "/patients/" + patient_id + "/documents"; },
         [] {
             return json{{"kategorie", "arztbrief"}, {"file_name", "brief.pdf"}, {"file_hex", pdf_hex("Brief")}}.dump();
         },
         [](const Org& org) { return count_of(org, "SELECT count(*) FROM patient_documents"); }},
        item("Ramipril 5 mg"),
        item("Metformin 500 mg"),
        item("Kompressionsstrümpfe"),
        {"Nachricht", [&] { return "/kommunikation/threads/" + thread_id + "/nachrichten"; },
         [] { return json{{"text", "Bitte um Rückruf"}}.dump(); },
         [](const Org& org) {
             return count_of(org, "SELECT count(*) FROM kommunikations_nachrichten WHERE text = 'Bitte um Rückruf'");
         }},
    };

    for (auto& w : writes) {
        SCOPED_TRACE(w.name);
        if (w.name == "Nachricht") {
            const auto r = pflege.call("POST", "/kommunikation/threads",
                                       json{{"partner_id", pflege.partner_id}, {"titel", "Rezept"}, {"text", "Hallo"}}.dump());
            ASSERT_EQ(r.status, 200) << r.body;
            thread_id = json::parse(r.body).at("id");
        }
        // Whatever earlier writes queued has reached the relay.
        ASSERT_TRUE(wait_until(kRelayLimit, [&] { return count_of(pflege, "SELECT count(*) FROM outbox") == "0"; }));
        const std::string key = new_uuid_v4();
        const std::string path = w.path(), body = w.body();

        // The answer cannot be kept: the write is refused whole, and nothing
        // of it is stored or queued.
        {
            auto conn = open_data(pflege);
            ASSERT_TRUE(conn.execute_script("CREATE TRIGGER keine_antwort BEFORE INSERT ON idempotency_keys "
                                            "BEGIN SELECT RAISE(ABORT, 'Antwort nicht gespeichert'); END"));
        }
        auto r = send(pflege, path, key, body);
        EXPECT_EQ(r.status, 500) << r.body;
        EXPECT_EQ(w.count(pflege), "0");
        EXPECT_EQ(count_of(pflege, "SELECT count(*) FROM outbox"), "0");
        {
            auto conn = open_data(pflege);
            ASSERT_TRUE(conn.execute_script("DROP TRIGGER keine_antwort"));
        }

        // Killed while it waits to commit the write with its answer: a
        // reader of the test's own holds the file, and the server's pending
        // lock says that it waits for the reader to let go.
        {
            auto holder = open_data(pflege);
            ASSERT_TRUE(holder.execute_script("BEGIN; SELECT count(*) FROM sqlite_master"));
            // Closed only after the reader let go: closing any descriptor of
            // the file would drop the reader's lock with it.
            const int probe = ::open((pflege.server->data_dir() / "data.db").c_str(), O_RDWR);
            ASSERT_GE(probe, 0);
            std::thread sender([&] { (void)send(pflege, path, key, body); });
            const bool waiting = wait_until(kRelayLimit, [&] { return pending_lock_held(probe); });
            pflege.server->kill9();
            sender.join();
            EXPECT_TRUE(waiting);
            (void)holder.execute_script("ROLLBACK");
            holder.close();
            ::close(probe);
        }
        pflege.restart();
        EXPECT_EQ(w.count(pflege), "0");

        // The same key and body after the restart: it runs once, and its
        // answer is the one every repeat gets.
        r = send(pflege, path, key, body);
        ASSERT_EQ(r.status, 200) << r.body;
        if (w.name == "Patient") patient_id = json::parse(r.body).at("id");
        const auto again = send(pflege, path, key, body);
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.body, r.body);
        EXPECT_EQ(w.count(pflege), "1");
        EXPECT_TRUE(wait_until(kRelayLimit, [&] { return w.count(praxis) == "1"; })) << w.count(praxis);
    }
    // Nothing more arrives later.
    ASSERT_TRUE(wait_until(kRelayLimit, [&] { return relay.mailbox(praxis.fingerprint).empty(); }));
    for (auto& w : writes) EXPECT_EQ(w.count(praxis), "1") << w.name;
}

// Killed at whatever moment three people's writes have come to: after the
// restart each write sent holds its record exactly when it holds its kept
// answer, and the same key and body then give one record, and the first
// answer where it came. Where the answer was kept in a visit of its own
// after the write's, a kill while that visit waited behind another write's
// left the record without its answer, and the retry stored it twice.
TEST_COST(25);
TEST(KeyedWriteCrash, AKillAtAnyMomentLeavesEachWriteWithItsAnswerOrNeither) {
    TempDir relay_dir;
    TestRelay relay(TestRelay::Options{"", relay_dir.path()});
    Org pflege;
    pflege.start(relay);
    pflege.set_up_as("service_provider", "Pflegedienst Sonnenschein");

    struct Sent {
        std::string key, body;
        HttpResult first;
    };
    // Per write of the round (its key is its note): how many records hold
    // it and whether its answer is kept.
    const auto held = [&](int round) {
        std::map<std::string, std::pair<int, bool>> out;
        for (const auto& note : pflege.rows("SELECT aufnahme_notiz FROM patients WHERE first_name = 'Runde" +
                                            std::to_string(round) + "'"))
            ++out[note].first;
        for (const auto& key : pflege.rows("SELECT idempotency_key FROM idempotency_keys")) out[key].second = true;
        return out;
    };
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 pick(seed);
    int cut_short = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::mutex m;
        std::vector<Sent> sent;
        std::atomic<int> answered{0};
        std::atomic<bool> stop{false};
        const auto sender = [&, token = pflege.token, base = pflege.server->base()](int who) {
            CallOptions o;
            o.headers = {"Authorization: Bearer " + token, "Content-Type: application/json"};
            for (int i = 0; !stop; ++i) {
                const std::string key = new_uuid_v4();
                const std::string body = json{{"first_name", "Runde" + std::to_string(round)},
                                              {"last_name", "Sender" + std::to_string(who) + "x" + std::to_string(i)},
                                              {"dob", "1940-01-01"}, {"aufnahme_notiz", key}}
                                             .dump();
                std::size_t at = 0;
                {
                    std::lock_guard lock(m);
                    at = sent.size();
                    sent.push_back({key, body, {}});
                }
                CallOptions keyed = o;
                keyed.headers.push_back("Idempotency-Key: \"" + key + "\"");
                HttpResult r = http_call("POST", base + "/patients", body, keyed);
                const bool ok = r.status == 200;
                {
                    std::lock_guard lock(m);
                    sent[at].first = std::move(r);
                }
                if (!ok) return;
                ++answered;
            }
        };
        const int target = std::uniform_int_distribution<int>(1, 24)(pick);
        std::vector<std::thread> senders;
        for (int who = 0; who < 3; ++who) senders.emplace_back(sender, who);
        const bool reached = wait_until(kRelayLimit, [&] { return answered >= target; });
        pflege.server->kill9();
        stop = true;
        for (auto& t : senders) t.join();
        ASSERT_TRUE(reached);
        pflege.restart();

        auto before = held(round);
        for (const auto& s : sent) {
            SCOPED_TRACE(s.key);
            const auto [records, kept] = before[s.key];
            EXPECT_EQ(records, kept ? 1 : 0);
            if (s.first.status == 200) {
                EXPECT_EQ(records, 1);
            } else {
                ++cut_short;
            }
            const auto again = send(pflege, "/patients", s.key, s.body);
            ASSERT_EQ(again.status, 200) << again.body;
            if (s.first.status == 200) {
                EXPECT_EQ(again.body, s.first.body);
            }
        }
        auto after = held(round);
        for (const auto& s : sent) EXPECT_EQ(after[s.key], std::pair(1, true)) << s.key;
    }
    // The kills cut writes under way short, not only between them.
    EXPECT_GT(cut_short, 0);
}

}  // namespace keyed_write_crash_test
