#pragma once
// Replies sent compressed to a client that accepts it. A JSON reply of at
// least `kCompressFrom` bytes goes out in brotli or gzip, whichever the
// client's Accept-Encoding weighs more (brotli at a tie: smaller, and made
// in a fraction of the time), and says "Vary: Accept-Encoding"; a smaller
// one goes out as it is: it fits in a few packets anyway, and compressing
// every small reply would cost processor time for next to nothing. A strong
// validator (ETag) on a reply sent compressed becomes weak: it stands for
// the content, which the compressed bytes are another representation of,
// and two representations never share a strong validator.
//
// The HTTP layer compresses every reply of a handler so (`compress_for`,
// off the network threads) unless the reply already names its coding: an
// application that hands the same reply to many clients compresses it once
// with `compress` and sends it with `mark_coded`.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/http/types.hpp"

namespace veltrano::http {

enum class Coding { identity, gzip, br };

inline constexpr std::size_t kCompressFrom = 4 * 1024;

// The coding `req`'s Accept-Encoding takes for a compressed reply: br, else
// gzip, else identity (no header, or neither accepted).
Coding accepted_coding(const Request& req);

// Whether `res` goes out compressed to a client that takes it: a 200 with a
// JSON body of at least `kCompressFrom` bytes that names no coding yet.
bool worth_compressing(const Response& res);

// `content` in `coding` (not identity).
std::string compress(Coding coding, std::string_view content);

// Marks `res`, whose body is now in `coding`, as sent so: its coding, the
// Vary header and a weak validator. For `identity` only the Vary header.
void mark_coded(Response& res, Coding coding);

// Compresses `res` for the client of `req` when it is worth it.
void compress_for(const Request& req, Response& res);

}  // namespace veltrano::http
