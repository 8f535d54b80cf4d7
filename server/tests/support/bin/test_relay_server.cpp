// test_relay_server: the tests' relay service as a program of its own, for tests
// outside this tree (the browser tests' two organisations).
//
//   test_relay_server <folder>
//
// Listens with HTTPS on a free port of 127.0.0.1, its certificate made in (or
// read from) <folder>, and prints one JSON line on stdout once it accepts
// calls: {"url": "https://127.0.0.1:<port>", "ca_file": "<folder>/tls_cert.pem"}.
// A server reaches it with ORG_RELAY_URL = url and ORG_TEST_EXTRA_CA_FILE =
// ca_file. It runs until SIGTERM or SIGINT, or until the process that started
// it ends, so a test that dies leaves no relay behind. Mailboxes and directory
// live in memory only. Exit status 2 for a wrong call, 1 when it cannot listen.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "support/test_relay.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Aufruf: test_relay_server <Ordner für das Zertifikat>\n");
        return 2;
    }
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have ended before the line above took effect.
    if (::getppid() != parent) return 0;

    // Blocked before the server's threads start, so they inherit the mask and
    // only the wait below takes the signals.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    veltrano::testing::TestRelay relay(veltrano::testing::TestRelay::Options{"", folder});
    if (relay.port() == 0) {
        std::fprintf(stderr, "Test-Relay konnte nicht starten (Ordner %s)\n", folder.c_str());
        return 1;
    }
    const nlohmann::json line{{"url", relay.url()}, {"ca_file", relay.ca_file().string()}};
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop_signals, &signal);
    return 0;
}
