// Random bytes through every decoder of the relay's replies: the mailbox
// list, the publish reply, a directory entry and the error text of a failed
// reply. Besides "no crash, no read past the buffer" it checks that a decoded
// mailbox written out again decodes to the same entries, that a directory
// entry's keys are the 32 bytes its hex texts name, and that an error text is
// valid UTF-8: the "error" string of a JSON object, else the body with
// invalid sequences replaced by U+FFFD.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/writer.hpp"
#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"
#include "relay/relay_client.hpp"

namespace {

using namespace veltrano;
using namespace veltrano::relay;

void check(bool condition) {
    if (!condition) std::abort();
}

std::string mailbox_text(const std::vector<MailboxEntryResponse>& entries) {
    std::string out = "[";
    for (const auto& e : entries) {
        if (out.size() > 1) out += ',';
        out += "{\"id\":";
        json::write_string(out, e.id);
        out += ",\"sender_fingerprint\":";
        json::write_string(out, e.sender_fingerprint);
        out += ",\"payload_hex\":";
        json::write_string(out, e.payload_hex);
        out += ",\"created_at\":";
        json::write_i64(out, e.created_at);
        out += '}';
    }
    return out + "]";
}

bool same(const MailboxEntryResponse& a, const MailboxEntryResponse& b) {
    return a.id == b.id && a.sender_fingerprint == b.sender_fingerprint && a.payload_hex == b.payload_hex &&
           a.created_at == b.created_at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    if (const auto entries = decode_mailbox_reply(body)) {
        for (const auto& e : *entries) check(is_valid_utf8(e.id) && is_valid_utf8(e.payload_hex));
        const auto again = decode_mailbox_reply(mailbox_text(*entries));
        check(again && again->size() == entries->size());
        for (std::size_t i = 0; i < entries->size(); ++i) check(same((*again)[i], (*entries)[i]));
    }

    if (const auto fingerprint = decode_publish_reply(body)) check(is_valid_utf8(*fingerprint));

    if (const auto entry = decode_directory_reply(body)) {
        check(is_valid_utf8(entry->name) && is_valid_utf8(entry->org_type.text()));
        std::string again = "{\"name\":";
        json::write_string(again, entry->name);
        again += ",\"org_type\":";
        json::write_string(again, entry->org_type.text());
        again += ",\"x25519_hex\":\"" + hex_lower(entry->x25519) + "\",\"ed25519_hex\":\"" +
                 hex_lower(entry->ed25519) + "\"}";
        const auto second = decode_directory_reply(again);
        check(second && second->name == entry->name && second->x25519 == entry->x25519 &&
              second->ed25519 == entry->ed25519);
    }

    for (const bool too_large : {false, true}) {
        const HttpReply reply{static_cast<long>(400 + size % 200), std::string(body), too_large};
        const RelayErrorText t = fetch_relay_error_text(reply);
        check(t.status == reply.status);
        check(is_valid_utf8(t.text));
        if (too_large) check(t.text.empty());
        std::string lossy;
        append_lossy_utf8(lossy, body);
        if (!too_large && lossy.find('{') == std::string::npos) check(t.text == lossy);
    }
    return 0;
}
