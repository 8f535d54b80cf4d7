// Reading a file a person gave the page: a file over the limit, a pipe, a
// device and a folder are refused without a byte read (the kernel's own
// record of reads says so), no file is read beyond the limit and one byte,
// whatever size it states, a file that reads other than it measured is
// refused as changed, and one still being written (changing while it
// settles, or a PDF, JPEG or PNG without its end) is refused by name.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "core/util/upload.hpp"
#include "given_file.hpp"
#include "support/temp_dir.hpp"
#include "support/test_cost.hpp"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

// A file saved a while ago, as most given files are: read without settling.
void write_settled(const fs::path& path, const std::string& bytes) {
    write_file(path, bytes);
    fs::last_write_time(path, fs::last_write_time(path) - 1h);
}

const std::string kPdfEnd = "\n%%EOF\n";

TEST(GivenFile, AFileOverTheLimitIsRefusedUnreadAndNoneIsReadBeyondIt) {
    TempDir dir;
    constexpr std::uintmax_t kLimit = 1000;
    const std::string head = "%PDF-1.4\n";
    const auto pdf_of_size = [&](std::uintmax_t size) {
        return head + std::string(size - head.size() - kPdfEnd.size(), 'x') + kPdfEnd;
    };
    write_settled(dir / "klein.pdf", head + kPdfEnd);
    write_settled(dir / "genau.pdf", pdf_of_size(kLimit));
    write_settled(dir / "zu-gross.pdf", pdf_of_size(kLimit + 1));
    // Far above the upload limit, and holding no data: its size alone refuses it.
    write_file(dir / "gross.pdf", head);
    fs::resize_file(dir / "gross.pdf", 100u * 1024 * 1024);
    fs::last_write_time(dir / "gross.pdf", fs::last_write_time(dir / "gross.pdf") - 1h);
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
        {dir / "klein.pdf", kLimit, head.size() + kPdfEnd.size(), true, true},
        {dir / "genau.pdf", kLimit, kLimit, true, true},
        {dir / "zu-gross.pdf", kLimit, kLimit + 1, false, false},
        {dir / "gross.pdf", kMaxUploadBytes, 100u * 1024 * 1024, false, false},
        // No regular file: a device that states 0 and never ends, and a
        // pipe (which would otherwise hand over nothing, or what a writer
        // puts in), are unreadable and not read at all.
        {"/dev/zero", kLimit, std::nullopt, false, false},
        {dir / "leitung", kLimit, std::nullopt, false, false},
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
        if (c.handed_over) {
            EXPECT_EQ(*got->bytes, read_file(c.path));
        }
    }
}

// Each kind's end as its readers look for it; a file cut anywhere before it
// lacks it. Any other file lacks nothing here (its kind is refused elsewhere).
TEST(GivenFile, APdfJpegOrPngWithoutItsEndIsRefusedByName) {
    TempDir dir;
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0") + std::string(2000, 'j');
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(2000, 'p');
    const std::string iend("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
    const std::string pdf = "%PDF-1.7\n" + std::string(3000, 'x');
    struct Case {
        const char* what;
        std::string bytes;
        bool whole;
    } cases[] = {
        {"pdf", pdf + kPdfEnd, true},
        {"pdf with its end and 1,019 bytes after it", pdf + "%%EOF" + std::string(1019, ' '), true},
        {"pdf with its end 1,020 bytes before the last", pdf + "%%EOF" + std::string(1020, ' '), false},
        {"pdf cut short", pdf, false},
        {"pdf cut inside its end", pdf + "\n%%EO", false},
        {"pdf with no more than its head", "%PDF", false},
        {"jpeg", jpeg + "\xFF\xD9", true},
        {"jpeg padded with zeros", jpeg + "\xFF\xD9" + std::string(300, '\0'), true},
        {"jpeg cut short", jpeg, false},
        {"jpeg cut inside its end", jpeg + "\xFF", false},
        {"jpeg with other bytes after its end", jpeg + "\xFF\xD9" + "abc", false},
        {"png", png + iend, true},
        {"png padded with zeros", png + iend + std::string(7, '\0'), true},
        {"png cut short", png, false},
        {"png cut inside its end", png + iend.substr(0, 11), false},
        {"text", "nur ein Text", true},
        {"empty", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(desktop::lacks_end(c.bytes), !c.whole);
        const fs::path file = dir / "Scan 04.2026 (2).pdf";
        write_settled(file, c.bytes);
        const auto got = desktop::read_given(file, kMaxUploadBytes);
        if (c.whole) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(got->bytes, c.bytes);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message,
                      "„Scan 04.2026 (2).pdf“ wird noch geschrieben oder ist unvollständig. Bitte warten Sie, bis die "
                      "Datei fertig gespeichert ist, und versuchen Sie es dann erneut.");
        }
    }
}

// A file saved just now is watched until it has been quiet for the settling
// time: one still growing is refused (even when its end happens to be
// there, as a writer that rewrites a whole file has it), one left alone is
// then read.
TEST_COST(3);
TEST(GivenFile, AFileChangedJustNowIsTakenOnlyOnceItStayedTheSameForTheSettlingTime) {
    TempDir dir;
    const fs::path file = dir / "Scan.pdf";
    const std::string whole = "%PDF-1.4\n" + std::string(5000, 'x') + kPdfEnd;

    write_file(file, whole);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        // A scanner that saves the same document again and again, a piece at a time.
        while (writing) {
            std::ofstream(file, std::ios::binary | std::ios::app) << "% weiter\n" << kPdfEnd;
            std::this_thread::sleep_for(100ms);
        }
    });
    auto got = desktop::read_given(file, kMaxUploadBytes);
    writing = false;
    writer.join();
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("„Scan.pdf“ wird noch geschrieben oder ist unvollständig."))
        << got.error().message;

    write_file(file, whole);
    const auto asked = std::chrono::steady_clock::now();
    got = desktop::read_given(file, kMaxUploadBytes);
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->bytes, whole);
    // It was watched, not taken at once.
    EXPECT_GE(took, desktop::kSettleTime / 2);
}

}  // namespace
}  // namespace veltrano::testing
