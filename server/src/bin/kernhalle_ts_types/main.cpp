// kernhalle_ts_types: the TypeScript declarations of the page's API client,
// made from the server's reply, body and query records, so that a record is
// declared once and the page's type check sees every change to it. Beside
// them it writes the upload limit (core/util/upload.hpp) as a constant: the
// page checks a file against the number the server and the desktop program
// hold.
//
//   kernhalle_ts_types --write DIR     writes one module per API group into DIR
//   kernhalle_ts_types --check DIR     exit 1 when DIR differs from what the
//                                      records give (the build runs this)
//   kernhalle_ts_types --complete DIR [SRC]
//                                      exit 1 when a record declared in the
//                                      header folder DIR is neither listed here
//                                      nor excused below, or a value set
//                                      declared under SRC is not written
//
// Mapping of a field, as the JSON layer reads and writes it: a reply field is
// always written, an absent optional value as null, so `key: T | null`; a
// body or query field that is optional may be left out or sent as null
// (`key?: T | null`); a defaulted one may be left out but not sent as null
// (`key?: T`). Texts are `string`, integers and counts `number`, flags
// `boolean`, lists `T[]`, an embedded JSON value `JsonValue`, a nested record
// its own interface.
//
// A reply field that holds a word of one of the server's closed value sets
// is typed `Word<Set>` where its record declares it (core/util/value_set.hpp),
// and is written with that set's type: each set a reply field is typed by is
// written once, into the module "values", as a union of its words (`export
// type RequestStatus = 'received' | ...`), in the order of their names. The
// page keys its label tables by these types, so a word the server adds
// without a German label fails the page's type check. Bodies and queries
// keep `string`: the page sends what its forms hold, and the server checks
// it.
//
// A few replies are assembled by their routes key by key instead of being
// written from a record (the request object and the objects around it, the
// lists of users and audit entries, the detail views of a visit and a
// thread). Their shapes are declared below in the same form; the page's API
// contract test calls those routes on a real server and holds each reply to
// the declared type.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "api/records/account_bodies.hpp"
#include "api/records/version_conflict.hpp"
#include "api/records/account_replies.hpp"
#include "api/records/care_bodies.hpp"
#include "api/records/care_replies.hpp"
#include "api/records/medication_bodies.hpp"
#include "api/records/medication_replies.hpp"
#include "api/records/orders_bodies.hpp"
#include "api/records/orders_replies.hpp"
#include "api/records/organisation_bodies.hpp"
#include "api/records/organisation_replies.hpp"
#include "api/records/partners_bodies.hpp"
#include "api/records/partners_replies.hpp"
#include "api/records/patients_register.hpp"
#include "api/records/queries.hpp"
#include "api/records/saved.hpp"
#include "core/json/fields.hpp"
#include "core/util/upload.hpp"
#include "core/util/value_set.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/requests.hpp"
#include "fachdb/value_sets.hpp"
#include "keystore/login_trail.hpp"

