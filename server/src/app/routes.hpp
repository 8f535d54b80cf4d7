#pragma once
// The REST API's route table, relative to "/api", in registration order.
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "core/http/router.hpp"
#include "keystore/state.hpp"
#include "keystore/table_changes.hpp"

namespace veltrano {

// The body a request may send before anyone has logged in (set-up, login,
// recovery), and so any request without a live session: the records of
// those routes (a name, an e-mail address, a password, a code) fit many
// times over, and a caller nobody knows yet cannot make the server hold more.
inline constexpr std::size_t kSessionlessBodyLimit = 64 * 1024;

void configure_routes(http::Router& router, const std::shared_ptr<SharedState>& shared);

// A list the page polls, with the tables its reply shows
// (api/shared/polled_lists.hpp).
struct PolledListRoute {
    std::string_view pattern;
    std::vector<TableName> tables;
};
std::vector<PolledListRoute> polled_list_routes();

}  // namespace veltrano
