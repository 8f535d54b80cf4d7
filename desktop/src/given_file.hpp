#pragma once
// Reading a file a person gave the page (dropped onto the window or chosen
// in the open dialog), bounded by what the page may send on: the server's
// upload limit (core/util/upload.hpp), the one number page, program and
// server share.
//
// Only a regular file is read: a pipe, a device or a folder is refused as
// unreadable before it is opened for reading. A file larger than the limit
// by its size is refused unread. The size a file states is not trusted
// either: nothing is read further than the limit and one byte.
//
// A file is taken only once it is whole. One changed within the last
// `kSettleTime` is watched that long first, and refused as still being
// written when it changes meanwhile (a scanner saving in pieces); one that
// reads other than it measured, or changed while it was read, is refused:
// what was read of it is neither what it was nor what it will be. A PDF, a
// JPEG or a PNG without its end (`lacks_end`) is refused as still being
// written or incomplete, by name. The page checks the files it reads itself
// by the same rule, in the same words (desktop/BRIDGE.md).
//
// Blocking, up to `kSettleTime` per file; run it off the main thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace veltrano::desktop {

inline constexpr std::chrono::milliseconds kSettleTime{1000};

struct GivenFile {
    // The bytes read; for one too large, its stated size (or the bytes
    // read, the limit and one).
    std::uintmax_t size = 0;
    // The bytes, or none when there are more than `limit`.
    std::optional<std::string> bytes;
};

// "Datei konnte nicht gelesen werden" when it cannot be opened or read, or
// is no regular file; "Datei hat sich beim Lesen geändert" for a file that
// changed while it was read; `incomplete_text` for one that changed while
// it settled or lacks its end.
Result<GivenFile> read_given(const std::filesystem::path& path, std::uintmax_t limit);

// Whether `bytes` are a PDF, JPEG or PNG (by their first bytes) that lack
// their end, as readers look for it: a PDF "%%EOF" within its last 1,024
// bytes; a JPEG its end marker FF D9, a PNG its IEND chunk (00 00 00 00
// "IEND" AE 42 60 82) as its last bytes once trailing 00 bytes (padding,
// which readers skip) are left aside. Any other file lacks nothing here.
bool lacks_end(std::string_view bytes);

// "„<name>“ wird noch geschrieben oder ist unvollständig. Bitte warten Sie,
// bis die Datei fertig gespeichert ist, und versuchen Sie es dann erneut."
std::string incomplete_text(std::string_view name);

}  // namespace veltrano::desktop
