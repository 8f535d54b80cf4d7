#include "core/http_client.hpp"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

#include "core/util/env.hpp"

namespace veltrano {

namespace {

void ensure_curl() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)ready;
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

struct Sink {
    std::string* body;
    std::size_t limit;
    bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * n;
    if (sink->body->size() + bytes > sink->limit) {
        sink->too_large = true;
        return 0;  // ends the transfer
    }
    sink->body->append(data, bytes);
    return bytes;
}

// Adds the certificates of the test-only CA file to the store that curl has
// already filled with the system's trust anchors; verification stays on.
CURLcode add_extra_trust(CURL*, void* ssl_ctx, void* user) {
    const auto* path = static_cast<const std::string*>(user);
    std::FILE* f = std::fopen(path->c_str(), "r");
    if (f == nullptr) return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    int added = 0;
    while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1) ++added;
        X509_free(cert);
    }
    std::fclose(f);
    return added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

// Idle easy handles: each keeps its own open connections, so handing a
// finished handle to the next call lets that call reuse them.
struct HttpClient::Pool {
    static constexpr std::size_t kMaxIdle = 8;
    std::mutex mutex;
    std::vector<EasyHandle> idle;

    EasyHandle take() {
        {
            std::lock_guard lock(mutex);
            if (!idle.empty()) {
                EasyHandle h = std::move(idle.back());
                idle.pop_back();
                curl_easy_reset(h.get());  // options go, open connections stay
                return h;
            }
        }
        return EasyHandle(curl_easy_init(), curl_easy_cleanup);
    }
    void give_back(EasyHandle h) {
        std::lock_guard lock(mutex);
        if (idle.size() < kMaxIdle) idle.push_back(std::move(h));
    }
};

HttpClient::HttpClient(std::chrono::milliseconds timeout, Timeout kind)
    : timeout_(timeout), kind_(kind), pool_(std::make_shared<Pool>()) {}

namespace {

// Below this a call counts as making no progress.
constexpr long kSlowestBytesPerSecond = 1024;
// Even a call that keeps moving ends some time.
constexpr std::chrono::minutes kLongestCall{60};

void set_timeout(CURL* c, std::chrono::milliseconds timeout, HttpClient::Timeout kind) {
    if (kind == HttpClient::Timeout::total) {
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
        return;
    }
    // A container with a 15 MiB file is about 60 MB on the wire: a minute or
    // more on an office line's upload. Waiting for an answer also counts as
    // no progress, so a peer that hangs is given up after the time-out.
    const auto stall = std::max<long>(1, std::chrono::ceil<std::chrono::seconds>(timeout).count());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kSlowestBytesPerSecond);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>((timeout + std::chrono::milliseconds(kLongestCall)).count()));
}

Result<HttpReply> perform(HttpClient::Pool& pool, const std::string& url, std::chrono::milliseconds timeout,
                          HttpClient::Timeout kind,
                          const std::string* post_body, const std::vector<std::string>& headers,
                          std::size_t max_body_bytes) {
    ensure_curl();
    EasyHandle curl = pool.take();
    if (!curl) return fail("HTTP-Client konnte nicht angelegt werden");
    HttpReply reply;
    Sink sink{&reply.body, max_body_bytes};
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    if (post_body != nullptr) list = curl_slist_append(list, "Content-Type: application/json");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> guard(list, curl_slist_free_all);
    const auto extra_ca = env_var(kExtraCaFileVariable);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    set_timeout(c, timeout, kind);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // A declared length beyond the limit ends the transfer before the body.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_bytes));
    if (extra_ca && !extra_ca->empty()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_trust);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &*extra_ca);
    }
    if (list != nullptr) curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    if (post_body != nullptr) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, post_body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    const CURLcode rc = curl_easy_perform(c);
    if ((rc == CURLE_WRITE_ERROR && sink.too_large) || rc == CURLE_FILESIZE_EXCEEDED) {
        // The handle's connection was cut mid-body; it is not worth keeping.
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
        reply.body.clear();
        reply.body.shrink_to_fit();
        reply.body_too_large = true;
        return reply;
    }
    if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_off_t retry_after = 0;
    if (curl_easy_getinfo(c, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK && retry_after > 0)
        reply.retry_after = std::chrono::seconds(retry_after);
    pool.give_back(std::move(curl));
    return reply;
}

}  // namespace

Result<HttpReply> HttpClient::get(const std::string& url, std::size_t max_body_bytes) const {
    return perform(*pool_, url, timeout_, kind_, nullptr, {}, max_body_bytes);
}

Result<HttpReply> HttpClient::post_json(const std::string& url, const std::string& body,
                                        const std::vector<std::string>& extra_headers,
                                        std::size_t max_body_bytes) const {
    return perform(*pool_, url, timeout_, kind_, &body, extra_headers, max_body_bytes);
}

}  // namespace veltrano
