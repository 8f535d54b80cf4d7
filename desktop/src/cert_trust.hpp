#pragma once
// Trusting the server's self-signed certificate on this machine.
//
// The installer is a program run with an argument vector (never through a
// shell), so a path with quotes or blanks reaches it unchanged:
//  - VELTRANO_CERT_INSTALLER, when set, names a program that is run as
//    `<program> <certificate path>` instead of the built-in steps (tests and
//    special deployments; tests must never touch the real trust store);
//  - as root: the certificate is copied to
//    /usr/local/share/ca-certificates/veltrano-<sha256>.crt and
//    `update-ca-certificates` runs;
//  - otherwise: `certutil` (libnss3-tools) adds it to the user's NSS
//    database ~/.pki/nssdb, which the desktop's browsers read.
// Every path blocks until the installer has ended.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/error.hpp"

namespace veltrano::desktop {

inline constexpr const char* kCertInstallerVariable = "VELTRANO_CERT_INSTALLER";

// Success or the German error text.
Result<void> install_cert(const std::filesystem::path& cert);

// The store install_cert writes to, as the log names it (an accusative
// phrase: "in {} ein").
std::string trust_store_name();

// Background task, given the server's data directory: waits up to 10 s for
// tls_cert.pem, installs it unless `.cert_trusted` is not older than it, and
// writes that marker ("ok") after a successful installation.
void ensure_cert_trusted(const std::filesystem::path& orgdata);

// The web view reads neither the system store nor the NSS database, so the
// shell admits certificates for it itself, per host. These give what it
// needs: the host names and addresses a PEM certificate is issued for (its
// subject alternative names), and the folder under the application data
// directory where each imported certificate is kept for later starts.
Result<std::vector<std::string>> certificate_hosts(const std::filesystem::path& pem);
std::filesystem::path imported_certificates_dir(const std::filesystem::path& app_data);

// The one X.509 certificate a file holds (PEM or DER) as PEM text; a German
// refusal for a file that holds none, more than one, or anything else
// besides it (a private key, a second block).
Result<std::string> single_certificate_pem(const std::filesystem::path& file);

// The page command `trust_imported_certificate`. The page names the file,
// but only a file the user picked in this run's open dialog (`chosen`) that
// holds exactly one certificate is taken. The certificate is read once,
// checked, and kept as imported-certs/<sha256 of it>.pem; that copy, not the
// page's path, goes to the installer, so the file cannot change between the
// check and the installation. The view admits the copy whatever the
// installer answers (`kept` is set once it exists). Writes no marker, logs
// nothing.
struct ImportedCertificate {
    std::optional<std::filesystem::path> kept;
    Result<void> trusted;
};
ImportedCertificate trust_imported_certificate(const std::filesystem::path& app_data, const std::string& path,
                                               bool chosen);

}  // namespace veltrano::desktop
