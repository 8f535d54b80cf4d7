#pragma once
// Decoding of request bodies sent with a content coding (gzip, deflate in the
// zlib wrapping or raw, br, zstd, identity). Decoding stops as soon as the
// decoded size passes the limit, so a small compressed body cannot make the
// server hold more than the limit in memory. With a lease, every byte the
// decoder holds (the decoded body, and the library's state and window) is
// taken from the shared body budget before it is allocated, or for a large
// body before it is written: such a body reserves what it will be (its
// length when it is sent as it is), never what its limit allows.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/http/budget.hpp"
#include "core/util/error.hpp"

namespace veltrano::http {

// too_large: past the caller's limit; over_budget: the lease could not grow.
enum class DecodeStatus { ok, too_large, over_budget, corrupt };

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
    // processor time the whole body may take to decode. `lease` (none: no
    // budget) must outlive the decoder and the strings it fills. `limit` is
    // the most the body may decode to: a zstd frame that asks for a larger
    // window than a body of that size can use is too large before its
    // window is allocated.
    static Result<std::unique_ptr<ContentDecoder>> create(std::string_view content_encoding,
                                                          std::chrono::nanoseconds cpu_budget = kCpuBudget,
                                                          MemoryBudget::Lease* lease = nullptr,
                                                          std::size_t limit = std::size_t{20} << 20);

    virtual ~ContentDecoder() = default;

    // Appends the decoded form of `in` to `out` (one string for the whole
    // body); too_large once `out` would hold more than `limit` bytes.
    virtual DecodeResult feed(std::string_view in, std::string& out, std::size_t limit) = 0;
    // The body has ended: a stream cut short is corrupt.
    virtual DecodeResult finish(std::string& out, std::size_t limit) = 0;
    // The body's length on the wire is `length` (within the caller's limit).
    // A body sent as it is takes room for exactly that much of the lease at
    // once, over_budget when the lease does not stretch that far; the length
    // of a compressed body says nothing of what it decodes to, so its room
    // grows with what it decodes instead.
    virtual DecodeResult announce(std::size_t length, std::string& out);

    // Allocation functions for the decoding libraries, charged to the lease.
    // A refused allocation returns null, which the library reports as out
    // of memory; `refused` then tells it apart from a corrupt body.
    class Meter {
    public:
        explicit Meter(MemoryBudget::Lease* lease) : lease_(lease) {}
        void* allocate(std::size_t size);
        void release(void* block);
        bool refused() const { return refused_; }
        bool take(std::size_t bytes) { return lease_ == nullptr || lease_->take(bytes); }
        void leaving(std::size_t bytes) {
            if (lease_ != nullptr) lease_->leaving(bytes);
        }
        void give(std::size_t bytes) {
            if (lease_ != nullptr) lease_->give(bytes);
        }

    private:
        MemoryBudget::Lease* lease_;
        bool refused_ = false;
    };

protected:
    explicit ContentDecoder(MemoryBudget::Lease* lease) : meter_(lease) {}

    // Appends decoded bytes to `out`, making room for them first within the
    // lease; over_budget when it does not stretch that far.
    DecodeResult append(std::string& out, const void* data, std::size_t n, std::size_t limit);
    // Room for exactly `length` bytes in `out`, taken from the lease.
    DecodeResult reserve_exactly(std::string& out, std::size_t length);
    // The reply to a failure of the library: out of budget when an
    // allocation was refused, otherwise corrupt.
    DecodeResult failed(std::string message) const;

    Meter meter_;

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
    // Grows `out` to hold at least `capacity` bytes, copying it into a new
    // block, once the lease has `charge` bytes for that block (its whole
    // size by default).
    bool make_room(std::string& out, std::size_t capacity, std::size_t charge = 0);

    // What `out`'s buffer holds of the lease: its whole block, or of a large
    // block only the part that decoded bytes have reached (`in_steps_`).
    std::size_t out_charged_ = 0;
    bool in_steps_ = false;
    std::chrono::nanoseconds budget_ = kCpuBudget;
    std::chrono::nanoseconds used_{0};
    std::chrono::nanoseconds call_start_{0};
};

}  // namespace veltrano::http
