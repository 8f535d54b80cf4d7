#pragma once
// Helpers of the partner and organisation route tests: organisations of
// either type set up over the API, further users, calls with a token, and
// reading data.db through a copy with the data key.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/util/hex.hpp"
#include "core/util/uuid.hpp"
#include "keystore/datadb.hpp"
#include "keystore/orgidentity.hpp"
#include "support/org_session.hpp"
#include "support/process.hpp"
#include "support/server_process.hpp"

namespace veltrano::testing::routes {

using nlohmann::json;

// What anyone computes from the two keys with sha256sum: the digest of the
// 64 bytes in upper case, in groups of four.
inline std::string sha256_fingerprint(const std::string& x_hex, const std::string& ed_hex) {
    const std::string digest =
        command_output("printf '%s' " + shell_quote(x_hex + ed_hex) + " | xxd -r -p | sha256sum | cut -c1-64");
    std::string out;
    for (std::size_t i = 0; i < 64 && i < digest.size(); ++i) {
        if (i > 0 && i % 4 == 0) out += '-';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(digest[i])));
    }
    return out;
}

inline std::string set_up(const ServerProcess& s, const std::string& org_type, const std::string& org_name) {
    const auto r = s.post("/setup", json{{"org_name", org_name},
                                         {"org_type", org_type},
                                         {"admin_email", kAdminEmail},
                                         {"admin_name", "Chefin"},
                                         {"admin_password", kAdminPassword}}
                                        .dump());
    EXPECT_EQ(r.status, 200) << r.body << r.error;
    return r.status == 200 ? json::parse(r.body).at("token").get<std::string>() : std::string();
}

// A relay configuration address where nothing listens.
inline std::string closed_url() { return "http://127.0.0.1:" + std::to_string(free_port()) + "/relay.json"; }

inline std::string hex_of(const std::array<std::uint8_t, 32>& k) { return hex_lower(k); }

// A further account with the role "user"; its token.
inline std::string add_plain_user(const ServerProcess& s, const std::string& admin_token, const std::string& email) {
    const auto r = s.post("/users",
                          json{{"email", email}, {"display_name", "Kollege"}, {"role", "user"}, {"password", "kollege-123"}}
                              .dump(),
                          bearer(admin_token));
    EXPECT_EQ(r.status, 200) << r.body;
    return login_token(s, email, "kollege-123");
}

inline HttpResult call(const ServerProcess& s, const std::string& method, const std::string& path,
                       const std::string& token, const std::optional<std::string>& body = std::nullopt) {
    CallOptions o = bearer(token);
    if (body) o.headers.push_back("Content-Type: application/json");
    return http_call(method, s.base() + path, body, o);
}

// Registers a partner with fresh keys; its id.
inline std::string add_partner(const ServerProcess& s, const std::string& token, const std::string& name,
                               const std::string& org_type) {
    const auto keys = keystore::generate_org_identity();
    const auto r = call(s, "POST", "/partners", token,
                        json{{"name", name}, {"org_type", org_type}, {"x25519_hex", hex_of(keys.x25519_public)},
                             {"ed25519_hex", hex_of(keys.ed25519_public)}}
                            .dump());
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? json::parse(r.body).at("id").get<std::string>() : std::string();
}

inline std::string error_of(const HttpResult& r) {
    const auto j = json::parse(r.body, nullptr, false);
    return j.is_object() && j.contains("error") && j["error"].is_string() ? j["error"].get<std::string>() : r.body;
}

// Rows of a query on a copy of the server's data.db, each row's values
// joined by "|", NULL as "<NULL>", integers in decimal; `key` is the data
// key, unwrapped once by a caller that reads often.
inline std::vector<std::string> query_rows(const ServerProcess& s, const std::string& sql, const DataKey& key) {
    namespace fs = std::filesystem;
    const fs::path copy = s.data_dir() / (".abfrage-" + new_uuid_v4());
    copy_database(s.data_dir() / "data.db", copy, &key);
    std::vector<std::string> out;
    {
        auto conn = keystore::open_data_db(copy, key);
        EXPECT_TRUE(conn) << (conn ? "" : conn.error().text());
        if (conn) {
            auto r = conn->for_each_row(sql, {}, [&](const db::Row& row) -> db::DbResult<bool> {
                std::string line;
                for (int i = 0; i < row.column_count(); ++i) {
                    if (i > 0) line += "|";
                    if (auto t = row.opt_text(i); t) {
                        line += t->value_or("<NULL>");
                    } else if (auto n = row.opt_i64(i); n) {
                        line += n->has_value() ? std::to_string(**n) : "<NULL>";
                    } else {
                        line += "<BLOB>";
                    }
                }
                out.push_back(std::move(line));
                return true;
            });
            EXPECT_TRUE(r) << (r ? "" : r.error().message);
        }
    }
    std::error_code ec;
    fs::remove(copy, ec);
    return out;
}

inline std::vector<std::string> query_rows(const ServerProcess& s, const std::string& sql) {
    return query_rows(s, sql, data_key_of(s.data_dir() / "keystore.db"));
}

// Runs statements on the server's data.db with its data key (the server
// stopped, or between its calls): rows a test needs that no route writes.
inline void seed(const ServerProcess& s, const std::vector<std::string>& statements) {
    const auto key = data_key_of(s.data_dir() / "keystore.db");
    auto conn = keystore::open_data_db(s.data_dir() / "data.db", key);
    ASSERT_TRUE(conn) << conn.error().text();
    for (const auto& sql : statements) {
        auto r = conn->execute_script(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().message;
    }
}

}  // namespace veltrano::testing::routes
