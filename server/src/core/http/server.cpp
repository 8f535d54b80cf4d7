// The network side of the HTTP layer: listener, workers, TLS handshake with
// ALPN, HTTP/1.1 connections (Beast) and HTTP/2 connections (nghttp2 through
// `H2Connection`). What a request means is decided by `Exchange`.
#include "core/http/server.hpp"

#include <fmt/format.h>
#include <strings.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/http/budget.hpp"
#include "core/http/exchange.hpp"
#include "core/http/h2.hpp"
#include "core/http/handler_pool.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace veltrano::http {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using SslStream = beast::ssl_stream<beast::tcp_stream>;
using Slot = std::shared_ptr<ConnectionBudget::Slot>;
using namespace std::chrono_literals;

// Long enough for any client that means to talk, short enough that
// connections opened and left half-way do not pile up.
constexpr auto kHandshakeTimeout = 3s;
constexpr auto kFirstHeadTimeout = 10s;
constexpr auto kKeepAliveTimeout = 5s;  // idle time between requests on one connection
constexpr auto kWriteTimeout = 120s;
constexpr auto kShutdownTimeout = 2s;
constexpr auto kH2StalledTimeout = 60s;
constexpr auto kLingerTimeout = 2s;
constexpr std::size_t kLingerLimit = 4 * 1024 * 1024;
constexpr std::uint32_t kHeadLimit = 32 * 1024;
constexpr std::size_t kBodyPiece = 64 * 1024;
constexpr auto kTroubleLogInterval = 10s;
// Descriptors kept free of connections for the databases, backups, the log
// and the relay client: at least this many, or an eighth of the limit.
constexpr std::size_t kDescriptorReserve = 64;

// after_send actions run on the worker after the reply; one that fails must
// not end the worker.
void run_after_send(std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        log::error(log::kHttp, "Nacharbeit nach einer Antwort fehlgeschlagen: {}", e.what());
    } catch (...) {
        log::error(log::kHttp, "Nacharbeit nach einer Antwort fehlgeschlagen");
    }
}

template <class Executor>
void post_after_send(const Executor& ex, std::function<void()> fn) {
    if (!fn) return;
    net::post(ex, [fn = std::move(fn)]() mutable { run_after_send(fn); });
}

std::optional<std::string> peer_text(const tcp::socket& socket) {
    boost::system::error_code ec;
    const auto ep = socket.remote_endpoint(ec);
    if (ec) return std::nullopt;
    const auto addr = ep.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped())
        return net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6()).to_string();
    return addr.to_string();
}

