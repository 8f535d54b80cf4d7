/*
 * Refuses a save made from an outdated version of a record and tells the person what happened to
 * it, when and by whom. A route is wrapped with the record it saves; that declaration stays with
 * the route and, while a request is served, stands in the request's notes. It and the request give
 * the record reference for which the versions in If-Match are compared with the stored one. A
 * mismatch becomes the German text and the fields of the 409 reply.
 */
#include "api/shared/versions.hpp"

#include <algorithm>

#include "api/records/version_conflict.hpp"
#include "api/shared/frame.hpp"
#include "api/shared/request_notes.hpp"
#include "core/json/writer.hpp"
#include "core/util/berlin.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace veltrano::api {

namespace {

// Takes off one pair of quotes. The size check keeps a lone quote from counting as both the
// opening and the closing one, and a weak tag such as W/"x" stays as it is, since it does not
// begin with a quote.
std::string_view unquoted(std::string_view tag) {
    tag = trim_blanks_and_tabs(tag);
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
    return tag;
}

// The same moment, however its text was written.
bool same_version(std::string_view named, const std::string& stored) {
    if (named == stored) return true;
    const auto a = parse_rfc3339(named);
    const auto b = parse_rfc3339(stored);
    // Two different texts name one version only when both parse: 2026-12-17T09:30:00Z and
    // 2026-12-17T10:30:00+01:00 do.
    return a && b && *a == *b;
}

std::string who(const fachdb::LastWriter& w, const std::string& name) {
    if (w.kind == fachdb::LastWriter::Kind::User) return "von " + name;
    if (w.org_type == fachdb::OrgType("praxis")) return "von der Praxis „" + name + "“";
    return "vom Pflegedienst „" + name + "“";
}

// The writer's name as the reply gives it; an account list that cannot be
// read leaves a colleague named by the e-mail.
std::string name_of(keystore::Keystore& ks, const fachdb::LastWriter& w) {
    if (w.kind != fachdb::LastWriter::Kind::User) return w.name;
    const auto users = keystore::list_users(ks);
    return users ? colleague_name(*users, w.name) : w.name;
}

// Brings its own leading blank, so a stamp that does not parse drops out without leaving a gap in
// the sentence.
std::string when(const std::string& stamp) {
    const auto t = parse_rfc3339(stamp);
    return t ? " am " + berlin_minute_text(*t) : std::string();
}

http::Response conflict_reply(keystore::Keystore& ks, bool deleted, const fachdb::StoredVersion& stored,
                              const std::optional<fachdb::LastWriter>& writer) {
    VersionConflictReply reply;
    if (deleted) reply.conflict = "deleted";
    else reply.conflict = "changed";
    if (!deleted) reply.current_updated_at = stored.updated_at;
    if (writer) reply.changed_by = name_of(ks, *writer);
    std::string text = deleted ? "Inzwischen gelöscht" : "Inzwischen geändert";
    if (writer) text += " " + who(*writer, *reply.changed_by);
    // A row that still stands, even marked deleted, gives its own time; for a removed one the last
    // writer's time is used, and without a writer the text names none.
    if (stored.found)
        text += when(stored.updated_at);
    else if (writer)
        text += when(writer->at);
    text += " — Ihre Änderung wurde nicht gespeichert.";
    reply.error = std::move(text);
    return http::Response::json(409, json::to_json_text(reply));
}

}  // namespace

std::string colleague_name(const std::vector<keystore::UserListEntry>& users, const std::string& email) {
    const auto account = std::ranges::find_if(users, [&](const auto& u) { return ascii_iequal(u.email, email); });
    if (account == users.end() || account->display_name.empty()) return email;
    // Compared by address, so the account does not count as its own namesake.
    const bool shared = std::ranges::any_of(users, [&](const auto& u) {
        return &u != &*account && u.display_name == account->display_name;
    });
    return shared ? account->display_name + " (" + account->email + ")" : account->display_name;
}

std::optional<IfMatch> if_match_of(const http::Request& req) {
    const std::string* header = req.header("if-match");
    if (header == nullptr) return std::nullopt;
    // Tested before the quotes come off, since afterwards a bare * and a quoted one would read the
    // same.
    if (trim_blanks_and_tabs(*header) == "*") return IfMatch{true, {}};
    return IfMatch{false, comma_items(*header, unquoted)};
}

std::optional<http::Response> refuse_stale_write(db::Connection& conn, keystore::Keystore& ks,
                                                 const http::Request& req, const fachdb::RecordRef& record) {
    const auto asked = if_match_of(req);
    if (!asked) return std::nullopt;
    // A version that cannot be read ends in an error reply, so the write does not go ahead
    // unchecked.
    auto stored = fachdb::stored_version(conn, record);
    if (!stored) return fachdb_error_response(stored.error());
    // Nothing to be stale against: the route answers as it would without
    // the header (its own 404, or an upsert's new record).
    if (!stored->found && !stored->removed) return std::nullopt;
    const bool deleted = !stored->found || stored->deleted;
    if (!deleted && (asked->any || std::ranges::any_of(asked->versions, [&](const std::string& v) {
                         return same_version(v, stored->updated_at);
                     })))
        return std::nullopt;
    // Who it was only matters for the reply; a failure to find out leaves it unsaid.
    auto writer = fachdb::last_writer(conn, record, *stored);
    return conflict_reply(ks, deleted, *stored, writer ? *writer : std::nullopt);
}

std::optional<fachdb::RecordRef> SavedRecord::named_by(const http::Request& req) const {
    switch (by) {
        case fachdb::RecordRef::By::Key:
            if (req.path_params.empty()) return std::nullopt;
            return fachdb::RecordRef::key(record, req.path_params.front());
        case fachdb::RecordRef::By::RemoteRef: {
            auto ref = body_ref ? body_ref(req.body) : std::nullopt;
            if (!ref) return std::nullopt;
            return fachdb::RecordRef::remote_ref(record, std::move(*ref));
        }
        case fachdb::RecordRef::By::Single: return fachdb::RecordRef::single(record);
    }
    return std::nullopt;
}

http::Route versioned(http::Route route, SavedRecord saved) {
    // The notes get a pointer to the copy held in this handler, so it is good only while the
    // handler lives. It is set before the inner handler runs, so whatever that calls can find it.
    route.handler = [saved, inner = std::move(route.handler)](http::Request& req) {
        notes_of(req).saves = &saved;
        return inner(req);
    };
    route.saves = saved;
    return route;
}

const SavedRecord* saved_record_of(const http::Request& req) {
    const RequestNotes* notes = notes_of(req);
    return notes ? notes->saves : nullptr;
}
// The pointer form of any_cast gives null instead of throwing when the route holds no SavedRecord.
const SavedRecord* saved_record_of(const http::Route& route) { return std::any_cast<SavedRecord>(&route.saves); }

}  // namespace veltrano::api
