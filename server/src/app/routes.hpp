#pragma once
// The REST API's route table, relative to "/api", in registration order.
#include <memory>

#include "core/http/router.hpp"
#include "keystore/state.hpp"

namespace veltrano {

void configure_routes(http::Router& router, const std::shared_ptr<SharedState>& shared);

}  // namespace veltrano
