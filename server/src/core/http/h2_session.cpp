// HTTP/2 connections over TLS: nghttp2 does the framing (`H2Connection`);
// this session moves bytes between it and the socket, hands the requests
// that one read completes to the handler pool together, and closes
// connections that stay idle or stall. A connection whose requests wait for
// their handlers (their turn at the state lock, say) is neither: it is kept
// however long they wait.
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <utility>
#include <vector>

#include "core/http/exchange.hpp"
#include "core/http/h2.hpp"
#include "core/http/session.hpp"

namespace veltrano::http {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;

class H2Session : public std::enable_shared_from_this<H2Session> {
public:
    H2Session(SslStream stream, const App& app, Services services, std::optional<std::string> peer, Slot slot)
        : stream_(std::move(stream)), slot_(std::move(slot)), services_(std::move(services)),
          conn_(app, std::move(peer), services_.bodies,
                services_.handlers == nullptr ? H2Connection::Dispatch()
                                              : [this](std::int32_t id, std::shared_ptr<Exchange> ex) { dispatch(id, std::move(ex)); },
                services_.replies),
          idle_(stream_.get_executor()), in_(32 * 1024) {}

    void run() {
        beast::get_lowest_layer(stream_).expires_never();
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
            // connection, nor a stalled body, nor a reply held behind a
            // closed window alive.
            const auto now = std::chrono::steady_clock::now();
            self->conn_.expire_stalled(now, self->services_.body_timeout);
            self->flush();
            const auto quiet = now - self->conn_.last_progress();
            const auto idle_limit = self->conn_.carried_a_request() ? kIdleAfterRequests : kKeepAliveTimeout;
            if (self->conn_.open_streams() == 0 && quiet >= idle_limit && !self->going_away_) {
                self->going_away_ = true;
                self->conn_.shut_down();
                self->flush();
            } else if (quiet >= self->services_.stall_timeout && self->conn_.handlers_running() == 0) {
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

}  // namespace

void start_h2_session(SslStream stream, const App& app, Services services, std::optional<std::string> peer,
                      Slot slot) {
    std::make_shared<H2Session>(std::move(stream), app, std::move(services), std::move(peer), std::move(slot))->run();
}

}  // namespace veltrano::http