int select_alpn(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
                void*) {
    // Our preference comes first, so a client offering both gets h2.
    static const unsigned char ours[] = "\x02h2\x08http/1.1";
    unsigned char* selected = nullptr;
    unsigned char selected_len = 0;
    if (SSL_select_next_proto(&selected, &selected_len, ours, sizeof(ours) - 1, in, inlen) != OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = selected;
    *outlen = selected_len;
    return SSL_TLSEXT_ERR_OK;
}

// What every connection of one server shares besides its worker's App.
struct Services {
    HandlerPool* handlers = nullptr;
    std::shared_ptr<MemoryBudget> bodies;
    std::chrono::steady_clock::duration body_timeout = 30s;  // per piece of a request body
};

// A transfer coding list that is exactly "chunked"; anything else layered
// on it would be ignored by the parser and read as plain data.
bool chunked_only(std::string_view value) {
    return ascii_iequal(trim_blanks_and_tabs(value), "chunked");
}

// ---------------------------------------------------------------- HTTP/1.1

template <class Stream>
class H1Session : public std::enable_shared_from_this<H1Session<Stream>> {
public:
    H1Session(Stream stream, const App& app, Services services, std::optional<std::string> peer, Slot slot)
        : stream_(std::move(stream)), app_(app), services_(std::move(services)), peer_(std::move(peer)),
          slot_(std::move(slot)), piece_(kBodyPiece) {}

    void run() {
        slot_->set_established();
        slot_->on_evict([weak = this->weak_from_this(), ex = stream_.get_executor()] {
            net::post(ex, [weak] {
                if (auto self = weak.lock()) self->evict();
            });
        });
        read_head();
    }

private:
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

    // A newer connection took this one's place: closed now unless a request
    // is in progress, whose reply still goes out (`read_head` closes then).
    void evict() {
        if (slot_->busy()) return;
        lowest().close();
    }

    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    void read_head() {
        slot_->set_busy(false);
        if (slot_->evicted()) return close(true);
        exchange_.reset();
        parser_.emplace();
        parser_->header_limit(kHeadLimit);
        parser_->body_limit(boost::none);  // the route's limit is applied to the decoded body
        lowest().expires_after(first_ ? kFirstHeadTimeout : kKeepAliveTimeout);
        bhttp::async_read_header(stream_, buffer_, *parser_,
                                 beast::bind_front_handler(&H1Session::on_head, this->shared_from_this()));
    }

    void on_head(beast::error_code ec, std::size_t) {
        if (ec == bhttp::error::header_limit) return reject(bhttp::status::request_header_fields_too_large);
        if (ec && ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
            ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
            return reject(bhttp::status::bad_request);
        if (ec) return close(ec == bhttp::error::end_of_stream);
        slot_->set_busy(true);
        first_ = false;
        auto& msg = parser_->get();
        if (msg.version() >= 11 && msg.find(bhttp::field::host) == msg.end()) return reject(bhttp::status::bad_request);
        if (const auto te = msg.find(bhttp::field::transfer_encoding); te != msg.end() && !chunked_only(te->value()))
            return reject(bhttp::status::not_implemented);
        Request req;
        req.method = std::string(msg.method_string());
        split_target(msg.target(), req);
        for (const auto& field : msg)
            req.headers.push_back({ascii_lower(field.name_string()), std::string(field.value())});
        req.peer_ip = peer_;
        keep_alive_ = msg.keep_alive();
        std::optional<std::uint64_t> length;
        if (const auto cl = parser_->content_length()) length = *cl;
        exchange_.emplace(app_, std::move(req), length, services_.bodies);

        if (auto early = exchange_->begin()) return send(std::move(*early));
        if (parser_->is_done()) return dispatch();
        const auto expect = msg[bhttp::field::expect];
        if (expect.size() == 12 && ::strncasecmp(expect.data(), "100-continue", 12) == 0) {
            continue_.emplace(bhttp::status::continue_, msg.version());
            lowest().expires_after(kWriteTimeout);
            bhttp::async_write(stream_, *continue_,
                               [self = this->shared_from_this()](beast::error_code wec, std::size_t) {
                                   if (wec) return self->close(false);
                                   self->read_body();
                               });
            return;
        }
        read_body();
    }

    void read_body() {
        auto& body = parser_->get().body();
        body.data = piece_.data();
        body.size = piece_.size();
        lowest().expires_after(services_.body_timeout);
        bhttp::async_read(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&H1Session::on_body, this->shared_from_this()));
    }

    void on_body(beast::error_code ec, std::size_t) {
        if (ec == bhttp::error::need_buffer) ec = {};
        // A body the parser cannot read (a broken chunk, say) gets its answer
        // before the connection ends; a time-out or a closed socket does not.
        if (ec && ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category() &&
            ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
            return reject(bhttp::status::bad_request);
        if (ec) return close(false);
        const std::size_t used = piece_.size() - parser_->get().body().size;
        if (auto refused = exchange_->body(std::string_view(piece_.data(), used))) return send(std::move(*refused));
        if (exchange_->handler_due()) return run_handler();
        if (parser_->is_done()) return dispatch();
        read_body();
    }

    void dispatch() {
        if (auto refused = exchange_->complete_body()) return send(std::move(*refused));
        run_handler();
    }

    // The handler runs on the handler pool; its reply comes back to this
    // connection's thread. Nothing else happens on the connection meanwhile.
    void run_handler() {
        if (services_.handlers == nullptr) return send(exchange_->run_handler());
        services_.handlers->post([self = this->shared_from_this()] {
            auto reply = std::make_shared<Response>(self->exchange_->run_handler());
            net::post(self->stream_.get_executor(), [self, reply] { self->send(std::move(*reply)); });
        });
    }

    void send(Response r) {
        // A reply given before the body was read ends the connection: the
        // rest of the body would otherwise be taken for the next request.
        const bool close_after = !keep_alive_ || !parser_->is_done();
        res_.emplace();
        res_->version(parser_->get().version());
        res_->result(static_cast<unsigned>(r.status));
        if (!r.content_type.empty()) res_->set(bhttp::field::content_type, r.content_type);
        for (const auto& h : r.headers) res_->insert(h.name, h.value);
        res_->body() = std::move(r.body);
        res_->keep_alive(!close_after);
        res_->prepare_payload();
        after_send_ = std::move(r.after_send);
        lowest().expires_after(kWriteTimeout);
        bhttp::async_write(stream_, *res_,
                           [self = this->shared_from_this(), close_after](beast::error_code ec, std::size_t) {
                               post_after_send(self->stream_.get_executor(), std::move(self->after_send_));
                               self->after_send_ = nullptr;
                               if (ec) return self->close(false);
                               if (close_after && !self->parser_->is_done()) return self->linger(0);
                               if (close_after) return self->close(true);
                               self->read_head();
                           });
    }

    // A head that cannot be parsed: the connection cannot go on after it.
    void reject(bhttp::status status) {
        res_.emplace(status, 11);
        res_->keep_alive(false);
        res_->prepare_payload();
        lowest().expires_after(kShutdownTimeout);
        bhttp::async_write(stream_, *res_, [self = this->shared_from_this()](beast::error_code, std::size_t) {
            self->close(false);
        });
    }

    // The reply came before the whole body: read on and throw the rest away
    // for a while, so that closing does not reset the connection before the
    // client has read the reply.
    void linger(std::size_t discarded) {
        if (discarded > kLingerLimit) return close(false);
        lowest().expires_after(kLingerTimeout);
        stream_.async_read_some(net::buffer(piece_),
                                [self = this->shared_from_this(), discarded](beast::error_code ec, std::size_t n) {
                                    if (ec) return self->close(false);
                                    self->linger(discarded + n);
                                });
    }

    void close(bool graceful) {
        if constexpr (kTls) {
            if (graceful) {
                lowest().expires_after(kShutdownTimeout);
                stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                    beast::error_code ignored;
                    self->lowest().socket().close(ignored);
                });
                return;
            }
        } else if (graceful) {
            beast::error_code ignored;
            lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
        lowest().close();
    }

    Stream stream_;
    const App& app_;
    Services services_;
    std::optional<std::string> peer_;
    Slot slot_;  // the connection's place in the budget, given back with the session
    beast::flat_buffer buffer_;
    std::vector<char> piece_;
    std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
    std::optional<Exchange> exchange_;
    std::optional<bhttp::response<bhttp::empty_body>> continue_;
    std::optional<bhttp::response<bhttp::string_body>> res_;
    std::function<void()> after_send_;
    bool first_ = true;
    bool keep_alive_ = false;
};

// ---------------------------------------------------------------- HTTP/2

class H2Session : public std::enable_shared_from_this<H2Session> {
public:
    H2Session(SslStream stream, const App& app, Services services, std::optional<std::string> peer, Slot slot)
        : stream_(std::move(stream)), slot_(std::move(slot)), services_(std::move(services)),
          conn_(app, std::move(peer), services_.bodies,
                services_.handlers == nullptr ? H2Connection::Dispatch()
                                              : [this](std::int32_t id, std::shared_ptr<Exchange> ex) { dispatch(id, std::move(ex)); }),
          idle_(stream_.get_executor()), in_(32 * 1024) {}

    void run() {
        beast::get_lowest_layer(stream_).expires_never();
        slot_->set_established();
        slot_->on_evict([weak = weak_from_this(), ex = stream_.get_executor()] {
            net::post(ex, [weak] {
                if (auto self = weak.lock()) self->evict();
            });
        });
        if (slot_->evicted() || !conn_.start()) return close();
        last_activity_ = std::chrono::steady_clock::now();
        arm_idle_timer();
        flush();
        read();
    }

private:
    // A newer connection took this one's place: closed now without streams,
    // otherwise told to go away once the streams it has are answered.
    void evict() {
        if (closed_) return;
        if (conn_.open_streams() == 0) return close();
        if (!going_away_) {
            going_away_ = true;
            conn_.shut_down();
            flush();
        }
    }

    // The budget counts a connection with open streams as busy.
    void note_streams() { slot_->set_busy(conn_.open_streams() > 0); }

    void read() {
        if (reading_ || closed_) return;
        if (!conn_.want_read() || failed_) return finish_if_done();
        reading_ = true;
        stream_.async_read_some(net::buffer(in_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->reading_ = false;
            if (ec) return self->close();
            self->last_activity_ = std::chrono::steady_clock::now();
            if (!self->conn_.receive(reinterpret_cast<const std::uint8_t*>(self->in_.data()), n)) self->failed_ = true;
            self->note_streams();
            self->hand_over_due();
            self->flush();
            self->read();
        });
    }

    void flush() {
        if (writing_ || closed_) return;
        out_.clear();
        if (!conn_.produce(out_)) return close();
        if (out_.empty()) {
            release_after_send();
            return finish_if_done();
        }
        writing_ = true;
        net::async_write(stream_, net::buffer(out_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->writing_ = false;
            if (ec) return self->close();
            self->note_streams();
            self->last_activity_ = std::chrono::steady_clock::now();
            self->release_after_send();
            self->flush();
            self->read();
        });
    }

    void release_after_send() {
        for (auto& fn : conn_.take_after_send()) post_after_send(stream_.get_executor(), std::move(fn));
    }

    // Runs on this connection's thread, inside `receive`: the requests that
    // one read completes go to the pool together and come back together, so
    // a client with many streams costs one hand-over per read, not one per
    // stream.
    void dispatch(std::int32_t id, std::shared_ptr<Exchange> exchange) {
        due_.push_back(Due{id, std::move(exchange), {}});
    }

    struct Due {
        std::int32_t id;
        std::shared_ptr<Exchange> exchange;
        Response reply;
    };

    void hand_over_due() {
        if (due_.empty()) return;
        auto batch = std::make_shared<std::vector<Due>>(std::exchange(due_, {}));
        services_.handlers->post([self = shared_from_this(), batch] {
            for (auto& d : *batch) d.reply = d.exchange->run_handler();
            net::post(self->stream_.get_executor(), [self, batch] {
                if (self->closed_) return;
                for (auto& d : *batch) self->conn_.deliver(d.id, d.exchange, std::move(d.reply));
                self->flush();
                self->read();
            });
        });
    }

    void finish_if_done() {
        if (writing_ || closed_) return;
        if (failed_ || (!conn_.want_read() && !conn_.want_write())) close();
    }

    void arm_idle_timer() {
        idle_.expires_after(1s);
        idle_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec || self->closed_) return;
            // Frames that carry nothing (PING, SETTINGS) keep neither an idle
            // connection nor a stalled body alive.
            const auto now = std::chrono::steady_clock::now();
            self->conn_.expire_stalled_bodies(now, self->services_.body_timeout);
            self->flush();
            const auto quiet = now - self->conn_.last_progress();
            if (self->conn_.open_streams() == 0 && quiet >= kKeepAliveTimeout && !self->going_away_) {
                self->going_away_ = true;
                self->conn_.shut_down();
                self->flush();
            } else if (quiet >= kH2StalledTimeout) {
                return self->close();
            }
            self->arm_idle_timer();
        });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        idle_.cancel();
        release_after_send();
        beast::get_lowest_layer(stream_).close();
    }

    SslStream stream_;
    Slot slot_;
    Services services_;
    std::vector<Due> due_;
    H2Connection conn_;
    net::steady_timer idle_;
    std::vector<char> in_;
    std::string out_;
    std::chrono::steady_clock::time_point last_activity_;
    bool reading_ = false;
    bool writing_ = false;
    bool failed_ = false;
    bool closed_ = false;
    bool going_away_ = false;
};

