// HTTP/1.1 connections (Beast), plain or over TLS: one request at a time,
// its body read in pieces into the exchange, the handler run on the pool and
// the reply written back before the next head is read. What the connection
// reads and parses is held by its `H1Reader`.
#include <strings.h>

#include <boost/asio/post.hpp>
#include <boost/beast/http.hpp>
#include <type_traits>

#include "core/http/exchange.hpp"
#include "core/http/h1_reader.hpp"
#include "core/http/session.hpp"

namespace veltrano::http {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kFirstHeadTimeout = 10s;
constexpr auto kWriteTimeout = 120s;
constexpr auto kShutdownTimeout = 2s;
constexpr auto kLingerTimeout = 2s;
constexpr std::size_t kLingerLimit = 4 * 1024 * 1024;

// A reply's body as the connection writes it: its own text, or one that
// other replies share (`Response::shared_body`), written from where it is
// held, never copied.
struct ReplyBody {
    struct value_type {
        std::string owned;
        std::shared_ptr<const std::string> shared;
        std::string_view view() const { return shared ? std::string_view(*shared) : std::string_view(owned); }
    };

    static std::uint64_t size(const value_type& body) { return body.view().size(); }

    class writer {
    public:
        using const_buffers_type = net::const_buffer;

        template <bool isRequest, class Fields>
        writer(const bhttp::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

        void init(beast::error_code& ec) { ec = {}; }

        boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
            ec = {};
            const std::string_view all = body_.view();
            return {{net::const_buffer(all.data(), all.size()), false}};
        }

    private:
        const value_type& body_;
    };
};

template <class Stream>
class H1Session : public std::enable_shared_from_this<H1Session<Stream>> {
public:
    H1Session(Stream stream, const App& app, Services services, std::optional<std::string> peer, Slot slot)
        : stream_(std::move(stream)), app_(app), services_(std::move(services)), peer_(std::move(peer)),
          slot_(std::move(slot)), reader_(services_.bodies, kFramingLimit, client_by_address(peer_)) {}

    void run() {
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
        reader_.next_head();
        lowest().expires_after(first_ ? kFirstHeadTimeout : kKeepAliveTimeout);
        bhttp::async_read_header(stream_, reader_.buffer(), reader_.parser(),
                                 beast::bind_front_handler(&H1Session::on_head, this->shared_from_this()));
    }

