#pragma once
// The certificates the web view trusts. It trusts neither the system store
// nor the user's NSS database: the server's certificate and each one the
// user imported are admitted for the view itself, under the names they are
// issued for.
//
// Main thread only.
#include <filesystem>

namespace veltrano::desktop {

// Admits `pem` for the hosts it is issued for; a file that holds no usable
// certificate is left out.
void admit_certificate(const std::filesystem::path& pem);

// Admits the certificates imported in earlier runs, and the server's as soon
// as it is written and again whenever it is replaced while the program runs.
void admit_known_certificates();

}  // namespace veltrano::desktop