// ---------------------------------------------------------------- server

struct Worker {
    std::optional<App> app;  // declared first: it outlives every connection of the worker
    net::io_context ioc{1};
    std::thread thread;
};

class ServerImpl final : public Server {
public:
    ServerImpl(std::shared_ptr<SSL_CTX> tls, unsigned workers, AppFactory factory, ConnectionLimits limits)
        : tls_(std::move(tls)), factory_(std::move(factory)), limits_(limits), acceptor_(accept_ioc_), signals_(accept_ioc_),
          retry_(accept_ioc_) {
        worker_count_ = workers != 0 ? workers : std::max(2u, std::thread::hardware_concurrency());
        if (tls_) {
            SSL_CTX_set_alpn_select_cb(tls_.get(), &select_alpn, nullptr);
            SSL_CTX_up_ref(tls_.get());  // the asio context takes one reference
            ssl_ = std::make_unique<net::ssl::context>(tls_.get());
        }
    }

    ~ServerImpl() override {
        stop();
        join();
    }

    Result<void> listen(const std::string& addr) {
        const auto colon = addr.rfind(':');
        if (colon == std::string::npos) return fail(fmt::format("Ungültige Adresse {}: Port fehlt", addr));
        std::string host = addr.substr(0, colon);
        const std::string port = addr.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        unsigned long port_number = 0;
        const auto [end, perr] = std::from_chars(port.data(), port.data() + port.size(), port_number);
        if (port.empty() || perr != std::errc() || end != port.data() + port.size() || port_number > 65535)
            return fail(fmt::format("Ungültige Adresse {}: ungültiger Port", addr));
        boost::system::error_code ec;
        tcp::resolver resolver(accept_ioc_);
        const auto endpoints = resolver.resolve(host, port, tcp::resolver::numeric_service | tcp::resolver::passive, ec);
        if (ec) return fail(fmt::format("Ungültige Adresse {}: {}", addr, ec.message()));
        for (const auto& entry : endpoints) {
            ec = {};
            const auto ep = entry.endpoint();
            acceptor_.open(ep.protocol(), ec);
            if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
            if (!ec) acceptor_.bind(ep, ec);
            if (!ec) acceptor_.listen(1024, ec);
            if (!ec) {
                port_ = acceptor_.local_endpoint().port();
                return {};
            }
            boost::system::error_code ignored;
            acceptor_.close(ignored);
        }
        return fail(fmt::format("Adresse {} kann nicht gebunden werden: {}", addr,
                                ec ? ec.message() : std::string("keine Adresse gefunden")));
    }

