// Random bytes as the certificate-expiry file, read by the start-up check
// with the log going to /dev/null, at a moment that the input chooses between
// 1970 and 2260 (a machine's clock, moved as tests move it). Besides "no crash, no overflow" the parse of the
// file's date-time must give a point that writes back to a text of the same
// moment.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/tls.hpp"
#include "core/util/log.hpp"
#include "core/util/time.hpp"
#include "fuzz_temp_dir.hpp"

namespace {

using namespace veltrano;

void check(bool condition) {
    if (!condition) std::abort();
}

const std::filesystem::path& directory() {
    static const fuzz::FuzzTempDir dir = [] {
        std::FILE* sink = std::fopen("/dev/null", "w");
        if (sink == nullptr) std::abort();
        log::install_log_stream(sink, "trace", false);
        return fuzz::FuzzTempDir("cert-expiry-fuzz");
    }();
    return dir.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    std::int64_t raw = 0;
    std::memcpy(&raw, data, 8);
    constexpr std::int64_t kFirst = 0;
    constexpr std::int64_t kSpan = 9151488000;  // to 2260-01-01
    const std::int64_t second = kFirst + static_cast<std::int64_t>(static_cast<std::uint64_t>(raw) % kSpan);
    const auto at = std::chrono::sys_seconds(std::chrono::seconds(second));
    const std::string_view content(reinterpret_cast<const char*>(data) + 8, size - 8);
    {
        std::ofstream out(directory() / kTlsExpiryFile, std::ios::binary | std::ios::trunc);
        out << content;
    }
    check_certificate_expiry(directory(), std::chrono::time_point_cast<std::chrono::nanoseconds>(at));

    if (const auto parsed = parse_rfc3339(content)) check(parse_rfc3339(rfc3339(*parsed)) == parsed);
    return 0;
}
