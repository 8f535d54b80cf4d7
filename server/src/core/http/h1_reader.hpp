#pragma once
// The read side of an HTTP/1.1 connection without its socket: the buffer that
// holds what was read and not yet parsed, the request parser over it, the
// piece that a body is read into, and what a read that ended means for the
// connection. Every line the parser waits for (request line, header field,
// chunk size and extension, trailer field) fits in the buffer's bound or is
// refused: the connection holds at most that bound plus one piece, and both
// are taken from the memory budget of bodies before they are allocated. The
// session (`h1_session.cpp`) moves the bytes from the socket; used by one
// thread at a time.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/http/budget.hpp"
#include "core/http/types.hpp"

namespace veltrano::http {

// The request head as a whole, and each chunk line and the trailer.
inline constexpr std::size_t kFramingLimit = 32 * 1024;
// What one read of a body hands on at most.
inline constexpr std::size_t kBodyPiece = 64 * 1024;

// Takes from a lease what it allocates, before it allocates. A block that the
// budget refuses is a `std::length_error`, which Beast's reads turn into
// `buffer_overflow`.
template <class T>
class LeaseAllocator {
public:
    using value_type = T;
    explicit LeaseAllocator(MemoryBudget::Lease& lease) : lease_(&lease) {}
    template <class U>
    LeaseAllocator(const LeaseAllocator<U>& other) : lease_(other.lease_) {}

    T* allocate(std::size_t n) {
        if (!lease_->take(n * sizeof(T))) throw std::length_error("Speicherbudget ausgeschöpft");
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) {
        std::allocator<T>().deallocate(p, n);
        lease_->give(n * sizeof(T));
    }
    bool operator==(const LeaseAllocator& other) const { return lease_ == other.lease_; }

private:
    template <class U>
    friend class LeaseAllocator;
    MemoryBudget::Lease* lease_;
};

class H1Reader {
public:
    using Buffer = boost::beast::basic_flat_buffer<LeaseAllocator<char>>;
    using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

    // `budget` (none: unbounded) is shared by every connection and body of
    // the process; `limit` is the bound of the buffer and of the head;
    // `client` is who the budget counts the buffers for.
    explicit H1Reader(std::shared_ptr<MemoryBudget> budget, std::size_t limit = kFramingLimit,
                      std::string client = {});
    H1Reader(const H1Reader&) = delete;
    H1Reader& operator=(const H1Reader&) = delete;

    Buffer& buffer() { return buffer_; }
    const Buffer& buffer() const { return buffer_; }
    Parser& parser() { return *parser_; }
    const Parser& parser() const { return *parser_; }

    // A fresh parser for the next request's head; the bytes already read
    // stay, and the piece goes back.
    void next_head();
    // Points the parser's body at the piece, taken from the budget the first
    // time; false when the budget refuses it.
    bool next_piece();
    // What the last read of the body put into the piece.
    std::string_view body_read() const;
    // The piece itself, for reading what is thrown away; empty when the
    // budget refuses it.
    std::span<char> scratch();

    // The reply a read that ended with `ec` calls for: a line past the bound,
    // framing the parser cannot read, or no memory left for the buffer. None
    // when the read succeeded, or when the connection simply ends (closed or
    // timed out) and nothing is to be sent.
    std::optional<Response> refusal(boost::system::error_code ec) const;
    // The reply a complete head calls for before anything else is done with
    // the request; none when the request goes on.
    std::optional<Response> head_refusal() const;
    // The parsed head as the application sees it.
    Request request(std::optional<std::string> peer_ip) const;

    // Gives the buffer and the piece back at once; the connection reads no
    // further request.
    void release();
    // What the reader holds of the budget now.
    std::size_t held() const { return lease_.held(); }

private:
    // Whether the bytes held are a trailer rather than a chunk line: the
    // line of the last chunk is complete, the trailer after it is not.
    bool holds_trailer() const;

    std::size_t limit_;
    MemoryBudget::Lease lease_;  // outlives the buffer and the piece, which give back to it
    Buffer buffer_;
    std::unique_ptr<char[]> piece_;
    std::optional<Parser> parser_;
};

}  // namespace veltrano::http
