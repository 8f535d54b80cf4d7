// Random bytes as a .env file, read by the server's own loader from a file in
// a temporary directory. Besides "no crash, no read past the buffer" it checks
// that each entry the line reader finds has a name without blanks around it
// and no "=", and that the loader sets exactly the first value of every name
// that was unset before (up to a NUL byte: the environment cannot hold one).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "core/util/env.hpp"
#include "fuzz_temp_dir.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

const std::filesystem::path& directory() {
    static const veltrano::fuzz::FuzzTempDir dir("dotenv-fuzz");
    return dir.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(directory() / ".env", std::ios::binary | std::ios::trunc);
        out << text;
    }

    // What each line gives, first value of a name wins. The environment holds
    // names and values up to a NUL byte, so such an entry is only cleaned up.
    std::map<std::string, std::optional<std::string>> first;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto entry = veltrano::parse_dotenv_line(line);
        if (!entry) continue;
        const auto& [name, value] = *entry;
        check(!name.empty() && name.find('=') == std::string::npos);
        check(name.front() != ' ' && name.front() != '\t' && name.back() != ' ' && name.back() != '\t');
        const std::string env_name = name.c_str();
        if (env_name.empty() || std::getenv(env_name.c_str()) != nullptr) continue;
        const bool exact = env_name.size() == name.size() && value.find('\0') == std::string::npos;
        first.emplace(env_name, exact ? std::optional<std::string>(value) : std::nullopt);
    }

    check(veltrano::load_dotenv(directory()) == directory() / ".env");
    for (const auto& [name, value] : first) {
        const char* set = std::getenv(name.c_str());
        if (value) check(set != nullptr && *value == set);
        ::unsetenv(name.c_str());
    }
    return 0;
}
