// The listener and its workers: binds the address, accepts connections
// within the connection budget, does the TLS handshake with ALPN and starts
// an HTTP/1.1 (`h1_session.cpp`) or HTTP/2 (`h2_session.cpp`) session on the
// worker that took the connection. What a request means is decided by
// `Exchange`.
#include "core/http/server.hpp"

#include <fmt/format.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/http/session.hpp"
#include "core/util/log.hpp"

namespace veltrano::http {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// As long as a connection may wait for its first request: a busy machine
// takes seconds to get a worker round to each step of a handshake (2.5 s
// were seen with every core taken), and a client whose handshake is cut
// loses its request. Connections opened and left half-way do not pile up
// all the same: half-open ones have caps of their own, per address and in
// all, at which the oldest makes room.
constexpr auto kHandshakeTimeout = 10s;
constexpr auto kTroubleLogInterval = 10s;
// Descriptors kept free of connections for the databases, backups, the log
// and the relay client: at least this many, or an eighth of the limit.
constexpr std::size_t kDescriptorReserve = 64;
// Once this many connections have closed since the last time, the memory
// they held is handed back to the system (checked every second): the
// allocator keeps freed memory in the pools of the threads that used it,
// resident until something asks for it again.
constexpr std::size_t kClosedWave = 32;
constexpr auto kMemoryCheckInterval = 1s;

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

struct Worker {
    std::optional<App> app;  // declared first: it outlives every connection of the worker
    net::io_context ioc{1};
    std::thread thread;
};

class ServerImpl final : public Server {
public:
    ServerImpl(std::shared_ptr<SSL_CTX> tls, unsigned workers, AppFactory factory, ConnectionLimits limits)
        : tls_(std::move(tls)), factory_(std::move(factory)), limits_(limits), acceptor_(accept_ioc_), signals_(accept_ioc_),
          retry_(accept_ioc_), memory_check_(accept_ioc_) {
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
        connections_ = std::make_unique<ConnectionBudget>(ConnectionBudget::Limits{
            .total = limits_.max_connections != 0 ? std::min(limits_.max_connections, total) : total,
            .established_per_address = std::max<std::size_t>(1, limits_.max_connections_per_address),
            .half_open = std::max<std::size_t>(1, limits_.max_handshakes),
            .half_open_per_address = std::max<std::size_t>(1, limits_.max_handshakes_per_address)});
        bodies_ = std::make_shared<MemoryBudget>(limits_.body_memory_bytes);
        replies_ = std::make_shared<MemoryBudget>(limits_.reply_memory_bytes);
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
        give_back_after_waves();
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
            bool made_room = false;
            auto slot = connections_->admit(peer.value_or("unbekannt"), &made_room);
            if (made_room)
                note_trouble(pushed_out_, "Wartende Verbindungen für neue geschlossen (Obergrenze erreicht)",
                             peer.value_or("unbekannt"));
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

    Services services() {
        return Services{handlers_.get(), bodies_, replies_, limits_.body_timeout, limits_.stall_timeout};
    }

    // Accept thread. The trim runs on the handler pool: it walks every
    // pool of the allocator and may take milliseconds.
    void give_back_after_waves() {
        memory_check_.expires_after(kMemoryCheckInterval);
        memory_check_.async_wait([this](beast::error_code ec) {
            if (ec) return;
            const std::size_t closed = connections_->closed();
            if (closed - closed_at_last_trim_ >= kClosedWave) {
                closed_at_last_trim_ = closed;
                handlers_->post([] { give_back_freed_memory(); });
            }
            give_back_after_waves();
        });
    }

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
        // Made room for a newer connection before it reached this worker.
        if (slot->evicted()) return;
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        if (!ssl_) {
            if (!slot->establish()) return;
            start_h1_session(beast::tcp_stream(std::move(socket)), *w.app, services(), std::move(peer),
                             std::move(slot));
            return;
        }
        await_first_bytes(w, std::move(socket), std::move(peer), std::move(slot));
    }

    // Until its client's first bytes arrive, a connection holds its socket
    // and a timer, not the TLS state and buffers of a handshake (about
    // 90 KiB): many connections opened and left silent cost little. The
    // handshake time runs from the accept.
    struct Silent {
        explicit Silent(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
        void close() {
            boost::system::error_code ignored;
            socket.close(ignored);
            timer.cancel();
        }
        tcp::socket socket;
        net::steady_timer timer;
    };

    void await_first_bytes(Worker& w, tcp::socket socket, std::optional<std::string> peer, Slot slot) {
        auto silent = std::make_shared<Silent>(std::move(socket));
        const auto deadline = std::chrono::steady_clock::now() + kHandshakeTimeout;
        slot->on_evict([weak = std::weak_ptr<Silent>(silent), ex = w.ioc.get_executor()] {
            net::post(ex, [weak] {
                if (auto s = weak.lock()) s->close();
            });
        });
        if (slot->evicted()) return;
        silent->timer.expires_at(deadline);
        silent->timer.async_wait([silent](beast::error_code ec) {
            if (!ec) silent->close();
        });
        silent->socket.async_wait(tcp::socket::wait_read, [this, &w, silent, peer = std::move(peer),
                                                           slot = std::move(slot), deadline](beast::error_code ec) mutable {
            silent->timer.cancel();
            if (ec || slot->evicted()) return;
            slot->begin_handshake();
            handshake(w, std::move(silent->socket), std::move(peer), std::move(slot), deadline);
        });
    }

    void handshake(Worker& w, tcp::socket socket, std::optional<std::string> peer, Slot slot,
                   std::chrono::steady_clock::time_point deadline) {
        const App& app = *w.app;
        auto stream = std::make_shared<SslStream>(beast::tcp_stream(std::move(socket)), *ssl_);
        beast::get_lowest_layer(*stream).expires_at(deadline);
        // Made room for a newer connection during the handshake: the handshake
        // fails and the stream goes with it.
        slot->on_evict([weak = std::weak_ptr<SslStream>(stream), ex = w.ioc.get_executor()] {
            net::post(ex, [weak] {
                if (auto s = weak.lock()) beast::get_lowest_layer(*s).close();
            });
        });
        if (slot->evicted()) return;
        stream->async_handshake(net::ssl::stream_base::server,
                                [stream, &app, services = services(), peer = std::move(peer),
                                 slot = std::move(slot)](beast::error_code ec) mutable {
                                    if (ec || !slot->establish()) return;
                                    const unsigned char* proto = nullptr;
                                    unsigned len = 0;
                                    SSL_get0_alpn_selected(stream->native_handle(), &proto, &len);
                                    if (len == 2 && std::memcmp(proto, "h2", 2) == 0)
                                        start_h2_session(std::move(*stream), app, std::move(services),
                                                         std::move(peer), std::move(slot));
                                    else
                                        start_h1_session(std::move(*stream), app, std::move(services),
                                                         std::move(peer), std::move(slot));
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
    net::steady_timer memory_check_;
    std::size_t closed_at_last_trim_ = 0;  // accept thread
    std::uint16_t port_ = 0;

    std::unique_ptr<ConnectionBudget> connections_;
    std::shared_ptr<MemoryBudget> bodies_;
    std::shared_ptr<MemoryBudget> replies_;
    std::unique_ptr<HandlerPool> handlers_;
    Trouble accept_failures_;
    Trouble refusals_;
    Trouble pushed_out_;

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
