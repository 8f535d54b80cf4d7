#pragma once
// The relay configuration download: a JSON object whose member `relay_url`
// names the relay service. Any failure means "no relay", silently.
#include <optional>
#include <string>

namespace veltrano {

// The built-in download address (a build-time constant).
const char* relay_config_url();

// One download from the built-in address with a 4-second time-out.
std::optional<std::string> discover_relay_url();

// The same from `url`; the trimmed `relay_url` without trailing "/", none when
// empty or on any failure.
std::optional<std::string> discover_relay_url_from(const std::string& url);

}  // namespace veltrano
