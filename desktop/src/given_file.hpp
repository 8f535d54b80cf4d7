#pragma once
// Reading a file a person gave the page (dropped onto the window or chosen
// in the open dialog), bounded by what the page may send on: the server's
// upload limit (core/util/upload.hpp), the one number page, program and
// server share.
//
// A file larger than the limit by its size is refused unread. The size a
// file states is not trusted either: a file that grows while it is read, or
// a device or pipe that states 0, is read no further than the limit and one
// byte, which is enough to know it is too large. A pipe with nothing to read
// never stalls the reader; it counts as unreadable.
//
// Blocking; run it off the main thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/util/error.hpp"

namespace veltrano::desktop {

struct GivenFile {
    // The bytes read; for a file refused, its stated size or the bytes read
    // when more came than it stated.
    std::uintmax_t size = 0;
    // The bytes, or none when there are more than `limit`.
    std::optional<std::string> bytes;
};

// "Datei konnte nicht gelesen werden" when it cannot be opened or read, or
// is a folder.
Result<GivenFile> read_given(const std::filesystem::path& path, std::uintmax_t limit);

}  // namespace veltrano::desktop
