// Reading a file a person gave the page: a file over the limit is refused
// without a byte read (the kernel's own record of reads says so), no file is
// read beyond the limit and one byte, whatever size it states, and a file
// that reads other than it measured is refused as changed.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/util/upload.hpp"
#include "given_file.hpp"
#include "support/temp_dir.hpp"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

// Whether anything read `path` while `act` ran, as inotify saw it.
template <class F>
bool read_while(const fs::path& path, F act) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, path.c_str(), IN_ACCESS), 0) << path;
    act();
    char events[4096];
    const bool read = ::read(watch, events, sizeof events) > 0;
    ::close(watch);
    return read;
}

TEST(GivenFile, AFileOverTheLimitIsRefusedUnreadAndNoneIsReadBeyondIt) {
    TempDir dir;
    constexpr std::uintmax_t kLimit = 1000;
    const std::string head = "%PDF-1.4\n";
    write_file(dir / "klein.pdf", head);
    write_file(dir / "genau.pdf", head + std::string(kLimit - head.size(), 'x'));
    write_file(dir / "zu-gross.pdf", head + std::string(kLimit + 1 - head.size(), 'x'));
    // Far above the upload limit, and holding no data: its size alone refuses it.
    write_file(dir / "gross.pdf", head);
    fs::resize_file(dir / "gross.pdf", 100u * 1024 * 1024);
    fs::create_directories(dir / "Ordner");
    ASSERT_EQ(::mkfifo((dir / "leitung").c_str(), 0600), 0);

    struct Case {
        fs::path path;
        std::uintmax_t limit;
        std::optional<std::uintmax_t> size;  // none: refused, for `refusal`
        bool handed_over;                    // its bytes come back
        bool read;                           // a byte of it was read
        const char* refusal = "Datei konnte nicht gelesen werden";
    } cases[] = {
        {dir / "klein.pdf", kLimit, head.size(), true, true},
        {dir / "genau.pdf", kLimit, kLimit, true, true},
        {dir / "zu-gross.pdf", kLimit, kLimit + 1, false, false},
        {dir / "gross.pdf", kMaxUploadBytes, 100u * 1024 * 1024, false, false},
        // A device that states 0 and never ends.
        {"/dev/zero", kLimit, kLimit + 1, false, true},
        // A pipe without a writer neither stalls nor hands over anything.
        {dir / "leitung", kLimit, 0, true, false},
        {dir / "Ordner", kLimit, std::nullopt, false, false},
        {dir / "fehlt.pdf", kLimit, std::nullopt, false, false},
        // The kernel's own files state no size and hold more, as a file
        // does that grows while it is read: what was read of it is cut short.
        {"/proc/self/status", kLimit, std::nullopt, false, true, "Datei hat sich beim Lesen geändert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        Result<desktop::GivenFile> got = fail("");
        const auto act = [&] { got = desktop::read_given(c.path, c.limit); };
        if (fs::exists(c.path) && !fs::is_directory(c.path)) {
            EXPECT_EQ(read_while(c.path, act), c.read);
        } else {
            act();
        }
        if (!c.size) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message, c.refusal);
            continue;
        }
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->size, *c.size);
        EXPECT_EQ(got->bytes.has_value(), c.handed_over);
        if (c.handed_over && c.path.filename() != "leitung") {
            EXPECT_EQ(*got->bytes, read_file(c.path));
        }
    }
}

}  // namespace
}  // namespace veltrano::testing
