/*
 * Runs the server side of one HTTP/2 connection on nghttp2 without touching a socket: received
 * bytes go in through receive, and bytes to send come out of produce. From within these two calls
 * nghttp2 invokes the callbacks, which keep a Stream per request, feed its Exchange and queue the
 * reply. A handler runs in place or, when a dispatch function was given, is handed to that, and
 * its reply comes back through deliver. The session, the stream map and the progress times are
 * shared without a lock, so calls must not overlap. start has to succeed before the session is
 * used.
 */
#include "core/http/h2.hpp"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

#include "core/http/exchange.hpp"
#include "core/util/text.hpp"

namespace veltrano::http {

namespace {

// Announced to the client in SETTINGS and also enforced in on_header, since the announcement alone
// does not stop a client.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::uint32_t kMaxStreams = 100;
constexpr std::int32_t kStreamWindow = 1 << 20;
// Shared by the connection's streams: sixteen full stream windows of 1 MiB use it up, however many
// of the 100 streams are open.
constexpr std::int32_t kConnectionWindow = 16 << 20;
constexpr std::uint64_t kDiscardLimit = 64 << 20;

// The casts only satisfy nghttp2's types. Without a no-copy flag nghttp2 copies name and value at
// submit, so both strings must live until then and no longer.
nghttp2_nv make_nv(const std::string& name, const std::string& value) {
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
            NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

// The callbacks are static and get this object back as user data, so its address must not change
// while the session lives; H2Connection holds it by pointer for that.
struct H2Connection::Impl {
    // One request stream and its reply, from its headers to its last byte.
    struct Stream {
        std::int32_t id = 0;
        Request request;
        std::size_t header_bytes = 0;
        std::optional<std::uint64_t> content_length;
        // Empty until the request head is complete, and again after a cancel. Shared, so that a
        // handler working elsewhere keeps it alive when the stream closes first.
        std::shared_ptr<Exchange> exchange;
        // Also set by cancel, so a stream that was reset takes no further body, handler or reply.
        bool responded = false;
        bool stood_in = false;  // its reply could not go out and a 500 was put in its place
        bool dispatched = false;
        bool cancelled = false;  // reset by the server; its reply is gone
        // The last time its decoded body grew, or a byte of its reply left.
        std::chrono::steady_clock::time_point last_piece;
        std::uint64_t discarded = 0;  // body bytes that arrived after the reply
        std::string body;
        std::shared_ptr<const std::string> shared_body;  // in place of `body`: a reply other streams share
        std::size_t body_offset = 0;
        std::function<void()> after_send;

        std::string_view content() const {
            return shared_body ? std::string_view(*shared_body) : std::string_view(body);
        }
    };

    const App& app;
    std::optional<std::string> peer_ip;
    std::shared_ptr<MemoryBudget> bodies;
    Dispatch dispatch;
    std::shared_ptr<MemoryBudget> replies;
    std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
    bool carried_a_request = false;
    nghttp2_session* session = nullptr;
    std::map<std::int32_t, std::unique_ptr<Stream>> streams;
    // Callbacks of finished replies wait here until take_after_send fetches them, so they do not
    // run inside an nghttp2 callback.
    std::vector<std::function<void()>> ready_after_send;

    Impl(const App& a, std::optional<std::string> ip, std::shared_ptr<MemoryBudget> b, Dispatch d,
         std::shared_ptr<MemoryBudget> r)
        : app(a), peer_ip(std::move(ip)), bodies(std::move(b)), dispatch(std::move(d)), replies(std::move(r)) {}

    // Without a dispatch function the reply is queued before this returns. With one, dispatched is
    // set first, so that more body or the end of the stream does not start the handler a second
    // time.
    void run_handler(Stream& s) {
        if (!dispatch) return respond(s, s.exchange->run_handler());
        s.dispatched = true;
        dispatch(s.id, s.exchange);
    }
    ~Impl() {
        // Runs before the members are destroyed, so the streams that queued replies point to are
        // still there while nghttp2 tears down.
        if (session != nullptr) nghttp2_session_del(session);
    }

    static Impl& self(void* user_data) { return *static_cast<Impl*>(user_data); }

    Stream* stream(std::int32_t id) {
        const auto it = streams.find(id);
        return it == streams.end() ? nullptr : it->second.get();
    }

    void release_after_send(Stream& s) {
        if (s.after_send) ready_after_send.push_back(std::move(s.after_send));
        // A moved-from function has no specified state; emptying it keeps the stream's close from
        // queuing the callback again after its last frame did.
        s.after_send = nullptr;
    }

    void respond(Stream& s, Response res) {
        s.responded = true;
        // A reply given after a long wait for its handler gets the time to
        // leave that any other gets.
        last_progress = s.last_piece = std::chrono::steady_clock::now();
        s.after_send = std::move(res.after_send);
        if (const int rv = submit(s, std::move(res)); rv != 0) stand_in(s, nghttp2_strerror(rv));
    }

    // The reply of `s` cannot go out: a 500 takes its place once, and where
    // that cannot go out either the stream is reset. The client learns of it
    // either way, and the connection's other streams go on.
    void stand_in(Stream& s, std::string_view why) {
        // The flag is set before the second submit: if the 500 fails as well, now or later in
        // on_frame_not_send, the stream is reset instead of trying without end.
        if (!s.stood_in && s.exchange) {
            s.stood_in = true;
            if (submit(s, s.exchange->unsendable(why)) == 0) return;
        }
        cancel(s, NGHTTP2_INTERNAL_ERROR);
    }

    // Resets `s` and lets go of what it holds at once; nghttp2 forgets it
    // once the reset is out.
    void cancel(Stream& s, std::uint32_t error) {
        s.cancelled = s.responded = true;
        // Swapping with an empty string frees the capacity, which clear would keep.
        std::string().swap(s.body);
        s.shared_body.reset();
        s.body_offset = 0;
        s.exchange.reset();
        // This only queues the reset. The Stream stays in the map until on_stream_close, which is
        // why expire_stalled can cancel while it walks the map.
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, s.id, error);
    }

    // Queues the HEADERS of `res` and its body after them; nghttp2's error
    // when it refuses them.
    int submit(Stream& s, Response res) {
        // The body moves into the Stream because nghttp2 pulls it later through read_body, long
        // after the response itself is gone.
        s.body = std::move(res.body);
        s.shared_body = std::move(res.shared_body);
        s.body_offset = 0;

        // Header names must be lower case on HTTP/2; the texts live until submit has copied them.
        std::vector<std::string> texts;
        texts.reserve(4 + 2 * res.headers.size());
        texts.push_back(":status");
        texts.push_back(std::to_string(res.status));
        if (!res.content_type.empty()) {
            texts.push_back("content-type");
            texts.push_back(res.content_type);
        }
        for (const auto& h : res.headers) {
            texts.push_back(ascii_lower(h.name));
            texts.push_back(h.value);
        }
        // A 304 stands for a body it does not carry; a length of 0 would misstate it.
        if (res.status != 304) {
            texts.push_back("content-length");
            texts.push_back(std::to_string(s.content().size()));
        }
        // Built once texts has stopped growing: the entries point into its strings, and a
        // reallocation would move them.
        std::vector<nghttp2_nv> nva;
        for (std::size_t i = 0; i + 1 < texts.size(); i += 2) nva.push_back(make_nv(texts[i], texts[i + 1]));

        nghttp2_data_provider provider{};
        provider.source.ptr = &s;
        provider.read_callback = &Impl::read_body;
        // With no provider nghttp2 ends the stream on the HEADERS frame, so an empty body sends no
        // DATA frame.
        return nghttp2_submit_response(session, s.id, nva.data(), nva.size(),
                                       s.content().empty() ? nullptr : &provider);
    }

    // Called by nghttp2 when the flow-control windows leave room for DATA, so a client that opens
    // no window also stops last_piece from moving. A body of 40000 bytes asked for in steps of
    // 16384 leaves as 16384, 16384 and 7232, the last with the end flag.
    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
        auto& s = *static_cast<Stream*>(source->ptr);
        // cancel has already dropped the body, so there is nothing to read; this error ends the
        // one stream and not the connection.
        if (s.cancelled) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        s.last_piece = std::chrono::steady_clock::now();
        const std::string_view content = s.content();
        const std::size_t n = std::min(length, content.size() - s.body_offset);
        std::memcpy(buf, content.data() + s.body_offset, n);
        s.body_offset += n;
        if (s.body_offset == content.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        // Trailers arrive as HEADERS too, in another category; they must not replace the stream
        // they belong to.
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        auto& me = self(user);
        auto s = std::make_unique<Stream>();
        s->id = frame->hd.stream_id;
        s->request.peer_ip = me.peer_ip;
        me.streams[s->id] = std::move(s);
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                         const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        Stream* s = self(user).stream(frame->hd.stream_id);
        if (s == nullptr) return 0;
        // The 32 bytes per field are HTTP/2's own way of measuring a header list: ":method" with
        // "GET" counts 7 + 3 + 32 = 42. Many tiny fields thus reach the limit as well.
        s->header_bytes += namelen + valuelen + 32;
        // Refuses this stream alone; nghttp2 resets it and the connection goes on.
        if (s->header_bytes > kMaxHeaderBytes) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        const std::string_view n(reinterpret_cast<const char*>(name), namelen);
        std::string v(reinterpret_cast<const char*>(value), valuelen);
        if (n == ":method") {
            s->request.method = std::move(v);
        } else if (n == ":path") {
            split_target(v, s->request);
        } else if (n == ":authority") {
            // Stored under the name HTTP/1.1 uses, so that later code finds the host the same way
            // for both protocols.
            if (s->request.header("host") == nullptr) s->request.headers.push_back({"host", std::move(v)});
        } else if (!n.starts_with(':')) {
            if (n == "content-length") {
                std::uint64_t len = 0;
                const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), len);
                // The whole value must be a number that fits: "12x" or one past 64 bits leaves the
                // length unset, as if none had been declared.
                if (ec == std::errc() && end == v.data() + v.size()) s->content_length = len;
            }
            s->request.headers.push_back({std::string(n), std::move(v)});
        }
        return 0;
    }

