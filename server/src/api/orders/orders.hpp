#pragma once
// The order routes: requests to partner practices with their statuses,
// receipts, deletion, lists and history. Every change is written together
// with the envelopes it queues in one savepoint, so the partner hears of
// exactly what was stored; the immediate relay run starts after the reply.
// Each factory returns the route's handler bound to the shared state.
#include <memory>

#include "core/http/types.hpp"
#include "keystore/state.hpp"

namespace veltrano::api {

http::Handler post_requests(std::shared_ptr<SharedState> shared);
http::Handler get_requests(std::shared_ptr<SharedState> shared);
http::Handler get_request(std::shared_ptr<SharedState> shared);
http::Handler put_request_status(std::shared_ptr<SharedState> shared);
http::Handler delete_request(std::shared_ptr<SharedState> shared);
http::Handler get_request_history(std::shared_ptr<SharedState> shared);
http::Handler post_confirm_received(std::shared_ptr<SharedState> shared);

http::Handler get_requests_archive(std::shared_ptr<SharedState> shared);
http::Handler get_search(std::shared_ptr<SharedState> shared);
http::Handler get_stats_period(std::shared_ptr<SharedState> shared);
http::Handler post_batch_note(std::shared_ptr<SharedState> shared);
http::Handler get_batch_note(std::shared_ptr<SharedState> shared);

// File routes take bodies up to this size: a 15 MiB file as hex and its JSON.
inline constexpr std::size_t kFileBodyLimit = 32 * 1024 * 1024;
http::Handler post_rezept_dokument(std::shared_ptr<SharedState> shared);
http::Handler post_request_attachment(std::shared_ptr<SharedState> shared);
http::Handler get_request_attachments(std::shared_ptr<SharedState> shared);
http::Handler get_request_attachment(std::shared_ptr<SharedState> shared);

http::Handler get_drafts(std::shared_ptr<SharedState> shared);
http::Handler post_drafts(std::shared_ptr<SharedState> shared);
http::Handler delete_draft(std::shared_ptr<SharedState> shared);
http::Handler get_catalog(std::shared_ptr<SharedState> shared);
http::Handler post_catalog(std::shared_ptr<SharedState> shared);
http::Handler get_catalog_patient(std::shared_ptr<SharedState> shared);
http::Handler get_catalog_praxisfavoriten(std::shared_ptr<SharedState> shared);
http::Handler get_catalog_zuletzt(std::shared_ptr<SharedState> shared);
http::Handler get_my_favorites(std::shared_ptr<SharedState> shared);
http::Handler post_my_favorite(std::shared_ptr<SharedState> shared);
http::Handler delete_my_favorite(std::shared_ptr<SharedState> shared);

http::Handler get_automations(std::shared_ptr<SharedState> shared);
http::Handler post_automations(std::shared_ptr<SharedState> shared);
http::Handler put_automation_status(std::shared_ptr<SharedState> shared);
http::Handler delete_automation(std::shared_ptr<SharedState> shared);
http::Handler post_automations_now(std::shared_ptr<SharedState> shared);

}  // namespace veltrano::api
