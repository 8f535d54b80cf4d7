#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "cert_trust.hpp"
#include "core/util/log.hpp"
#include "desktop_support.hpp"

namespace veltrano::desktop {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kInstalling =
    "Trage lokales TLS-Zertifikat in den Windows-Zertifikatspeicher ein (einmalige Administrator-Bestätigung "
    "nötig)...";
constexpr const char* kInstalled = "TLS-Zertifikat erfolgreich in den Windows-Zertifikatspeicher eingetragen.";

// A stand-in for the system's installer: appends each argument it got to
// calls.txt beside it and exits with the number in exit_code (default 0).
class CertTrust : public ::testing::Test {
protected:
    void SetUp() override {
        installer_ = testing::write_script(dir_ / "installer.sh",
                                           "#!/bin/sh\n"
                                           "here=$(dirname \"$0\")\n"
                                           "printf '%s\\n' \"$*\" >> \"$here/calls.txt\"\n"
                                           "[ -f \"$here/exit_code\" ] && exit $(cat \"$here/exit_code\")\n"
                                           "exit 0\n");
        ::setenv(kCertInstallerVariable, installer_.c_str(), 1);
        log_ = std::tmpfile();
        log::install_log_stream(log_, "info", false);
        orgdata_ = dir_ / "orgdata";
        fs::create_directories(orgdata_);
    }
    void TearDown() override {
        log::reset();
        std::fclose(log_);
    }
    std::string calls() const { return fs::exists(dir_ / "calls.txt") ? read_file(dir_ / "calls.txt") : ""; }
    std::string log_text() const {
        std::fflush(log_);
        std::rewind(log_);
        std::string all;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, log_)) > 0;) all.append(buf, n);
        return all;
    }
    void set_mtime(const fs::path& p, std::chrono::seconds ago) {
        fs::last_write_time(p, fs::file_time_type::clock::now() - ago);
    }

    TempDir dir_;
    fs::path installer_;
    fs::path orgdata_;
    std::FILE* log_ = nullptr;
};

TEST_F(CertTrust, InstallsOnceThenSkipsWhileTheMarkerIsNotOlder) {
    const fs::path cert = orgdata_ / "tls_cert.pem";
    write_file(cert, "-----BEGIN CERTIFICATE-----\n");
    ensure_cert_trusted(orgdata_);
    EXPECT_EQ(calls(), cert.string() + "\n");
    EXPECT_EQ(read_file(orgdata_ / ".cert_trusted"), "ok");
    const std::string first_log = log_text();
    EXPECT_NE(first_log.find(std::string("INFO  hegewarte] ") + kInstalling), std::string::npos) << first_log;
    EXPECT_NE(first_log.find(std::string("INFO  hegewarte] ") + kInstalled), std::string::npos) << first_log;

    // Marker exactly as new as the certificate: nothing runs, nothing is logged.
    fs::last_write_time(orgdata_ / ".cert_trusted", fs::last_write_time(cert));
    ensure_cert_trusted(orgdata_);
    EXPECT_EQ(calls(), cert.string() + "\n");
    EXPECT_EQ(log_text(), first_log);

    // The server made a new certificate after the marker: one more run.
    set_mtime(orgdata_ / ".cert_trusted", std::chrono::seconds(60));
    ensure_cert_trusted(orgdata_);
    EXPECT_EQ(calls(), cert.string() + "\n" + cert.string() + "\n");
    EXPECT_EQ(read_file(orgdata_ / ".cert_trusted"), "ok");
}

TEST_F(CertTrust, FailedInstallerLeavesNoMarkerAndWarnsWithItsText) {
    write_file(orgdata_ / "tls_cert.pem", "pem");
    write_file(dir_ / "exit_code", "1");
    ensure_cert_trusted(orgdata_);
    EXPECT_FALSE(fs::exists(orgdata_ / ".cert_trusted"));
    const std::string log = log_text();
    EXPECT_NE(log.find("WARN  hegewarte] Zertifikat-Eintragung abgebrochen oder fehlgeschlagen (Exit-Code exit "
                       "code: 1) — der Administrator-Dialog wurde vermutlich nicht bestätigt.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(kInstalled), std::string::npos);
}

TEST_F(CertTrust, WaitsForACertificateWrittenLate) {
    std::thread server([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        write_file(orgdata_ / "tls_cert.pem", "pem");
    });
    ensure_cert_trusted(orgdata_);
    server.join();
    EXPECT_EQ(read_file(orgdata_ / ".cert_trusted"), "ok");
    EXPECT_FALSE(calls().empty());
}

TEST_F(CertTrust, NoCertificateWithinTenSecondsEndsSilently) {
    const auto start = std::chrono::steady_clock::now();
    ensure_cert_trusted(orgdata_);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(log_text(), "");
    EXPECT_FALSE(fs::exists(orgdata_ / ".cert_trusted"));
}

TEST_F(CertTrust, InstallerGetsPathsWithQuotesAndBlanksUnchanged) {
    const fs::path odd = dir_ / "Pflege's Büro $HOME `x`" / "cert; rm -rf.pem";
    fs::create_directories(odd.parent_path());
    write_file(odd, "pem");
    ASSERT_TRUE(install_cert(odd));
    EXPECT_EQ(calls(), odd.string() + "\n");
}

TEST_F(CertTrust, InstallerErrorTexts) {
    write_file(dir_ / "exit_code", "7");
    auto r = install_cert(dir_ / "any.pem");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Zertifikat-Eintragung abgebrochen oder fehlgeschlagen (Exit-Code exit code: 7) — der "
              "Administrator-Dialog wurde vermutlich nicht bestätigt.");

    ::setenv(kCertInstallerVariable, (dir_ / "no-such-installer").c_str(), 1);
    r = install_cert(dir_ / "any.pem");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Zertifikat-Eintragung konnte nicht gestartet werden: No such file or directory");
}

TEST_F(CertTrust, PageCommandChecksTheFileFirstAndWritesNoMarker) {
    auto r = trust_imported_certificate((dir_ / "missing.pem").string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Datei nicht gefunden.");
    EXPECT_EQ(calls(), "");

    write_file(orgdata_ / "tls_cert.pem", "pem");
    EXPECT_TRUE(trust_imported_certificate((orgdata_ / "tls_cert.pem").string()));
    EXPECT_EQ(calls(), (orgdata_ / "tls_cert.pem").string() + "\n");
    EXPECT_FALSE(fs::exists(orgdata_ / ".cert_trusted"));
    EXPECT_EQ(log_text(), "");

    write_file(dir_ / "exit_code", "2");
    r = trust_imported_certificate((orgdata_ / "tls_cert.pem").string());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("(Exit-Code exit code: 2)"), std::string::npos);
}

}  // namespace
}  // namespace veltrano::desktop
