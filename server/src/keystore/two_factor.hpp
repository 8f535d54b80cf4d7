#pragma once
// Two-factor state of the accounts: the secret, stored encrypted under the
// data key, and whether codes are asked for; and the check of a code, which
// accepts each 30-second step once per account. Caller holds the server's
// one lock.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "keystore/keystore.hpp"
#include "keystore/keywrap.hpp"

namespace veltrano::keystore {

struct TotpState {
    std::optional<std::string> secret_hex;  // lower-case hex
    bool enabled = false;
};

// Stores a new secret (hex of either case) encrypted under the data key and
// switches the codes off until `enable_totp`. An empty secret is refused.
KsResult<void> store_totp_secret(Keystore& ks, const DataKey& dek, std::string_view email, std::string_view secret_hex);
KsResult<void> enable_totp(Keystore& ks, std::string_view email);
// Clears the secret and switches the codes off; answers the rows changed.
KsResult<std::int64_t> disable_totp(Keystore& ks, std::string_view email);
KsResult<TotpState> load_totp_state(Keystore& ks, const DataKey& dek, std::string_view email);

// Replaces a secret stored in the clear (non-empty even-length hex without
// the "v1:" prefix) by its encrypted form and answers its lower-case hex;
// none, without writing, for anything else.
KsResult<std::optional<std::string>> migrate_plain_totp_secret(Keystore& ks, const DataKey& dek, std::string_view email,
                                                               std::string_view stored);

// Checks a code for the account at `now_seconds` and, when it matches a step
// not yet used by this account, records that step and answers true. For
// every route that checks a code (login, enabling).
bool accept_totp_code(Keystore& ks, std::string_view email, std::span<const std::uint8_t> secret, std::string_view code,
                      std::uint64_t now_seconds);

}  // namespace veltrano::keystore
