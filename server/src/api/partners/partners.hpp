#pragma once
// The partner routes: registering partner organisations by their keys or
// through the relay directory, listing them, noting a contact, and assigning
// employees to them. None of them queues an envelope. Each factory returns
// the route's handler bound to the shared state.
#include <memory>

#include "core/http/types.hpp"
#include "keystore/state.hpp"

namespace veltrano::api {

http::Handler post_partners(std::shared_ptr<SharedState> shared);
http::Handler get_partners(std::shared_ptr<SharedState> shared);
http::Handler put_partner_contact(std::shared_ptr<SharedState> shared);
http::Handler post_partners_lookup(std::shared_ptr<SharedState> shared);

http::Handler get_partner_assignments(std::shared_ptr<SharedState> shared);
http::Handler post_partner_assignments(std::shared_ptr<SharedState> shared);
http::Handler delete_partner_assignment(std::shared_ptr<SharedState> shared);
http::Handler get_me_assignments(std::shared_ptr<SharedState> shared);

}  // namespace veltrano::api