    // Nghttp2 calls this once a frame is complete, for HEADERS after the last on_header and for
    // DATA after its on_data_chunk calls. The end of the stream may come on the request's HEADERS,
    // on DATA or on trailers, and the check for it below serves all three.
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto& me = self(user);
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
        Stream* s = me.stream(frame->hd.stream_id);
        if (s == nullptr) return 0;
        const bool end_stream = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            me.last_progress = s->last_piece = std::chrono::steady_clock::now();
            me.carried_a_request = true;
            s->exchange =
                std::make_shared<Exchange>(me.app, std::move(s->request), s->content_length, me.bodies, me.replies);
            // The head alone may settle the request; returning here keeps a request without a body
            // from going on to the handler as well.
            if (auto early = s->exchange->begin()) {
                me.respond(*s, std::move(*early));
                return 0;
            }
        }
        // A refused body has its reply already, and a handler that was due early is already on its
        // way; neither may be started again by the end of the stream.
        if (end_stream && s->exchange && !s->responded && !s->dispatched) {
            if (auto refused = s->exchange->complete_body()) {
                me.respond(*s, std::move(*refused));
                return 0;
            }
            me.run_handler(*s);
        }
        return 0;
    }

    static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t stream_id, const std::uint8_t* data,
                             std::size_t len, void* user) {
        auto& me = self(user);
        Stream* s = me.stream(stream_id);
        // No exchange means the head was not completed or the stream was cancelled; the bytes are
        // dropped.
        if (s == nullptr || !s->exchange) return 0;
        if (s->responded) {
            // The reply went out before the body ended. Clients stop sending
            // when they see it; one that goes on much longer is cut off.
            s->discarded += len;
            if (s->discarded > kDiscardLimit)
                nghttp2_submit_rst_stream(me.session, NGHTTP2_FLAG_NONE, stream_id, NGHTTP2_CANCEL);
            return 0;
        }
        // The handler has the exchange now, perhaps on another thread, so late body bytes must not
        // reach it.
        if (s->dispatched) return 0;
        // Taken before the piece is fed in, to tell below whether the decoded body grew.
        const auto received = s->exchange->received();
        if (auto refused = s->exchange->body(std::string_view(reinterpret_cast<const char*>(data), len))) {
            me.respond(*s, std::move(*refused));
            return 0;
        }
        // Bytes that decode to nothing (skippable frames) are no progress.
        if (s->exchange->received() > received) me.last_progress = s->last_piece = std::chrono::steady_clock::now();
        if (s->exchange->handler_due()) me.run_handler(*s);
        return 0;
    }

    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
        // Only the frame that ends our side of the stream completes a reply; HEADERS with a body
        // to follow do not.
        if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
        auto& me = self(user);
        me.last_progress = std::chrono::steady_clock::now();
        Stream* s = me.stream(frame->hd.stream_id);
        if (s == nullptr) return 0;
        // Released here and not at the close, which may come much later when the client is still
        // sending its body.
        me.release_after_send(*s);
        return 0;
    }

    // A reply's HEADERS that nghttp2 would not send (a header block over its
    // 64 KiB, say) leave the stream without an answer unless one follows.
    static int on_frame_not_send(nghttp2_session*, const nghttp2_frame* frame, int error, void* user) {
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        switch (error) {
            case NGHTTP2_ERR_STREAM_CLOSED:
            case NGHTTP2_ERR_STREAM_CLOSING:
            case NGHTTP2_ERR_STREAM_SHUT_WR:
            case NGHTTP2_ERR_SESSION_CLOSING: return 0;  // nobody left to answer
            default: break;
        }
        auto& me = self(user);
        Stream* s = me.stream(frame->hd.stream_id);
        // Such an error shows only when nghttp2 packs the frame, after submit had reported
        // success, so respond could not catch it.
        if (s != nullptr && s->responded) me.stand_in(*s, nghttp2_strerror(error));
        return 0;
    }

    static int on_stream_close(nghttp2_session*, std::int32_t stream_id, std::uint32_t, void* user) {
        auto& me = self(user);
        const auto it = me.streams.find(stream_id);
        if (it == me.streams.end()) return 0;
        // Covers replies whose last frame did not go out, such as after a reset: their callback is
        // still handed on. It must come before the erase, which destroys the Stream.
        me.release_after_send(*it->second);
        me.streams.erase(it);
        return 0;
    }
};

