/*
 * Sets up an organisation and logs in over the server's HTTP API, and reads its databases straight
 * from disk. The session half turns JSON replies into tokens, which bearer() puts into a request
 * header. The database half goes through FileCopy, which calls copy_database() and leaves a
 * private file for the keystore functions to open; data_key_of() yields the key that
 * audit_actions() needs. A refused login or a database that will not open gives an empty token,
 * key or list, so a caller that depends on the value has to check it.
 */
#include "support/org_session.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/util/uuid.hpp"
#include "keystore/accounts.hpp"
#include "keystore/datadb.hpp"
#include "keystore/keystore.hpp"

namespace veltrano::testing {

namespace fs = std::filesystem;

CallOptions bearer(const std::string& token) {
    CallOptions o;
    o.headers.push_back("Authorization: Bearer " + token);
    return o;
}

OrgSetup set_up_org(const ServerProcess& server, const std::string& email, const std::string& password) {
    const auto r = server.post("/setup", nlohmann::json{{"org_name", "Pflegedienst Sonnenschein"},
                                              {"org_type", "service_provider"},
                                              {"admin_email", email},
                                              {"admin_name", "Chefin"},
                                              {"admin_password", password}}
                                             .dump());
    EXPECT_EQ(r.status, 200) << r.body << r.error;
    // EXPECT_EQ records the failure but goes on, so this return keeps an error body away from the
    // parse below, which throws on text that is not JSON.
    if (r.status != 200) return {};
    const auto j = nlohmann::json::parse(r.body);
    return {j.at("token"), j.at("recovery_code")};
}

std::string login_token(const ServerProcess& server, const std::string& email, const std::string& password) {
    const auto r = server.post("/login", nlohmann::json{{"email", email}, {"password", password}}.dump());
    if (r.status != 200) {
        // Shown beside the failure of a test that needed the session.
        std::fprintf(stderr, "[ Anmeldung ] %s: %ld %s %s\n", email.c_str(), r.status, r.error.c_str(),
                     r.body.c_str());
        // A server that failed to come up says why in its own output.
        const auto tail = [](const std::string& text) {
            // Keeps the end, where the latest output stands: of 10000 bytes it returns those from
            // offset 6000 on.
            return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
        };
        std::fprintf(stderr, "[ Server-Ausgabe ]\n%s\n[ Server-Protokoll ]\n%s\n", tail(server.stderr_text()).c_str(),
                     tail(server.log()).c_str());
        return {};
    }
    // With exceptions switched off, malformed text parses to a discarded value, which is no object
    // and so ends as an empty token too.
    const auto j = nlohmann::json::parse(r.body, nullptr, false);
    if (!j.is_object() || !j.contains("token")) return {};
    return j.at("token");
}

void copy_database(const fs::path& from, const fs::path& to, const DataKey* key) {
    auto conn = db::Connection::open(from);
    ASSERT_TRUE(conn) << conn.error().message;
    // The key has to be applied before the first read, as the pages of an encrypted file mean
    // nothing without it.
    if (key) {
        ASSERT_TRUE(keystore::apply_data_key(*conn, *key));
    }
    // Its first read takes the file's shared lock, held until the end of the
    // transaction; a commit waits for it.
    ASSERT_TRUE(conn->execute_script("BEGIN"));
    // In SQLite a plain BEGIN takes no lock yet, so this query is there to force a read; the count
    // itself is not used.
    const auto tables = conn->query_one<std::int64_t>("SELECT count(*) FROM sqlite_master", {},
                                                      [](const db::Row& row) { return row.i64(0); });
    ASSERT_TRUE(tables) << tables.error().message;
    // This overload throws when the target already exists, so each copy needs a fresh name.
    fs::copy_file(from, to);
    ASSERT_TRUE(conn->execute_script("COMMIT"));
}

namespace {

// A private copy next to the original, removed when it goes out of scope.
struct FileCopy {
    // The path is initialised before the body copies to it, and the UUID in the name keeps copies
    // of the same original apart.
    explicit FileCopy(const fs::path& from, const DataKey* key = nullptr)
        : path(from.parent_path() / (".testkopie-" + new_uuid_v4())) {
        copy_database(from, path, key);
    }
    ~FileCopy() {
        // The error_code overloads keep the destructor from throwing; a journal that was never
        // created is no error.
        std::error_code ec;
        fs::remove(path, ec);
        fs::remove(path.string() + "-journal", ec);
    }
    fs::path path;
};

}  // namespace

DataKey data_key_of(const fs::path& keystore_file, const std::string& email, const std::string& password) {
    // Declared before the connection and therefore destroyed after it: the database is closed
    // first, then its file is removed.
    FileCopy copy(keystore_file);
    auto ks = keystore::open_keystore(copy.path);
    EXPECT_TRUE(ks) << (ks ? "" : ks.error().text());
    if (!ks) return {};
    auto dek = keystore::login_unlock(*ks, email, password, std::nullopt);
    EXPECT_TRUE(dek) << (dek ? "" : dek.error().text());
    return dek ? std::move(*dek) : DataKey{};
}

std::vector<std::string> audit_actions(const fs::path& data_db, const DataKey& key) {
    // The key serves twice, for the locking read on the original and for opening the copy.
    FileCopy copy(data_db, &key);
    auto conn = keystore::open_data_db(copy.path, key);
    EXPECT_TRUE(conn) << (conn ? "" : conn.error().text());
    if (!conn) return {};
    auto rows = conn->query<std::string>(
        "SELECT seq, action FROM audit_log ORDER BY seq", {}, [](const db::Row& r) -> db::DbResult<std::string> {
            auto seq = r.i64(0);
            auto action = r.text(1);
            if (!seq || !action) return db::db_fail("unlesbare Zeile");
            // A row with seq 7 and action "login" becomes "7 login".
            return std::to_string(*seq) + " " + *action;
        });
    // A data.db that has never had the domain schema has no audit_log yet.
    return rows ? *rows : std::vector<std::string>{};
}

}  // namespace veltrano::testing
