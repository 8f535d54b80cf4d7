/*
 * Checks URLs and file names, records which files and folders may be written, and does the
 * writing, folder listing and Base64 conversion. WriteGrants normalises a path when it is granted
 * and compares later requests with the stored keys. write_bytes does not consult the grants, so
 * the permission check through allows has to come before it.
 */
#include "facilities.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <regex>

#include "core/http/webview_origins.hpp"
#include "core/util/os_error.hpp"

namespace veltrano::desktop {

namespace fs = std::filesystem;

Result<std::string> dev_origin(std::string_view url) {
    std::string_view u = url;
    // One trailing slash is dropped, then the whole text must equal a listed origin; the result is
    // the listed form, without the slash.
    if (u.ends_with('/')) u.remove_suffix(1);
    for (const auto origin : webview::kDevOrigins)
        if (u == origin) return std::string(origin);
    return fail("VELTRANO_DEV_URL muss " + std::string(webview::kDevOrigins.front()) + " bis " +
                std::string(webview::kDevOrigins.back()) + " sein");
}

bool is_external_link(std::string_view url) {
    // Anchored at the start and case-sensitive. The final .+ needs one more character after \w+,
    // so "tel:12" matches and "tel:1" does not.
    static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(url.begin(), url.end(), pattern);
}

bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

Result<std::string> join_path(std::string_view folder, std::string_view name) {
    // A name with a slash must not reach operator/, where an absolute right side replaces the
    // left: "/a" joined with "/b" is "/b".
    if (!is_plain_name(name)) return fail("Ungültiger Dateiname");
    if (folder.empty()) return fail("Ungültiger Ordner");
    return (fs::path(folder) / fs::path(name)).string();
}

void WriteGrants::grant_file(const fs::path& path) { files_.insert(path.lexically_normal()); }

namespace {
fs::path folder_key(const fs::path& folder) {
    fs::path f = folder.lexically_normal();
    // Makes "/a/b/" and "/a/b" the same key, "/a/b". The root "/" has no relative part and stays
    // as it is.
    if (f.has_relative_path() && !f.has_filename()) f = f.parent_path();
    return f;
}
}  // namespace

void WriteGrants::grant_folder(const fs::path& folder) { folders_.insert(folder_key(folder)); }

bool WriteGrants::chosen_file(const fs::path& path) const { return files_.contains(path); }

bool WriteGrants::chosen_folder(const fs::path& folder) const {
    return folder.is_absolute() && folders_.contains(folder_key(folder));
}

bool WriteGrants::allows(const fs::path& path) const {
    const std::string text = path.string();
    if (text.empty() || !path.is_absolute()) return false;
    // Compared as given: "a/../b" must not slip past a grant of "b".
    if (path.lexically_normal().string() != text) return false;
    if (files_.contains(path)) return true;
    // Only direct children of a granted folder pass: a grant of "/a/b" allows "/a/b/c.txt" but not
    // "/a/b/c/d.txt".
    return is_plain_name(path.filename().string()) && folders_.contains(path.parent_path());
}

namespace {
constexpr const char* kUnwritten = "Datei konnte nicht geschrieben werden: ";
}

Result<void> write_bytes(const fs::path& path, std::string_view bytes, Existing existing) {
    // O_EXCL makes the open itself fail with EEXIST when the name is taken, so no separate
    // existence check is needed. O_TRUNC empties the file before the first write, so a later
    // failure leaves it incomplete. O_NOFOLLOW refuses a symbolic link as the last part of the
    // path.
    const int how = existing == Existing::Replace ? O_TRUNC : O_EXCL;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | how | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) return fail("Datei existiert bereits: " + path.filename().string());
    if (fd < 0) return fail(std::string(kUnwritten) + os_error_reason(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = errno;
            ::close(fd);
            return fail(std::string(kUnwritten) + os_error_reason(e));
        }
        done += static_cast<std::size_t>(n);
    }
    // close can report a write error that was delayed until then, so its failure counts as a
    // failed write.
    if (::close(fd) != 0) return fail(std::string(kUnwritten) + os_error_reason(errno));
    return {};
}

Result<std::vector<std::string>> folder_names(const fs::path& folder) {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) return fail("Ordner konnte nicht gelesen werden: " + os_error_reason(ec.value()));
    std::sort(names.begin(), names.end());
    return names;
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for shorter input. "Man" is
    // 0x4D616E, which splits into 19, 22, 5 and 46 and gives "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    }
    // One byte left over gives two digits and two padding signs, "M" to "TQ=="; two bytes give
    // three digits and one sign, "Ma" to "TWE=".
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::array<int, 256> value{};
    value.fill(-1);
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = i;
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding is accepted only as the last one or two characters of the text. Elsewhere
            // '=' has no table value and is refused, as is a digit after padding ("TQ=A").
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad > 0) return std::nullopt;
                v[k] = value[static_cast<unsigned char>(c)];
                if (v[k] < 0) return std::nullopt;
            }
        }
        const unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out += static_cast<char>((n >> 16) & 255);
        // Each padding sign takes one byte off the group: "TQ==" gives n = 0x4D0000 with pad 2,
        // and only "M" comes out.
        if (pad < 2) out += static_cast<char>((n >> 8) & 255);
        if (pad < 1) out += static_cast<char>(n & 255);
    }
    return out;
}

}  // namespace veltrano::desktop
