/*
 * Tests how certificates reach the system's trust store, with a shell script in place of the real
 * installer. The script is named in an environment variable, and its list of calls, the marker
 * `.cert_trusted` and the captured log show what happened. `ensure_cert_trusted` waits for the
 * server's certificate and uses the marker to avoid repeating itself; `trust_imported_certificate`
 * checks a file the user chose, keeps a copy and installs that copy without a marker. The variable
 * and the log stream belong to the whole process, so these tests must not run side by side in one
 * process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "cert_trust.hpp"
#include "core/util/log.hpp"
#include "desktop_support.hpp"
#include "support/process.hpp"
#include "support/test_cost.hpp"

namespace veltrano::desktop {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The store each log line names: here the stand-in installer's.
std::string installing(const fs::path& installer) {
    return "Trage lokales TLS-Zertifikat in den Zertifikatspeicher von " + installer.string() + " ein...";
}
std::string installed(const fs::path& installer) {
    return "TLS-Zertifikat erfolgreich in den Zertifikatspeicher von " + installer.string() + " eingetragen.";
}

// A stand-in for the system's installer: appends each argument it got to
// calls.txt beside it and exits with the number in exit_code (default 0).
class CertTrust : public ::testing::Test {
protected:
    void SetUp() override {
        // The script finds its own folder through `$0`, so each test has its own calls.txt. `$*`
        // puts all arguments of a call on one line, so one line stands for one call. Without an
        // exit_code file the `&&` chain stops at the test and the script goes on to `exit 0`.
        installer_ = testing::write_script(dir_ / "installer.sh",
                                           "#!/bin/sh\n"
                                           "here=$(dirname \"$0\")\n"
                                           "printf '%s\\n' \"$*\" >> \"$here/calls.txt\"\n"
                                           "[ -f \"$here/exit_code\" ] && exit $(cat \"$here/exit_code\")\n"
                                           "exit 0\n");
        ::setenv(kCertInstallerVariable, installer_.c_str(), 1);
        // A file without a name that vanishes when it is closed, so no log is left in the test's
        // folder.
        log_ = std::tmpfile();
        log::install_log_stream(log_, "info", false);
        orgdata_ = dir_ / "orgdata";
        fs::create_directories(orgdata_);
    }
    void TearDown() override {
        // The logger has to let go of the stream before it is closed, or a later log line would
        // write to a closed file.
        log::reset();
        std::fclose(log_);
    }
    // An empty string means the installer was never started.
    std::string calls() const { return fs::exists(dir_ / "calls.txt") ? read_file(dir_ / "calls.txt") : ""; }
    // Reads the log from the start while the logger still uses the stream. Flushing first makes
    // written lines readable, and reading to the end puts the position back where the next line
    // belongs; stopping earlier would let it overwrite old ones.
    std::string log_text() const {
        std::fflush(log_);
        std::rewind(log_);
        std::string all;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, log_)) > 0;) all.append(buf, n);
        return all;
    }
    // Sets the file's time to `ago` before now, so a larger value makes it older.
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
    // The installer gets the certificate's path as its only argument.
    EXPECT_EQ(calls(), cert.string() + "\n");
    EXPECT_EQ(read_file(orgdata_ / ".cert_trusted"), "ok");
    const std::string first_log = log_text();
    EXPECT_NE(first_log.find("INFO  hegewarte] " + installing(installer_)), std::string::npos) << first_log;
    EXPECT_NE(first_log.find("INFO  hegewarte] " + installed(installer_)), std::string::npos) << first_log;
    EXPECT_EQ(first_log.find("Windows"), std::string::npos) << first_log;

    // Marker exactly as new as the certificate: nothing runs, nothing is logged.
    fs::last_write_time(orgdata_ / ".cert_trusted", fs::last_write_time(cert));
    ensure_cert_trusted(orgdata_);
    EXPECT_EQ(calls(), cert.string() + "\n");
    // The log still equals the text read after the first call, so the skipped run added nothing.
    EXPECT_EQ(log_text(), first_log);

    // The server made a new certificate after the marker: one more run.
    set_mtime(orgdata_ / ".cert_trusted", std::chrono::seconds(60));
    // The marker is now a minute old and the certificate only moments, so the certificate counts
    // as newer.
    ensure_cert_trusted(orgdata_);
    EXPECT_EQ(calls(), cert.string() + "\n" + cert.string() + "\n");
    EXPECT_EQ(read_file(orgdata_ / ".cert_trusted"), "ok");
}

TEST_F(CertTrust, FailedInstallerLeavesNoMarkerAndWarnsWithItsText) {
    // Any content will do: the file is handed to the installer as it is, and the exit code alone
    // decides the outcome.
    write_file(orgdata_ / "tls_cert.pem", "pem");
    write_file(dir_ / "exit_code", "1");
    ensure_cert_trusted(orgdata_);
    // A marker here would make the next call skip the installer although nothing was installed.
    EXPECT_FALSE(fs::exists(orgdata_ / ".cert_trusted"));
    const std::string log = log_text();
    EXPECT_NE(log.find("WARN  hegewarte] Zertifikat-Eintragung abgebrochen oder fehlgeschlagen (Exit-Code 1) — "
                       "installer.sh hat das Zertifikat nicht eingetragen.\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(installed(installer_)), std::string::npos);
}

TEST_F(CertTrust, WaitsForACertificateWrittenLate) {
    // Writes the certificate 700 ms into the call below, which must notice it while waiting. The
    // thread uses the test's folder and has to be joined before the test ends.
    std::thread server([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        write_file(orgdata_ / "tls_cert.pem", "pem");
    });
    ensure_cert_trusted(orgdata_);
    server.join();
    EXPECT_EQ(read_file(orgdata_ / ".cert_trusted"), "ok");
    EXPECT_FALSE(calls().empty());
}

TEST_COST(10);
TEST_F(CertTrust, NoCertificateWithinTenSecondsEndsSilently) {
    const auto start = std::chrono::steady_clock::now();
    ensure_cert_trusted(orgdata_);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Half a second below the ten, so that small differences in how the wait is counted do not
    // fail the test. The steady clock keeps changes of the system time out of it.
    EXPECT_GE(waited, std::chrono::milliseconds(9500));
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(log_text(), "");
    EXPECT_FALSE(fs::exists(orgdata_ / ".cert_trusted"));
}

TEST_F(CertTrust, InstallerGetsPathsWithQuotesAndBlanksUnchanged) {
    // Quote, variable, backticks and semicolon would each change the path if a shell read it
    // unquoted. An unchanged line in calls.txt shows that the path arrived whole.
    const fs::path odd = dir_ / "Pflege's Büro $HOME `x`" / "cert; rm -rf.pem";
    fs::create_directories(odd.parent_path());
    write_file(odd, "pem");
    ASSERT_TRUE(install_cert(odd));
    EXPECT_EQ(calls(), odd.string() + "\n");
}

TEST_F(CertTrust, InstallerErrorTexts) {
    write_file(dir_ / "exit_code", "7");
    // No such file exists, yet the answer is the installer's exit code: `install_cert` leaves
    // judging the file to the installer.
    auto r = install_cert(dir_ / "any.pem");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Zertifikat-Eintragung abgebrochen oder fehlgeschlagen (Exit-Code 7) — installer.sh hat das "
              "Zertifikat nicht eingetragen.");

    ::setenv(kCertInstallerVariable, (dir_ / "no-such-installer").c_str(), 1);
    // The variable is read on each call, so the new value counts without a restart. A program that
    // cannot be started has a text of its own, apart from one that ran and failed.
    r = install_cert(dir_ / "any.pem");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Zertifikat-Eintragung konnte nicht gestartet werden: Programm " +
                                     (dir_ / "no-such-installer").string() + " nicht gefunden");
}

TEST_F(CertTrust, TheStoreNamedIsTheOneWrittenTo) {
    EXPECT_EQ(trust_store_name(), "den Zertifikatspeicher von " + installer_.string());
    ::unsetenv(kCertInstallerVariable);
    const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    // Without the variable the store depends on who runs the test: root gets the system's folder,
    // anyone else the NSS database in their home.
    EXPECT_EQ(trust_store_name(), ::geteuid() == 0
                                      ? "den System-Zertifikatspeicher (/usr/local/share/ca-certificates)"
                                      : "die NSS-Zertifikatsdatenbank des Benutzers (" + home + "/.pki/nssdb)");
}

// Certificates and keys made by openssl, not by us.
class ImportedCertificates : public CertTrust {
protected:
    // The base comes first because it creates the installer, the log and the folders that the rest
    // builds on.
    void SetUp() override {
        CertTrust::SetUp();
        for (const char* name : {"a", "b"}) {
            // Makes two separate self-signed certificates, each as .pem and .der with its .key.
            // `-nodes` leaves the key without a passphrase, since a prompt would stall the test.
            const auto [status, out] = testing::run_command(
                "cd " + testing::shell_quote(dir_.path().string()) + " && openssl req -x509 -newkey ec -pkeyopt " +
                "ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=haupt-pc -addext subjectAltName=DNS:localhost " +
                "-keyout " + name + ".key -out " + name + ".pem 2>&1 && openssl x509 -in " + name + ".pem -outform " +
                "DER -out " + name + ".der");
            ASSERT_EQ(status, 0) << out;
        }
        // Only a path: the folder is not created, so the first accepted import has to do that.
        app_data_ = dir_ / "app";
    }
    // While the folder does not exist the iterator takes the error into `ec` and yields nothing,
    // so "nothing kept" and "no folder yet" both give an empty list.
    std::vector<fs::path> kept() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(imported_certificates_dir(app_data_), ec)) out.push_back(e.path());
        return out;
    }
    fs::path app_data_;
};

TEST_F(ImportedCertificates, OnlyAChosenFileWithExactlyOneCertificateIsKeptAndInstalled) {
    const std::string cert = read_file(dir_ / "a.pem");
    write_file(dir_ / "passwd", "root:x:0:0:root:/root:/bin/bash\n");
    write_file(dir_ / "cert-and-key.pem", cert + read_file(dir_ / "a.key"));
    write_file(dir_ / "two.pem", cert + read_file(dir_ / "b.pem"));
    // A complete DER certificate with one byte after it, which must not pass as a certificate.
    write_file(dir_ / "der-and-more.der", read_file(dir_ / "a.der") + "x");
    write_file(dir_ / "notes then cert.pem", "Zertifikat des Haupt-PCs\n" + cert);
    // The first two cases differ only in whether the file exists and get the same text: without a
    // choice in the dialog, the answer does not tell whether a path is there.
    struct Case {
        const char* file;
        bool chosen;
        const char* refusal;  // nullptr: taken
    } cases[] = {
        {"a.pem", false, "Nur ein im Dialog ausgewähltes Zertifikat kann importiert werden."},
        {"missing.pem", false, "Nur ein im Dialog ausgewähltes Zertifikat kann importiert werden."},
        {"missing.pem", true, "Datei nicht gefunden."},
        {"passwd", true, "Die Datei enthält kein Zertifikat."},
        {"a.key", true, "Die Datei enthält kein Zertifikat."},
        {"der-and-more.der", true, "Die Datei enthält kein Zertifikat."},
        {"cert-and-key.pem", true, "Die Datei muss genau ein Zertifikat enthalten."},
        {"two.pem", true, "Die Datei muss genau ein Zertifikat enthalten."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto r = trust_imported_certificate(app_data_, (dir_ / c.file).string(), c.chosen);
        ASSERT_FALSE(r.trusted);
        EXPECT_EQ(r.trusted.error().message, c.refusal);
        EXPECT_FALSE(r.kept);
    }
    // Checked after all refusals together: none of them reached the installer or left a copy.
    EXPECT_EQ(calls(), "");
    EXPECT_EQ(kept(), std::vector<fs::path>{});

    // The same certificate as PEM, after a note, or as DER: one kept copy,
    // the certificate alone, which is what the installer gets.
    for (const char* file : {"a.pem", "notes then cert.pem", "a.der"}) {
        SCOPED_TRACE(file);
        const auto r = trust_imported_certificate(app_data_, (dir_ / file).string(), true);
        EXPECT_TRUE(r.trusted);
        ASSERT_TRUE(r.kept);
        // Still one file after each round, so importing the same certificate again lands on the
        // same name instead of adding a copy.
        EXPECT_EQ(kept(), std::vector<fs::path>{*r.kept});
        // For the DER file and the one with a note this means the copy is written anew as plain
        // PEM, not copied from the input.
        EXPECT_EQ(read_file(*r.kept), cert);
        EXPECT_EQ(r.kept->parent_path(), imported_certificates_dir(app_data_));
    }
    const std::string copy = kept().at(0).string();
    // Three imports give three calls, each with the copy's path and not the chosen file's. No
    // marker skips the repeats.
    EXPECT_EQ(calls(), copy + "\n" + copy + "\n" + copy + "\n");
    // The marker speaks for the server's own certificate only; an import that set it could keep
    // that one from being installed.
    EXPECT_FALSE(fs::exists(orgdata_ / ".cert_trusted"));
    EXPECT_EQ(log_text(), "");

    // A failing installer is answered; the copy stays for the web view.
    write_file(dir_ / "exit_code", "2");
    // `trusted` and `kept` are answered separately: here the installation fails while the path of
    // the copy is still returned.
    const auto r = trust_imported_certificate(app_data_, (dir_ / "b.pem").string(), true);
    ASSERT_FALSE(r.trusted);
    EXPECT_NE(r.trusted.error().message.find("(Exit-Code 2)"), std::string::npos);
    ASSERT_TRUE(r.kept);
    EXPECT_EQ(read_file(*r.kept), read_file(dir_ / "b.pem"));
}

}  // namespace
}  // namespace veltrano::desktop
