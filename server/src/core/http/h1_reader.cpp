/*
 * Feeds Beast's request parser from a bounded buffer and turns the outcome of a read into a ready
 * reply or into silence. The buffer and the body piece draw on one lease, so what the connection
 * holds shows up in the memory budget. For a request the session calls next_head, reads the head,
 * asks refusal and head_refusal, and takes the request; next_piece then comes before a body read
 * and body_read after it.
 */
#include "core/http/h1_reader.hpp"

#include <boost/beast/http/error.hpp>

#include "core/http/exchange.hpp"
#include "core/util/text.hpp"

namespace veltrano::http {

namespace {

namespace bhttp = boost::beast::http;

// The message goes into the JSON unescaped, so it must hold no quote, backslash or control
// character.
Response refused(int status, std::string_view message) {
    return Response::json(status, "{\"error\":\"" + std::string(message) + "\"}");
}

// A transfer coding list that is exactly "chunked"; anything else layered
// on it would be ignored by the parser and read as plain data.
bool chunked_only(std::string_view value) { return ascii_iequal(trim_blanks_and_tabs(value), "chunked"); }

}  // namespace

H1Reader::H1Reader(std::shared_ptr<MemoryBudget> budget, std::size_t limit, std::string client)
    : limit_(limit), lease_(std::move(budget), std::move(client)), buffer_(limit, LeaseAllocator<char>(lease_)) {
    // The parser has to exist before the first read, since parser() dereferences it unchecked.
    next_head();
}

void H1Reader::next_head() {
    if (piece_) {
        piece_.reset();
        // Given back after the free, so the budget does not count less than the connection holds.
        lease_.give(kBodyPiece);
    }
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limit_));
    parser_->body_limit(boost::none);  // the route's limit is applied to the decoded body
}

bool H1Reader::next_piece() {
    if (scratch().empty()) return false;
    auto& body = parser_->get().body();
    // A read moves the pointer on and shrinks the size, so both are set anew before the next one.
    body.data = piece_.get();
    body.size = kBodyPiece;
    return true;
}

std::string_view H1Reader::body_read() const {
    // The size left is what the read did not fill: 65000 left of 65536 means 536 bytes arrived.
    return std::string_view(piece_.get(), kBodyPiece - parser_->get().body().size);
}

std::span<char> H1Reader::scratch() {
    if (!piece_) {
        // Nothing is allocated unless the lease grants it; a later call finds the piece there and
        // takes nothing more.
        if (!lease_.take(kBodyPiece)) return {};
        piece_.reset(new char[kBodyPiece]);
    }
    return {piece_.get(), kBodyPiece};
}

std::optional<Response> H1Reader::refusal(boost::system::error_code ec) const {
    if (!ec || ec == bhttp::error::need_buffer) return std::nullopt;
    if (ec == bhttp::error::header_limit) return refused(431, "Anfragekopf zu groß");
    if (ec == bhttp::error::buffer_overflow) {
        // Short of its bound the buffer could not grow: the budget is spent.
        if (buffer_.size() < limit_) return over_budget_reply();
        // The buffer is full here, and what the parser was waiting for decides between the three
        // replies.
        if (!parser_->is_header_done()) return refused(431, "Anfragekopf zu groß");
        if (holds_trailer()) return refused(431, "Trailer der Anfrage zu groß");
        return refused(400, "Chunk-Zeile zu lang");
    }
    // A time-out or a closed socket gets no answer.
    if (ec.category() != bhttp::make_error_code(bhttp::error::bad_target).category() ||
        ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message)
        return std::nullopt;
    // What remains are errors of Beast's HTTP parser on a connection that is still open, so an
    // answer can reach the client.
    return refused(400, "ungültige Anfrage");
}

bool H1Reader::holds_trailer() const {
    std::string_view held(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    // The line end that closes the data of the chunk before.
    if (held.starts_with("\r\n")) held.remove_prefix(2);
    // Held bytes "\r\n5;ext" have no line end after the first and are a chunk line; "\r\n0\r\nX-A:
    // b" has one and is a trailer.
    return parser_->chunked() && held.find("\r\n") != std::string_view::npos;
}

std::optional<Response> H1Reader::head_refusal() const {
    const auto& msg = parser_->get();
    if (msg.version() >= 11 && msg.find(bhttp::field::host) == msg.end()) return refused(400, "ungültige Anfrage");
    if (const auto te = msg.find(bhttp::field::transfer_encoding); te != msg.end() && !chunked_only(te->value()))
        return refused(501, "Transfer-Encoding wird nicht unterstützt");
    return std::nullopt;
}

Request H1Reader::request(std::optional<std::string> peer_ip) const {
    const auto& msg = parser_->get();
    Request req;
    req.method = std::string(msg.method_string());
    split_target(msg.target(), req);
    for (const auto& field : msg) req.headers.push_back({ascii_lower(field.name_string()), std::string(field.value())});
    req.peer_ip = std::move(peer_ip);
    return req;
}

void H1Reader::release() {
    // Cleared first, because shrinking keeps room for readable bytes; the parser stays, as the
    // session still asks it whether the request was done.
    buffer_.clear();
    buffer_.shrink_to_fit();
    if (piece_) {
        piece_.reset();
        lease_.give(kBodyPiece);
    }
}

}  // namespace veltrano::http
