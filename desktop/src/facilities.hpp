#pragma once
// The rules behind the page's facilities, apart from GTK and WebKit: which
// files the page may write, which links leave for the default program, which
// development address may replace the embedded page, and the content policy
// every embedded response carries.
//
// The page never names a file on its own: it may write only to a path a save
// dialog returned in this run, or to a plain name inside a folder a folder
// dialog returned in this run. `WriteGrants` remembers those answers; it is
// used from the main thread only. A file in a chosen folder is only ever
// added: the page reads the folder's names to pick free ones.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.hpp"

namespace veltrano::desktop {

// Scripts only from the page's own origin (no inline script, no eval), no
// plugins, no base rewriting, no form posts; the page talks to any HTTPS
// server the user names.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'; connect-src 'self' https:; img-src 'self' data: blob:; "
    "style-src 'self' 'unsafe-inline'; font-src 'self' data:";

inline constexpr const char* kDevUrlVariable = "VELTRANO_DEV_URL";

// The development server's origin, one of webview::kDevOrigins (a trailing
// "/" allowed), or the German reason the start ends.
Result<std::string> dev_origin(std::string_view url);

// Mail, telephone and web addresses only.
bool is_external_link(std::string_view url);

// A plain file name: not empty, no "/", no NUL, not "." or "..".
bool is_plain_name(std::string_view name);

// `folder` joined with a plain `name`; refused otherwise.
Result<std::string> join_path(std::string_view folder, std::string_view name);

class WriteGrants {
public:
    void grant_file(const std::filesystem::path& path);
    void grant_folder(const std::filesystem::path& folder);
    bool allows(const std::filesystem::path& path) const;
    // `path` is a file the save dialog returned (its user agreed to replace it).
    bool chosen_file(const std::filesystem::path& path) const;
    // `folder` is one the folder dialog returned.
    bool chosen_folder(const std::filesystem::path& folder) const;

private:
    std::set<std::filesystem::path> files_;
    std::set<std::filesystem::path> folders_;
};

enum class Existing { Replace, Keep };

// Writes `bytes` to `path` as a new file, or replaces one there unless told
// to keep it ("Datei existiert bereits: <name>"); a link at the path is not
// followed.
Result<void> write_bytes(const std::filesystem::path& path, std::string_view bytes,
                         Existing existing = Existing::Replace);

// The names of the entries of `folder`, sorted.
Result<std::vector<std::string>> folder_names(const std::filesystem::path& folder);

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace veltrano::desktop
