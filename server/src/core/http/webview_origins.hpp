#pragma once
// The origins under which the user interface runs: the desktop client's web
// view loads it under its custom scheme and the https form of the same
// origin, and in development the interface's own development server serves
// it on one of the loopback origins below. The server allows all of them
// (the development ones unless it runs in production mode); the desktop
// shell registers the scheme and loads a development origin only when told
// to.
#include <array>
#include <string_view>

namespace veltrano::webview {

inline constexpr const char* kSchemeOrigin = "hegewarte://localhost";
inline constexpr const char* kHttpsOrigin = "https://hegewarte.localhost";

// The development server's origins, in the order the server adds them.
inline constexpr std::array<std::string_view, 4> kDevOrigins{"http://localhost:5174", "http://localhost:5175",
                                                             "http://localhost:5176", "http://localhost:5177"};

}  // namespace veltrano::webview
