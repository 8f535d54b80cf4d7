// Random bytes through the relay envelope decoder. Besides "no crash, no
// hang, no read past the buffer" it checks that a decoded envelope writes
// out as text that decodes to the same envelope and writes out the same
// again, and that a refusal always comes with a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "relay/envelope_codec.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrano::relay;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    RelayEnvelope envelope;
    std::string error;
    if (!decode_relay_envelope(input, envelope, error)) {
        check(!error.empty());
        return 0;
    }
    const std::string text = encode_relay_envelope(envelope);
    RelayEnvelope again;
    std::string again_error;
    check(decode_relay_envelope(text, again, again_error));
    check(again == envelope);
    check(encode_relay_envelope(again) == text);
    return 0;
}