namespace veltrano::ts_types {

namespace json = veltrano::json;

// The literal `true` of an assembled reply ({"ok":true}, {"mfa_required":true}).
struct True {};

// A field that holds a word of one of several sets: the audit log lists the
// domain's actions and the login trail's events together.
template <const ValueSet&... Sets>
struct WordOf {};
template <class T>
inline constexpr bool is_word_of = false;
template <const ValueSet&... Sets>
inline constexpr bool is_word_of<WordOf<Sets...>> = true;

// ------------------------------------------------------------ assembled replies

namespace shapes {

using std::int64_t;
using std::optional;
using std::string;
using std::vector;

struct OkReply {
    True ok;
    static constexpr auto json_fields() { return std::tuple{json::field("ok", &OkReply::ok)}; }
};

struct MfaRequiredReply {
    True mfa_required;
    static constexpr auto json_fields() {
        return std::tuple{json::field("mfa_required", &MfaRequiredReply::mfa_required)};
    }
};

struct UserEntry {
    string created_at, display_name, email, id;
    bool is_active;
    string role;
    bool totp_enabled;
    static constexpr auto json_fields() {
        using U = UserEntry;
        return std::tuple{json::field("created_at", &U::created_at), json::field("display_name", &U::display_name),
                          json::field("email", &U::email),           json::field("id", &U::id),
                          json::field("is_active", &U::is_active),   json::field("role", &U::role),
                          json::field("totp_enabled", &U::totp_enabled)};
    }
};

struct AuditEntry {
    WordOf<fachdb::kAuditActions, keystore::kLoginAuditEvents> action;
    string actor, at;
    optional<string> detail, target_id, target_type;
    static constexpr auto json_fields() {
        using A = AuditEntry;
        return std::tuple{json::field("action", &A::action),       json::field("actor", &A::actor),
                          json::field("at", &A::at),               json::field("detail", &A::detail),
                          json::field("target_id", &A::target_id), json::field("target_type", &A::target_type)};
    }
};

struct RequestListItem {
    using ts_extends = fachdb::RequestRow;
    int64_t attachment_count;
    static constexpr auto json_fields() {
        return std::tuple{json::field("attachment_count", &RequestListItem::attachment_count)};
    }
};

struct ArchiveCursor {
    string created_at, id;
    static constexpr auto json_fields() {
        return std::tuple{json::field("created_at", &ArchiveCursor::created_at), json::field("id", &ArchiveCursor::id)};
    }
};

struct ArchivePage {
    vector<fachdb::RequestRow> items;
    optional<ArchiveCursor> next_cursor;
    static constexpr auto json_fields() {
        return std::tuple{json::field("items", &ArchivePage::items),
                          json::field("next_cursor", &ArchivePage::next_cursor)};
    }
};

struct SearchPartner {
    string id, name;
    fachdb::OrgType org_type;
    static constexpr auto json_fields() {
        return std::tuple{json::field("id", &SearchPartner::id), json::field("name", &SearchPartner::name),
                          json::field("org_type", &SearchPartner::org_type)};
    }
};

struct SearchPatient {
    string dob, first_name, last_name;
    int64_t open_count, request_count;
    static constexpr auto json_fields() {
        using S = SearchPatient;
        return std::tuple{json::field("dob", &S::dob), json::field("first_name", &S::first_name),
                          json::field("last_name", &S::last_name), json::field("open_count", &S::open_count),
                          json::field("request_count", &S::request_count)};
    }
};

struct SearchResult {
    vector<SearchPartner> partners;
    vector<SearchPatient> patients;
    vector<fachdb::RequestRow> requests;
    static constexpr auto json_fields() {
        return std::tuple{json::field("partners", &SearchResult::partners),
                          json::field("patients", &SearchResult::patients),
                          json::field("requests", &SearchResult::requests)};
    }
};

struct PeriodTypeCount {
    int64_t count;
    fachdb::RequestType request_type;
    static constexpr auto json_fields() {
        return std::tuple{json::field("count", &PeriodTypeCount::count),
                          json::field("request_type", &PeriodTypeCount::request_type)};
    }
};

struct PeriodStats {
    vector<PeriodTypeCount> by_type;
    int64_t completed, info_requested, open, total;
    static constexpr auto json_fields() {
        using P = PeriodStats;
        return std::tuple{json::field("by_type", &P::by_type), json::field("completed", &P::completed),
                          json::field("info_requested", &P::info_requested), json::field("open", &P::open),
                          json::field("total", &P::total)};
    }
};

struct BatchNoteReply {
    optional<string> general_note;
    static constexpr auto json_fields() {
        return std::tuple{json::field("general_note", &BatchNoteReply::general_note)};
    }
};

struct RequestMedicationEntry {
    optional<string> dosage, duration, frequency;
    string medication_name;
    optional<string> rejection_reason;
    fachdb::RequestMedicationStatus status;
    static constexpr auto json_fields() {
        using M = RequestMedicationEntry;
        return std::tuple{json::field("dosage", &M::dosage),
                          json::field("duration", &M::duration),
                          json::field("frequency", &M::frequency),
                          json::field("medication_name", &M::medication_name),
                          json::field("rejection_reason", &M::rejection_reason),
                          json::field("status", &M::status)};
    }
};

struct StatusChangeEntry {
    string changed_at, changed_by;
    optional<string> comment;
    fachdb::RequestStatus new_status, old_status;
    static constexpr auto json_fields() {
        using S = StatusChangeEntry;
        return std::tuple{json::field("changed_at", &S::changed_at), json::field("changed_by", &S::changed_by),
                          json::field("comment", &S::comment), json::field("new_status", &S::new_status),
                          json::field("old_status", &S::old_status)};
    }
};

struct PatientHistoryRequest {
    using ts_extends = fachdb::RequestRow;
    vector<RequestMedicationEntry> medications;
    vector<StatusChangeEntry> history;
    static constexpr auto json_fields() {
        return std::tuple{json::field("medications", &PatientHistoryRequest::medications),
                          json::field("history", &PatientHistoryRequest::history)};
    }
};

struct PatientHistoryReply {
    vector<PatientHistoryRequest> requests;
    static constexpr auto json_fields() {
        return std::tuple{json::field("requests", &PatientHistoryReply::requests)};
    }
};

struct HausbesuchDetail {
    api::HausbesuchReply hausbesuch;
    vector<api::HausbesuchVerlaufReply> verlauf;
    static constexpr auto json_fields() {
        return std::tuple{json::field("hausbesuch", &HausbesuchDetail::hausbesuch),
                          json::field("verlauf", &HausbesuchDetail::verlauf)};
    }
};

struct ThreadDetail {
    api::ThreadReply thread;
    vector<api::NachrichtReply> nachrichten;
    static constexpr auto json_fields() {
        return std::tuple{json::field("thread", &ThreadDetail::thread),
                          json::field("nachrichten", &ThreadDetail::nachrichten)};
    }
};

}  // namespace shapes

// ------------------------------------------------------------ the generator

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;

class Generator;

struct TypeEntry {
    std::string name;  // the TypeScript name: the C++ record's own name
    std::string module;
    std::string note;  // a comment above the declaration
    void (*emit)(Generator&, const TypeEntry&) = nullptr;
};

class Generator {
public:
    explicit Generator(std::vector<std::string> modules) : modules_(std::move(modules)) {}

