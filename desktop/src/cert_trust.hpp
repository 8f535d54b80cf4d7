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
#include <string>

#include "core/util/error.hpp"

namespace veltrano::desktop {

inline constexpr const char* kCertInstallerVariable = "VELTRANO_CERT_INSTALLER";

// Success or the German error text.
Result<void> install_cert(const std::filesystem::path& cert);

// Background task, given the server's data directory: waits up to 10 s for
// tls_cert.pem, installs it unless `.cert_trusted` is not older than it, and
// writes that marker ("ok") after a successful installation.
void ensure_cert_trusted(const std::filesystem::path& orgdata);

// The page command `trust_imported_certificate`: "Datei nicht gefunden." for
// a missing file, else the installer's result. Writes no marker, logs nothing.
Result<void> trust_imported_certificate(const std::string& path);

}  // namespace veltrano::desktop
