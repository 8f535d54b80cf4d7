#pragma once
// The server's TLS configuration and its self-signed certificate. The files
// tls_cert.pem, tls_key.pem (PKCS#8) and tls_cert_expires_at.txt in the data
// directory are created on the first start and reused afterwards; the desktop
// client trusts exactly that certificate file. The returned context speaks
// TLS 1.3 only and asks for no client certificate; the HTTP layer adds ALPN.
#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace veltrano {

inline constexpr const char* kTlsCertFile = "tls_cert.pem";
inline constexpr const char* kTlsKeyFile = "tls_key.pem";
inline constexpr const char* kTlsExpiryFile = "tls_cert_expires_at.txt";

// The address that `detect_lan_ip` routes towards by default. Connecting a
// UDP socket sends nothing; the variable ORG_LAN_PROBE_ADDR replaces it (tests
// point it at 127.0.0.1 so that no foreign address is ever involved).
inline constexpr const char* kLanProbeVariable = "ORG_LAN_PROBE_ADDR";
inline constexpr const char* kDefaultLanProbe = "192.0.2.1";
std::string lan_probe_address();

// The IPv4 address of the interface through which `probe` (a numeric IPv4
// address, port 80) would be reached; none when there is no route or the
// address is 0.0.0.0. Never fails, never resolves names.
std::optional<std::string> detect_lan_ip(const std::string& probe = lan_probe_address());

// Reuses the certificate and key in `data_dir` when both files exist,
// otherwise creates a new pair (ECDSA P-256, valid 730 days, names
// localhost, 127.0.0.1 and the LAN address). Logs expiry warnings. Errors
// carry German messages or the operating system's text.
Result<std::shared_ptr<SSL_CTX>> load_or_create_tls_config(const std::filesystem::path& data_dir);

// Logs the expiry warning or error for the expiry file in `data_dir` as seen
// at `at`; a missing or unreadable file logs nothing.
void check_certificate_expiry(const std::filesystem::path& data_dir, TimePoint at);

}  // namespace veltrano
