#pragma once
// The REST API's route table, relative to "/api", in registration order.
#include <cstddef>
#include <memory>

#include "core/http/router.hpp"
#include "keystore/state.hpp"

namespace veltrano {

// The body a request may send before anyone has logged in (set-up, login,
// recovery), and so any request without a live session: the records of
// those routes (a name, an e-mail address, a password, a code) fit many
// times over, and a caller nobody knows yet cannot make the server hold more.
inline constexpr std::size_t kSessionlessBodyLimit = 64 * 1024;

void configure_routes(http::Router& router, const std::shared_ptr<SharedState>& shared);

}  // namespace veltrano
