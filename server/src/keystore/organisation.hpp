#pragma once
// The organisation row of the key store: whether the organisation is set up,
// its name and type, and the relay address it may set over the built-in one.
// Caller holds the server's one lock.
#include <optional>
#include <string>

#include "keystore/keystore.hpp"

namespace veltrano::keystore {

KsResult<OrgSummary> org_summary(Keystore& ks);
// Whether the organisation is set up (the `org` table has a row).
KsResult<bool> org_count(Keystore& ks);
KsResult<std::optional<std::string>> org_name(Keystore& ks);
KsResult<std::optional<std::string>> org_type(Keystore& ks);


KsResult<std::optional<std::string>> get_relay_url_override(Keystore& ks);
// Trims white space, drops trailing "/" and stores NULL when nothing is left.
// Before set-up nothing changes and nothing fails.
KsResult<void> set_relay_url_override(Keystore& ks, const std::optional<std::string>& value);

}  // namespace veltrano::keystore