    void start() override {
        {
            std::lock_guard lock(mutex_);
            if (started_ || stopped_) return;
            started_ = true;
        }
        const std::size_t files = raise_open_file_limit();
        const std::size_t reserve = std::max(kDescriptorReserve, files / 8);
        const std::size_t total = files > reserve + 16 ? files - reserve : 16;
        connections_ = std::make_unique<ConnectionBudget>(
            limits_.max_connections != 0 ? std::min(limits_.max_connections, total) : total,
            limits_.max_connections_per_address);
        bodies_ = std::make_shared<MemoryBudget>(limits_.body_memory_bytes);
        map_large_blocks_apart();
        handlers_ = std::make_unique<HandlerPool>(std::max(1u, limits_.handler_threads));
        for (unsigned i = 0; i < worker_count_; ++i) workers_.push_back(std::make_unique<Worker>());
        for (auto& w : workers_) w->thread = std::thread([this, wp = w.get()] { worker_main(*wp); });
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return reported_ == workers_.size(); });
        }
        for (auto& w : workers_)
            if (w->app) live_.push_back(w.get());
        if (live_.empty()) {
            stop();
            return;
        }
        signals_.add(SIGINT);
        signals_.add(SIGTERM);
        signals_.async_wait([this](beast::error_code ec, int) {
            if (!ec) stop();
        });
        accept();
        accept_thread_ = std::thread([this] { accept_ioc_.run(); });
    }

    void wait() override {
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return stopped_; });
        }
        join();
    }

    void stop() override {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        accept_ioc_.stop();
        for (auto& w : workers_) w->ioc.stop();
        cv_.notify_all();
    }

    std::uint16_t port() const override { return port_; }

