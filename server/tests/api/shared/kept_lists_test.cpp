// After a change, every colleague polling a list needs it anew, but it is
// read once: the reply is kept for the next session, a colleague's or
// another window's, that asks for the same list while none of the tables it
// shows has changed, and it is shared, not copied, in each coding once. The
// routes run in process on a real SQLCipher file, so that the statements
// each call runs can be seen.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/shared/kept_lists.hpp"
#include "app/routes.hpp"
#include "core/http/body.hpp"
#include "core/http/router.hpp"
#include "core/util/time.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/idempotency_keys.hpp"
#include "fachdb/outbox.hpp"
#include "keystore/datadb.hpp"
#include "keystore/sessions.hpp"
#include "support/test_clock.hpp"
#include "support/unlocked_org.hpp"

namespace kept_lists_test {

using namespace veltrano;
using nlohmann::json;

constexpr const char* kEmail = "chefin@pflege.example";

std::optional<std::string> header_of(const http::Response& r, std::string_view name) {
    for (const auto& h : r.headers)
        if (h.name == name) return h.value;
    return std::nullopt;
}

// The body as the server's own decoder reads it in `coding`.
std::string decoded(std::string_view coding, std::string_view body) {
    auto decoder = http::ContentDecoder::create(coding);
    EXPECT_TRUE(decoder);
    if (!decoder) return {};
    std::string out;
    EXPECT_EQ((*decoder)->feed(body, out, 64 << 20).status, http::DecodeStatus::ok);
    EXPECT_EQ((*decoder)->finish(out, 64 << 20).status, http::DecodeStatus::ok);
    return out;
}

http::Request accepting(std::string codings) {
    http::Request req;
    if (!codings.empty()) req.headers.push_back({"accept-encoding", std::move(codings)});
    return req;
}

TEST(KeptListsStore, KeepsEachSlotsNewestReplyAndTheSlotsAskedForLastWithinItsBudget) {
    const auto reply = [](char c) { return http::Response::json(200, std::string(40, c)); };
    // Each reply counts its body, its type, its slot and its revision:
    // 40 + 16 + 1 + 2 bytes.
    api::KeptLists kept(3 * 59);
    kept.keep("a", "r1", reply('a'));
    kept.keep("b", "r1", reply('b'));
    kept.keep("c", "r1", reply('c'));
    // Only at the revision it was kept at.
    EXPECT_EQ(kept.find("a", "r2"), nullptr);
    ASSERT_NE(kept.find("a", "r1"), nullptr);  // now asked for after b and c
    kept.keep("d", "r1", reply('d'));
    EXPECT_EQ(kept.find("b", "r1"), nullptr);
    EXPECT_EQ(kept.find("a", "r1")->content(), std::string(40, 'a'));
    EXPECT_EQ(kept.find("c", "r1")->content(), std::string(40, 'c'));

    // A slot's newer reply takes the place of its older one, also while the
    // older one is still being sent.
    const auto older = kept.find("d", "r1");
    kept.keep("d", "r2", reply('e'));
    EXPECT_EQ(older->content(), std::string(40, 'd'));
    EXPECT_EQ(kept.find("d", "r1"), nullptr);
    EXPECT_EQ(kept.find("d", "r2")->content(), std::string(40, 'e'));
    kept.keep("d", "r3", reply('f'));
    EXPECT_EQ(kept.find("d", "r3")->content(), std::string(40, 'f'));
    EXPECT_EQ(kept.bytes(), 3u * 59);

    // A reply larger than the whole budget is not kept, and drops its
    // slot's older one; it is answered all the same.
    const auto large = kept.keep("a", "r2", http::Response::json(200, std::string(200, 'g')));
    EXPECT_EQ(large->content(), std::string(200, 'g'));
    EXPECT_EQ(kept.find("a", "r2"), nullptr);
    EXPECT_EQ(kept.find("a", "r1"), nullptr);
    EXPECT_NE(kept.find("c", "r1"), nullptr);
}

TEST(KeptListsStore, AKeptReplyIsSentAsKeptAndEachCompressedFormIsMadeOnceWithinTheBudget) {
    std::string list = "[";
    for (int i = 0; i < 2000; ++i) list += (i ? ",{" : "{") + std::string(R"("id":")") + std::to_string(i) + R"(","status":"received"})";
    list += "]";
    // An older slot that a compressed form pushes out: more bytes than the form.
    std::string other = "[";
    for (int i = 0; i < 3000; ++i) other += std::to_string(i * 7919 % 10007) + (i + 1 < 3000 ? "," : "");
    other += "]";
    api::KeptLists sized(1 << 30);
    sized.keep("o", "r1", http::Response::json(200, other));
    sized.keep("a", "r1", http::Response::json(200, list));
    api::KeptLists kept(sized.bytes());
    kept.keep("o", "r1", http::Response::json(200, other));
    const auto reply = kept.keep("a", "r1", http::Response::json(200, list));

    // Sent as it is kept, to every client: the kept bytes themselves.
    const auto plain = kept.answer(reply, accepting(""), "\"r1\"");
    const auto plain_again = kept.answer(reply, accepting("identity"), "\"r1\"");
    EXPECT_EQ(plain.content().data(), reply->content().data());
    EXPECT_EQ(plain_again.content().data(), reply->content().data());
    EXPECT_EQ(plain.content(), list);
    EXPECT_EQ(header_of(plain, "content-encoding"), std::nullopt);
    EXPECT_EQ(header_of(plain, "vary"), "Accept-Encoding");
    EXPECT_EQ(header_of(plain, "etag"), "\"r1\"");
    EXPECT_EQ(header_of(plain, "cache-control"), "no-store");

    // Compressed the first time a client takes a coding, under a weak
    // validator, and kept so: the next client of that coding is sent the
    // same bytes. The form pushes the older slot out of the budget.
    const auto br = kept.answer(reply, accepting("gzip, deflate, br"), "\"r1\"");
    EXPECT_EQ(header_of(br, "content-encoding"), "br");
    EXPECT_EQ(header_of(br, "etag"), "W/\"r1\"");
    EXPECT_EQ(header_of(br, "vary"), "Accept-Encoding");
    EXPECT_LT(br.content().size() * 10, list.size());
    EXPECT_EQ(decoded("br", br.content()), list);
    EXPECT_EQ(kept.answer(reply, accepting("br;q=1, gzip;q=0.5"), "\"r1\"").content().data(), br.content().data());
    EXPECT_EQ(kept.find("o", "r1"), nullptr);
    EXPECT_EQ(kept.find("a", "r1"), reply);

    const auto gz = kept.answer(reply, accepting("gzip"), "\"r1\"");
    EXPECT_EQ(header_of(gz, "content-encoding"), "gzip");
    EXPECT_EQ(decoded("gzip", gz.content()), list);
    EXPECT_EQ(kept.answer(reply, accepting("br;q=0, *"), "\"r1\"").content().data(), gz.content().data());

    // A small reply goes out as it is, whatever the client takes.
    const auto small = kept.keep("s", "r1", http::Response::json(200, "[1,2,3]"));
    const auto small_answer = kept.answer(small, accepting("br, gzip"), "\"r1\"");
    EXPECT_EQ(small_answer.content(), "[1,2,3]");
    EXPECT_EQ(header_of(small_answer, "content-encoding"), std::nullopt);
    EXPECT_EQ(header_of(small_answer, "vary"), std::nullopt);
}

class KeptLists : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(org.set_up(kEmail, "token-a"));
        shared = org.shared;
        partner = org.partner;
        {
            // A colleague's login, and a second one of the first person.
            SharedState::Guard state(*shared);
            add_session(*state, "token-b", kEmail, SessionKind::Account);
            add_session(*state, "token-kollege", "kollege@pflege.example", SessionKind::Account);
        }
        configure_routes(router, shared);
    }