H2Connection::H2Connection(const App& app, std::optional<std::string> peer_ip, std::shared_ptr<MemoryBudget> bodies,
                           Dispatch dispatch, std::shared_ptr<MemoryBudget> replies)
    : impl_(std::make_unique<Impl>(app, std::move(peer_ip), std::move(bodies), std::move(dispatch),
                                   std::move(replies))) {}

H2Connection::~H2Connection() = default;

// Sets up the session and queues the SETTINGS frame and the larger connection window; they leave
// with the first produce. After a false the connection is of no use, and the destructor frees a
// session that was already made.
bool H2Connection::start() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &Impl::on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &Impl::on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Impl::on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Impl::on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &Impl::on_frame_send);
    nghttp2_session_callbacks_set_on_frame_not_send_callback(callbacks, &Impl::on_frame_not_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Impl::on_stream_close);
    const int rc = nghttp2_session_server_new(&impl_->session, callbacks, impl_.get());
    // The session keeps its own copy of the callbacks, so the table is freed whether or not the
    // session was made.
    nghttp2_session_callbacks_del(callbacks);
    if (rc != 0) return false;

    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, kMaxStreams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(kMaxHeaderBytes)},
    };
    if (nghttp2_submit_settings(impl_->session, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0) return false;
    // Stream 0 stands for the connection as a whole; its window is not part of SETTINGS and has to
    // be raised separately.
    return nghttp2_session_set_local_window_size(impl_->session, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) == 0;
}

