#include "core/http/body.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <time.h>

#include <algorithm>
#include <array>

#include "core/util/text.hpp"

namespace veltrano::http {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kSmallBody = 1024 * 1024;

// Decoded bytes are appended without the doubling of a growing string once
// the body passes 1 MiB: it then gets room for the whole limit at once, so
// that a body near the limit never holds a second copy of itself while it
// grows, and a bomb costs no more memory than the limit.
void append_decoded(std::string& out, const void* data, std::size_t n, std::size_t limit) {
    if (out.size() + n > out.capacity() && out.size() + n > kSmallBody)
        out.reserve(std::max(out.size() + n, limit + kChunk));
    out.append(static_cast<const char*>(data), n);
}

DecodeResult too_large() { return {DecodeStatus::too_large, {}}; }
DecodeResult too_slow() { return {DecodeStatus::corrupt, "decoding takes more processor time than allowed"}; }

std::chrono::nanoseconds thread_cpu_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
DecodeResult corrupt(std::string message) { return {DecodeStatus::corrupt, std::move(message)}; }

class Identity final : public ContentDecoder {
public:
    DecodeResult feed(std::string_view in, std::string& out, std::size_t limit) override {
        if (out.size() + in.size() > limit) {
            out.append(in.substr(0, limit + 1 - out.size()));
            return too_large();
        }
        append_decoded(out, in.data(), in.size(), limit);
        return {};
    }
    DecodeResult finish(std::string&, std::size_t) override { return {}; }
};

// gzip (one or more members) and deflate (zlib wrapping, or raw as some
// clients send it).
class Zlib final : public ContentDecoder {
public:
    explicit Zlib(bool gzip) : gzip_(gzip) {}
    ~Zlib() override {
        if (initialised_) inflateEnd(&z_);
    }

    DecodeResult feed(std::string_view in, std::string& out, std::size_t limit) override {
        const Clock clock(*this);
        if (!initialised_) {
            // The zlib wrapping is told apart from raw deflate by its header.
            pending_.append(in);
            if (!gzip_ && pending_.size() < 2) return {};
            if (auto r = init(); r.status != DecodeStatus::ok) return r;
            std::string first = std::move(pending_);
            return inflate_some(first, out, limit);
        }
        return inflate_some(in, out, limit);
    }

    DecodeResult finish(std::string& out, std::size_t limit) override {
        const Clock clock(*this);
        if (!initialised_) {
            if (pending_.empty()) return corrupt("unexpected end of compressed data");
            if (auto r = init(); r.status != DecodeStatus::ok) return r;
            std::string first = std::move(pending_);
            if (auto r = inflate_some(first, out, limit); r.status != DecodeStatus::ok) return r;
        }
        if (!ended_) return corrupt("unexpected end of compressed data");
        return {};
    }

private:
    DecodeResult init() {
        int bits = 15 + 16;  // gzip only
        if (!gzip_) {
            const auto cmf = static_cast<unsigned char>(pending_[0]);
            const auto flg = static_cast<unsigned char>(pending_[1]);
            const bool zlib_header = (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
            bits = zlib_header ? 15 : -15;
        }
        if (inflateInit2(&z_, bits) != Z_OK) return corrupt("decoder could not be initialised");
        initialised_ = true;
        return {};
    }

    DecodeResult inflate_some(std::string_view in, std::string& out, std::size_t limit) {
        std::array<unsigned char, kChunk> buf;
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        while (z_.avail_in > 0 || !ended_) {
            if (ended_) {
                // Another gzip member follows; anything after a deflate stream is an error.
                if (!gzip_) return corrupt("unexpected data after the end of the compressed stream");
                if (inflateReset(&z_) != Z_OK) return corrupt("decoder could not be reset");
                ended_ = false;
            }
            z_.next_out = buf.data();
            z_.avail_out = static_cast<uInt>(buf.size());
            const int rc = inflate(&z_, Z_NO_FLUSH);
            const std::size_t produced = buf.size() - z_.avail_out;
            append_decoded(out, buf.data(), produced, limit);
            if (out.size() > limit) return too_large();
            if (out_of_time()) return too_slow();
            if (rc == Z_STREAM_END) {
                ended_ = true;
                continue;
            }
            if (rc == Z_BUF_ERROR || (rc == Z_OK && produced == 0 && z_.avail_in == 0)) break;
            if (rc != Z_OK) return corrupt(z_.msg != nullptr ? z_.msg : "corrupt deflate stream");
        }
        return {};
    }

    bool gzip_;
    bool initialised_ = false;
    bool ended_ = false;
    std::string pending_;
    z_stream z_{};
};

class Brotli final : public ContentDecoder {
public:
    Brotli() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
    ~Brotli() override { BrotliDecoderDestroyInstance(state_); }

