/*
 * Wraps libsodium's random generator and memory wiping; both first make sure the library is
 * initialised and abort the process if it could not be.
 */
#include "core/util/random.hpp"

#include <sodium.h>

#include <cstdlib>

namespace veltrano {

namespace {
void ensure_sodium() {
    if (!sodium_ready()) std::abort();  // no system randomness: nothing safe can run
}
}  // namespace

bool sodium_ready() {
    // sodium_init returns 1 when it had already run, so only a negative value means failure.
    static const bool ready = [] { return sodium_init() >= 0; }();
    return ready;
}

void random_fill(std::span<std::uint8_t> out) {
    ensure_sodium();
    randombytes_buf(out.data(), out.size());
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    random_fill(v);
    return v;
}

double random_jitter() {
    std::uint8_t byte[1];
    random_fill(byte);
    // Byte 0 gives -1 and byte 255 gives 255 / 127.5 - 1 = 1.
    return byte[0] / 127.5 - 1.0;
}

void secure_wipe(void* data, std::size_t size) {
    ensure_sodium();
    sodium_memzero(data, size);
}

}  // namespace veltrano
