// Replies that a client asks for and then does not read, against the real
// server: what they hold stays within the reply budget, and the server goes
// on answering everybody else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/org_routes_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

using namespace veltrano::testing;
using namespace veltrano::testing::routes;
using namespace std::chrono_literals;

namespace {


// nghttp2's own client, run until the test ends: `args` after the program
// name, its output (frames and headers with -v) into `out`.
class Nghttp {
public:
    Nghttp(std::vector<std::string> args, const std::filesystem::path& out) {
        // Everything the child needs is made before the fork: it only opens,
        // duplicates and execs.
        std::vector<char*> argv{const_cast<char*>("nghttp")};
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out_path = out.string();
        pid_ = ::fork();
        if (pid_ != 0) return;
        const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::execvp("nghttp", argv.data());
        ::_exit(127);
    }
    ~Nghttp() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

}  // namespace

// Two patients with notes of 9.5 MiB make GET /api/patients-all a reply of
// about 19 MiB. One HTTP/2 connection asks for it on three streams, taking
// it only as it is (a compressed list would be a few KiB), and opens no
// window for them (nghttp -w 0), so not one byte of any body can leave.
// Under a reply budget of 32 MiB one reply is held, the other two are
// answered 503 at once; the server's resident memory stays within the
// budget and a margin of 16 MiB above its idle size (the replies were built
// and dropped meanwhile); GET /api/status and a small list are answered
// throughout.
TEST(HeldReplies, ThreeStreamsThatNeverReadALargeListHoldNoMoreThanTheReplyBudget) {
    constexpr std::size_t kBudget = 32 * kMiB;
    constexpr std::size_t kMargin = 16 * kMiB;
    TempDir dir;
    ServerProcess s(dir.path(), Env{{"ORG_TEST_RELAY_CONFIG_URL", closed_url()}, {"ORG_REPLY_MEMORY_MIB", "32"}});
    const std::string token = set_up(s, "service_provider", "Pflegedienst Sonnenschein");
    for (const char* name : {"Erika", "Hans"}) {
        const auto r = call(s, "POST", "/patients", token,
                            json{{"first_name", name},
                                 {"last_name", "Muster"},
                                 {"dob", "1940-02-03"},
                                 {"aufnahme_notiz", std::string(19 * kMiB / 2, 'n')}}
                                .dump());
        ASSERT_EQ(r.status, 200) << r.body;
    }
    const auto whole = call(s, "GET", "/patients-all", token);
    ASSERT_EQ(whole.status, 200);
    ASSERT_GT(whole.body.size(), 19 * kMiB);
    std::this_thread::sleep_for(1s);
    const std::size_t idle = process_memory(s.pid(), "VmRSS");

    const auto out = dir.path() / "nghttp.txt";
    Nghttp held({"-v", "-n", "-w", "0", "-m", "3", "-H", "authorization: Bearer " + token, "-H",
                 "accept-encoding: identity", s.base() + "/patients-all"},
                out);
    std::string frames;
    wait_until(kStartLimit, [&] {
        frames = read_file(out);
        return occurrences(frames, ":status: ") >= 3;
    });
    EXPECT_EQ(occurrences(frames, ":status: 200"), 1u) << frames;
    EXPECT_EQ(occurrences(frames, ":status: 503"), 2u) << frames;

    std::size_t held_peak = 0;
    for (int i = 0; i < 20; ++i) {
        held_peak = std::max(held_peak, process_memory(s.pid(), "VmRSS"));
        const auto status = s.get("/status");
        EXPECT_EQ(status.status, 200) << status.error;
        const auto wgs = call(s, "GET", "/wgs", token);
        EXPECT_EQ(wgs.status, 200) << wgs.body;
        std::this_thread::sleep_for(100ms);
    }
    // The peak includes the replies while they were built, before the budget
    // could judge them.
    std::printf("Resident: idle %.1f MiB, with three unread replies %.1f MiB (budget %zu MiB, margin %zu MiB), "
                "peak of the whole run %.1f MiB\n",
                static_cast<double>(idle) / kMiB, static_cast<double>(held_peak) / kMiB, kBudget / kMiB,
                kMargin / kMiB, static_cast<double>(process_memory(s.pid(), "VmHWM")) / kMiB);
    EXPECT_LE(held_peak, idle + kBudget + kMargin);
}