    sqlite3* data_db() { return org.data_db().handle(); }

    http::Response call(const std::string& method, const std::string& path, const std::string& token,
                        const std::string& body = {}, const std::string& if_none_match = {}) {
        http::Request req;
        if (!if_none_match.empty()) req.headers.push_back({"if-none-match", if_none_match});
        req.method = method;
        const auto question = path.find('?');
        req.path = "/api" + path.substr(0, question);
        if (question != std::string::npos) req.query = path.substr(question + 1);
        req.headers.push_back({"authorization", "Bearer " + token});
        if (!body.empty()) req.headers.push_back({"content-type", "application/json"});
        req.body = body;
        const http::Route* route = router.match(method, path.substr(0, question), req.path_params);
        EXPECT_NE(route, nullptr) << method << " " << path;
        return route ? route->handler(req) : http::Response::empty(404);
    }

    json made(const std::string& path, const json& body) {
        const auto r = call("POST", path, "token-a", body.dump());
        EXPECT_EQ(r.status, 200) << path << ": " << r.body;
        return json::parse(r.content(), nullptr, false);
    }

    std::string new_request() {
        return made("/requests", json{{"partner_id", partner}, {"direction", "outgoing"}, {"patient_first_name", "Erika"},
                                      {"patient_last_name", "Muster"}, {"patient_dob", "1940-02-03"},
                                      {"request_type", "prescription"}})
            .value("id", "");
    }

