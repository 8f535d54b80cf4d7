/*
 * Opens loopback connections and exchanges raw bytes and HTTP/1.1 replies over them, in plain TCP
 * or TLS. connect_loopback() applies the Dial settings and is also the first step of RawTls, which
 * adds the handshake on top. Both ways of reading a whole reply, read_reply() and RawTls::reply(),
 * collect bytes until whole_reply_size() finds head and body complete. RawTls keeps surplus bytes
 * in pending_ for the next reply, while the functions on a bare descriptor hand back all they have
 * read.
 */
#include "support/raw_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace veltrano::testing {

namespace {

// Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs.
void set_limit(int fd, int option, std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// The value of the Content-Length line of `head`, whatever its case; 0 without one.
std::size_t content_length(std::string_view head) {
    // The leading line break ties the match to the start of a line, so the name inside another
    // header's value does not count.
    constexpr std::string_view kName = "\r\ncontent-length:";
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
        // The length is checked first because a string_view has no terminator that would stop the
        // comparison at its end.
        if (head.size() - at >= kName.size() && ::strncasecmp(head.data() + at, kName.data(), kName.size()) == 0)
            return std::strtoul(head.data() + at + kName.size(), nullptr, 10);
    }
    return 0;
}

}  // namespace

int connect_loopback(int port, const Dial& dial) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Set before connect, since TCP agrees on its window scaling during the handshake.
    if (dial.receive_buffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &dial.receive_buffer, sizeof dial.receive_buffer);
    if (dial.read_limit.count() > 0) set_limit(fd, SO_RCVTIMEO, dial.read_limit);
    if (dial.write_limit.count() > 0) set_limit(fd, SO_SNDTIMEO, dial.write_limit);
    bool ok = true;
    if (dial.source != nullptr) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        // The source port stays 0, which leaves its choice to the system.
        ok = ::inet_pton(AF_INET, dial.source, &from.sin_addr) == 1 &&
             ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!ok || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE
        // and by default end the test process. One call may take only part of the data, hence the
        // loop.
        const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string read_head(int fd) {
    std::string in;
    char buf[4096];
    // A read may go beyond the empty line, so the result can already hold the beginning of the
    // body.
    while (in.find("\r\n\r\n") == std::string::npos) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    return in;
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

std::size_t whole_reply_size(std::string_view in) {
    const auto end = in.find("\r\n\r\n");
    if (end == std::string_view::npos) return 0;
    // The head passed on keeps its last line break, which ends the number for strtoul. With
    // "HTTP/1.1 200 OK", "Content-Length: 5" and the body "hello", end is 34 and the whole is 34 +
    // 4 + 5 = 43 bytes.
    const std::size_t whole = end + 4 + content_length(in.substr(0, end + 2));
    return in.size() >= whole ? whole : 0;
}

std::string read_reply(int fd) {
    std::string in;
    char buf[4096];
    while (whole_reply_size(in) == 0) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    return in;
}

RawTls::RawTls(int port, std::string_view alpn, const Dial& dial) : ctx_(SSL_CTX_new(TLS_client_method())) {
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);
    // ALPN wants each name preceded by its length in one byte, so "h2" is sent as three bytes, the
    // first being 2.
    std::string protos(1, static_cast<char>(alpn.size()));
    protos.append(alpn);
    SSL_CTX_set_alpn_protos(ctx_, reinterpret_cast<const unsigned char*>(protos.data()),
                            static_cast<unsigned>(protos.size()));
    fd_ = connect_loopback(port, dial);
    if (fd_ < 0) return;
    // A client the machine keeps from its handshake for a while.
    std::this_thread::sleep_for(dial.hello_after);
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
        // A null ssl_ is what ok(), send() and receive() go by after a failed handshake; the
        // socket stays open until the destructor.
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
}

RawTls::~RawTls() {
    // SSL_set_fd leaves the descriptor with its caller, so SSL_free does not close it and it is
    // closed separately.
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (fd_ >= 0) ::close(fd_);
    SSL_CTX_free(ctx_);
}

void RawTls::set_read_limit(std::chrono::milliseconds limit) {
    if (fd_ >= 0) set_limit(fd_, SO_RCVTIMEO, limit);
}

bool RawTls::send(std::string_view bytes) {
    while (ssl_ != nullptr && !bytes.empty()) {
        const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return ssl_ != nullptr;
}

bool RawTls::receive(std::string& in) {
    char buf[16384];
    const int n = ssl_ == nullptr ? 0 : SSL_read(ssl_, buf, sizeof buf);
    if (n <= 0) return false;
    in.append(buf, static_cast<std::size_t>(n));
    return true;
}

RawReply RawTls::reply() {
    std::size_t whole = 0;
    // A reply that came along with the previous one is served from pending_ without a read. If
    // reading fails, the partial bytes stay there.
    while ((whole = whole_reply_size(pending_)) == 0)
        if (!receive(pending_)) return {};
    RawReply r;
    r.status_line = status_line(pending_);
    const auto space = r.status_line.find(' ');
    // In "HTTP/1.1 200 OK" the first space is at 8, and atoi reads 200 from offset 9 up to the
    // next space.
    r.status = space == std::string::npos ? 0 : std::atoi(r.status_line.c_str() + space + 1);
    const auto head = pending_.find("\r\n\r\n") + 4;
    r.body = pending_.substr(head, whole - head);
    pending_.erase(0, whole);
    return r;
}

}  // namespace veltrano::testing
