// Random request bodies through the HTTP layer's body path as a connection
// drives it: the head with a declared length (or none) and a Content-Encoding
// (one coding, "identity" among others, two codings, unknown ones, any case),
// the body in pieces of a size the input chooses, the decoded-size limit, then
// the JSON decoding of the login body. The first four bytes choose coding,
// piece size, declared length and limit; the rest is the body as sent.
//
// Checks: every reply is 200 (decoded), 400 (undecodable) or 413 with its
// exact text; the decoded body held never passes the limit by more than one
// decoder output block; the handler gets all of it, and the exchange holds
// none of it once the handler has run; an uncoded body is refused exactly
// when it is longer than the limit and otherwise reaches the handler byte for
// byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "api/records/account_bodies.hpp"
#include "core/http/exchange.hpp"
#include "core/json/route.hpp"

namespace {

using namespace veltrano;

void check(bool condition) {
    if (!condition) std::abort();
}

const char* const kCodings[] = {
    nullptr, "identity", "gzip", "x-gzip", "deflate", "br", "zstd", "GZip", "gzip, identity",
    " identity ,br ", "gzip, br", "zstd,zstd", "compress", "", ",", "deflate;q=1",
};
constexpr std::size_t kLimits[] = {0, 1, 16, 1024, 65536};
constexpr std::size_t kBlock = 64 * 1024;  // the decoders' output block

http::App make_app(std::size_t limit, std::string& seen) {
    http::App app;
    app.router.add({"POST", "/login", true, limit,
                    json::with_body<api::LoginRequest>([&seen](http::Request& req, api::LoginRequest& body) {
                        check(req.body.size() <= req.body.capacity());
                        seen = req.body;
                        return http::Response::text(200, body.email);
                    })});
    return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const char* coding = kCodings[data[0] % std::size(kCodings)];
    const std::size_t piece = data[1] == 0 ? SIZE_MAX : data[1];
    const std::string_view body(reinterpret_cast<const char*>(data) + 4, size - 4);
    const std::size_t limit = kLimits[data[3] % std::size(kLimits)];
    std::optional<std::uint64_t> declared;
    switch (data[2] % 4) {
        case 0: break;
        case 1: declared = body.size(); break;
        case 2: declared = limit + 1; break;
        default: declared = data[2]; break;
    }

    std::string seen;
    const http::App app = make_app(limit, seen);
    http::Request request;
    request.method = "POST";
    request.path = "/api/login";
    request.headers.push_back({"content-type", "application/json"});
    if (coding != nullptr) request.headers.push_back({"content-encoding", coding});
    static const auto budget = std::make_shared<http::MemoryBudget>(std::size_t{256} << 20);
    http::Exchange exchange(app, std::move(request), declared, budget);

    std::optional<http::Response> reply = exchange.begin();
    for (std::size_t at = 0; !reply && at < body.size(); at += piece) {
        reply = exchange.body(body.substr(at, piece));
        check(exchange.request().body.size() <= limit + kBlock);
    }
    if (!reply) reply = exchange.complete_body();
    check(exchange.request().body.size() <= limit + kBlock);
    const std::size_t decoded = exchange.request().body.size();
    if (!reply) reply = exchange.run_handler();

    const http::Response& r = *reply;
    check(r.status == 200 || r.status == 400 || r.status == 413);
    if (r.status == 413) {
        const bool declared_over = declared && *declared > limit;
        const std::string allowed = "erlaubt sind höchstens " + std::to_string(limit) + " Bytes\"}";
        const std::string known =
            "{\"error\":\"Anfrage zu groß (" + std::to_string(declared.value_or(0)) + " Bytes): " + allowed;
        const std::string counted = "{\"error\":\"Anfrage zu groß: " + allowed;
        check(r.body == (declared_over ? known : counted));
    }
    // The handler saw the whole decoded body, which went back as it returned.
    if (r.status == 200) check(seen.size() <= limit && seen.size() == decoded && exchange.request().body.empty());

    const bool uncoded = coding == nullptr || std::string_view(coding) == "identity" || std::string_view(coding) == "" ||
                         std::string_view(coding) == ",";
    if (uncoded && !(declared && *declared > limit)) {
        check((r.status == 413) == (body.size() > limit));
        if (r.status == 200) check(seen == body);
    }
    return 0;
}
