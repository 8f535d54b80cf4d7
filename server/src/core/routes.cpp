#include "core/routes.hpp"

namespace veltrano {

void configure_routes(http::Router& router, const std::shared_ptr<SharedState>& shared) {
    (void)router;
    (void)shared;
}

}  // namespace veltrano