// False means an error that ends the connection. Trouble with a single stream is settled inside
// nghttp2 by a reset and still counts as success.
bool H2Connection::receive(const std::uint8_t* data, std::size_t size) {
    return nghttp2_session_mem_recv(impl_->session, data, size) >= 0;
}

// Appends to out what nghttp2 has ready. The bytes are copied at once because the pointer holds
// only until the next call for more.
bool H2Connection::produce(std::string& out) {
    while (true) {
        const std::uint8_t* data = nullptr;
        const ssize_t n = nghttp2_session_mem_send(impl_->session, &data);
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        // Stops a long reply from piling up in memory; one more block may carry out past 256 KiB.
        // More can be waiting after a true, which want_write tells.
        if (out.size() >= 256 * 1024) return true;
    }
}

bool H2Connection::want_read() const { return nghttp2_session_want_read(impl_->session) != 0; }
bool H2Connection::want_write() const { return nghttp2_session_want_write(impl_->session) != 0; }
std::size_t H2Connection::open_streams() const { return impl_->streams.size(); }
bool H2Connection::carried_a_request() const { return impl_->carried_a_request; }
// Counts handlers whose reply is still awaited. A stream the client closed has left the map, so
// its handler is not counted even if it still runs.
std::size_t H2Connection::handlers_running() const {
    return static_cast<std::size_t>(std::count_if(impl_->streams.begin(), impl_->streams.end(), [](const auto& s) {
        return s.second->dispatched && !s.second->responded;
    }));
}

