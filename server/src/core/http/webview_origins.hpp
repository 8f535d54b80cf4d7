#pragma once
// The origins under which the desktop client's web view loads the user
// interface: its custom scheme and the https form of the same origin. The
// server allows both; the desktop shell registers the scheme.
namespace veltrano::webview {

inline constexpr const char* kSchemeOrigin = "hegewarte://localhost";
inline constexpr const char* kHttpsOrigin = "https://hegewarte.localhost";

}  // namespace veltrano::webview