    template <class T>
    void add(const std::string& module, std::string_view cpp_name, std::string note = {}) {
        const auto colon = cpp_name.rfind("::");
        TypeEntry e{std::string(colon == std::string_view::npos ? cpp_name : cpp_name.substr(colon + 2)), module,
                    std::move(note), &Generator::emit_record<T>};
        if (std::find(modules_.begin(), modules_.end(), module) == modules_.end()) fail("unknown module " + module);
        for (const auto& other : entries_)
            if (other.name == e.name) fail("two records are named " + e.name);
        index_.emplace(std::type_index(typeid(T)), entries_.size());
        entries_.push_back(std::move(e));
    }

    const std::vector<TypeEntry>& entries() const { return entries_; }
    const std::vector<const ValueSet*>& value_sets() const { return sets_; }

    // Each module's text, by file name, in a fixed order.
    std::map<std::string, std::string> render() {
        // A first pass over every record finds the sets its fields are typed
        // by, so that the module "values" holds them all.
        for (const auto& module : modules_) {
            current_ = module;
            for (const auto& e : entries_)
                if (e.module == module) e.emit(*this, e);
        }
        std::sort(sets_.begin(), sets_.end(), [](const ValueSet* a, const ValueSet* b) { return a->name < b->name; });
        std::map<std::string, std::string> files;
        for (const auto& module : modules_) {
            current_ = module;
            imports_.clear();
            body_.clear();
            if (module == "common") {
                body_ += "\n// Any JSON value, as the server keeps it for fields it stores as sent.\n"
                         "export type JsonValue = string | number | boolean | null | JsonValue[] | { [key: string]: "
                         "JsonValue };\n";
                body_ += "\n// The largest file the server takes in an upload, in bytes (413 above it).\n"
                         "export const MAX_UPLOAD_BYTES = " +
                         std::to_string(kMaxUploadBytes) + ";\n";
                emit_upload_rule();
            }
            if (module == "values") emit_value_sets();
            for (const auto& e : entries_)
                if (e.module == module) e.emit(*this, e);
            std::string text = kHeader;
            std::map<std::string, std::set<std::string>> by_module;
            for (const auto& [name, from] : imports_) by_module[from].insert(name);
            if (!by_module.empty()) text += "\n";
            for (const auto& [from, names] : by_module) {
                text += "import type { ";
                bool first = true;
                for (const auto& n : names) {
                    if (!first) text += ", ";
                    first = false;
                    text += n;
                }
                text += " } from './" + from + "';\n";
            }
            text += body_;
            files[module + ".ts"] = std::move(text);
        }
        std::string index = kHeader;
        index += "\n";
        for (const auto& module : modules_) index += "export type * from './" + module + "';\n";
        files["index.ts"] = std::move(index);
        return files;
    }

private:
    // What else the server's file check decides: the kinds it takes, each by
    // the bytes it starts with, and its refusals' words.
    void emit_upload_rule() {
        body_ += "\n// The kinds of file the server takes, each told by the bytes it starts with, in\n"
                 "// the order it tries them (415 for any other).\nexport const UPLOAD_KINDS = [\n";
        for (const auto& kind : kUploadKinds) {
            body_ += "  { mime: '" + std::string(kind.mime) + "', signature: [";
            for (std::size_t i = 0; i < kind.signature.size(); ++i)
                body_ += (i ? ", " : "") + std::to_string(kind.signature[i]);
            body_ += "] },\n";
        }
        body_ += "] as const;\n";
        body_ += "\n// The server's words for a file it refuses.\n";
        body_ += "export const UPLOAD_TOO_LARGE_TEXT = '" + std::string(file_refusal_text(FileRefusal::too_large)) + "';\n";
        body_ += "export const UPLOAD_WRONG_TYPE_TEXT = '" +
                 std::string(file_refusal_text(FileRefusal::unknown_type)) + "';\n";
    }

