#include "core/http/body.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <zlib.h>
// For ZSTD_createDStream_advanced, whose allocation hooks have kept their
// form since zstd 1.0.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <time.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <limits>

#include "core/util/text.hpp"
#include "core/util/utf8.hpp"

namespace veltrano::http {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kSmallBody = 1024 * 1024;
// The steps in which a large body's lease follows what it has decoded.
constexpr std::size_t kStep = 1024 * 1024;
// Room kept before each block of a decoding library for its size, so that
// the block is given back to the lease in full when the library frees it.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

DecodeResult too_large() { return {DecodeStatus::too_large, {}}; }
DecodeResult over_budget() { return {DecodeStatus::over_budget, {}}; }
DecodeResult too_slow() { return {DecodeStatus::corrupt, "decoding takes more processor time than allowed"}; }

std::chrono::nanoseconds thread_cpu_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}
DecodeResult corrupt(std::string message) { return {DecodeStatus::corrupt, std::move(message)}; }

class Identity final : public ContentDecoder {
public:
    explicit Identity(MemoryBudget::Lease* lease) : ContentDecoder(lease) {}
    DecodeResult feed(std::string_view in, std::string& out, std::size_t limit) override {
        if (out.size() + in.size() > limit) return too_large();
        return append(out, in.data(), in.size(), limit);
    }
    DecodeResult finish(std::string&, std::size_t) override { return {}; }
    DecodeResult announce(std::size_t length, std::string& out) override { return reserve_exactly(out, length); }
};

// gzip (one or more members) and deflate (zlib wrapping, or raw as some
// clients send it).
class Zlib final : public ContentDecoder {
public:
    Zlib(bool gzip, MemoryBudget::Lease* lease) : ContentDecoder(lease), gzip_(gzip) {
        z_.zalloc = [](voidpf meter, uInt items, uInt size) -> voidpf {
            if (size != 0 && items > std::numeric_limits<std::size_t>::max() / size) return Z_NULL;
            return static_cast<Meter*>(meter)->allocate(std::size_t{items} * size);
        };
        z_.zfree = [](voidpf meter, voidpf block) { static_cast<Meter*>(meter)->release(block); };
        z_.opaque = &meter_;
    }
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
        if (inflateInit2(&z_, bits) != Z_OK) return failed("decoder could not be initialised");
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
            if (out.size() + produced > limit) return too_large();
            if (auto r = append(out, buf.data(), produced, limit); r.status != DecodeStatus::ok) return r;
            if (out_of_time()) return too_slow();
            if (rc == Z_STREAM_END) {
                ended_ = true;
                continue;
            }
            if (rc == Z_BUF_ERROR || (rc == Z_OK && produced == 0 && z_.avail_in == 0)) break;
            if (rc != Z_OK) return failed(z_.msg != nullptr ? z_.msg : "corrupt deflate stream");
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
    explicit Brotli(MemoryBudget::Lease* lease)
        : ContentDecoder(lease),
          state_(BrotliDecoderCreateInstance(
              [](void* meter, std::size_t size) { return static_cast<Meter*>(meter)->allocate(size); },
              [](void* meter, void* block) { static_cast<Meter*>(meter)->release(block); }, &meter_)) {}
    ~Brotli() override { BrotliDecoderDestroyInstance(state_); }

    DecodeResult feed(std::string_view in, std::string& out, std::size_t limit) override {
        if (state_ == nullptr) return failed("decoder could not be initialised");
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
            const std::size_t produced = buf.size() - avail_out;
            if (out.size() + produced > limit) return too_large();
            if (auto r = append(out, buf.data(), produced, limit); r.status != DecodeStatus::ok) return r;
            if (out_of_time()) return too_slow();
            switch (rc) {
                case BROTLI_DECODER_RESULT_SUCCESS: done_ = true; break;
                case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: return {};
                case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
                default:
                    return failed(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state_)));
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
    // within its limit needs: a body of at most `limit` bytes never reaches
    // back further than the smallest power of two that holds it (32 MiB for
    // the 20 MiB limit). A frame asking for more is refused as too large
    // instead of allocated.
    Zstd(MemoryBudget::Lease* lease, std::size_t limit)
        : ContentDecoder(lease),
          stream_(ZSTD_createDStream_advanced(ZSTD_customMem{
              [](void* meter, std::size_t size) { return static_cast<Meter*>(meter)->allocate(size); },
              [](void* meter, void* block) { static_cast<Meter*>(meter)->release(block); }, &meter_})) {
        int window_log = ZSTD_WINDOWLOG_MIN;
        while (window_log < 25 && (std::size_t{1} << window_log) < limit) ++window_log;
        if (stream_ != nullptr) ZSTD_DCtx_setParameter(stream_, ZSTD_d_windowLogMax, window_log);
    }
    ~Zstd() override { ZSTD_freeDStream(stream_); }

