#pragma once
// Random bytes come only from the operating system's generator (through
// libsodium), never from a seeded PRNG. Secret buffers wipe themselves.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace veltrano {

// Initialises libsodium once, from any thread; false when it could not (no
// system randomness). Call it before any libsodium primitive: without it the
// primitives still work, only slower, but random bytes are not safe.
bool sodium_ready();

void random_fill(std::span<std::uint8_t> out);
std::vector<std::uint8_t> random_bytes(std::size_t n);
// A share in [-1, 1], from one random byte: enough to spread the waits of
// callers that would otherwise retry in step.
double random_jitter();

// Overwrites memory in a way the optimiser may not remove.
void secure_wipe(void* data, std::size_t size);

// A fixed-size secret (data key, derived key, identity secret) that is
// overwritten with zeros when it goes out of scope or is moved from.
template <std::size_t N>
class SecretArray {
public:
    SecretArray() { bytes_.fill(0); }
    explicit SecretArray(std::span<const std::uint8_t, N> src) {
        for (std::size_t i = 0; i < N; ++i) bytes_[i] = src[i];
    }
    SecretArray(const SecretArray& o) : bytes_(o.bytes_) {}
    SecretArray& operator=(const SecretArray& o) {
        bytes_ = o.bytes_;
        return *this;
    }
    SecretArray(SecretArray&& o) noexcept : bytes_(o.bytes_) { o.wipe(); }
    SecretArray& operator=(SecretArray&& o) noexcept {
        if (this != &o) {
            bytes_ = o.bytes_;
            o.wipe();
        }
        return *this;
    }
    ~SecretArray() { wipe(); }

    static SecretArray random() {
        SecretArray s;
        random_fill(s.bytes_);
        return s;
    }

    void wipe() { secure_wipe(bytes_.data(), N); }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }
    std::span<const std::uint8_t, N> span() const { return std::span<const std::uint8_t, N>(bytes_); }
    std::span<std::uint8_t, N> span() { return std::span<std::uint8_t, N>(bytes_); }
    bool operator==(const SecretArray& o) const { return bytes_ == o.bytes_; }

private:
    std::array<std::uint8_t, N> bytes_;
};

using DataKey = SecretArray<32>;

// A variable-size secret buffer (decrypted plaintext, key statements).
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::vector<std::uint8_t> v) : v_(std::move(v)) {}
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& o) noexcept : v_(std::move(o.v_)) { o.v_.clear(); }
    SecretBytes& operator=(SecretBytes&& o) noexcept {
        if (this != &o) {
            wipe();
            v_ = std::move(o.v_);
            o.v_.clear();
        }
        return *this;
    }
    ~SecretBytes() { wipe(); }
    void wipe() {
        if (!v_.empty()) secure_wipe(v_.data(), v_.size());
        v_.clear();
    }
    std::vector<std::uint8_t>& bytes() { return v_; }
    const std::vector<std::uint8_t>& bytes() const { return v_; }
    std::size_t size() const { return v_.size(); }

private:
    std::vector<std::uint8_t> v_;
};

// Same for text secrets such as the `PRAGMA key` statement or a password copy.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string s) : s_(std::move(s)) {}
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.s_.clear(); }
    ~SecretString() { wipe(); }
    void wipe() {
        if (!s_.empty()) secure_wipe(s_.data(), s_.size());
        s_.clear();
    }
    std::string& str() { return s_; }
    const std::string& str() const { return s_; }

private:
    std::string s_;
};

}  // namespace veltrano
