// Random paths through the route table. Checks each match against a second,
// plain reading: segments split at "/", the first route of the method with as
// many segments whose literals are equal and whose parameter segments are not
// empty, and the parameters with "%XX" decoded to their byte (a "%" without
// two hex digits kept, "+" kept).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/router.hpp"
#include "core/util/hex.hpp"

namespace {

using namespace veltrano;

void check(bool condition) {
    if (!condition) std::abort();
}

// Order matters, because the first fit wins: "/users/me" also fits "/users/{email}", which stands
// after it. The literal "a%2Fb" is compared undecoded, so "/a%2Fb/7" has two segments and fits the
// last pattern.
const char* const kPatterns[] = {
    "/users/me",          "/users/{email}",  "/users/{email}/active", "/partners/{id}/contact",
    "/partners/{id}/{x}", "/{a}/{b}/{c}/{d}", "/status",              "/a%2Fb/{id}",
};
const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE"};

// Built once and kept for the whole run, so route addresses stay comparable between a match and
// the plain reading.
const http::Router& router() {
    static const http::Router r = [] {
        http::Router out;
        for (const char* m : kMethods)
            for (const char* p : kPatterns) out.add({m, p, false, 0, {}});
        return out;
    }();
    return r;
}

// The path must start with "/", since the first character is dropped unread. Empty segments are
// kept: "/" gives one empty segment, "/users/" gives "users" and an empty one.
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> out;
    path.remove_prefix(1);
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return out;
        start = slash + 1;
    }
}

// Decodes in one pass, so a decoded "%" starts no new escape: "%2541" becomes "%41". It runs on
// single segments after the split, so "%2F" (2 * 16 + 15 = 47) puts a "/" into a parameter without
// dividing the path.
std::string plain_percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && s.size() - i >= 3 && hex_digit_value(s[i + 1]) >= 0 && hex_digit_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(s[i + 1]) * 16 + hex_digit_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view method = kMethods[data[0] % 4];
    const std::string_view path(reinterpret_cast<const char*>(data) + 1, size - 1);

    // The marker shows whether a failed match wrote to the parameters.
    std::vector<std::string> params{"untouched"};
    const http::Route* got = router().match(method, path, params);

    const http::Route* want = nullptr;
    std::vector<std::string> want_params;
    if (!path.empty() && path.front() == '/') {
        const auto segments = split(path);
        for (const auto& route : router().routes()) {
            if (route.method != method) continue;
            const auto pattern = split(route.pattern);
            if (pattern.size() != segments.size()) continue;
            // Fresh for each route, as a route can fail after collecting: "/users/x/contact" takes
            // "x" for "/users/{email}/active" before "contact" rules it out.
            std::vector<std::string> found;
            bool ok = true;
            for (std::size_t i = 0; i < pattern.size() && ok; ++i) {
                // Reading the first character needs a pattern without empty segments.
                if (pattern[i].front() == '{') {
                    ok = !segments[i].empty();
                    found.push_back(plain_percent_decode(segments[i]));
                } else {
                    ok = pattern[i] == segments[i];
                }
            }
            if (ok) {
                want = &route;
                want_params = std::move(found);
                break;
            }
        }
    }
    // Compares addresses, so a later route that also fits does not pass for the first.
    check(got == want);
    if (got != nullptr) check(params == want_params);
    else check(params.size() == 1 && params[0] == "untouched");
    return 0;
}
