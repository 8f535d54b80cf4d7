#include "core/relay_discovery.hpp"

#include <nlohmann/json.hpp>

#include "core/http_client.hpp"

#ifndef VELTRANO_RELAY_CONFIG_URL
#define VELTRANO_RELAY_CONFIG_URL "https://konfiguration.veltrano.de/relay.json"
#endif

namespace veltrano {

const char* relay_config_url() { return VELTRANO_RELAY_CONFIG_URL; }

std::optional<std::string> discover_relay_url() { return discover_relay_url_from(relay_config_url()); }

std::optional<std::string> discover_relay_url_from(const std::string& url) {
    const HttpClient client(std::chrono::seconds(4));
    auto reply = client.get(url);
    if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
    const auto doc = nlohmann::json::parse(reply->body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const auto it = doc.find("relay_url");
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    std::string value = it->get<std::string>();
    const auto b = value.find_first_not_of(" \t\r\n\f\v");
    if (b == std::string::npos) return std::nullopt;
    value = value.substr(b, value.find_last_not_of(" \t\r\n\f\v") - b + 1);
    while (!value.empty() && value.back() == '/') value.pop_back();
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace veltrano
