#pragma once
// Helpers of the end-to-end tests that work as an organisation: set-up and
// login over the API, and a look into the databases with the data key, always
// through copies so that a test never writes into a file the server or a
// snapshot owns.
#include <filesystem>
#include <string>
#include <vector>

#include "core/util/random.hpp"
#include "support/server_process.hpp"

namespace veltrano::testing {

inline constexpr const char* kAdminEmail = "chefin@pflege.example";
inline constexpr const char* kAdminPassword = "geheim-123";

CallOptions bearer(const std::string& token);

struct OrgSetup {
    std::string token;
    std::string recovery_code;
};
// POST /setup of a care service with its first administrator.
OrgSetup set_up_org(const ServerProcess& server, const std::string& email = kAdminEmail,
                    const std::string& password = kAdminPassword);

// POST /login; the token, or an empty text when the login failed.
std::string login_token(const ServerProcess& server, const std::string& email = kAdminEmail,
                        const std::string& password = kAdminPassword);

// Copies a database file that a running server may commit to, inside a read
// transaction of its own on the file, which no commit can write through; `key`
// opens data.db, the key store needs none. A copy made while the server
// writes holds pages of both states, which neither decrypt nor fit together.
void copy_database(const std::filesystem::path& from, const std::filesystem::path& to,
                   const DataKey* key = nullptr);

// The data key, unwrapped with the account's password from a copy of the
// key-store file.
DataKey data_key_of(const std::filesystem::path& keystore_file, const std::string& email = kAdminEmail,
                    const std::string& password = kAdminPassword);

// "seq action" of every audit_log row of an encrypted data.db (read from a
// copy), in seq order.
std::vector<std::string> audit_actions(const std::filesystem::path& data_db, const DataKey& key);

}  // namespace veltrano::testing
