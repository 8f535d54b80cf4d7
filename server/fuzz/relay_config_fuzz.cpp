// Random bytes as the downloaded relay configuration document. An address
// that comes out is never empty, valid UTF-8, has no white space before it
// and no "/" at its end (white space that stood before removed slashes
// stays); one without white space at its end comes out the same from a
// document, object or array, that holds nothing but it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/util/utf8.hpp"
#include "relay/relay_discovery.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    const auto url = veltrano::relay_url_from_config(document);
    if (!url) return 0;
    check(!url->empty() && url->back() != '/' && veltrano::is_valid_utf8(*url));
    const std::string_view trimmed = veltrano::trim_unicode_white_space(*url);
    check(trimmed.data() == url->data());
    if (trimmed.size() != url->size()) return 0;
    std::string again = "{\"relay_url\":";
    veltrano::json::write_string(again, *url);
    again += '}';
    check(veltrano::relay_url_from_config(again) == url);
    check(veltrano::relay_url_from_config("[" + again.substr(13, again.size() - 14) + "]") == url);
    return 0;
}
