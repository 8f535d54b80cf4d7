#pragma once
// A save carries the version of the record it was made from: the record's
// `updated_at` as the page last showed it, in the standard request header
// If-Match as a strong entity tag (`If-Match: "2026-12-17T09:30:00.123+00:00"`;
// without the quotes too). When the stored version differs, or the record
// was deleted meanwhile, the write is refused with 409 and changes nothing.
//
// Which routes save which record is declared once, where the route is
// registered (`versioned`, app/routes.cpp); the frame runs the check for
// every such route once it holds the lock and the schema stands
// (Frame::ensure_schema), and answers the version the save made
// (Frame::saved_reply). A request without If-Match is not checked, and
// neither is one about a record that never existed: that one gets the
// route's own answer, as without the header. Caller holds the server's one
// lock (Frame) from the check through the write, and has run the schema
// check.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/types.hpp"
#include "core/json/fields.hpp"
#include "core/util/sqlite.hpp"
#include "fachdb/record_versions.hpp"
#include "keystore/accounts.hpp"
#include "keystore/keystore.hpp"

namespace veltrano::api {

// What an If-Match header asks for: `any` for a bare *, otherwise the
// versions it names with their quotes taken off. A header that names no
// version at all ("", ",", `"", ""`) asks for none, which no stored version
// meets; a quoted "*" is a version like any other, and never stored.
struct IfMatch {
    bool any = false;
    std::vector<std::string> versions;
    bool operator==(const IfMatch&) const = default;
};

// None without the header.
std::optional<IfMatch> if_match_of(const http::Request& req);

// None when the write may go on; otherwise the 409 reply:
// {"changed_by", "conflict": "changed" | "deleted", "current_updated_at", "error"}.
// A record that is marked deleted, or whose row was removed, is "deleted"
// whatever version is named, so no save made before a deletion brings the
// record back. Who changed it is named as people read it: a colleague by
// the name of the account (`ks`), a partner by its name.
std::optional<http::Response> refuse_stale_write(db::Connection& conn, keystore::Keystore& ks,
                                                 const http::Request& req, const fachdb::RecordRef& record);

// A colleague as the others know them: the account's display name, with the
// e-mail beside it where another account has the same name; the e-mail
// alone for an address no account has (any more), or one without a name.
std::string colleague_name(const std::vector<keystore::UserListEntry>& users, const std::string& email);

// What a route that saves a stored record declares where it is registered:
// the record, and where a request names it (fachdb::RecordRef::By): by the
// path's first parameter, by the shared reference in its body (an upsert,
// whose body without one makes a new record), or as the single row.
struct SavedRecord {
    fachdb::Versioned record;
    fachdb::RecordRef::By by = fachdb::RecordRef::By::Key;
    // For a record named in the body: the body's reference, none for a new record.
    std::optional<std::string> (*body_ref)(std::string_view body) = nullptr;

    // The record this request saves; none for a new one.
    std::optional<fachdb::RecordRef> named_by(const http::Request& req) const;
};

inline SavedRecord saves_key(fachdb::Versioned record) { return {record, fachdb::RecordRef::By::Key}; }
inline SavedRecord saves_single(fachdb::Versioned record) { return {record, fachdb::RecordRef::By::Single}; }

// The body's `Ref` member holds the reference, read with the body's own
// decoding (the route's decoder has accepted it before the frame opens).
template <json::Record Body, std::optional<std::string> Body::*Ref>
std::optional<std::string> body_reference(std::string_view body) {
    auto decoded = json::decode_body<Body>(body);
    if (!decoded) return std::nullopt;
    return (*decoded).*Ref;
}

template <json::Record Body, std::optional<std::string> Body::*Ref>
SavedRecord saves_by_body_ref(fachdb::Versioned record) {
    return {record, fachdb::RecordRef::By::RemoteRef, &body_reference<Body, Ref>};
}

// The route with its record declared: the frame checks and answers its
// version for every request the route serves.
http::Route versioned(http::Route route, SavedRecord saved);

// The declaration of the route that serves `req`, or of the route itself;
// none for a route that saves no versioned record.
const SavedRecord* saved_record_of(const http::Request& req);
const SavedRecord* saved_record_of(const http::Route& route);

}  // namespace veltrano::api
