#include "core/http/exchange.hpp"

#include <fmt/format.h>
#include <strings.h>

#include <exception>

#include "core/http/reply_coding.hpp"
#include "core/json/writer.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace veltrano::http {

namespace {

// "type/subtype" with subtype "json" or a "+json" suffix; parameters allowed.
bool is_json_content_type(const std::string* value) {
    if (value == nullptr) return false;
    std::string_view v = *value;
    v = trim_blanks_and_tabs(v.substr(0, v.find(';')));
    const auto slash = v.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == v.size()) return false;
    const std::string_view subtype = v.substr(slash + 1);
    if (subtype.find('/') != std::string_view::npos) return false;
    const auto ends_with_ci = [](std::string_view s, std::string_view suffix) {
        return s.size() >= suffix.size() &&
               ::strncasecmp(s.data() + s.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
    };
    return (subtype.size() == 4 && ends_with_ci(subtype, "json")) || ends_with_ci(subtype, "+json");
}

// The layer's own refusals are German JSON errors like every route's, so
// that the page can show them.
Response refusal(int status, std::string_view message) { return Response::json(status, json::error_body(message)); }

Response payload_error(std::string_view description) {
    return refusal(400, fmt::format("Anfrage konnte nicht gelesen werden: {}", description));
}

// A body this large leaves pages behind that the allocator keeps unless
// told to give them back.
constexpr std::size_t kLargeBody = 1024 * 1024;

// "32 MB" for a limit of whole mebibytes (the routes' limits), else its bytes.
std::string size_text(std::size_t bytes) {
    constexpr std::size_t kMiB = 1024 * 1024;
    return bytes >= kMiB && bytes % kMiB == 0 ? fmt::format("{} MB", bytes / kMiB) : fmt::format("{} Bytes", bytes);
}

Response overflow(std::size_t limit) {
    return refusal(413, fmt::format("Anfrage zu groß: erlaubt sind höchstens {}", size_text(limit)));
}

Response internal_error() { return Response::json(500, R"({"error":"interner Serverfehler"})"); }

// Empties `text` and frees its buffer (assigning an empty string would keep
// it); true when the buffer was large enough that the allocator should be
// told to give the pages back once the caller has freed what goes with it.
bool free_text(std::string& text) {
    const bool large = text.capacity() >= kLargeBody;
    std::string().swap(text);
    return large;
}

// What a request that may change something takes of the reply budget
// before its handler runs; the reply to a change is rarely larger.
constexpr std::size_t kChangeReply = 64 * 1024;

}  // namespace

std::string client_by_address(const std::optional<std::string>& peer_ip) {
    return "Adresse " + peer_ip.value_or("unbekannt");
}

void split_target(std::string_view target, Request& req) {
    // The absolute form ("https://host/path") carries the path after the authority.
    if (!target.empty() && target.front() != '/') {
        if (const auto scheme_end = target.find("://"); scheme_end != std::string_view::npos) {
            const auto path_start = target.find('/', scheme_end + 3);
            target = path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
        }
    }
    target = target.substr(0, target.find('#'));
    const auto q = target.find('?');
    req.path = std::string(target.substr(0, q));
    req.query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
}

Exchange::Exchange(const App& app, Request request, std::optional<std::uint64_t> content_length,
                   std::shared_ptr<MemoryBudget> budget, std::shared_ptr<MemoryBudget> replies)
    : app_(app), request_(std::move(request)), content_length_(content_length) {
    const auto person = app_.person_of ? app_.person_of(request_) : std::nullopt;
    if (app_.person_of && !person) sessionless_limit_ = app_.sessionless_body_limit;
    const std::string client = person ? "Person " + *person : client_by_address(request_.peer_ip);
    if (budget) lease_.emplace(std::move(budget), client);
    if (replies) reply_lease_.emplace(std::move(replies), client);
}

std::optional<Response> Exchange::begin() {
    if (auto preflight = cors_preflight(app_.cors, request_)) return preflight;

    const std::string_view path = request_.path;
    const std::string_view prefix = app_.path_prefix;
    if (!path.starts_with(prefix) || path.substr(prefix.size()).substr(0, 1) != "/") return finish(Response::empty(404));
    std::vector<std::string> params;
    route_ = app_.router.match(request_.method, path.substr(prefix.size()), params);
    if (route_ == nullptr) return finish(Response::empty(404));
    for (const auto& param : params)
        if (!is_valid_utf8(param)) return finish(route_->not_found);
    request_.path_params = std::move(params);

    if (route_->json_body) {
        if (!is_json_content_type(request_.header("content-type")))
            return finish(Response::text(400, "Content type error"));
        if (content_length_ && *content_length_ > route_->body_limit) {
            return finish(refusal(413, fmt::format("Anfrage zu groß ({} Bytes): erlaubt sind höchstens {}",
                                                   *content_length_, size_text(route_->body_limit))));
        }
    }
    // A caller without a live session sends no more than a login's body: a
    // larger one is refused before a byte of it is read.
    if (bound_as_sessionless() && content_length_ && *content_length_ > *sessionless_limit_)
        return finish(app_.sessionless_refusal);
    if (route_->json_body) {
        const std::string* coding = request_.header("content-encoding");
        auto decoder = ContentDecoder::create(coding != nullptr ? std::string_view(*coding) : std::string_view(),
                                              app_.decode_cpu_budget, lease_ ? &*lease_ : nullptr, body_limit());
        if (!decoder) return finish(payload_error(decoder.error().message));
        decoder_ = std::move(*decoder);
        // A body whose length is known takes its room now, and one that the
        // budget cannot hold is refused before a byte of it is read.
        if (content_length_) {
            if (auto refused = judge(decoder_->announce(*content_length_, request_.body))) return refused;
        }
    }
    return std::nullopt;
}

