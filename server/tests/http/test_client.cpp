#include "test_client.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "core/tls.hpp"

namespace veltrano::testing {

namespace {

std::size_t collect_body(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto& reply = *static_cast<Reply*>(user);
    std::string line(data, size * n);
    if (line.starts_with("HTTP/")) reply.headers.clear();  // a 100 Continue comes first
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        reply.headers.emplace_back(std::move(name), std::move(value));
    }
    return size * n;
}

struct Upload {
    const std::string* data;
    std::size_t offset = 0;
};

std::size_t send_body(char* buffer, std::size_t size, std::size_t n, void* user) {
    auto& up = *static_cast<Upload*>(user);
    const std::size_t count = std::min(size * n, up.data->size() - up.offset);
    std::memcpy(buffer, up.data->data() + up.offset, count);
    up.offset += count;
    return count;
}

}  // namespace

std::optional<std::string> Reply::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (n == name) return v;
    return std::nullopt;
}

Client::Client(std::filesystem::path ca_file) : ca_file_(std::move(ca_file)), curl_(curl_easy_init()) {}
Client::~Client() { curl_easy_cleanup(curl_); }

Reply Client::call(const Call& c) {
    Reply reply;
    CURL* h = curl_;
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, c.url.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, c.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, c.timeout_ms);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (std::getenv("VELTRANO_CURL_VERBOSE") != nullptr) curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply);
    Upload upload{c.body ? &*c.body : nullptr};
    if (c.body) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, send_body);
        curl_easy_setopt(h, CURLOPT_READDATA, &upload);
        if (!c.without_length) curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(c.body->size()));
    }
    if (c.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    else if (c.method != "GET" && !(c.method == "POST" && c.body))
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, c.method.c_str());
    curl_slist* list = nullptr;
    for (const auto& line : c.headers) list = curl_slist_append(list, line.c_str());
    if (c.body && c.without_length && !c.http2) list = curl_slist_append(list, "Transfer-Encoding: chunked");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_slist* resolve = nullptr;
    for (const auto& entry : c.resolve) resolve = curl_slist_append(resolve, entry.c_str());
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    reply.code = curl_easy_perform(h);
    reply.error = error;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &reply.http_version);
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &reply.new_connections);
    curl_slist_free_all(list);
    curl_slist_free_all(resolve);
    return reply;
}

const TestTls& test_tls() {
    static TestTls* tls = [] {
        static TempDir dir;
        ::setenv(kLanProbeVariable, "127.0.0.1", 1);
        auto ctx = load_or_create_tls_config(dir.path());
        if (!ctx) {
            ADD_FAILURE() << ctx.error().message;
            std::abort();
        }
        return new TestTls{dir.path(), *ctx};
    }();
    return *tls;
}

RunningServer::RunningServer(http::AppFactory factory, bool tls, std::string addr) : tls_(tls) {
    auto server = http::Server::bind(http::ListenConfig{addr, tls ? test_tls().ctx : nullptr, 2}, std::move(factory));
    if (!server) {
        ADD_FAILURE() << server.error().message;
        std::abort();
    }
    server_ = std::move(*server);
    server_->start();
}

RunningServer::~RunningServer() {
    server_->stop();
    server_->wait();
}

std::string RunningServer::url(const std::string& path) const {
    return fmt::format("{}://localhost:{}{}", tls_ ? "https" : "http", server_->port(), path);
}

namespace {

std::string zlib_compress(const std::string& data, int window_bits) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    EXPECT_EQ(rc, Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

std::string gzip(const std::string& data) { return zlib_compress(data, 15 + 16); }
std::string zlib_deflate(const std::string& data) { return zlib_compress(data, 15); }
std::string raw_deflate(const std::string& data) { return zlib_compress(data, -15); }

std::string brotli(const std::string& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    const bool ok = BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                          reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

std::string zstd(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

std::string zstd_with_window_log(const std::string& data, int window_log) {
    // Written by hand: an encoder shrinks the window to fit a small input.
    // Frame header without content size or checksum, then one raw last block.
    std::string out("\x28\xB5\x2F\xFD", 4);
    out.push_back('\0');
    out.push_back(static_cast<char>((window_log - 10) << 3));
    const std::uint32_t block = 1u | (static_cast<std::uint32_t>(data.size()) << 3);
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<char>((block >> (8 * i)) & 0xFF));
    return out + data;
}

}  // namespace veltrano::testing
