#pragma once
// A stored file as a download hands it out: its name, its type and its
// bytes. Every table that keeps files names their columns alike, so one
// reader serves each of them.
#include <cstdint>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/columns.hpp"

namespace veltrano::fachdb {

struct StoredFile {
    std::string file_name;
    std::string mime_type;
    std::vector<std::uint8_t> bytes;
};

// The row of "SELECT file_name, mime_type, file_blob ...".
inline db::DbResult<StoredFile> read_stored_file(const db::Row& row) {
    StoredFile f;
    RowColumns c(row);
    c.text(f.file_name);
    c.text(f.mime_type);
    c.blob(f.bytes);
    if (c.error()) return std::unexpected(*c.error());
    return f;
}

}  // namespace veltrano::fachdb
