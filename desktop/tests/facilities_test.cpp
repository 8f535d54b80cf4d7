// The rules behind the page's facilities: the write rule, file names, links,
// the development address, base64 and the window icon.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "facilities.hpp"
#include "icon.hpp"
#include "support/temp_dir.hpp"

namespace veltrano::testing {
namespace {

using desktop::WriteGrants;

// The refusal is judged on the whole name: "..pdf" passes because only exactly "." and ".." are
// refused, while a slash anywhere in the name refuses it. An empty folder is refused too, so a
// bare name never comes back as a relative path. A slash at the folder's end is not doubled.
TEST(Facilities, JoinPathTakesOnlyAPlainName) {
    struct Case {
        const char* folder;
        const char* name;
        const char* joined;  // nullptr: refused
    } cases[] = {
        {"/home/a/Export", "liste.pdf", "/home/a/Export/liste.pdf"},
        {"/home/a/Export/", "liste.pdf", "/home/a/Export/liste.pdf"},
        {"/home/a/Export", "Anna's Plan 2026.pdf", "/home/a/Export/Anna's Plan 2026.pdf"},
        {"/home/a/Export", "..pdf", "/home/a/Export/..pdf"},
        {"/home/a/Export", "a/b.pdf", nullptr},
        {"/home/a/Export", "/etc/passwd", nullptr},
        {"/home/a/Export", "..", nullptr},
        {"/home/a/Export", ".", nullptr},
        {"/home/a/Export", "", nullptr},
        {"", "liste.pdf", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " + " + c.name);
        const auto r = desktop::join_path(c.folder, c.name);
        if (c.joined == nullptr) {
            EXPECT_FALSE(r);
        } else {
            // Must stop the test here, since the next line reads the value of the result.
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, c.joined);
        }
    }
}

// A file grant covers that one path, a folder grant the names directly below it, neither the
// folder itself nor anything deeper. Paths are compared as written:
// "/home/a/Downloads/../Downloads/zertifikat.pem" leads to the granted file and is still refused,
// as is a doubled slash.
TEST(Facilities, WritesOnlyToChosenFilesAndPlainNamesInChosenFolders) {
    WriteGrants g;
    g.grant_file("/home/a/Downloads/zertifikat.pem");
    g.grant_folder("/home/a/Export/");
    struct Case {
        const char* path;
        bool allowed;
    } cases[] = {
        {"/home/a/Downloads/zertifikat.pem", true},
        {"/home/a/Downloads/other.pem", false},
        {"/home/a/Downloads", false},
        {"/home/a/Export/liste.pdf", true},
        {"/home/a/Export", false},
        {"/home/a/Export/", false},
        {"/home/a/Export/sub/liste.pdf", false},
        {"/home/a/Export/../.bashrc", false},
        {"/home/a/Export/./liste.pdf", false},
        {"/home/a/Downloads/../Downloads/zertifikat.pem", false},
        {"/home/a/Export//liste.pdf", false},
        {"relative.pdf", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(g.allows(c.path), c.allowed);
    }
    // The same path was allowed above, so it was the folder grant that allowed it; a fresh object
    // allows nothing.
    EXPECT_FALSE(WriteGrants{}.allows("/home/a/Export/liste.pdf"));
}

TEST(Facilities, WriteBytesWritesExactlyAndDoesNotFollowALink) {
    TempDir dir;
    // The length is given because the bytes begin with a zero, at which a string built from the
    // bare literal would end. The nine are 00, 01, ff, the four of "%PDF", CR and LF.
    std::string bytes("\x00\x01\xff%PDF\r\n", 9);
    ASSERT_TRUE(desktop::write_bytes(dir / "a.bin", bytes));
    EXPECT_EQ(read_file(dir / "a.bin"), bytes);
    // Four bytes over the earlier nine: if the old content were not cut off, its last five bytes
    // would still follow "kurz".
    ASSERT_TRUE(desktop::write_bytes(dir / "a.bin", "kurz"));
    EXPECT_EQ(read_file(dir / "a.bin"), "kurz");

    write_file(dir / "target", "unverändert");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    EXPECT_FALSE(desktop::write_bytes(dir / "link", "x"));
    EXPECT_EQ(read_file(dir / "target"), "unverändert");

    // A failure says why in German, never in the system's own words.
    const auto under_a_file = desktop::write_bytes(dir / "target" / "Plan.pdf", "x");
    // The error may only be read once the call is known to have failed. "target" is a regular
    // file, so it cannot serve as a folder in the path.
    ASSERT_FALSE(under_a_file);
    EXPECT_EQ(under_a_file.error().message,
              "Datei konnte nicht geschrieben werden: ein Teil des Pfads ist kein Verzeichnis");
}

TEST(Facilities, AFileInAChosenFolderIsOnlyEverAdded) {
    TempDir dir;
    write_file(dir / "Rezept.pdf", "erste Fassung");
    // Keep still creates a file under a free name; it refuses only a name that is taken, and the
    // refusal leaves the old content as it was.
    ASSERT_TRUE(desktop::write_bytes(dir / "Rezept (2).pdf", "neu", desktop::Existing::Keep));
    const auto again = desktop::write_bytes(dir / "Rezept.pdf", "zweite Fassung", desktop::Existing::Keep);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Datei existiert bereits: Rezept.pdf");
    EXPECT_EQ(read_file(dir / "Rezept.pdf"), "erste Fassung");
    EXPECT_EQ(read_file(dir / "Rezept (2).pdf"), "neu");
    // A link counts as taken, wherever it points.
    std::filesystem::create_symlink(dir / "nirgends", dir / "link.pdf");
    EXPECT_FALSE(desktop::write_bytes(dir / "link.pdf", "x", desktop::Existing::Keep));
    // exists() follows links, so this looks at the place the dangling link points to: nothing was
    // created through it.
    EXPECT_FALSE(std::filesystem::exists(dir / "nirgends"));

    std::filesystem::create_directory(dir / "Unterordner");
    const auto names = desktop::folder_names(dir.path());
    ASSERT_TRUE(names);
    // The order is by byte value: the space in "Rezept (2).pdf" comes before the dot in
    // "Rezept.pdf", and capitals come before "link.pdf". Subfolders and dangling links are listed
    // too, as they also occupy a name.
    EXPECT_EQ(*names, (std::vector<std::string>{"Rezept (2).pdf", "Rezept.pdf", "Unterordner", "link.pdf"}));
    const auto missing = desktop::folder_names(dir / "fehlt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Ordner konnte nicht gelesen werden: Datei oder Verzeichnis nicht gefunden");
}

TEST(Facilities, TheDialogsAnswersAreKnownAsChosen) {
    WriteGrants g;
    g.grant_file("/home/a/Downloads/zertifikat.pem");
    g.grant_folder("/home/a/Export/");
    EXPECT_TRUE(g.chosen_file("/home/a/Downloads/zertifikat.pem"));
    // Here allows() and chosen_file() differ: a name in a granted folder may be written, but it
    // was not itself granted as a file.
    EXPECT_FALSE(g.chosen_file("/home/a/Export/liste.pdf"));
    // The folder was granted with a trailing slash and is known with or without one.
    for (const char* folder : {"/home/a/Export", "/home/a/Export/"}) EXPECT_TRUE(g.chosen_folder(folder)) << folder;
    for (const char* folder : {"/home/a", "/home/a/Export/sub", "/home/a/Downloads", "home/a/Export", ""})
        EXPECT_FALSE(g.chosen_folder(folder)) << folder;
}

TEST(Facilities, OnlyMailTelephoneAndWebLinksLeave) {
    struct Case {
        const char* url;
        bool external;
    } cases[] = {
        {"mailto:praxis@example.org", true},
        {"tel:0301234567", true},
        {"https://www.example.org/pfad", true},
        {"http://example.org", true},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"mailto:", false},
        {"tel:+49301234", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"hegewarte://localhost/index.html", false},
        {"ftp://example.org", false},
        {" https://example.org", false},
        {"HTTPS://example.org", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(desktop::is_external_link(c.url), c.external);
    }
}

TEST(Facilities, DevelopmentAddressOnlyOnTheFourLocalPorts) {
    struct Case {
        const char* url;
        const char* origin;  // nullptr: refused
    } cases[] = {
        {"http://localhost:5174", "http://localhost:5174"},
        {"http://localhost:5177/", "http://localhost:5177"},
        {"http://localhost:5173", nullptr},
        {"http://localhost:5178", nullptr},
        {"http://127.0.0.1:5174", nullptr},
        {"https://localhost:5174", nullptr},
        {"http://localhost:5174/index.html", nullptr},
        {"http://localhost:5174.evil.example", nullptr},
        {"http://localhost:51745", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto r = desktop::dev_origin(c.url);
        if (c.origin == nullptr) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, "VELTRANO_DEV_URL muss http://localhost:5174 bis http://localhost:5177 sein");
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, c.origin);
        }
    }
}

