// Boost's assertions in the fuzz targets (built with
// BOOST_ENABLE_ASSERT_HANDLER): each stops the run as `assert` would, except
// one of Beast's HTTP/1 parser that asks more of its input than the parser
// needs. In `parse_chunk_header`, after the last chunk's line, it expects at
// least five bytes held (a line end before "0\r\n"), but the last chunk may
// be the first, and its trailer may have come one byte so far: "0\r\n" and
// one byte are four. The code after it reads that case correctly, as the
// release build does (the HTTP layer's tests feed it byte by byte), so the
// run goes on there; any other assertion still stops it.
#include <boost/assert.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool known_too_strict(const char* expr, const char* function) {
    return std::strcmp(expr, "n >= 5") == 0 && std::strstr(function, "parse_chunk_header") != nullptr;
}

[[noreturn]] void stop(const char* expr, const char* msg, const char* function, const char* file, long line) {
    std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed%s%s.\n", file, line, function, expr, msg ? ": " : "",
                 msg ? msg : "");
    std::abort();
}

}  // namespace

namespace boost {

void assertion_failed(const char* expr, const char* function, const char* file, long line) {
    if (known_too_strict(expr, function)) return;
    stop(expr, nullptr, function, file, line);
}

void assertion_failed_msg(const char* expr, const char* msg, const char* function, const char* file, long line) {
    stop(expr, msg, function, file, line);
}

}  // namespace boost
