/*
 * Fills the router with the server's routes, each joining a method and path pattern to a handler
 * built from the shared state. The helpers set the method, the JSON flag and the common size
 * limit, so an entry in configure_routes names only what differs. The handlers are made once,
 * while the table is filled, and all are given the same state.
 */
#include "core/routes.hpp"

#include "api/accounts/accounts.hpp"
#include "api/admin/admin.hpp"

namespace veltrano {

namespace {

// The braces fill http::Route by position, so method, pattern, JSON flag, body limit and handler
// must keep this order.
http::Route get(std::string pattern, http::Handler h) { return {"GET", std::move(pattern), false, http::kDefaultJsonLimit, std::move(h)}; }
http::Route post(std::string pattern, http::Handler h) { return {"POST", std::move(pattern), false, http::kDefaultJsonLimit, std::move(h)}; }
// Differs from post only in the flag, which is true here.
http::Route post_json(std::string pattern, http::Handler h) { return {"POST", std::move(pattern), true, http::kDefaultJsonLimit, std::move(h)}; }
http::Route put_json(std::string pattern, http::Handler h) { return {"PUT", std::move(pattern), true, http::kDefaultJsonLimit, std::move(h)}; }

}  // namespace

// The order is the route table's: the first route whose method and pattern
// match serves a request (GET /requests/archive before GET /requests/{id}).
void configure_routes(http::Router& r, const std::shared_ptr<SharedState>& s) {
    using namespace api;
    r.add(get("/status", get_status(s)));
    r.add(get("/network-info", get_network_info(s)));
    r.add(get("/tls-cert", get_tls_cert(s)));
    r.add(post_json("/setup", post_setup(s)));
    r.add(post_json("/login", post_login(s)));
    r.add(post_json("/users", post_users(s)));
    r.add(get("/users", get_users(s)));
    // The one pattern with a placeholder and the one PUT route, so no other entry competes for its
    // requests.
    r.add(put_json("/users/{email}/active", put_user_active(s)));
    r.add(post_json("/recover", post_recover(s)));
    r.add(post("/logout", post_logout(s)));
    r.add(get("/me", get_me(s)));

    r.add(post("/mfa/setup", post_mfa_setup(s)));
    r.add(post_json("/mfa/enable", post_mfa_enable(s)));
    r.add(post_json("/mfa/disable", post_mfa_disable(s)));
    r.add(get("/mfa/status", get_mfa_status(s)));

    r.add(get("/audit-log", get_audit_log(s)));
    r.add(get("/audit-log/verify", get_audit_log_verify(s)));

    r.add(get("/backup-status", get_backup_status(s)));
    // This and the next route use the plain helper, as /logout and /mfa/setup do, leaving the JSON
    // flag false.
    r.add(post("/backup-now", post_backup_now(s)));
    r.add(post("/archive-now", post_archive_now(s)));
    r.add(post_json("/backup-restore", post_backup_restore(s)));
}

}  // namespace veltrano
