#include "given_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <thread>

#include "core/util/upload.hpp"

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

bool same_content(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether the open file has stayed as it is for `kSettleTime` since its last
// change: one changed more recently is watched for the rest of that time.
// `st` becomes what the file measures then.
bool settled(int fd, struct stat& st) {
    using namespace std::chrono;
    const auto changed = system_clock::time_point(
        duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
    // A change time ahead of the clock counts as just now.
    const auto age = std::max(system_clock::now() - changed, system_clock::duration::zero());
    if (age >= kSettleTime) return true;
    std::this_thread::sleep_for(kSettleTime - age);
    struct stat later{};
    if (::fstat(fd, &later) != 0) return false;
    const bool same = same_content(st, later);
    st = later;
    return same;
}

bool starts_with(std::string_view bytes, std::span<const std::uint8_t> signature) {
    return bytes.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), bytes.begin(),
                      [](std::uint8_t s, char b) { return s == static_cast<std::uint8_t>(b); });
}

}  // namespace

bool lacks_end(std::string_view bytes) {
    using namespace std::string_view_literals;
    if (starts_with(bytes, kPdfSignature)) {
        constexpr std::size_t kEndWithin = 1024;
        return bytes.substr(bytes.size() - std::min(bytes.size(), kEndWithin)).find("%%EOF"sv) == std::string_view::npos;
    }
    std::string_view kept = bytes;
    while (!kept.empty() && kept.back() == '\0') kept.remove_suffix(1);
    if (starts_with(bytes, kJpegSignature)) return !kept.ends_with("\xFF\xD9"sv);
    if (starts_with(bytes, kPngSignature)) return !kept.ends_with("\0\0\0\0IEND\xAE\x42\x60\x82"sv);
    return false;
}

std::string incomplete_text(std::string_view name) {
    return "„" + std::string(name) +
           "“ wird noch geschrieben oder ist unvollständig. Bitte warten Sie, bis die Datei fertig gespeichert ist, "
           "und versuchen Sie es dann erneut.";
}

Result<GivenFile> read_given(const std::filesystem::path& path, std::uintmax_t limit) {
    // Looked at before it is opened: opening a device or a pipe may do
    // something of its own (wake a pipe's writer, rewind a tape).
    struct stat named{};
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return fail(kUnreadable);
    // Not blocking all the same: a file swapped for a pipe meanwhile must
    // not hold the reader.
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return fail(kUnreadable);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(kUnreadable);
    const auto stated = static_cast<std::uintmax_t>(std::max<off_t>(st.st_size, 0));
    if (stated > limit) return GivenFile{stated, std::nullopt};
    const std::string name = path.filename().string();
    if (!settled(fd.get(), st)) return fail(incomplete_text(name));
    const auto settled_size = static_cast<std::uintmax_t>(std::max<off_t>(st.st_size, 0));
    if (settled_size > limit) return GivenFile{settled_size, std::nullopt};

    std::string bytes;
    bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(settled_size, limit) + 1));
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
    // A file that reads other than it measured, before or after, was being
    // written meanwhile (a scan still being saved, a file being replaced):
    // what was read is neither the old file nor the new one.
    struct stat after{};
    if (::fstat(fd.get(), &after) != 0) return fail(kUnreadable);
    if (got != settled_size || !same_content(st, after)) return fail(kChanged);
    if (got > limit) return GivenFile{got, std::nullopt};
    bytes.resize(got);
    if (lacks_end(bytes)) return fail(incomplete_text(name));
    return GivenFile{got, std::move(bytes)};
}

}  // namespace veltrano::desktop
