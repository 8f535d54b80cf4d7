#pragma once
// A fuzz target's own temporary folder, made at first use and removed with
// everything in it when the process exits normally (libFuzzer ends with
// exit(), which runs static destructors). A crash leaves it for the report.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace veltrano::fuzz {

class FuzzTempDir {
public:
    explicit FuzzTempDir(const std::string& name) {
        std::string templ = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        path_ = templ;
    }
    ~FuzzTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    FuzzTempDir(const FuzzTempDir&) = delete;
    FuzzTempDir& operator=(const FuzzTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace veltrano::fuzz
