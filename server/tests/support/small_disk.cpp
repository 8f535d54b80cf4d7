/*
 * Forks a helper that mounts a tmpfs in namespaces of its own and then sleeps, which keeps the
 * mount alive. The constructor waits for a marker file that shows the mount is up, and the
 * destructor kills the helper. The other methods reach the mount through the helper's /proc entry,
 * to measure it, fill it and clear it again.
 */
#include "support/small_disk.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "support/process.hpp"
#include "support/wait.hpp"

namespace veltrano::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kReady = ".bereit";
constexpr const char* kFiller = ".fuellung-";

}  // namespace

SmallDisk::SmallDisk(std::uint64_t bytes) {
    // The size is rounded down to whole KiB: 1,500,000 bytes give size=1464k. `exec` makes the
    // sleep take over the shell's process, so `holder_` stays the process inside the namespaces.
    const std::string script = "mount -t tmpfs -o size=" + std::to_string(bytes / 1024) + "k,mode=0755 tmpfs " +
                               shell_quote(dir_.path().string()) + " && : > " +
                               shell_quote((dir_.path() / kReady).string()) + " && exec sleep infinity";
    const pid_t parent = ::getpid();
    holder_ = ::fork();
    if (holder_ == 0) {
        // The parent may have died before prctl took effect, and then no signal would ever come;
        // the changed parent pid shows that.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) _exit(125);
        ::close_range(3, ~0U, 0);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execlp("unshare", "unshare", "-Urm", "--propagation", "private", "sh", "-c", script.c_str(),
                 static_cast<char*>(nullptr));
        _exit(127);
    }
    if (holder_ < 0) {
        why_not_ = "fork fehlgeschlagen";
        return;
    }
    const auto ended = [&] {
        int status = 0;
        return ::waitpid(holder_, &status, WNOHANG) == holder_;
    };
    bool gone = false;
    // The helper's end is checked first, because without it there is no /proc path to look
    // through.
    if (!wait_until(kStartLimit, [&] { return (gone = ended()) || fs::exists(here(dir_.path() / kReady)); })) {
        why_not_ = "der eigene Datenträger wurde nicht rechtzeitig eingehängt";
    } else if (gone) {
        // waitpid has already reaped the helper, so the destructor must not signal a pid that may
        // be another process by then.
        holder_ = -1;
        why_not_ = "unshare -Urm kann hier keinen eigenen Datenträger einhängen (keine Benutzer- und "
                   "Mount-Namensräume erlaubt)";
        return;
    }
    std::error_code ec;
    fs::remove(here(dir_.path() / kReady), ec);
}

SmallDisk::~SmallDisk() {
    if (holder_ > 0) {
        ::kill(holder_, SIGKILL);
        int status = 0;
        ::waitpid(holder_, &status, 0);
    }
}

fs::path SmallDisk::here(const fs::path& inside) const {
    // The leading slash has to go, since appending an absolute path would replace the /proc
    // prefix: /tmp/a becomes /proc/<holder>/root/tmp/a.
    return fs::path("/proc") / std::to_string(holder_) / "root" / inside.relative_path();
}

std::uint64_t SmallDisk::free_bytes() const {
    struct statvfs st {};
    // A failed query counts as no space, so `fill_to` then writes nothing.
    if (::statvfs(here(mount_point()).c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

void SmallDisk::fill_to(std::uint64_t left) {
    const std::uint64_t now_free = free_bytes();
    if (now_free <= left) return;
    const fs::path file = here(mount_point() / (kFiller + std::to_string(filler_count_++)));
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::vector<char> chunk(64 * 1024, 'x');
    // With 1,048,576 bytes free and 100,000 to leave, 948,576 are written: 14 full chunks and one
    // of 31,072.
    std::uint64_t todo = now_free - left;
    while (todo > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(todo, chunk.size()));
        const ssize_t w = ::write(fd, chunk.data(), n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;  // the disk is full
        todo -= static_cast<std::uint64_t>(w);
    }
    ::close(fd);
}

void SmallDisk::empty() {
    std::error_code ec;
    // A filler that was never created is no error for `remove`.
    for (int i = 0; i < filler_count_; ++i) fs::remove(here(mount_point() / (kFiller + std::to_string(i))), ec);
    filler_count_ = 0;
}

}  // namespace veltrano::testing
