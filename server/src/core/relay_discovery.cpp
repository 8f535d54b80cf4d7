/*
 * Finds the relay's address from three sources in falling priority: an explicit value, the one
 * kept in the keystore, then a download. The download fetches a small JSON document, decodes it
 * into RelayConfig and trims the address found there. A failed request, an unusable reply and a
 * missing address all end as none, so a caller cannot tell them apart.
 */
#include "core/relay_discovery.hpp"

#include <string_view>
#include <tuple>

#include "api/json/fields.hpp"
#include "core/http_client.hpp"
#include "core/util/env.hpp"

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

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

std::string relay_config_url() {
    // Looked up on every call, so the variable takes effect without a rebuild.
    if (auto test_url = env_var("ORG_TEST_RELAY_CONFIG_URL")) return *test_url;
    return VELTRANO_RELAY_CONFIG_URL;
}

std::optional<std::string> discover_relay_url() { return discover_relay_url_from(relay_config_url()); }

std::optional<std::string> discover_relay_url_from(const std::string& url) {
    const HttpClient client(std::chrono::seconds(4));
    auto reply = client.get(url, kConfigReplyLimit);
    // Only a 2xx reply is decoded, and one over the size limit is dropped whole.
    if (!reply || reply->status < 200 || reply->status > 299 || reply->body_too_large) return std::nullopt;
    auto config = json::decode_body<RelayConfig>(reply->body);
    if (!config || !config->relay_url) return std::nullopt;
    // A view into config, narrowed without copying: blanks go from both ends first, so that a
    // slash before trailing blanks is reached, and " host// " becomes "host".
    std::string_view value = *config->relay_url;
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    while (!value.empty() && value.back() == '/') value.remove_suffix(1);
    // A text of nothing but blanks or slashes ends up here.
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> resolve_relay_url(const std::optional<std::string>& explicit_url, keystore::Keystore& ks,
                                             const RelayDownload& download) {
    // Returned as given, without the trimming a downloaded address gets.
    if (explicit_url) return explicit_url;
    // Both the lookup's result and the text inside it must be present; otherwise the download
    // decides.
    if (auto stored = keystore::get_relay_url_override(ks); stored && *stored) return **stored;
    return download();
}

}  // namespace veltrano
