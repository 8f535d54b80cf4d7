#pragma once
// Where the relay service is: an explicit address, else the override an
// administrator stored in the key store, else the relay configuration
// downloaded from the built-in address, a JSON object whose member
// `relay_url` names the relay. Any failure of the download means "no relay",
// silently. The download waits up to 4 seconds, so nobody may hold the
// server-state lock while it runs.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "keystore/keystore.hpp"
#include "keystore/state.hpp"

namespace veltrano {

// The built-in download address (a build-time constant). Test servers are
// pointed at a local stub through ORG_TEST_RELAY_CONFIG_URL.
std::string relay_config_url();

// One download from the built-in address with a 4-second time-out.
std::optional<std::string> discover_relay_url();

// The same from `url`: the trimmed `relay_url` without trailing "/"; none
// when it is empty, absent or null, when the status is not 2xx, when the
// reply exceeds 64 KiB, and when the document is not exactly one object (a
// repeated `relay_url`, text after it, a value of another type) or a
// one-element array holding the address.
std::optional<std::string> discover_relay_url_from(const std::string& url);

// The address that a downloaded configuration document names, by the rules
// above; none when the document names none.
std::optional<std::string> relay_url_from_config(std::string_view document);

using RelayDownload = std::function<std::optional<std::string>()>;

// The address in order of precedence: `explicit_url` as it is; else the
// stored override as stored (a failed read counts as none); else what
// `download` gives. A caller holding the state lock passes a download that
// releases the lock while it waits.
std::optional<std::string> resolve_relay_url(const std::optional<std::string>& explicit_url, keystore::Keystore& ks,
                                             const RelayDownload& download = discover_relay_url);

// Sets the address the state uses: none, or a text that is blank after
// trimming, means no relay; otherwise the text without trailing "/" (blanks
// at its ends stay).
void set_relay_url(ServerState& state, const std::optional<std::string>& url);

}  // namespace veltrano
