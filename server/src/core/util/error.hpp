#pragma once
// Errors are values: every fallible operation returns std::expected<T, E>.
// `Error` is the plain form used where a module needs no error kinds of its
// own; its message is the German text shown to users or written to the log.
#include <expected>
#include <string>
#include <utility>

namespace veltrano {

struct Error {
    std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

}  // namespace veltrano