    DecodeResult feed(std::string_view in, std::string& out, std::size_t limit) override {
        if (state_ == nullptr) return corrupt("decoder could not be initialised");
        const Clock clock(*this);
        auto next_in = reinterpret_cast<const std::uint8_t*>(in.data());
        std::size_t avail_in = in.size();
        std::array<std::uint8_t, kChunk> buf;
        while (true) {
            if (done_) {
                if (avail_in > 0) return corrupt("unexpected data after the end of the brotli stream");
                return {};
            }
            std::uint8_t* next_out = buf.data();
            std::size_t avail_out = buf.size();
            const auto rc = BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
            append_decoded(out, buf.data(), buf.size() - avail_out, limit);
            if (out.size() > limit) return too_large();
            if (out_of_time()) return too_slow();
            switch (rc) {
                case BROTLI_DECODER_RESULT_SUCCESS: done_ = true; break;
                case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: return {};
                case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
                default:
                    return corrupt(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_)));
            }
        }
    }

    DecodeResult finish(std::string&, std::size_t) override {
        if (!done_) return corrupt("unexpected end of brotli stream");
        return {};
    }

private:
    BrotliDecoderState* state_;
    bool done_ = false;
};

class Zstd final : public ContentDecoder {
public:
    // A frame may ask for a window of up to 128 MiB, far beyond what a body
    // within the 20 MiB limit needs (a frame with its content size never uses
    // more than 32 MiB for it); such a frame is refused as too large instead
    // of allocated.
    Zstd() : stream_(ZSTD_createDStream()) { ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, 25); }
    ~Zstd() override { ZSTD_freeDStream(stream_); }
    std::size_t memory() const override { return stream_ == nullptr ? 0 : ZSTD_sizeof_DStream(stream_); }

    DecodeResult feed(std::string_view in, std::string& out, std::size_t limit) override {
        if (stream_ == nullptr) return corrupt("decoder could not be initialised");
        const Clock clock(*this);
        ZSTD_inBuffer input{in.data(), in.size(), 0};
        std::array<char, kChunk> buf;
        if (!in.empty()) frame_open_ = seen_any_ = true;
        while (true) {
            ZSTD_outBuffer output{buf.data(), buf.size(), 0};
            const std::size_t read_before = input.pos;
            const std::size_t rc = ZSTD_decompressStream(stream_, &output, &input);
            // A frame asking for a larger window announces more than a body
            // within the limit can be: too large, without allocating it.
            if (ZSTD_isError(rc) && ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge)
                return too_large();
            if (ZSTD_isError(rc)) return corrupt(ZSTD_getErrorName(rc));
            append_decoded(out, buf.data(), output.pos, limit);
            if (out.size() > limit) return too_large();
            if (out_of_time()) return too_slow();
            // After a frame that ended exactly at the end of the output
            // piece, the next call reads and writes nothing and asks for the
            // next frame's header: it says nothing about the frame that ended.
            if (output.pos > 0 || input.pos > read_before) frame_open_ = rc != 0;
            // The decoder may hold decoded bytes back while the output was full.
            if (input.pos == input.size && output.pos < output.size) return {};
        }
    }

    DecodeResult finish(std::string&, std::size_t) override {
        if (frame_open_ || !seen_any_) return corrupt("unexpected end of zstd stream");
        return {};
    }

private:
    ZSTD_DStream* stream_;
    bool frame_open_ = false;
    bool seen_any_ = false;
};

}  // namespace

ContentDecoder::Clock::Clock(ContentDecoder& d) : d_(d) { d_.call_start_ = thread_cpu_now(); }
ContentDecoder::Clock::~Clock() { d_.used_ += thread_cpu_now() - d_.call_start_; }

bool ContentDecoder::out_of_time() const { return used_ + (thread_cpu_now() - call_start_) > budget_; }

Result<std::unique_ptr<ContentDecoder>> ContentDecoder::create(std::string_view content_encoding,
                                                               std::chrono::nanoseconds cpu_budget) {
    // "identity" entries are no coding at all; one real coding is supported.
    std::string_view coding;
    std::string_view rest = content_encoding;
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view item = trim_blanks_and_tabs(rest.substr(0, comma));
        if (!item.empty() && !ascii_iequal(item, "identity")) {
            if (!coding.empty()) return fail(fmt::format("unsupported content encoding: {}", content_encoding));
            coding = item;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    std::unique_ptr<ContentDecoder> decoder;
    if (coding.empty())
        decoder = std::make_unique<Identity>();
    else if (ascii_iequal(coding, "gzip") || ascii_iequal(coding, "x-gzip"))
        decoder = std::make_unique<Zlib>(true);
    else if (ascii_iequal(coding, "deflate"))
        decoder = std::make_unique<Zlib>(false);
    else if (ascii_iequal(coding, "br"))
        decoder = std::make_unique<Brotli>();
    else if (ascii_iequal(coding, "zstd"))
        decoder = std::make_unique<Zstd>();
    else
        return fail(fmt::format("unsupported content encoding: {}", coding));
    decoder->budget_ = cpu_budget;
    return decoder;
}

}  // namespace veltrano::http