    // The statements the data database ran during `fn` that read `table`.
    std::vector<std::string> reads_of(const std::string& table, const std::function<void()>& fn) {
        std::vector<std::string> seen = statements_during(data_db(), fn);
        std::erase_if(seen, [&](const std::string& sql) { return sql.find("FROM " + table) == std::string::npos; });
        return seen;
    }

    // Every statement `db` ran during `fn`, as written.
    static std::vector<std::string> statements_during(sqlite3* db, const std::function<void()>& fn) {
        std::vector<std::string> seen;
        sqlite3_trace_v2(
            db, SQLITE_TRACE_STMT,
            [](unsigned, void* out, void* stmt, void*) {
                const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
                static_cast<std::vector<std::string>*>(out)->push_back(sql ? sql : "");
                return 0;
            },
            &seen);
        fn();
        sqlite3_trace_v2(db, 0, nullptr, nullptr);
        return seen;
    }

    static std::string etag(const http::Response& r) { return header_of(r, "etag").value_or(""); }

    std::future<http::Response> call_beside(std::string path, std::string token, std::string if_none_match = {}) {
        return std::async(std::launch::async, [this, path = std::move(path), token = std::move(token),
                                               if_none_match = std::move(if_none_match)] {
            return call("GET", path, token, {}, if_none_match);
        });
    }