// Queues a GOAWAY that ends the session at once instead of waiting for open streams; produce must
// still be called to get it out.
void H2Connection::shut_down() { nghttp2_session_terminate_session(impl_->session, NGHTTP2_NO_ERROR); }

std::vector<std::function<void()>> H2Connection::take_after_send() {
    return std::exchange(impl_->ready_after_send, {});
}

void H2Connection::deliver(std::int32_t stream_id, const std::shared_ptr<Exchange>& exchange, Response response) {
    Impl::Stream* s = impl_->stream(stream_id);
    // The stream may have closed or been cancelled while the handler ran; its reply is then
    // dropped. Comparing the exchange makes sure the reply belongs to the request this stream
    // holds.
    if (s == nullptr || s->exchange != exchange || s->responded) return;
    impl_->respond(*s, std::move(response));
}

void H2Connection::expire_stalled(std::chrono::steady_clock::time_point now,
                                  std::chrono::steady_clock::duration limit) {
    for (auto& [id, s] : impl_->streams) {
        // Passed over are streams whose head is incomplete, those already reset, and those waiting
        // for a handler, whose time is not the client's fault. With a limit of 30 s, a stream
        // whose last piece is 31 s old goes on to the check below.
        if (!s->exchange || s->cancelled || (s->dispatched && !s->responded) || now - s->last_piece < limit) continue;
        // A body that stopped half-way holds its decoded part, a reply that
        // waits on a window the client keeps closed holds the reply; the
        // stream ends and the memory goes back at once.
        const bool reply_waiting = s->responded && s->body_offset < s->content().size();
        // The reply has been handed to nghttp2 in full and only the close is outstanding, so there
        // is no stalled reply to cut off.
        if (s->responded && !reply_waiting) continue;
        impl_->cancel(*s, NGHTTP2_CANCEL);
    }
}

std::chrono::steady_clock::time_point H2Connection::last_progress() const { return impl_->last_progress; }

}  // namespace veltrano::http