private:
    void join() {
        std::lock_guard lock(join_mutex_);
        if (accept_thread_.joinable()) accept_thread_.join();
        for (auto& w : workers_)
            if (w->thread.joinable()) w->thread.join();
        if (handlers_) handlers_->stop();
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    }

    void report_worker() {
        {
            std::lock_guard lock(mutex_);
            ++reported_;
        }
        cv_.notify_all();
    }

    void worker_main(Worker& w) {
        std::string cause;
        try {
            w.app.emplace(factory_());
            if (w.app->cors.error) {
                cause = *w.app->cors.error;
                log::error(log::kCors, "{}", cause);
                w.app.reset();
            }
        } catch (const std::exception& e) {
            cause = e.what();
            w.app.reset();
        } catch (...) {
            cause = "unknown error";
            w.app.reset();
        }
        if (!w.app) {
            log::error(log::kHttp, "can not start worker: {}", cause);
            report_worker();
            return;
        }
        report_worker();
        auto guard = net::make_work_guard(w.ioc);
        while (true) {
            try {
                w.ioc.run();
                return;
            } catch (const std::exception& e) {
                log::error(log::kHttp, "Fehler im HTTP-Worker: {}", e.what());
            } catch (...) {
                log::error(log::kHttp, "Unbekannter Fehler im HTTP-Worker");
            }
        }
    }

    void accept() {
        Worker* w = live_[next_++ % live_.size()];
        acceptor_.async_accept(w->ioc, [this, w](beast::error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors and the like: try again shortly instead of spinning.
                note_trouble(accept_failures_, "Verbindungen konnten nicht angenommen werden", ec.message());
                retry_.expires_after(100ms);
                retry_.async_wait([this](beast::error_code wec) {
                    if (!wec) accept();
                });
                return;
            }
            auto peer = peer_text(socket);
            auto slot = connections_->admit(peer.value_or("unbekannt"));
            if (slot == nullptr) {
                // Accepted and closed at once: the client learns at once, and
                // the queue of the listener does not fill up with it.
                boost::system::error_code ignored;
                socket.set_option(net::socket_base::linger(true, 0), ignored);
                socket.close(ignored);
                note_trouble(refusals_, "Verbindungen abgewiesen (Obergrenze erreicht)",
                             peer.value_or("unbekannt"));
                accept();
                return;
            }
            net::post(w->ioc, [this, w, s = std::move(socket), peer = std::move(peer), slot]() mutable {
                connect(*w, std::move(s), std::move(peer), std::move(slot));
            });
            accept();
        });
    }

    Services services() { return Services{handlers_.get(), bodies_, limits_.body_timeout}; }

    // A flood of the same trouble is logged at most every ten seconds, with
    // the number of cases since the last line. Accept thread only.
    struct Trouble {
        std::size_t count = 0;
        std::optional<std::chrono::steady_clock::time_point> last_logged;
    };
    void note_trouble(Trouble& t, std::string_view what, const std::string& detail) {
        ++t.count;
        const auto now = std::chrono::steady_clock::now();
        if (t.last_logged && now - *t.last_logged < kTroubleLogInterval) return;
        log::warn(log::kHttp, "{}: {} ({} seit der letzten Meldung)", what, detail, t.count);
        t.count = 0;
        t.last_logged = now;
    }

    void connect(Worker& w, tcp::socket socket, std::optional<std::string> peer, Slot slot) {
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        const App& app = *w.app;
        if (!ssl_) {
            std::make_shared<H1Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), app, services(),
                                                           std::move(peer), std::move(slot))
                ->run();
            return;
        }
        auto stream = std::make_shared<SslStream>(beast::tcp_stream(std::move(socket)), *ssl_);
        beast::get_lowest_layer(*stream).expires_after(kHandshakeTimeout);
        // Made room for a newer connection during the handshake: the handshake
        // fails and the stream goes with it.
        slot->on_evict([weak = std::weak_ptr<SslStream>(stream), ex = w.ioc.get_executor()] {
            net::post(ex, [weak] {
                if (auto s = weak.lock()) beast::get_lowest_layer(*s).close();
            });
        });
        stream->async_handshake(net::ssl::stream_base::server,
                                [stream, &app, services = services(), peer = std::move(peer),
                                 slot = std::move(slot)](beast::error_code ec) mutable {
                                    if (ec) return;
                                    const unsigned char* proto = nullptr;
                                    unsigned len = 0;
                                    SSL_get0_alpn_selected(stream->native_handle(), &proto, &len);
                                    if (len == 2 && std::memcmp(proto, "h2", 2) == 0) {
                                        std::make_shared<H2Session>(std::move(*stream), app, std::move(services),
                                                                    std::move(peer), std::move(slot))
                                            ->run();
                                    } else {
                                        std::make_shared<H1Session<SslStream>>(std::move(*stream), app,
                                                                               std::move(services), std::move(peer),
                                                                               std::move(slot))
                                            ->run();
                                    }
                                });
    }

    std::shared_ptr<SSL_CTX> tls_;
    std::unique_ptr<net::ssl::context> ssl_;
    AppFactory factory_;
    ConnectionLimits limits_;
    unsigned worker_count_ = 2;
    net::io_context accept_ioc_{1};
    tcp::acceptor acceptor_;
    net::signal_set signals_;
    net::steady_timer retry_;
    std::uint16_t port_ = 0;

    std::unique_ptr<ConnectionBudget> connections_;
    std::shared_ptr<MemoryBudget> bodies_;
    std::unique_ptr<HandlerPool> handlers_;
    Trouble accept_failures_;
    Trouble refusals_;

    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<Worker*> live_;
    std::size_t next_ = 0;
    std::thread accept_thread_;

    std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t reported_ = 0;
    bool started_ = false;
    bool stopped_ = false;
    std::mutex join_mutex_;
};

}  // namespace

Result<std::unique_ptr<Server>> Server::bind(const ListenConfig& cfg, AppFactory factory) {
    auto server = std::make_unique<ServerImpl>(cfg.tls, cfg.workers, std::move(factory), cfg.limits);
    if (auto r = server->listen(cfg.addr); !r) return std::unexpected(r.error());
    return std::unique_ptr<Server>(std::move(server));
}

}  // namespace veltrano::http