    // Whether the call was answered while `write` holds the lock; the
    // ceiling only keeps a broken build from hanging the suite, and the lock
    // is let go for a call that was not.
    static bool answered(std::future<http::Response>& reply, SharedState::Guard& write) {
        if (reply.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return true;
        write.unlock();
        return false;
    }

    // Whether `reply` waits for the state lock, as the `n`th call to do so,
    // instead of being answered.
    bool waits(std::future<http::Response>& reply, std::uint64_t n = 1) {
        while (shared->waiting_for_lock() < n)
            if (reply.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return false;
        return true;
    }

    veltrano::testing::UnlockedOrg org;
    std::shared_ptr<SharedState> shared;
    http::Router router;
    std::string partner;
};

TEST_F(KeptLists, AColleaguesPollGetsTheListReadOnceUntilItChanges) {
    new_request();
    http::Response first, second;
    EXPECT_FALSE(reads_of("requests", [&] { first = call("GET", "/requests", "token-a"); }).empty());
    ASSERT_EQ(first.status, 200) << first.body;
    ASSERT_EQ(json::parse(first.content()).size(), 1u);
    // The colleague is answered the same list without a query, under a
    // validator of their own, in the very bytes kept.
    EXPECT_EQ(reads_of("requests", [&] { second = call("GET", "/requests", "token-kollege"); }),
              std::vector<std::string>{});
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(second.content(), first.content());
    EXPECT_EQ(second.content().data(), first.content().data());
    EXPECT_EQ(second.content_type, first.content_type);
    EXPECT_FALSE(etag(second).empty());
    EXPECT_NE(etag(second), etag(first));

    // Another query is another list.
    const auto incoming = call("GET", "/requests?direction=incoming", "token-kollege");
    ASSERT_EQ(incoming.status, 200);
    EXPECT_EQ(json::parse(incoming.content()).size(), 0u);

    // After a change the list is read again, and then kept again.
    new_request();
    http::Response changed;
    EXPECT_FALSE(reads_of("requests", [&] { changed = call("GET", "/requests", "token-kollege"); }).empty());
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(json::parse(changed.content()).size(), 2u);
    http::Response again;
    EXPECT_EQ(reads_of("requests", [&] { again = call("GET", "/requests", "token-a"); }), std::vector<std::string>{});
    EXPECT_EQ(again.content(), changed.content());
    // The first answer after the change already carried the validator that
    // the next poll finds unchanged.
    EXPECT_EQ(call("GET", "/requests", "token-kollege", {}, etag(changed)).status, 304);
    // The validator stays the session's own.
    EXPECT_EQ(call("GET", "/requests", "token-b", {}, etag(changed)).status, 200);
}

TEST_F(KeptLists, AWriteHoldingTheLockKeepsNobodyFromAListKeptSinceTheLastChange) {
    new_request();
    const auto first = call("GET", "/requests", "token-a");
    ASSERT_EQ(first.status, 200);
    std::string seen;
    {
        SharedState::Guard write(*shared);
        auto during = call_beside("/requests", "token-kollege");
        ASSERT_TRUE(answered(during, write));
        const auto r = during.get();
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.content(), first.content());
        seen = etag(r);
        auto unchanged = call_beside("/requests", "token-kollege", seen);
        ASSERT_TRUE(answered(unchanged, write));
        EXPECT_EQ(unchanged.get().status, 304);
        // A token of no session, and a list not kept, wait for the lock.
        auto stranger = call_beside("/requests", "token-fremd");
        auto other_list = call_beside("/requests?direction=incoming", "token-kollege");
        EXPECT_TRUE(waits(stranger));
        EXPECT_TRUE(waits(other_list, 2));
        write.unlock();
        EXPECT_EQ(stranger.get().status, 401);
        EXPECT_EQ(other_list.get().status, 200);
    }
    // The validator given without the lock is the one the lock gives.
    EXPECT_EQ(call("GET", "/requests", "token-kollege", {}, seen).status, 304);

    // A write to a table the list does not show leaves it answered so: the
    // relay's note of a failed send.
    {
        SharedState::Guard write(*shared);
        auto queued = write->unlocked->data_db.query<std::string>(
            "SELECT id FROM outbox", {}, [](const db::Row& row) { return row.text(0); });
        ASSERT_TRUE(queued && !queued->empty());
        ASSERT_TRUE(fachdb::note_outbox_relay_failure(write->unlocked->data_db, queued->front(), "Relay weg"));
    }
    {
        SharedState::Guard write(*shared);
        auto during = call_beside("/requests", "token-kollege", seen);
        ASSERT_TRUE(answered(during, write));
        EXPECT_EQ(during.get().status, 304);
    }

    // A session ended is not answered from what was kept before.
    remove_session(SharedState::Guard(*shared)->unlocked->sessions, "token-b");
    {
        SharedState::Guard write(*shared);
        auto ended = call_beside("/requests", "token-b");
        EXPECT_TRUE(waits(ended));
        write.unlock();
        EXPECT_EQ(ended.get().status, 401);
    }

    // After a change, nobody is given the list from before it.
    new_request();
    {
        SharedState::Guard write(*shared);
        auto after = call_beside("/requests", "token-kollege", seen);
        EXPECT_TRUE(waits(after));
        write.unlock();
        const auto r = after.get();
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(json::parse(r.content()).size(), 2u);
    }

    // Nor after the file was found changed by another program, which this
    // process's update hook cannot see: the next request's schema check
    // finds its commit.
    ASSERT_EQ(call("GET", "/requests", "token-kollege").status, 200);
    {
        auto other = keystore::open_data_db(org.dir / "data.db", SharedState::Guard(*shared)->unlocked->dek);
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->execute("UPDATE requests SET description = 'anderswo geändert'"));
    }
    ASSERT_EQ(call("GET", "/partners", "token-a").status, 200);
    {
        SharedState::Guard write(*shared);
        auto after = call_beside("/requests", "token-kollege");
        EXPECT_TRUE(waits(after));
        write.unlock();
        const auto r = after.get();
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(json::parse(r.content()).at(0).at("description"), "anderswo geändert");
    }

