#pragma once
// The organisation routes: its identity, the relay status and settings, the
// forced relay run, and the organisation's rules (archive delay, order
// deadlines, request limits, acceptance times, insurance-card rule) with the
// rules its partners announced. A rule that partners must learn of is stored
// together with its envelopes in one savepoint: either both stand, or the
// route answers the error and nothing is stored. Each factory returns the
// route's handler bound to the shared state.
#include <memory>

#include "core/http/types.hpp"
#include "keystore/state.hpp"

namespace veltrano::api {

http::Handler get_identity(std::shared_ptr<SharedState> shared);
http::Handler get_relay_status(std::shared_ptr<SharedState> shared);
http::Handler post_relay_sync_now(std::shared_ptr<SharedState> shared);
http::Handler get_relay_settings(std::shared_ptr<SharedState> shared);
http::Handler put_relay_settings(std::shared_ptr<SharedState> shared);

http::Handler get_archive_settings(std::shared_ptr<SharedState> shared);
http::Handler put_archive_settings(std::shared_ptr<SharedState> shared);
http::Handler get_deadline_settings(std::shared_ptr<SharedState> shared);
http::Handler put_deadline_settings(std::shared_ptr<SharedState> shared);
http::Handler get_partner_deadline_settings(std::shared_ptr<SharedState> shared);
http::Handler get_versichertenkarten_regel(std::shared_ptr<SharedState> shared);
http::Handler put_versichertenkarten_regel(std::shared_ptr<SharedState> shared);
http::Handler get_annahmezeiten_regel(std::shared_ptr<SharedState> shared);
http::Handler put_annahmezeiten_regel(std::shared_ptr<SharedState> shared);
http::Handler get_partner_annahmezeiten(std::shared_ptr<SharedState> shared);
http::Handler get_partner_request_limits(std::shared_ptr<SharedState> shared);
http::Handler put_partner_request_limit(std::shared_ptr<SharedState> shared);

}  // namespace veltrano::api
