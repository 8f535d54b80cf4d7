// Random bytes on an HTTP/1.1 connection, read as the connection reads them:
// the `H1Reader` of a session over a stream that hands the bytes out in
// pieces, heads and bodies (chunked or with a length, trailers, keep-alive
// requests one after another) through an `Exchange` and its route, until the
// connection would close. The first three bytes choose the piece size, the
// bound of the buffer and the memory budget; the rest is what the client sent.
//
// Checks: the buffer never holds more than its bound and the reader never
// more than the bound and one piece; the budget is never passed; a refusal of
// the framing is 400, 431, 501 or 503, the 4xx with an error body, and a line
// past the bound is refused only with the buffer full; a reply is 200, 400,
// 404, 413 or 503; once the connection ends, every byte taken from the budget
// is back.
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/http/read.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "core/http/exchange.hpp"
#include "core/http/h1_reader.hpp"

namespace {

using namespace veltrano;
namespace bhttp = boost::beast::http;

void check(bool condition) {
    if (!condition) std::abort();
}

// The client's bytes, handed out at most `piece` at a time, then the end.
class Pieces {
public:
    Pieces(std::string_view bytes, std::size_t piece) : rest_(bytes), piece_(piece) {}

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        if (rest_.empty()) {
            ec = boost::asio::error::eof;
            return 0;
        }
        ec = {};
        const std::size_t n =
            boost::asio::buffer_copy(buffers, boost::asio::buffer(rest_.data(), std::min(piece_, rest_.size())));
        rest_.remove_prefix(n);
        return n;
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        boost::system::error_code ec;
        const std::size_t n = read_some(buffers, ec);
        if (ec) throw boost::system::system_error(ec);
        return n;
    }

private:
    std::string_view rest_;
    std::size_t piece_;
};

constexpr std::size_t kLimits[] = {64, 256, 1024, http::kFramingLimit};
constexpr std::size_t kBudgets[] = {std::size_t{1} << 30, 512, 80 * 1024, 200 * 1024};
constexpr std::size_t kRouteLimit = 2048;

http::App make_app() {
    http::App app;
    app.router.add({"POST", "/echo", true, kRouteLimit, [](http::Request& req) {
                        check(req.body.size() <= kRouteLimit);
                        return http::Response::json(200, req.body);
                    }});
    app.router.add({"GET", "/status", false, 0, [](http::Request&) { return http::Response::json(200, "{}"); }});
    return app;
}

void check_held(const http::H1Reader& reader, std::size_t limit, const http::MemoryBudget& budget) {
    const auto& buffer = reader.buffer();
    check(buffer.size() <= limit && buffer.capacity() <= limit);
    check(reader.held() <= limit + http::kBodyPiece);
    check(budget.in_use() <= budget.limit());
}

void check_refusal(const http::Response& r, const http::H1Reader& reader, std::size_t limit) {
    check(r.status == 400 || r.status == 431 || r.status == 501 || r.status == 503);
    if (r.status != 503) check(r.body.starts_with("{\"error\":\"") && r.body.ends_with("\"}"));
    const bool past_bound = r.body == R"({"error":"Chunk-Zeile zu lang"})" ||
                            r.body == R"({"error":"Trailer der Anfrage zu groß"})";
    if (past_bound) check(reader.buffer().size() == limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const std::size_t piece = data[0] == 0 ? SIZE_MAX : data[0];
    const std::size_t limit = kLimits[data[1] % std::size(kLimits)];
    const auto budget = std::make_shared<http::MemoryBudget>(kBudgets[data[2] % std::size(kBudgets)]);
    Pieces client(std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3), piece);
    static const http::App app = make_app();
    {
        http::H1Reader reader(budget, limit);
        for (int requests = 0; requests < 64; ++requests) {
            reader.next_head();
            boost::system::error_code ec;
            bhttp::read_header(client, reader.buffer(), reader.parser(), ec);
            check_held(reader, limit, *budget);
            if (auto r = reader.refusal(ec)) {
                check_refusal(*r, reader, limit);
                break;
            }
            if (ec) break;
            if (auto r = reader.head_refusal()) {
                check_refusal(*r, reader, limit);
                break;
            }
            auto& parser = reader.parser();
            std::optional<std::uint64_t> length;
            if (const auto cl = parser.content_length()) length = *cl;
            http::Exchange exchange(app, reader.request(std::nullopt), length, budget);
            std::optional<http::Response> reply = exchange.begin();
            bool framing_refused = false;
            while (!reply && !parser.is_done() && !exchange.handler_due()) {
                if (!reader.next_piece()) {
                    reply = http::over_budget_reply();
                    break;
                }
                bhttp::read(client, reader.buffer(), parser, ec);
                check_held(reader, limit, *budget);
                if (auto r = reader.refusal(ec)) {
                    check_refusal(*r, reader, limit);
                    framing_refused = true;
                    break;
                }
                if (ec && ec != bhttp::error::need_buffer) break;
                reply = exchange.body(reader.body_read());
            }
            if (framing_refused || (ec && ec != bhttp::error::need_buffer)) break;
            if (!reply && parser.is_done()) reply = exchange.complete_body();
            if (!reply) reply = exchange.run_handler();
            const int s = reply->status;
            check(s == 200 || s == 400 || s == 404 || s == 413 || s == 503);
            if (!parser.is_done() || !parser.get().keep_alive()) break;
        }
        reader.release();
        check(reader.held() == 0);
    }
    check(budget->in_use() == 0);
    return 0;
}