    // Nor a session whose idle limit may have passed since it was last seen
    // with the lock.
    ASSERT_EQ(call("GET", "/requests", "token-kollege").status, 200);
    struct ClockBack {
        ~ClockBack() { veltrano::testing::reset_clocks(); }
    } clock_back;
    veltrano::testing::pass_time(kSessionIdleLimit + std::chrono::minutes(1));
    {
        SharedState::Guard write(*shared);
        auto idle = call_beside("/requests", "token-kollege");
        EXPECT_TRUE(waits(idle));
        write.unlock();
        EXPECT_EQ(idle.get().status, 401);
    }
}

// Each change against the lists it may move: the relay's bookkeeping, a
// login, an audit entry and a pruning move only the lists that show them.
TEST_F(KeptLists, AChangeMovesTheValidatorOfOnlyTheListsThatShowIt) {
    new_request();
    const std::vector<std::string> lists = {"/requests", "/audit-log", "/partners", "/drafts", "/patients-all",
                                            "/patients"};
    const auto outbox_row = [&] {
        SharedState::Guard state(*shared);
        auto rows = state->unlocked->data_db.query<std::string>("SELECT id FROM outbox", {},
                                                                 [](const db::Row& row) { return row.text(0); });
        return rows && !rows->empty() ? rows->front() : std::string();
    };
    const std::string queued = outbox_row();
    ASSERT_FALSE(queued.empty());
    const struct {
        const char* what;
        std::function<void()> change;
        std::set<std::string> moved;
    } cases[] = {
        {"the relay notes a failed send",
         [&] {
             SharedState::Guard state(*shared);
             ASSERT_TRUE(fachdb::note_outbox_relay_failure(state->unlocked->data_db, queued, "Relay weg"));
         },
         {}},
        {"the relay counts a failed attempt",
         [&] {
             SharedState::Guard state(*shared);
             ASSERT_TRUE(fachdb::record_outbox_failure(state->unlocked->data_db, queued, "abgelehnt"));
         },
         {}},
        {"a colleague logs in",
         [&] {
             const auto r = call("POST", "/login", "",
                                 json{{"email", kEmail}, {"password", "ein langes Passwort 2024"}}.dump());
             ASSERT_EQ(r.status, 200) << r.body;
         },
         {"/audit-log"}},
        {"an audit entry",
         [&] {
             SharedState::Guard state(*shared);
             ASSERT_TRUE(fachdb::append_audit_entry(state->unlocked->data_db, "system", "backup.created", std::nullopt,
                                                    std::nullopt, std::nullopt));
         },
         {"/audit-log"}},
        {"kept answers are pruned",
         [&] {
             SharedState::Guard state(*shared);
             ASSERT_TRUE(fachdb::forget_answers_before(state->unlocked->data_db, "9999-12-31T00:00:00+00:00"));
         },
         {}},
        {"a draft is saved",
         [&] { made("/drafts", json{{"id", "entwurf-1"}, {"partner_id", partner}, {"content_json", "{}"}}); },
         {"/drafts"}},
        {"a request is made",
         [&] { new_request(); },
         {"/requests", "/audit-log", "/patients-all", "/patients", "/partners"}},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> before;
        for (const auto& list : lists) {
            const auto r = call("GET", list, "token-kollege");
            ASSERT_EQ(r.status, 200) << list << ": " << r.body;
            before[list] = etag(r);
        }
        c.change();
        for (const auto& list : lists) {
            const auto r = call("GET", list, "token-kollege", {}, before[list]);
            EXPECT_EQ(r.status, c.moved.contains(list) ? 200 : 304) << c.what << ": " << list;
        }
    }
}

