#include "relay/relay_discovery.hpp"

#include <string_view>
#include <tuple>

#include "core/http_client.hpp"
#include "core/json/fields.hpp"
#include "core/util/env.hpp"
#include "core/util/utf8.hpp"
#include "keystore/organisation.hpp"

#ifndef VELTRANO_RELAY_CONFIG_URL
#define VELTRANO_RELAY_CONFIG_URL "https://konfiguration.veltrano.de/relay.json"
#endif

namespace veltrano {

namespace {

// A configuration document is a few dozen bytes; anything near this is not one.
constexpr std::size_t kConfigReplyLimit = 64 * 1024;

struct RelayConfig {
    std::optional<std::string> relay_url;
    static constexpr std::string_view json_name = "RelayConfig";
    static constexpr auto json_fields() { return std::tuple{json::optional("relay_url", &RelayConfig::relay_url)}; }
};

}  // namespace

std::string relay_config_url() {
    if (auto test_url = env_var("ORG_TEST_RELAY_CONFIG_URL")) return *test_url;
    return VELTRANO_RELAY_CONFIG_URL;
}

std::optional<std::string> discover_relay_url() { return discover_relay_url_from(relay_config_url()); }

std::optional<std::string> discover_relay_url_from(const std::string& url) {
    const HttpClient client(std::chrono::seconds(4));
    auto reply = client.get(url, kConfigReplyLimit);
    if (!reply || reply->status < 200 || reply->status > 299 || reply->body_too_large) return std::nullopt;
    return relay_url_from_config(reply->body);
}

std::optional<std::string> relay_url_from_config(std::string_view document) {
    auto config = json::decode_body<RelayConfig>(document);
    if (!config || !config->relay_url) return std::nullopt;
    // Any Unicode white space, as the stored override is trimmed: a no-break
    // space around the address in the document must not end up in it.
    std::string_view value = trim_unicode_white_space(*config->relay_url);
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> resolve_relay_url(const std::optional<std::string>& explicit_url, keystore::Keystore& ks,
                                             const RelayDownload& download) {
    if (explicit_url) return explicit_url;
    if (auto stored = keystore::get_relay_url_override(ks); stored && *stored) return **stored;
    return download();
}

void set_relay_url(ServerState& state, const std::optional<std::string>& url) {
    std::optional<std::string> value;
    if (url && url->find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
        value = *url;
        while (!value->empty() && value->back() == '/') value->pop_back();
    }
    // What the runs found out about one relay says nothing of another.
    if (value != state.relay_url) {
        state.relay_runs.reached_at.reset();
        state.relay_runs.away_since.reset();
    }
    state.relay_url = std::move(value);
}

}  // namespace veltrano