    void on_head(beast::error_code ec, std::size_t) {
        if (auto refused = reader_.refusal(ec)) return refuse(std::move(*refused));
        if (ec) return close(ec == bhttp::error::end_of_stream);
        slot_->set_busy(true);
        first_ = false;
        if (auto refused = reader_.head_refusal()) return refuse(std::move(*refused));
        auto& parser = reader_.parser();
        auto& msg = parser.get();
        keep_alive_ = msg.keep_alive();
        std::optional<std::uint64_t> length;
        if (const auto cl = parser.content_length()) length = *cl;
        exchange_.emplace(app_, reader_.request(peer_), length, services_.bodies, services_.replies);
        body_deadline_ = std::chrono::steady_clock::now() + services_.body_timeout;

        if (auto early = exchange_->begin()) return send(std::move(*early));
        if (parser.is_done()) return dispatch();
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

    // The body time-out runs from the last time the decoded body grew:
    // bytes that decode to nothing (skippable frames) do not put it off.
    // Each read hands on what it brought, however little, so that every
    // decoded byte counts: a body sent slowly but steadily is not cut.
    void read_body() {
        if (!reader_.next_piece()) return refuse(over_budget_reply());
        lowest().expires_at(body_deadline_);
        bhttp::async_read_some(stream_, reader_.buffer(), reader_.parser(),
                               beast::bind_front_handler(&H1Session::on_body, this->shared_from_this()));
    }

    void on_body(beast::error_code ec, std::size_t) {
        // A body the parser cannot read (a broken chunk, a chunk line or a
        // trailer past the bound) gets its answer before the connection
        // ends; a time-out or a closed socket does not.
        if (auto refused = reader_.refusal(ec)) return refuse(std::move(*refused));
        if (ec && ec != bhttp::error::need_buffer) return close(false);
        const auto received = exchange_->received();
        if (auto refused = exchange_->body(reader_.body_read())) return send(std::move(*refused));
        if (exchange_->received() > received)
            body_deadline_ = std::chrono::steady_clock::now() + services_.body_timeout;
        if (exchange_->handler_due()) return run_handler();
        if (reader_.parser().is_done()) return dispatch();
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
        const bool close_after = !keep_alive_ || !reader_.parser().is_done();
        // No further request is read: what the reader holds goes back now.
        if (close_after) reader_.release();
        after_send_ = std::move(r.after_send);
        if (auto why = build(r, close_after)) {
            // Only the layer's own small replies come without an exchange.
            if (!exchange_) return close(false);
            Response stand_in = exchange_->unsendable(*why);
            if (build(stand_in, close_after)) return close(false);
        }
        serializer_.emplace(*res_);
        write_deadline_ = std::chrono::steady_clock::now() + kWriteTimeout;
        write_some(close_after);
    }

    // A client that takes no byte of its reply for the body time-out loses
    // the connection, as one whose body stalls does; one that reads holds
    // the reply for the write time-out at most.
    void write_some(bool close_after) {
        lowest().expires_at(std::min(write_deadline_, std::chrono::steady_clock::now() + services_.body_timeout));
        bhttp::async_write_some(stream_, *serializer_,
                                [self = this->shared_from_this(), close_after](beast::error_code ec, std::size_t) {
                                    if (!ec && !self->serializer_->is_done()) return self->write_some(close_after);
                                    self->written(ec, close_after);
                                });
    }

    void written(beast::error_code ec, bool close_after) {
        // The reply is written: its memory goes back now, not when the next
        // one comes.
        serializer_.reset();
        res_.reset();
        exchange_.reset();
        post_after_send(stream_.get_executor(), std::move(after_send_));
        after_send_ = nullptr;
        if (ec) return close(false);
        if (close_after && !reader_.parser().is_done()) return linger(0);
        if (close_after) return close(true);
        read_head();
    }

    // Puts `r` into `res_`; why not when Beast refuses it (a header value
    // longer than its fields hold, say).
    std::optional<std::string> build(Response& r, bool close_after) {
        try {
            res_.emplace();
            res_->version(reader_.parser().get().version());
            res_->result(static_cast<unsigned>(r.status));
            if (!r.content_type.empty()) res_->set(bhttp::field::content_type, r.content_type);
            for (const auto& h : r.headers) res_->insert(h.name, h.value);
            res_->body() = ReplyBody::value_type{std::move(r.body), std::move(r.shared_body)};
            res_->keep_alive(!close_after);
            res_->prepare_payload();
            return std::nullopt;
        } catch (const std::exception& e) {
            res_.reset();
            return std::string(e.what());
        }
    }

    // Framing that cannot be read or held: the connection cannot go on after
    // it, and the part of the body decoded so far goes back at once.
    void refuse(Response r) {
        keep_alive_ = false;
        exchange_.reset();
        send(std::move(r));
    }

    // The reply came before the whole body: read on and throw the rest away
    // for a while, so that closing does not reset the connection before the
    // client has read the reply.
    void linger(std::size_t discarded) {
        const auto scratch = reader_.scratch();
        if (discarded > kLingerLimit || scratch.empty()) return close(false);
        lowest().expires_after(kLingerTimeout);
        stream_.async_read_some(net::buffer(scratch.data(), scratch.size()),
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
    H1Reader reader_;
    std::optional<Exchange> exchange_;
    std::optional<bhttp::response<bhttp::empty_body>> continue_;
    std::optional<bhttp::response<ReplyBody>> res_;
    std::optional<bhttp::response_serializer<ReplyBody>> serializer_;  // over `res_`
    std::chrono::steady_clock::time_point body_deadline_;
    std::chrono::steady_clock::time_point write_deadline_;
    std::function<void()> after_send_;
    bool first_ = true;
    bool keep_alive_ = false;
};

}  // namespace

void start_h1_session(beast::tcp_stream stream, const App& app, Services services, std::optional<std::string> peer,
                      Slot slot) {
    std::make_shared<H1Session<beast::tcp_stream>>(std::move(stream), app, std::move(services), std::move(peer),
                                                   std::move(slot))
        ->run();
}

void start_h1_session(SslStream stream, const App& app, Services services, std::optional<std::string> peer,
                      Slot slot) {
    std::make_shared<H1Session<SslStream>>(std::move(stream), app, std::move(services), std::move(peer),
                                           std::move(slot))
        ->run();
}

}  // namespace veltrano::http
