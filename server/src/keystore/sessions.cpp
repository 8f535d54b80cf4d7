#include "keystore/sessions.hpp"

#include <algorithm>

#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace veltrano {

namespace {

bool visible_ascii(const std::string& v) {
    return std::all_of(v.begin(), v.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u <= 0x7E);
    });
}

// Compares the whole length without stopping at the first difference.
bool same_token(std::string_view a, std::string_view b) {
    if (a.empty() || a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The token a request presents: the Authorization header's value after
// "Bearer ", or the whole value; none without the header, or when the value
// holds anything but visible ASCII and tabs.
std::optional<std::string_view> presented_token(const http::Request& req) {
    const std::string* value = req.header("authorization");
    if (value == nullptr || !visible_ascii(*value)) return std::nullopt;
    std::string_view token = *value;
    if (token.starts_with("Bearer ")) token.remove_prefix(7);
    return token;
}

// Whether `owners` still says whose each of `sessions` is, and when each
// was last seen to within `kOwnerSeenLag`.
bool owners_match(const SessionOwners& owners, const std::vector<Session>& sessions) {
    if (owners.size() != sessions.size()) return false;
    for (std::size_t i = 0; i < owners.size(); ++i) {
        if (owners[i].token != sessions[i].token || !ascii_iequal(owners[i].person, sessions[i].email)) return false;
        if (sessions[i].last_seen < owners[i].seen || sessions[i].last_seen - owners[i].seen > kOwnerSeenLag)
            return false;
    }
    return true;
}

const SessionOwner* owner_of(const SessionOwners& owners, const http::Request& req) {
    const auto token = presented_token(req);
    if (!token) return nullptr;
    // Every entry is compared in full, as `authenticate` compares: how long
    // the look-up takes tells nothing of how close a guess came.
    const SessionOwner* found = nullptr;
    for (const auto& owner : owners)
        if (same_token(owner.token, *token) && found == nullptr) found = &owner;
    return found;
}

}  // namespace

void count_changes(ServerState& state) {
    state.table_changes.count(state.unlocked ? &state.unlocked->data_db : nullptr, state.keystore.conn());
}

void SharedState::publish_view() {
    // The owners first: whoever reads the view of this release reads no
    // older owners beside it, so a session ended here is not answered from
    // the lists kept at this release.
    // Most releases leave the sessions as they were: the list is made anew
    // only when one came, went, changed hands or was seen again a while later.
    static const std::vector<Session> kNone;
    const std::vector<Session>& sessions = state_.unlocked ? state_.unlocked->sessions : kNone;
    if (const auto owners = std::atomic_load(&owners_); !owners || !owners_match(*owners, sessions)) {
        auto fresh = std::make_shared<SessionOwners>();
        fresh->reserve(sessions.size());
        for (const auto& s : sessions) fresh->push_back(SessionOwner{s.token, ascii_lower(s.email), s.last_seen});
        std::atomic_store(&owners_, std::shared_ptr<const SessionOwners>(std::move(fresh)));
    }
    count_changes(state_);
    auto view = std::make_shared<StatusView>(StatusView{state_.keystore.cached_org(), state_.unlocked.has_value(),
                                                        state_.unlocked ? state_.unlocked->kept : nullptr,
                                                        state_.table_changes.revisions()});
    std::atomic_store(&view_, std::shared_ptr<const StatusView>(std::move(view)));
}

std::optional<std::string> person_of(const SharedState& shared, const http::Request& req) {
    const auto owners = shared.session_owners();
    const SessionOwner* found = owners ? owner_of(*owners, req) : nullptr;
    if (found == nullptr) return std::nullopt;
    return found->person;
}

std::optional<std::string> live_person_of(const SharedState& shared, const http::Request& req) {
    const auto owners = shared.session_owners();
    const SessionOwner* found = owners ? owner_of(*owners, req) : nullptr;
    // The session itself was seen no earlier than its owner says, so it is
    // still live when its owner's time is within the idle limit.
    if (found == nullptr || steady_now() - found->seen > kSessionIdleLimit) return std::nullopt;
    return found->person;
}

void lock_server(ServerState& state) {
    if (!state.unlocked) return;
    state.unlocked->dek.wipe();
    state.unlocked->identity.x25519_secret.wipe();
    state.unlocked->identity.ed25519_secret.wipe();
    state.unlocked->data_db.close();
    state.unlocked.reset();
}

void prune_idle_sessions(std::vector<Session>& sessions, SteadyTime now) {
    std::erase_if(sessions, [&](const Session& s) { return now - s.last_seen > kSessionIdleLimit; });
}

void expire_idle_sessions(ServerState& state) {
    const SteadyTime t = steady_now();
    if (!state.unlocked) return;
    prune_idle_sessions(state.unlocked->sessions, t);
    if (!state.unlocked->sessions.empty()) return;
    log::info(log::kServer, "Sitzung(en) wegen Inaktivität automatisch gesperrt");
    lock_server(state);
}

bool authenticate(ServerState& state, const http::Request& req) {
    expire_idle_sessions(state);
    const auto presented = presented_token(req);
    if (!presented) return false;
    const std::string token(*presented);
    if (!state.unlocked) return false;
    const SteadyTime t = steady_now();
    for (auto& s : state.unlocked->sessions) {
        if (same_token(s.token, token)) {
            s.last_seen = t;
            state.unlocked->current_token = token;
            state.unlocked->current_email = s.email;
            state.unlocked->current_kind = s.kind;
            state.unlocked->last_activity = t;
            return true;
        }
    }
    return false;
}

void add_session(ServerState& state, const std::string& token, const std::string& email, SessionKind kind) {
    if (!state.unlocked) return;
    const SteadyTime t = steady_now();
    state.unlocked->sessions.push_back(Session{token, email, t, kind});
    state.unlocked->current_token = token;
    state.unlocked->current_email = email;
    state.unlocked->current_kind = kind;
    state.unlocked->last_activity = t;
}

bool opened_by_recovery_code(const ServerState& state) {
    return state.unlocked && state.unlocked->current_kind == SessionKind::RecoveryCode;
}

void remove_session(std::vector<Session>& sessions, const std::string& token) {
    std::erase_if(sessions, [&](const Session& s) { return s.token == token; });
}

void remove_sessions_of(ServerState& state, const std::string& email) {
    if (!state.unlocked) return;
    std::erase_if(state.unlocked->sessions,
                  [&](const Session& s) { return s.kind == SessionKind::Account && ascii_iequal(s.email, email); });
    if (state.unlocked->sessions.empty()) lock_server(state);
}

std::string client_ip_text(const http::Request& req) { return req.peer_ip.value_or("unbekannt"); }

}  // namespace veltrano
