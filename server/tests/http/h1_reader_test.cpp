// The HTTP/1.1 read side without a socket, fed one byte at a time as a slow
// client sends: a chunked body whose last chunk is followed by the first
// byte of its trailer, the input on which a debug build of Beast's parser
// stops on an assertion of its own (it expects five bytes where four are
// held), is read by the parser the server runs as the framing says.
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/http/read.hpp>
#include <string>
#include <string_view>

#include "core/http/cors.hpp"
#include "core/http/exchange.hpp"
#include "core/http/h1_reader.hpp"

using namespace veltrano::http;
namespace bhttp = boost::beast::http;

namespace {

// The client's bytes, one at a time, then the end.
class OneByteAtATime {
public:
    explicit OneByteAtATime(std::string_view bytes) : rest_(bytes) {}
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        if (rest_.empty()) {
            ec = boost::asio::error::eof;
            return 0;
        }
        ec = {};
        const std::size_t n = boost::asio::buffer_copy(buffers, boost::asio::buffer(rest_.data(), 1));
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
};

struct Outcome {
    std::string reply;  // "" when the connection ended without one
    std::string body;
};

// One request read as a session reads it: head, body in pieces, the handler.
Outcome read_one(std::string_view bytes, const std::shared_ptr<MemoryBudget>& budget) {
    App app{build_cors_policy(false, {}), {}};
    app.router.add({"POST", "/echo", true, 2048, [](Request& req) { return Response::json(200, req.body); }});
    OneByteAtATime client(bytes);
    H1Reader reader(budget, 256);
    boost::system::error_code ec;
    bhttp::read_header(client, reader.buffer(), reader.parser(), ec);
    if (ec) return {};
    Exchange exchange(app, reader.request(std::nullopt), std::nullopt, budget);
    if (auto early = exchange.begin()) return {std::to_string(early->status), early->body};
    while (!reader.parser().is_done()) {
        if (!reader.next_piece()) return {"503", {}};
        bhttp::read(client, reader.buffer(), reader.parser(), ec);
        if (auto refused = reader.refusal(ec)) return {std::to_string(refused->status), refused->body};
        if (ec && ec != bhttp::error::need_buffer) return {};
        if (auto refused = exchange.body(reader.body_read())) return {std::to_string(refused->status), refused->body};
    }
    if (auto refused = exchange.complete_body()) return {std::to_string(refused->status), refused->body};
    const Response r = exchange.run_handler();
    return {std::to_string(r.status), r.body};
}

}  // namespace

TEST(H1Reader, TheLastChunkWithOneByteOfItsTrailerIsReadByteByByte) {
    const std::string head =
        "POST /api/echo HTTP/1.1\r\nHost:\r\nContent-Type:o/json\r\nTransfer-Encoding:chunked\r\n\r\n";
    struct Case {
        const char* what;
        std::string body;
        Outcome expected;
    } cases[] = {
        // The fuzz input: the trailer never ends, so no request is complete.
        {"trailer cut after one byte", "0\r\n{", {"", ""}},
        {"trailer of one field", "0\r\nX: y\r\n\r\n", {"200", ""}},
        {"data, then a trailer", "2\r\n{}\r\n0\r\nX: y\r\n\r\n", {"200", "{}"}},
        {"a trailer field without a colon", "0\r\n{\r\n\r\n", {"400", R"({"error":"ungültige Anfrage"})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto budget = std::make_shared<MemoryBudget>(std::size_t{1} << 30);
        const Outcome got = read_one(head + c.body, budget);
        EXPECT_EQ(got.reply, c.expected.reply);
        EXPECT_EQ(got.body, c.expected.body);
        EXPECT_EQ(budget->in_use(), 0u);
    }
}