    void emit_value_sets() {
        body_ += "\n// The closed sets of stored words, from the server's declarations; a peer of\n"
                 "// another version may still send a word outside them.\n";
        for (const auto* set : sets_) {
            body_ += "export type " + std::string(set->name) + " =";
            bool first = true;
            for (const auto word : set->values) {
                body_ += (first ? " '" : " | '") + std::string(word) + "'";
                first = false;
            }
            body_ += ";\n";
        }
    }

    // The type of a field that holds a word of `set`: the set's union in a
    // reply, which is then written and imported into the module; the text
    // the page sends in a body or query.
    std::string word_type(const ValueSet& set) {
        if (!in_reply_) return "string";
        if (std::find(sets_.begin(), sets_.end(), &set) == sets_.end()) {
            for (const auto* other : sets_)
                if (other->name == set.name) fail("two value sets are named " + std::string(set.name));
            sets_.push_back(&set);
        }
        if (current_ != "values") imports_.emplace(std::string(set.name), "values");
        return std::string(set.name);
    }

    template <const ValueSet&... Sets>
    std::string words_type(WordOf<Sets...>) {
        if (!in_reply_) return "string";
        std::string text;
        ((text += (text.empty() ? "" : " | ") + word_type(Sets)), ...);
        return text;
    }
    static constexpr const char* kHeader =
        "// Generated by kernhalle_ts_types (server/src/bin/kernhalle_ts_types) from the\n"
        "// server's records; do not edit. After a record changed, rewrite this folder\n"
        "// with `cmake --build build --target update_api_types`.\n";

    [[noreturn]] static void fail(const std::string& text) {
        std::cerr << "kernhalle_ts_types: " << text << "\n";
        std::exit(2);
    }

    template <class T>
    std::string name_of() {
        auto it = index_.find(std::type_index(typeid(T)));
        if (it == index_.end()) fail(std::string("a nested record is not in the list: ") + typeid(T).name());
        const TypeEntry& e = entries_[it->second];
        if (e.module != current_) imports_.emplace(e.name, e.module);
        return e.name;
    }

    template <class M>
    std::string type_of() {
        if constexpr (json::detail::is_optional<M>) {
            return type_of<typename M::value_type>() + " | null";
        } else if constexpr (is_vector<M>) {
            std::string element = type_of<typename M::value_type>();
            if (element.find(' ') != std::string::npos) element = "(" + element + ")";
            return element + "[]";
        } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, json::TextInBody>) {
            return "string";
        } else if constexpr (is_word_type<M>) {
            return word_type(M::set);
        } else if constexpr (is_word_of<M>) {
            return words_type(M{});
        } else if constexpr (std::is_same_v<M, bool>) {
            return "boolean";
        } else if constexpr (std::is_same_v<M, True>) {
            return "true";
        } else if constexpr (std::is_integral_v<M>) {
            return "number";
        } else if constexpr (std::is_same_v<M, json::Value>) {
            if (current_ != "common") imports_.emplace("JsonValue", "common");
            return "JsonValue";
        } else {
            return name_of<M>();
        }
    }

    static std::string key_text(std::string_view key) {
        static const std::regex identifier("^[A-Za-z_$][A-Za-z0-9_$]*$");
        std::string k(key);
        return std::regex_match(k, identifier) ? k : "'" + k + "'";
    }