    DecodeResult feed(std::string_view in, std::string& out, std::size_t limit) override {
        if (stream_ == nullptr) return failed("decoder could not be initialised");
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
            if (ZSTD_isError(rc)) return failed(ZSTD_getErrorName(rc));
            if (out.size() + output.pos > limit) return too_large();
            if (auto r = append(out, buf.data(), output.pos, limit); r.status != DecodeStatus::ok) return r;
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

void* ContentDecoder::Meter::allocate(std::size_t size) {
    if (size > std::numeric_limits<std::size_t>::max() - kBlockHeader) return nullptr;
    const std::size_t total = size + kBlockHeader;
    if (!take(total)) {
        refused_ = true;
        return nullptr;
    }
    auto* block = static_cast<std::byte*>(std::malloc(total));
    if (block == nullptr) {
        give(total);
        return nullptr;
    }
    *reinterpret_cast<std::size_t*>(block) = total;
    return block + kBlockHeader;
}

void ContentDecoder::Meter::release(void* data) {
    if (data == nullptr) return;
    auto* block = static_cast<std::byte*>(data) - kBlockHeader;
    const std::size_t total = *reinterpret_cast<const std::size_t*>(block);
    std::free(block);
    give(total);
}

DecodeResult ContentDecoder::failed(std::string message) const {
    if (meter_.refused()) return over_budget();
    return corrupt(std::move(message));
}

DecodeResult ContentDecoder::announce(std::size_t, std::string&) { return {}; }

DecodeResult ContentDecoder::reserve_exactly(std::string& out, std::size_t length) {
    if (length <= out.capacity()) return {};
    if (!make_room(out, length)) return over_budget();
    return {};
}

DecodeResult ContentDecoder::append(std::string& out, const void* data, std::size_t n, std::size_t limit) {
    const std::size_t needed = out.size() + n;
    // What a block of `capacity` bytes holds of the lease once `needed` bytes
    // are written into it: whole steps, the terminating zero included.
    const auto in_steps = [&](std::size_t capacity) {
        return std::min((needed + kStep - 1) / kStep * kStep, capacity) + 1;
    };
    if (needed > out.capacity()) {
        if (needed <= kSmallBody) {
            // A small body doubles its room as it grows.
            if (!make_room(out, std::max(needed, std::min(2 * out.capacity(), limit)))) return over_budget();
        } else {
            // A large body gets one block for all that the limit allows, so
            // that it never holds a second copy of itself while it grows.
            // A block this large is a mapping of its own
            // (`map_large_blocks_apart`) whose pages take memory only once
            // written: the lease takes what the decoded bytes reach, step by
            // step, rather than the whole limit up front.
            const std::size_t capacity = std::max(needed, limit);
            if (!make_room(out, capacity, in_steps(capacity))) return over_budget();
            in_steps_ = true;
        }
    } else if (in_steps_ && needed + 1 > out_charged_) {
        const std::size_t charge = in_steps(out.capacity());
        if (!meter_.take(charge - out_charged_)) return over_budget();
        out_charged_ = charge;
    }
    out.append(static_cast<const char*>(data), n);
    return {};
}

bool ContentDecoder::make_room(std::string& out, std::size_t capacity, std::size_t charge) {
    // The string keeps a byte for its terminating zero. A string grown in
    // place would take at least twice what it had, past a small limit; a
    // new one takes what is asked.
    const bool whole = charge == 0;
    if (whole) charge = capacity + 1;
    if (!meter_.take(charge)) return false;
    meter_.leaving(out_charged_);
    std::string larger;
    larger.reserve(capacity);
    larger.append(out);
    out.swap(larger);
    std::string().swap(larger);
    meter_.give(out_charged_);
    out_charged_ = charge;
    in_steps_ = false;
    if (whole && out.capacity() > capacity) {
        // A string library with another rule of growth: count what it took.
        const std::size_t extra = out.capacity() - capacity;
        if (meter_.take(extra)) out_charged_ += extra;
    }
    return true;
}

ContentDecoder::Clock::Clock(ContentDecoder& d) : d_(d) { d_.call_start_ = thread_cpu_now(); }
ContentDecoder::Clock::~Clock() { d_.used_ += thread_cpu_now() - d_.call_start_; }

bool ContentDecoder::out_of_time() const { return used_ + (thread_cpu_now() - call_start_) > budget_; }

Result<std::unique_ptr<ContentDecoder>> ContentDecoder::create(std::string_view content_encoding,
                                                               std::chrono::nanoseconds cpu_budget,
                                                               MemoryBudget::Lease* lease, std::size_t limit) {
    // "identity" entries are no coding at all; one real coding is supported.
    std::string_view coding;
    std::string_view rest = content_encoding;
    while (true) {
        const auto comma = rest.find(',');
        const std::string_view item = trim_blanks_and_tabs(rest.substr(0, comma));
        if (!item.empty() && !ascii_iequal(item, "identity")) {
            if (!coding.empty())
                return fail(fmt::format("unsupported content encoding: {}", quoted_start(content_encoding)));
            coding = item;
        }
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    std::unique_ptr<ContentDecoder> decoder;
    if (coding.empty())
        decoder = std::make_unique<Identity>(lease);
    else if (ascii_iequal(coding, "gzip") || ascii_iequal(coding, "x-gzip"))
        decoder = std::make_unique<Zlib>(true, lease);
    else if (ascii_iequal(coding, "deflate"))
        decoder = std::make_unique<Zlib>(false, lease);
    else if (ascii_iequal(coding, "br"))
        decoder = std::make_unique<Brotli>(lease);
    else if (ascii_iequal(coding, "zstd"))
        decoder = std::make_unique<Zstd>(lease, limit);
    else
        return fail(fmt::format("unsupported content encoding: {}", quoted_start(coding)));
    decoder->budget_ = cpu_budget;
    return decoder;
}

}  // namespace veltrano::http
