#pragma once
// Decoding of request bodies sent with a content coding (gzip, deflate in the
// zlib wrapping or raw, br, zstd, identity). Decoding stops as soon as the
// decoded size passes the limit, so a small compressed body cannot make the
// server hold more than the limit in memory.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace veltrano::http {

enum class DecodeStatus { ok, too_large, corrupt };

struct DecodeResult {
    DecodeStatus status = DecodeStatus::ok;
    std::string message;  // description of a corrupt body
};

class ContentDecoder {
public:
    // Processor time one body may take to decode, all pieces together, by
    // default. A tiny body can be built to be slow to decode; it must not
    // keep a network thread from its other connections for long.
    static constexpr std::chrono::milliseconds kCpuBudget{500};

    // `content_encoding` is the header value (empty when absent). An unknown
    // coding is an error whose message describes it. `cpu_budget` is the
    // processor time the whole body may take to decode.
    static Result<std::unique_ptr<ContentDecoder>> create(std::string_view content_encoding,
                                                          std::chrono::nanoseconds cpu_budget = kCpuBudget);

    virtual ~ContentDecoder() = default;

    // Appends the decoded form of `in` to `out`; too_large once `out` holds
    // more than `limit` bytes.
    virtual DecodeResult feed(std::string_view in, std::string& out, std::size_t limit) = 0;
    // The body has ended: a stream cut short is corrupt.
    virtual DecodeResult finish(std::string& out, std::size_t limit) = 0;
    // Memory the decoder holds besides the output (its window), as far as
    // the library tells.
    virtual std::size_t memory() const { return 0; }


protected:
    // Measures the processor time of one call of `feed` or `finish`.
    class Clock {
    public:
        explicit Clock(ContentDecoder& d);
        ~Clock();

    private:
        ContentDecoder& d_;
    };
    friend class Clock;
    bool out_of_time() const;

private:
    std::chrono::nanoseconds budget_ = kCpuBudget;
    std::chrono::nanoseconds used_{0};
    std::chrono::nanoseconds call_start_{0};
};

}  // namespace veltrano::http