    template <class C, class M>
    std::string field_line(const json::Field<C, M>& f) {
        const char* mark = f.presence == json::Presence::required ? ": " : "?: ";
        return "  " + key_text(f.key) + mark + type_of<M>() + ";\n";
    }

    template <class R>
    static void emit_record(Generator& g, const TypeEntry& e) {
        g.in_reply_ = !requires { R::json_name; } && !e.name.ends_with("Query");
        std::string text = "\n";
        if (!e.note.empty()) text += "// " + e.note + "\n";
        text += "export interface " + e.name;
        if constexpr (requires { typename R::ts_extends; }) text += " extends " + g.name_of<typename R::ts_extends>();
        text += " {\n";
        if constexpr (std::is_same_v<R, fachdb::RequestRow>) {
            // The request object has no record: its key table is the visitor.
            const R record{};
            api::visit_request_fields(record, [&](std::string_view key, const auto& value) {
                using M = std::remove_cvref_t<decltype(value)>;
                text += "  " + key_text(key) + ": " + g.type_of<M>() + ";\n";
            });
        } else {
            std::apply([&](const auto&... f) { ((text += g.field_line(f)), ...); }, R::json_fields());
        }
        text += "}\n";
        g.body_ += text;
    }

    std::vector<std::string> modules_;
    std::vector<TypeEntry> entries_;
    std::map<std::type_index, std::size_t> index_;
    std::string current_;
    std::map<std::string, std::string> imports_;  // name -> module
    std::string body_;
    std::vector<const ValueSet*> sets_;  // every set a reply field is typed by
    bool in_reply_ = false;              // the record being written is read by the page
};


// Every record the API client uses or may use, by API group. The TypeScript
// name is the C++ name without its namespace.
#define VELTRANO_TS(module, T, ...) g.add<T>(module, #T __VA_OPT__(, ) __VA_ARGS__)

