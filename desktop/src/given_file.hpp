#pragma once
// Reading a file a person gave the page (dropped onto the window or chosen
// in the open dialog), bounded by what the page may send on: the server's
// upload limit (core/util/upload.hpp), the one number page, program and
// server share.
//
// A file larger than the limit by its size is refused unread. The size a
// file states is not trusted either: nothing is read further than the limit
// and one byte, which is enough to know that a device or pipe that states 0
// is too large. A file that reads other than it measured, or changed while
// it was read, is refused: it was being written meanwhile, and what was read
// of it is neither what it was nor what it will be. A pipe with nothing to
// read never stalls the reader; it counts as unreadable.
//
// Blocking; run it off the main thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/util/error.hpp"

namespace veltrano::desktop {

struct GivenFile {
    // The bytes read; for one too large, its stated size (a device or pipe:
    // the bytes read, the limit and one).
    std::uintmax_t size = 0;
    // The bytes, or none when there are more than `limit`.
    std::optional<std::string> bytes;
};

// "Datei konnte nicht gelesen werden" when it cannot be opened or read, or
// is a folder; "Datei hat sich beim Lesen geändert" for a file that changed
// while it was read.
Result<GivenFile> read_given(const std::filesystem::path& path, std::uintmax_t limit);

}  // namespace veltrano::desktop
