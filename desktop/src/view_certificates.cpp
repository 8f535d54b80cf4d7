#include "view_certificates.hpp"

#include <webkit2/webkit2.h>

#include "cert_trust.hpp"
#include "setup.hpp"

namespace veltrano::desktop {

namespace fs = std::filesystem;

namespace {

// The server may write its certificate after the window opens, or replace
// it while the program runs; each new one is admitted as it appears.
struct ServerCertificate {
    fs::path pem;
    fs::file_time_type admitted{};
    bool any = false;
};

gboolean watch_server_certificate(gpointer data) {
    auto* w = static_cast<ServerCertificate*>(data);
    std::error_code ec;
    const auto stamp = fs::last_write_time(w->pem, ec);
    if (!ec && (!w->any || stamp != w->admitted)) {
        admit_certificate(w->pem);
        w->admitted = stamp;
        w->any = true;
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

void admit_certificate(const fs::path& pem) {
    auto hosts = certificate_hosts(pem);
    if (!hosts) return;
    GError* err = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(pem.c_str(), &err);
    if (cert == nullptr) {
        if (err != nullptr) g_error_free(err);
        return;
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    for (const auto& host : *hosts) webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
    g_object_unref(cert);
}

void admit_known_certificates() {
    auto data = app_data_dir();
    if (!data) return;
    auto* watch = new ServerCertificate{*data / "orgdata" / "tls_cert.pem"};  // lives as long as the program
    watch_server_certificate(watch);
    g_timeout_add(200, watch_server_certificate, watch);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(imported_certificates_dir(*data), ec))
        if (entry.path().extension() == ".pem") admit_certificate(entry.path());
}

}  // namespace veltrano::desktop