void list_types(Generator& g) {
    using namespace api;
    using namespace shapes;
    VELTRANO_TS("common", OkReply, "The reply of every route that only confirms, written as a fixed text.");
    VELTRANO_TS("common", ErrorBody);
    VELTRANO_TS("common", VersionConflictReply, "The reply (409) to a save made from a version that is no longer stored.");
    VELTRANO_TS("common", IdReply);
    VELTRANO_TS("common", SavedReply, "The reply of a save that answers no record of its own, with the version the save made.");
    VELTRANO_TS("common", PartnerFilterQuery);
    VELTRANO_TS("common", DateRangeQuery);
    VELTRANO_TS("common", PatientKeyQuery);

    VELTRANO_TS("status", StatusResponse);

    VELTRANO_TS("auth", SetupRequest);
    VELTRANO_TS("auth", SetupResponse);
    VELTRANO_TS("auth", LoginRequest);
    VELTRANO_TS("auth", TokenResponse);
    VELTRANO_TS("auth", MfaRequiredReply, "The reply of POST /login while a two-factor code is due, written as a fixed text.");
    VELTRANO_TS("auth", RecoverRequest);
    VELTRANO_TS("auth", AddUserRequest);
    VELTRANO_TS("auth", SetUserActiveRequest);
    VELTRANO_TS("auth", SetUserPasswordRequest);
    VELTRANO_TS("auth", UserEntry, "Assembled by GET /users.");
    VELTRANO_TS("auth", MeResponse);
    VELTRANO_TS("auth", MfaStatusResponse);
    VELTRANO_TS("auth", MfaSetupResponse);
    VELTRANO_TS("auth", MfaEnableRequest);
    VELTRANO_TS("auth", MfaDisableRequest);

    VELTRANO_TS("admin", AuditLogQuery);
    VELTRANO_TS("admin", AuditEntry, "Assembled by GET /audit-log.");
    VELTRANO_TS("admin", BackupSnapshotInfo);
    VELTRANO_TS("admin", BackupStatus);
    VELTRANO_TS("admin", RestoreBackupRequest);
    VELTRANO_TS("admin", RestoreResult);
    VELTRANO_TS("admin", NetworkInfoResponse);

    VELTRANO_TS("organisation", IdentityResponse);
    VELTRANO_TS("organisation", RelayBacklogJson);
    VELTRANO_TS("organisation", RelayStatusResponse);
    VELTRANO_TS("organisation", RelaySyncResult);
    VELTRANO_TS("organisation", RelaySettingsResponse);
    VELTRANO_TS("organisation", SetRelayConfigRequest);
    VELTRANO_TS("organisation", RelayConfigSetReply);
    VELTRANO_TS("organisation", DeadlineStatus);
    VELTRANO_TS("organisation", DeadlineSettingsView);
    VELTRANO_TS("organisation", SetDeadlineSettingsRequest);
    VELTRANO_TS("organisation", AnnahmezeitenRegelView);
    VELTRANO_TS("organisation", SetAnnahmezeitenRegelRequest);
    VELTRANO_TS("organisation", VersichertenkartenRegelView);
    VELTRANO_TS("organisation", SetVersichertenkartenRegelRequest);

    VELTRANO_TS("partners", PartnerListRow);
    VELTRANO_TS("partners", AddPartnerRequest);
    VELTRANO_TS("partners", PartnerAddedReply);
    VELTRANO_TS("partners", LookupPartnerRequest);
    VELTRANO_TS("partners", PartnerFoundReply);
    VELTRANO_TS("partners", SetPartnerContactRequest);
    VELTRANO_TS("partners", PartnerAssignmentRequest);
    VELTRANO_TS("partners", PartnerDeadlineStatus);
    VELTRANO_TS("partners", PartnerAnnahmezeitenView);
    VELTRANO_TS("partners", PartnerRequestLimitView);
    VELTRANO_TS("partners", SetPartnerRequestLimitRequest);

    VELTRANO_TS("orders", fachdb::RequestRow, "The request object of the order routes, from its key table (api::visit_request_fields).");
    VELTRANO_TS("orders", RequestListItem, "Assembled by GET /requests.");
    VELTRANO_TS("orders", RequestListQuery);
    VELTRANO_TS("orders", CreateRequestBody);
    VELTRANO_TS("orders", UpdateStatusBody);
    VELTRANO_TS("orders", StatusHistoryJson);
    VELTRANO_TS("orders", SetBatchNoteBody);
    VELTRANO_TS("orders", BatchNoteReply, "Assembled by GET /requests/batch-note/{batch_id}.");
    VELTRANO_TS("orders", RequestArchiveQuery);
    VELTRANO_TS("orders", ArchiveCursor, "Assembled by GET /requests/archive.");
    VELTRANO_TS("orders", ArchivePage, "Assembled by GET /requests/archive.");
    VELTRANO_TS("orders", ArchiveSettingsReply);
    VELTRANO_TS("orders", SetArchiveSettingsRequest);
    VELTRANO_TS("orders", SearchQuery);
    VELTRANO_TS("orders", SearchPartner, "Assembled by GET /search.");
    VELTRANO_TS("orders", SearchPatient, "Assembled by GET /search.");
    VELTRANO_TS("orders", SearchResult, "Assembled by GET /search.");
    VELTRANO_TS("orders", PeriodTypeCount, "Assembled by GET /stats/period.");
    VELTRANO_TS("orders", PeriodStats, "Assembled by GET /stats/period.");
    VELTRANO_TS("orders", AttachmentJson);
    VELTRANO_TS("orders", UploadAttachmentRequest);
    VELTRANO_TS("orders", UploadRezeptDokumentRequest);
    VELTRANO_TS("orders", DraftJson);
    VELTRANO_TS("orders", UpsertDraftRequest);
    VELTRANO_TS("orders", CatalogItemJson);
    VELTRANO_TS("orders", AddCatalogItemRequest);
    VELTRANO_TS("orders", LimitQuery);
    VELTRANO_TS("orders", TopCatalogItemJson);
    VELTRANO_TS("orders", OrderedCatalogItemJson);
    VELTRANO_TS("orders", FavoriteRequest);
    VELTRANO_TS("orders", AutomationJson);
    VELTRANO_TS("orders", CreateAutomationRequest);
    VELTRANO_TS("orders", SetAutomationStatusRequest);
    VELTRANO_TS("orders", AutomationItem);

    VELTRANO_TS("patients", RequestPatientJson);
    VELTRANO_TS("patients", RetentionQuery);
    VELTRANO_TS("patients", ErasePatientRequest);
    VELTRANO_TS("patients", EraseReply);
    VELTRANO_TS("patients", RequestMedicationEntry, "Assembled by GET /patients/history.");
    VELTRANO_TS("patients", StatusChangeEntry, "Assembled by GET /patients/history.");
    VELTRANO_TS("patients", PatientHistoryRequest, "Assembled by GET /patients/history.");
    VELTRANO_TS("patients", PatientHistoryReply, "Assembled by GET /patients/history.");
    VELTRANO_TS("patients", ResponsibilityJson);
    VELTRANO_TS("patients", ResponsibilityListJson);
    VELTRANO_TS("patients", SetPatientResponsibilityRequest);
    VELTRANO_TS("patients", WgJson);
    VELTRANO_TS("patients", UpsertWgRequest);
    VELTRANO_TS("patients", WgFilterQuery);
    VELTRANO_TS("patients", PatientJson);
    VELTRANO_TS("patients", PatientListJson);
    VELTRANO_TS("patients", UpsertPatientRequest);
    VELTRANO_TS("patients", SetFavoriteRequest);
    VELTRANO_TS("patients", ZustimmungRequest);
    VELTRANO_TS("patients", VersicherungOverrideRequest);
    VELTRANO_TS("patients", DokumentePruefungRequest);
    VELTRANO_TS("patients", DokumentePruefungReply);
    VELTRANO_TS("patients", PatientDocumentView);
    VELTRANO_TS("patients", UploadPatientDocumentRequest);
    VELTRANO_TS("patients", MedicationPlanVersionView);
    VELTRANO_TS("patients", MedicationPlanUploadedReply);
    VELTRANO_TS("patients", UploadMedicationPlanRequest);
    VELTRANO_TS("patients", MedicationView);
    VELTRANO_TS("patients", UpsertPatientMedicationRequest);
    VELTRANO_TS("patients", SetPatientMedicationStatusRequest);
    VELTRANO_TS("patients", SuggestionQuery);
    VELTRANO_TS("patients", MedicationSuggestionView);
    VELTRANO_TS("patients", RecentlyOrderedQuery);
    VELTRANO_TS("patients", LastOrderedReply);

    VELTRANO_TS("care", HausbesuchReply);
    VELTRANO_TS("care", HausbesuchVerlaufReply);
    VELTRANO_TS("care", HausbesuchDetail, "Assembled by GET /hausbesuche/{id}.");
    VELTRANO_TS("care", NeuerHausbesuchRequest);
    VELTRANO_TS("care", TerminVorschlagRequest);
    VELTRANO_TS("care", HausbesuchKommentarRequest);
    VELTRANO_TS("care", HausbesuchAblehnenRequest);
    VELTRANO_TS("care", HausbesuchRueckfrageRequest);
    VELTRANO_TS("care", HausbesuchDokumentReply);
    VELTRANO_TS("care", HausbesuchDokumentUploadRequest);
    VELTRANO_TS("care", KalenderTerminReply);
    VELTRANO_TS("care", NeuerKalenderTerminRequest);
    VELTRANO_TS("care", KalenderTerminBearbeitenRequest);
    VELTRANO_TS("care", KalenderTerminVorschlagenRequest);
    VELTRANO_TS("care", KalenderTerminAblehnenRequest);
    VELTRANO_TS("care", ThreadReply);
    VELTRANO_TS("care", ThreadListReply);
    VELTRANO_TS("care", NachrichtReply);
    VELTRANO_TS("care", ThreadDetail, "Assembled by GET /kommunikation/threads/{id}.");
    VELTRANO_TS("care", ThreadFuerVorgangRequest);
    VELTRANO_TS("care", NeuerAllgemeinerThreadRequest);
    VELTRANO_TS("care", NeueNachrichtRequest);
}