// The lengths from zero to six bytes go through each padding case twice. The last vector holds a
// zero byte and yields both signs of the alphabet: ff 00 fe splits into 63, 48, 3, 62, which is
// "/wD+".
TEST(Facilities, Base64OfTheStandardVectorsAndBack) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\x00\xfe", 3), "/wD+"},
    };
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(desktop::base64_encode(plain), coded);
        EXPECT_EQ(desktop::base64_decode(coded), plain);
    }
    // In turn: a length that is no multiple of four, too much padding, a foreign character, data
    // after padding, padding in front, and a line break, which is not skipped.
    for (const char* bad : {"Zg=", "Z===", "Zm9v!", "Zg==Zg==", "=Zm9", "Zm9\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(desktop::base64_decode(bad));
    }
}

TEST(Facilities, WindowIconIsA32By32LogoWithTransparentCorners) {
    const auto& px = desktop::kWindowIcon;
    // 32 × 32 pixels of four bytes each. The lookups below are unchecked, so a wrong size must end
    // the test here.
    ASSERT_EQ(px.size(), 4096u);
    // Pixels lie row by row with alpha as the fourth byte: (31, 31) gives (31 * 32 + 31) * 4 + 3 =
    // 4095, the last byte.
    auto alpha = [&](int x, int y) { return px[static_cast<std::size_t>((y * 32 + x) * 4 + 3)]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 2), 255);
    EXPECT_EQ(alpha(2, 16), 255);
    // Two colours inside: the background and the letter.
    std::set<std::uint32_t> colours;
    // Only fully opaque pixels count, as partly transparent ones could add further shades. The
    // three colour bytes are packed into one number so that the set keeps each colour once.
    for (std::size_t i = 0; i < px.size(); i += 4)
        if (px[i + 3] == 255) colours.insert(px[i] << 16 | px[i + 1] << 8 | px[i + 2]);
    EXPECT_EQ(colours.size(), 2u);
}

}  // namespace
}  // namespace veltrano::testing
