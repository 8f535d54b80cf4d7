/*
 * Drives an nghttp2 client session over one TLS connection, without a thread of its own. After the
 * constructor has sent the settings, `submit` only queues requests; `pump_until` moves the bytes,
 * alternating between flushing the session's output and feeding it what arrived. Meanwhile the
 * callbacks record statuses and closed streams in `Impl`, where the caller's condition can read
 * them. The constructor reports failure only through `ok`, which has to be true before `submit`,
 * as that uses the session unchecked.
 */
#include "support/h2_client.hpp"

#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <cstring>

#include "support/raw_client.hpp"

namespace veltrano::testing {

struct H2Client::Impl {
    explicit Impl(int port) : tls(port, "h2", {.read_limit = std::chrono::milliseconds(0)}) {}

    RawTls tls;
    nghttp2_session* session = nullptr;
    bool failed = false;
    std::map<std::int32_t, int> statuses;
    std::map<std::int32_t, bool> closed;
    std::map<std::int32_t, std::pair<std::string, std::size_t>> bodies;  // what is left to send

    ~Impl() {
        if (session != nullptr) nghttp2_session_del(session);
    }

    // Called by nghttp2 when it can send DATA. For a body of 20000 bytes and a `length` of 16384
    // it gives 16384 bytes, then 3616 with the EOF flag; an empty body gives 0 bytes and EOF at
    // once.
    static ssize_t read_body(nghttp2_session*, std::int32_t stream, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source*, void* user) {
        auto& [body, offset] = static_cast<Impl*>(user)->bodies[stream];
        const std::size_t n = std::min(length, body.size() - offset);
        std::memcpy(buf, body.data() + offset, n);
        offset += n;
        if (offset == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    bool flush() {
        while (true) {
            const std::uint8_t* data = nullptr;
            const ssize_t n = nghttp2_session_mem_send(session, &data);
            if (n < 0) return false;
            if (n == 0) return true;
            // nghttp2 keeps `data` valid only until the next send call, so the whole piece is
            // written before the outer loop goes round.
            std::size_t sent = 0;
            while (sent < static_cast<std::size_t>(n)) {
                const int w = SSL_write(tls.ssl(), data + sent, static_cast<int>(n - sent));
                if (w <= 0) return false;
                sent += static_cast<std::size_t>(w);
            }
        }
    }
};

H2Client::H2Client(int port, std::uint32_t stream_window) : impl_(std::make_unique<Impl>(port)) {
    auto& m = *impl_;
    if (!m.tls.ok()) return;
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_on_header_callback(
        cb, [](nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
               const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
            // A final status overwrites that of an interim reply such as 103 on the same stream.
            if (frame->hd.type == NGHTTP2_HEADERS && std::string_view(reinterpret_cast<const char*>(name), namelen) == ":status")
                static_cast<Impl*>(user)->statuses[frame->hd.stream_id] =
                    std::stoi(std::string(reinterpret_cast<const char*>(value), valuelen));
            return 0;
        });
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, [](nghttp2_session*, std::int32_t stream, std::uint32_t,
                                                                  void* user) {
        static_cast<Impl*>(user)->closed[stream] = true;
        return 0;
    });
    nghttp2_session_client_new(&m.session, cb, &m);
    // The session has its own copy of the callbacks.
    nghttp2_session_callbacks_del(cb);
    const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, stream_window}};
    nghttp2_submit_settings(m.session, NGHTTP2_FLAG_NONE, settings, 1);
    m.failed = !m.flush();
}

H2Client::~H2Client() = default;

bool H2Client::ok() const { return impl_->tls.ok() && impl_->session != nullptr && !impl_->failed; }

std::int32_t H2Client::submit(const std::string& method, const std::string& path,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              const std::optional<std::string>& body) {
    // HTTP/2 requires the pseudo-headers, those with a colon, before the ordinary ones.
    std::vector<std::pair<std::string, std::string>> all = {
        {":method", method}, {":scheme", "https"}, {":authority", "127.0.0.1"}, {":path", path}};
    all.insert(all.end(), headers.begin(), headers.end());
    if (body) all.emplace_back("content-length", std::to_string(body->size()));
    std::vector<nghttp2_nv> nva;
    // The entries point into the strings of `all`, which must not grow from here on. Without the
    // no-copy flags nghttp2 copies the texts at submission, so both vectors may end with this
    // call.
    for (auto& [n, v] : all)
        nva.push_back({reinterpret_cast<std::uint8_t*>(n.data()), reinterpret_cast<std::uint8_t*>(v.data()), n.size(),
                       v.size(), NGHTTP2_NV_FLAG_NONE});
    nghttp2_data_provider provider{};
    provider.read_callback = &Impl::read_body;
    const std::int32_t id =
        nghttp2_submit_request(impl_->session, nullptr, nva.data(), nva.size(), body ? &provider : nullptr, nullptr);
    // Early enough although it follows the submission, since `read_body` looks here only once a
    // flush sends.
    if (id > 0 && body) impl_->bodies[id] = {*body, 0};
    return id;
}

bool H2Client::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto& m = *impl_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (!ok() || !m.flush() || std::chrono::steady_clock::now() >= deadline) return false;
        // Bytes OpenSSL has already decrypted do not show on the socket, so polling for them could
        // wait in vain.
        if (SSL_pending(m.tls.ssl()) == 0) {
            pollfd p{m.tls.fd(), POLLIN, 0};
            // A short wait, so that the condition and the deadline are looked at again at least
            // about every 50 ms on a silent connection.
            if (::poll(&p, 1, 50) == 0) continue;
        }
        std::uint8_t buf[16384];
        const int n = SSL_read(m.tls.ssl(), buf, sizeof buf);
        if (n <= 0 || nghttp2_session_mem_recv(m.session, buf, static_cast<std::size_t>(n)) < 0) {
            m.failed = true;
            // Asked once more, since callbacks may have run for frames ahead of the error.
            return done();
        }
    }
    return true;
}

int H2Client::status(std::int32_t stream) const {
    const auto it = impl_->statuses.find(stream);
    return it == impl_->statuses.end() ? 0 : it->second;
}

bool H2Client::closed(std::int32_t stream) const { return impl_->closed.contains(stream); }

}  // namespace veltrano::testing