#undef VELTRANO_TS

// Records of the header folder that the page never sends nor reads.
const std::set<std::string> kNotForThePage = {
    "UpsertWgArray",           // the array form of UpsertWgRequest
    "DokumentePruefungArray",  // the array form of DokumentePruefungRequest
};

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The first line where two texts part, for the failure message.
std::string first_difference(const std::string& want, const std::string& have) {
    std::istringstream a(want), b(have);
    std::string la, lb;
    for (int line = 1;; ++line) {
        const bool ga = static_cast<bool>(std::getline(a, la));
        const bool gb = static_cast<bool>(std::getline(b, lb));
        if (!ga && !gb) return "they differ in their line ends";
        if (!ga || !gb || la != lb)
            return "line " + std::to_string(line) + ": the records give \"" + (ga ? la : "(end)") + "\", the file has \"" +
                   (gb ? lb : "(end)") + "\"";
    }
}

int write(const std::map<std::string, std::string>& files, const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".ts" && !files.contains(entry.path().filename().string()))
            std::filesystem::remove(entry.path());
    for (const auto& [name, text] : files) {
        if (std::filesystem::exists(dir / name) && read_file(dir / name) == text) continue;
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) {
            std::cerr << "kernhalle_ts_types: " << (dir / name).string() << " could not be written\n";
            return 1;
        }
        std::cout << "written: " << (dir / name).string() << "\n";
    }
    return 0;
}

