/*
 * Gives each test a directory with a fresh UUID as its name, under a root from the environment or
 * the built-in default, and removes it with its contents at the end; the free functions read and
 * write whole files as raw bytes.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/util/uuid.hpp"

namespace veltrano::testing {

TempDir::TempDir() {
    const char* base = std::getenv("VELTRANO_TEST_TMP");
    std::filesystem::path root = base != nullptr ? base : VELTRANO_TEST_TMP_DEFAULT;
    path_ = root / new_uuid_v4();
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace veltrano::testing