std::optional<Response> Exchange::body(std::string_view chunk) {
    if (route_ == nullptr || handler_due_) return std::nullopt;
    if (!decoder_) {
        // Nobody reads this body; it is skipped without being kept, and a
        // sender that will not stop gets its reply and loses the connection.
        discarded_ += chunk.size();
        if (discarded_ > body_limit()) {
            if (bound_as_sessionless()) return refuse(app_.sessionless_refusal);
            handler_due_ = true;
        }
        return std::nullopt;
    }
    // Every body in flight shares one budget, and the decoder takes from it
    // before it allocates, for the body as for its own window: many bodies
    // held open at once add up to no more memory than the machine can spare.
    return judge(decoder_->feed(chunk, request_.body, body_limit()));
}

std::optional<Response> Exchange::complete_body() {
    if (!decoder_) return std::nullopt;
    return judge(decoder_->finish(request_.body, body_limit()));
}

bool Exchange::bound_as_sessionless() const {
    return sessionless_limit_ && *sessionless_limit_ < route_->body_limit;
}

std::size_t Exchange::body_limit() const {
    return bound_as_sessionless() ? *sessionless_limit_ : route_->body_limit;
}

std::optional<Response> Exchange::judge(const DecodeResult& r) {
    switch (r.status) {
        case DecodeStatus::ok: return std::nullopt;
        case DecodeStatus::too_large:
            return refuse(bound_as_sessionless() ? app_.sessionless_refusal : overflow(route_->body_limit));
        case DecodeStatus::corrupt: return refuse(payload_error(r.message));
        case DecodeStatus::over_budget: break;
    }
    over_budget_ = true;
    return refuse(over_budget_reply());
}

Response Exchange::refuse(Response res) {
    // The body will not be used: its memory goes back at once, not when the
    // connection ends.
    if (drop_body()) give_back_freed_memory();
    return finish(std::move(res));
}

bool Exchange::drop_body() {
    const bool large = free_text(request_.body);
    decoder_.reset();
    lease_.reset();
    return large;
}

Response Exchange::run_handler() {
    const bool reads_only = request_.method == "GET" || request_.method == "HEAD";
    // A client over its share, or a server out of room, is told so before
    // anything is changed.
    if (reply_lease_ && !reads_only && !reply_lease_->take(kChangeReply)) return finish(over_budget_reply());
    if (reply_lease_) request_.reply_room = [this](std::size_t bytes) { return reserve_reply(bytes); };
    Response res;
    // A failing handler must not take the worker and its other connections down.
    try {
        res = route_->handler(request_);
    } catch (const std::exception& e) {
        log::error(log::kHttp, "Anfrage {} {} mit Ausnahme abgebrochen: {}", request_.method, request_.path, e.what());
        res = internal_error();
    } catch (...) {
        log::error(log::kHttp, "Anfrage {} {} mit unbekannter Ausnahme abgebrochen", request_.method, request_.path);
        res = internal_error();
    }
    request_.reply_room = nullptr;
    // The handler is done with the body. Its share goes back before the
    // reply leaves, not once it is written: the client may send its next
    // body as soon as the reply arrives, and a client that reads its reply
    // slowly would keep a body counted that nobody uses any more.
    trim_due_ = drop_body();
    // Compressing a large reply takes a while: here, on the handler's
    // thread, not on the connection's.
    const bool large = res.body.capacity() >= kLargeBody;
    compress_for(request_, res);
    if (large && res.body.capacity() < kLargeBody) trim_due_ = true;
    return hold(finish(std::move(res)), reads_only && !reply_promised_);
}

bool Exchange::reserve_reply(std::size_t bytes) {
    if (reply_lease_->held() < bytes && !reply_lease_->take(bytes - reply_lease_->held())) return false;
    reply_promised_ = true;
    return true;
}

Response Exchange::hold(Response res, bool may_refuse) {
    if (!reply_lease_) return res;
    // A client that does not read keeps its reply in memory until the write
    // stalls out; what all such replies hold together stays within the
    // budget, but for the replies of changes, which are sent regardless.
    std::size_t bytes = res.content().size() + res.content_type.size();
    for (const auto& h : res.headers) bytes += h.name.size() + h.value.size();
    const std::size_t held = reply_lease_->held();
    if (bytes <= held) {
        reply_lease_->give(held - bytes);
        return res;
    }
    if (!may_refuse) {
        reply_lease_->take_regardless(bytes - held);
        return res;
    }
    if (reply_lease_->take(bytes - held)) return res;
    res.shared_body.reset();
    if (free_text(res.body)) give_back_freed_memory();
    Response refused = finish(over_budget_reply());
    refused.after_send = std::move(res.after_send);
    return refused;
}

Response Exchange::unsendable(std::string_view why) const {
    log::error(log::kHttp, "Antwort auf {} {} kann nicht gesendet werden: {}", request_.method, request_.path, why);
    return finish(internal_error());
}

Exchange::~Exchange() {
    if (drop_body() || trim_due_) give_back_freed_memory();
}

Response Exchange::finish(Response res) const {
    cors_decorate(app_.cors, request_, res);
    return res;
}

}  // namespace veltrano::http