int check(const std::map<std::string, std::string>& files, const std::filesystem::path& dir) {
    int stale = 0;
    for (const auto& [name, text] : files) {
        const auto path = dir / name;
        if (!std::filesystem::exists(path)) {
            std::cerr << path.string() << ": missing\n";
            ++stale;
        } else if (const std::string have = read_file(path); have != text) {
            std::cerr << path.string() << ": out of date with the server's records; " << first_difference(text, have)
                      << "\n";
            ++stale;
        }
    }
    if (std::filesystem::exists(dir))
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == ".ts" && !files.contains(entry.path().filename().string())) {
                std::cerr << entry.path().string() << ": not made from any record\n";
                ++stale;
            }
    if (stale) {
        std::cerr << "The page's API types differ from the server's records. Rewrite them with\n"
                     "  cmake --build <build folder> --target update_api_types\n"
                     "and let the type check show what the page must follow.\n";
        return 1;
    }
    return 0;
}

// Every value set declared in a header under `sources` must be written.
int complete_value_sets(const Generator& g, const std::filesystem::path& sources) {
    std::set<std::string> written;
    for (const auto* set : g.value_sets()) written.insert(std::string(set->name));
    const std::regex declaration(R"re(ValueSet\s+\w+\{\s*"(\w+)")re");
    int declared = 0, missing = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
        if (entry.path().extension() != ".hpp") continue;
        const std::string text = read_file(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it) {
            ++declared;
            if (written.contains((*it)[1])) continue;
            std::cerr << entry.path().filename().string() << ": the value set " << (*it)[1]
                      << " has no union type; type the reply fields that hold its words Word<...>\n";
            ++missing;
        }
    }
    std::cout << declared << " value sets, " << written.size() << " union types\n";
    return missing ? 1 : 0;
}

// Every struct in the header folder that declares json_fields() must be listed.
int complete(const Generator& g, const std::filesystem::path& dir) {
    std::set<std::string> listed;
    for (const auto& e : g.entries()) listed.insert(e.name);
    const std::regex head(R"(^struct\s+(\w+))");
    int missing = 0;
    std::vector<std::filesystem::path> headers;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".hpp") headers.push_back(entry.path());
    std::sort(headers.begin(), headers.end());
    int records = 0;
    for (const auto& path : headers) {
        std::istringstream in(read_file(path));
        std::string line, current;
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_search(line, m, head)) current = m[1];
            if (line.find("json_fields()") == std::string::npos || current.empty()) continue;
            ++records;
            if (!listed.contains(current) && !kNotForThePage.contains(current)) {
                std::cerr << path.filename().string() << ": " << current
                          << " has no TypeScript declaration; list it in server/src/bin/kernhalle_ts_types/main.cpp\n";
                ++missing;
            }
            current.clear();
        }
    }
    if (records == 0) {
        std::cerr << "no records found in " << dir.string() << "\n";
        return 1;
    }
    std::cout << records << " records, " << g.entries().size() << " declarations\n";
    return missing ? 1 : 0;
}

}  // namespace veltrano::ts_types

int main(int argc, char** argv) {
    using namespace veltrano::ts_types;
    const std::string_view mode = argc >= 3 ? argv[1] : "";
    if ((mode != "--write" && mode != "--check" && mode != "--complete") || argc > (mode == "--complete" ? 4 : 3)) {
        std::cerr << "usage: kernhalle_ts_types --write DIR | --check DIR | --complete RECORDS_DIR [SOURCES_DIR]\n";
        return 2;
    }
    Generator g({"values", "common", "status", "auth", "admin", "organisation", "partners", "orders", "patients", "care"});
    list_types(g);
    if (mode == "--complete") {
        (void)g.render();  // finds the sets the records' fields are typed by
        const int records = complete(g, argv[2]);
        const int sets = argc == 4 ? complete_value_sets(g, argv[3]) : 0;
        return records != 0 ? records : sets;
    }
    const auto files = g.render();
    return mode == "--write" ? write(files, argv[2]) : check(files, argv[2]);
}
