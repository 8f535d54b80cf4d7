#pragma once
// Connections a test drives byte by byte, to send what no library client
// would (framing broken on purpose, bodies held open, lines that never end):
// TCP to 127.0.0.1 from a loopback address of the test's choice, TLS over it
// with the server's certificate unchecked and the protocol chosen by ALPN,
// and an HTTP/1.1 exchange read as far as its Content-Length.
#include <openssl/types.h>

#include <chrono>
#include <string>
#include <string_view>

namespace veltrano::testing {

// How a connection is made. A zero limit lets that operation wait as long
// as it takes.
struct Dial {
    const char* source = nullptr;                 // loopback address it comes from; none: the system's choice
    std::chrono::milliseconds read_limit{5000};   // a read that gets nothing within it fails
    std::chrono::milliseconds write_limit{0};     // a write that moves nothing within it fails
    int receive_buffer = 0;                       // bytes, set before connecting; 0: the system's
    std::chrono::milliseconds hello_after{0};     // RawTls: connected, it waits this long before its handshake
};

// A TCP connection to 127.0.0.1:`port`; -1 when it could not be made.
int connect_loopback(int port, const Dial& dial = {});

// Sends all of `data`; whether it all went.
bool send_all(int fd, std::string_view data);

// What arrives on `fd` up to the end of a reply's head (an empty line), or
// until the connection ends or a read gets nothing within its limit.
std::string read_head(int fd);

// The first line of `reply`, without its line end.
std::string status_line(const std::string& reply);

// How many bytes the HTTP/1.1 reply that `in` begins with takes, its head
// and as many body bytes as its Content-Length says; 0 while not all of it
// has arrived.
std::size_t whole_reply_size(std::string_view in);

// What arrives on `fd` up to the end of a whole reply (whole_reply_size),
// or until the connection ends or a read gets nothing within its limit.
std::string read_reply(int fd);

// One HTTP/1.1 reply as a raw client reads it: the status line and the body
// as long as the Content-Length says; status 0 when no whole reply came.
struct RawReply {
    int status = 0;
    std::string status_line;
    std::string body;
};

// A TLS connection to 127.0.0.1:`port` that offers `alpn` ("http/1.1" or
// "h2"); ok() when the handshake succeeded.
class RawTls {
public:
    RawTls(int port, std::string_view alpn, const Dial& dial = {});
    ~RawTls();
    RawTls(const RawTls&) = delete;
    RawTls& operator=(const RawTls&) = delete;

    bool ok() const { return ssl_ != nullptr; }
    int fd() const { return fd_; }
    // For a test that drives the connection itself (non-blocking, partial writes).
    SSL* ssl() const { return ssl_; }
    // A read that gets nothing within `limit` fails from now on.
    void set_read_limit(std::chrono::milliseconds limit);

    // Sends all of `bytes`; whether it all went.
    bool send(std::string_view bytes);
    // Adds what arrives to `in`; false once the connection ended or a read
    // got nothing within its limit.
    bool receive(std::string& in);
    // The next HTTP/1.1 reply (after `send` of a request).
    RawReply reply();

private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    std::string pending_;  // read past the last reply
};

}  // namespace veltrano::testing