// Every table a polled list's statements read stands among those the list
// declares: a table missing there would leave the list showing what it no
// longer holds. Each list runs on records of every kind, under each query it
// takes.
TEST_F(KeptLists, EachPolledListReadsOnlyTheTablesItDeclares) {
    const std::string request = new_request();
    const std::string wg = made("/wgs", json{{"name", "WG Sonnenhof"}}).value("id", "");
    made("/patients", json{{"first_name", "Erika"}, {"last_name", "Muster"}, {"dob", "1940-02-03"}, {"wg_id", wg},
                           {"assigned_partner_id", partner}});
    const std::string thread =
        made("/kommunikation/threads", json{{"partner_id", partner}, {"titel", "Frage"}, {"text", "Hallo"}})
            .value("id", "");
    made("/hausbesuche", json{{"partner_id", partner}, {"patient_first_name", "Erika"}, {"patient_last_name", "Muster"},
                              {"patient_dob", "1940-02-03"}, {"grund", "Sturz"}, {"prioritaet", "dringend"},
                              {"zeitraum_typ", "heute"}});
    made("/kalender/termine", json{{"partner_id", partner}, {"titel", "Visite"}, {"kategorie", "hausbesuch"},
                                   {"farbe", "#ff0000"}, {"start", "2026-05-04T08:00:00.000Z"},
                                   {"ende", "2026-05-04T09:00:00.000Z"}});
    ASSERT_FALSE(request.empty() || wg.empty() || thread.empty());

    const std::map<std::string, std::vector<std::string>> asked = {
        {"/requests", {"", "direction=outgoing", "status=received", "direction=incoming&status=done"}},
        {"/requests/{id}", {""}},
        {"/requests/{id}/history", {""}},
        {"/requests/{id}/attachments", {""}},
        {"/partners", {""}},
        {"/drafts", {""}},
        {"/patients-all", {"", "partner_id=" + partner}},
        {"/wgs", {""}},
        {"/audit-log", {"", "limit=5", "target_id=" + request}},
        {"/hausbesuche", {"", "partner_id=" + partner}},
        {"/kommunikation/threads", {"", "partner_id=" + partner}},
        {"/kommunikation/threads/{id}", {""}},
        {"/kalender/termine", {"von=2026-05-01T00:00:00.000Z&bis=2026-06-01T00:00:00.000Z"}},
        {"/patients", {""}},
        {"/patients-ohne-wg", {""}},
        {"/patients-in-wg", {"wg_id=" + wg}},
    };

    SharedState::Guard locked(*shared);
    auto data_probe = keystore::open_data_db(org.dir / "data.db", locked->unlocked->dek);
    auto keys_probe = db::Connection::open(org.dir / "keystore.db");
    sqlite3* data_conn = locked->unlocked->data_db.handle();
    sqlite3* keys_conn = locked->keystore.conn().handle();
    locked.unlock();
    ASSERT_TRUE(data_probe && keys_probe);

    // The tables a statement reads, as SQLite's authorizer names them while
    // it prepares the statement on a connection of its own.
    const auto tables_read = [](sqlite3* probe, const std::string& sql) {
        std::set<std::string> tables;
        sqlite3_set_authorizer(
            probe,
            [](void* out, int action, const char* table, const char*, const char*, const char*) {
                if (action == SQLITE_READ && table != nullptr && !std::string_view(table).starts_with("sqlite_"))
                    static_cast<std::set<std::string>*>(out)->insert(table);
                return SQLITE_OK;
            },
            &tables);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(probe, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << sqlite3_errmsg(probe);
        sqlite3_finalize(st);
        sqlite3_set_authorizer(probe, nullptr, nullptr);
        return tables;
    };
    const auto exists = [](sqlite3* probe, const std::string& table) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(probe, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        const bool found = sqlite3_step(st) == SQLITE_ROW;
        sqlite3_finalize(st);
        return found;
    };

    const std::map<std::string, std::string> ids = {{"/requests/{id}", request},
                                                    {"/requests/{id}/history", request},
                                                    {"/requests/{id}/attachments", request},
                                                    {"/kommunikation/threads/{id}", thread}};
    for (const auto& list : polled_list_routes()) {
        const std::string pattern(list.pattern);
        ASSERT_TRUE(asked.contains(pattern)) << pattern << " is polled but not asked for here";
        std::set<std::string> declared[2];
        for (const auto& t : list.tables) {
            const std::string name(t.name);
            declared[static_cast<int>(t.store)].insert(name);
            EXPECT_TRUE(exists(t.store == Store::data ? data_probe->handle() : keys_probe->handle(), name))
                << pattern << " declares " << name << ", which is no table";
        }
        std::string path = pattern;
        if (const auto at = path.find("{id}"); at != std::string::npos) path.replace(at, 4, ids.at(pattern));
        bool first = true;
        for (const auto& query : asked.at(pattern)) {
            const std::string target = path + (query.empty() ? "" : "?" + query);
            std::vector<std::string> keys_statements;
            const auto data_statements = statements_during(data_conn, [&] {
                keys_statements = statements_during(keys_conn, [&] {
                    const auto r = call("GET", target, "token-a");
                    EXPECT_EQ(r.status, 200) << target << ": " << r.body;
                });
            });
            // Another query may be answered from what the store remembers
            // of the first (the audit log's newest page).
            EXPECT_TRUE(!first || !data_statements.empty()) << target << " was answered without reading";
            first = false;
            const struct {
                sqlite3* probe;
                const std::vector<std::string>* statements;
                Store store;
            } read[] = {{data_probe->handle(), &data_statements, Store::data},
                        {keys_probe->handle(), &keys_statements, Store::keys}};
            for (const auto& [conn, statements, store] : read) {
                for (const auto& sql : *statements) {
                    if (sql.starts_with("PRAGMA")) continue;
                    for (const auto& table : tables_read(conn, sql))
                        EXPECT_TRUE(declared[static_cast<int>(store)].contains(table))
                            << target << " reads " << (store == Store::keys ? "keys:" : "") << table
                            << ", which it does not declare: " << sql;
                }
            }
        }
    }
}

// A parameter the route does not take, or the same parameters in another
// order or spelling, is the same list: kept once, read once.
TEST_F(KeptLists, AQueryIsKeptAsTheRouteUnderstandsIt) {
    const std::string request = new_request();
    const struct {
        std::string first, same;
    } cases[] = {
        {"/requests", "/requests?unbekannt=1"},
        {"/requests?direction=outgoing&status=received", "/requests?status=received&direction=outgoing&x=y"},
        {"/requests?status=received", "/requests?status=%72eceived"},
        {"/requests/" + request, "/requests/" + request + "?cache=123"},
        {"/patients-ohne-wg", "/patients-ohne-wg?seite=2"},
        {"/patients", "/patients?_=1700000000"},
        {"/patients-all", "/patients-all?partnerin=x"},
        {"/audit-log?limit=5", "/audit-log?limit=05&sort=auf"},
    };
    for (const auto& c : cases) {
        const auto first = call("GET", c.first, "token-a");
        ASSERT_EQ(first.status, 200) << c.first << ": " << first.body;
        http::Response same;
        const auto statements = statements_during(data_db(), [&] { same = call("GET", c.same, "token-kollege"); });
        EXPECT_TRUE(std::ranges::none_of(statements, [](const std::string& sql) { return sql.starts_with("SELECT"); }))
            << c.same << " was read again";
        ASSERT_EQ(same.status, 200) << c.same;
        EXPECT_EQ(same.content().data(), first.content().data()) << c.same;
    }
    // A parameter the route takes still makes a list of its own.
    const auto outgoing = call("GET", "/requests?direction=incoming", "token-kollege");
    EXPECT_EQ(json::parse(outgoing.content()).size(), 0u);
}

TEST_F(KeptLists, NothingKeptOutlivesTheUnlockedState) {
    new_request();
    ASSERT_EQ(call("GET", "/requests", "token-a").status, 200);
    // A locked server keeps no patient's data in its memory.
    std::weak_ptr<KeptWhileUnlocked> kept = SharedState::Guard(*shared)->unlocked->kept;
    EXPECT_GT(std::dynamic_pointer_cast<api::KeptLists>(kept.lock())->bytes(), 0u);
    {
        SharedState::Guard state(*shared);
        lock_server(*state);
    }
    EXPECT_TRUE(kept.expired());
}

}  // namespace kept_lists_test
