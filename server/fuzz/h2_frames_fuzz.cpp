// Random frames into an HTTP/2 server connection (`H2Connection`, the part of
// the session without I/O), after the client preface: fed in pieces, with the
// connection's output collected after every piece, then stalled bodies
// expired. The first byte chooses the piece size; the rest follows the
// preface. The routes echo a JSON body (with a small limit) and answer a GET
// with a reply larger than the stream window.
//
// Checks what the server wrote: whole frames from its SETTINGS on, header
// blocks that an HPACK decoder of its own reads, every reply a 3-digit
// status, nothing on a stream after it ended, and every stream that ended
// without a reset carrying exactly as many DATA bytes as its content-length
// says; once the connection is gone, every byte taken from the budget is back.
#include <nghttp2/nghttp2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/http/budget.hpp"
#include "core/http/h2.hpp"
#include "support/h2_frames.hpp"

namespace {

using namespace veltrano;
using testing::kH2FrameHeadSize;

void check(bool condition) {
    if (!condition) std::abort();
}

constexpr std::size_t kRouteLimit = 4096;

http::App make_app() {
    http::App app;
    app.router.add({"POST", "/echo", true, kRouteLimit, [](http::Request& req) {
                        return http::Response::json(200, req.body);
                    }});
    app.router.add({"GET", "/big", false, 0, [](http::Request&) {
                        return http::Response::text(200, std::string(200 * 1024, 'x'));
                    }});
    return app;
}

struct Reply {
    std::optional<int> status;
    std::optional<std::uint64_t> content_length;
    std::uint64_t data = 0;
    bool ended = false;
    bool reset = false;
};

// Reads one header block (HEADERS and its CONTINUATIONs, already joined).
void read_block(nghttp2_hd_inflater* inflater, std::string_view block, Reply& reply) {
    auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
    std::size_t left = block.size();
    while (true) {
        nghttp2_nv nv;
        int flags = 0;
        const ssize_t used = nghttp2_hd_inflate_hd2(inflater, &nv, &flags, in, left, 1);
        check(used >= 0);
        in += used;
        left -= static_cast<std::size_t>(used);
        if ((flags & NGHTTP2_HD_INFLATE_EMIT) != 0) {
            const std::string_view name(reinterpret_cast<const char*>(nv.name), nv.namelen);
            const std::string value(reinterpret_cast<const char*>(nv.value), nv.valuelen);
            if (name == ":status") {
                check(value.size() == 3 && value[0] >= '1' && value[0] <= '5');
                reply.status = std::stoi(value);
            } else if (name == "content-length") {
                reply.content_length = std::stoull(value);
            }
        }
        if ((flags & NGHTTP2_HD_INFLATE_FINAL) != 0) {
            nghttp2_hd_inflate_end_headers(inflater);
            break;
        }
        if ((flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && left == 0) break;
    }
    check(left == 0);
}

// Everything the server wrote, frame by frame.
void check_output(std::string_view out) {
    nghttp2_hd_inflater* inflater = nullptr;
    check(nghttp2_hd_inflate_new(&inflater) == 0);
    std::map<std::int32_t, Reply> replies;
    std::string block;
    std::int32_t block_stream = 0;
    bool first = true;
    for (std::string_view rest = out; !rest.empty();) {
        const auto head = testing::h2_frame_head(rest);
        check(head.has_value());
        const std::uint32_t length = head->length;
        const std::uint8_t type = head->type, flags = head->flags;
        const auto stream = static_cast<std::int32_t>(head->stream);
        check(rest.size() >= kH2FrameHeadSize + length);
        std::string_view payload = rest.substr(kH2FrameHeadSize, length);
        if (first) check(type == NGHTTP2_SETTINGS && (flags & NGHTTP2_FLAG_ACK) == 0);
        first = false;
        // A header block goes on in CONTINUATION frames of its stream alone.
        check(block_stream == 0 || (type == NGHTTP2_CONTINUATION && stream == block_stream));
        if (type == NGHTTP2_HEADERS || type == NGHTTP2_DATA) {
            check(stream % 2 == 1);
            Reply& r = replies[stream];
            check(!r.ended && !r.reset);
            if ((flags & NGHTTP2_FLAG_PADDED) != 0) {
                check(!payload.empty() && static_cast<std::uint8_t>(payload[0]) < payload.size());
                payload = payload.substr(1, payload.size() - 1 - static_cast<std::uint8_t>(payload[0]));
            }
            if (type == NGHTTP2_DATA) {
                check(r.status.has_value());
                r.data += payload.size();
            } else {
                if ((flags & NGHTTP2_FLAG_PRIORITY) != 0) payload.remove_prefix(5);
                block.assign(payload);
                block_stream = stream;
            }
            if ((flags & NGHTTP2_FLAG_END_STREAM) != 0) r.ended = true;
        } else if (type == NGHTTP2_CONTINUATION) {
            check(stream == block_stream);
            block.append(payload);
        } else if (type == NGHTTP2_RST_STREAM && stream != 0) {
            replies[stream].reset = true;
        }
        if (block_stream != 0 && (type == NGHTTP2_HEADERS || type == NGHTTP2_CONTINUATION) &&
            (flags & NGHTTP2_FLAG_END_HEADERS) != 0) {
            read_block(inflater, block, replies[block_stream]);
            check(replies[block_stream].status.has_value());
            block_stream = 0;
        }
        rest.remove_prefix(kH2FrameHeadSize + length);
    }
    for (const auto& [id, r] : replies)
        if (r.ended && !r.reset && r.content_length) check(r.data == *r.content_length);
    nghttp2_hd_inflate_del(inflater);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = data[0] == 0 ? SIZE_MAX : data[0];
    std::string in(testing::kH2Preface);
    in.append(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const http::App app = make_app();
    const auto budget = std::make_shared<http::MemoryBudget>(std::size_t{64} << 20);
    std::string out;
    {
        http::H2Connection conn(app, std::nullopt, budget);
        check(conn.start());
        bool alive = conn.produce(out);
        const auto* at = reinterpret_cast<const std::uint8_t*>(in.data());
        std::size_t left = in.size();
        while (alive && left > 0 && conn.want_read()) {
            const std::size_t n = std::min(piece, left);
            alive = conn.receive(at, n) && conn.produce(out);
            at += n;
            left -= n;
        }
        if (alive) {
            conn.expire_stalled(std::chrono::steady_clock::now() + std::chrono::hours(1),
                                std::chrono::seconds(30));
            std::size_t before = 0;
            do {
                before = out.size();
                if (!conn.produce(out)) break;
            } while (out.size() != before);
        }
        conn.take_after_send();
    }
    check(budget->in_use() == 0);
    check_output(out);
    return 0;
}
