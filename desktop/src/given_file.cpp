#include "given_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace veltrano::desktop {

namespace {

constexpr const char* kUnreadable = "Datei konnte nicht gelesen werden";
constexpr const char* kChanged = "Datei hat sich beim Lesen geändert";

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Result<GivenFile> read_given(const std::filesystem::path& path, std::uintmax_t limit) {
    // Not blocking: opening a pipe without a writer, or reading one that has
    // nothing yet, must not hold the reader.
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return fail(kUnreadable);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return fail(kUnreadable);
    const auto stated = static_cast<std::uintmax_t>(std::max<off_t>(st.st_size, 0));
    if (stated > limit) return GivenFile{stated, std::nullopt};

    std::string bytes;
    bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(stated, limit) + 1));
    std::size_t got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > limit) break;
            bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(limit + 1, got * 2 + 65536)));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(kUnreadable);
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // A file on disk that reads other than it measured, before or after,
    // was being written meanwhile (a scan still being saved, a file being
    // replaced): what was read is neither the old file nor the new one.
    if (S_ISREG(st.st_mode)) {
        struct stat after{};
        if (::fstat(fd.get(), &after) != 0) return fail(kUnreadable);
        if (got != stated || after.st_size != st.st_size || after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
            after.st_mtim.tv_nsec != st.st_mtim.tv_nsec)
            return fail(kChanged);
    }
    if (got > limit) return GivenFile{std::max<std::uintmax_t>(stated, got), std::nullopt};
    bytes.resize(got);
    return GivenFile{got, std::move(bytes)};
}

}  // namespace veltrano::desktop
