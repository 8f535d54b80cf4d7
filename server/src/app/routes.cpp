#include "app/routes.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "api/accounts/accounts.hpp"
#include "api/admin/admin.hpp"
#include "api/care/care.hpp"
#include "api/orders/orders.hpp"
#include "api/organisation/organisation.hpp"
#include "api/partners/partners.hpp"
#include "api/patients/medication.hpp"
#include "api/patients/register.hpp"
#include "api/records/medication_bodies.hpp"
#include "api/records/patients_register.hpp"
#include "api/shared/frame.hpp"
#include "api/shared/idempotency.hpp"
#include "api/shared/polled_lists.hpp"
#include "api/shared/validators.hpp"
#include "api/shared/versions.hpp"

namespace veltrano {

namespace {

// A route whose path names a record answers a parameter that cannot name
// one (not UTF-8) as it answers an unknown record.
http::Route route(std::string method, std::string pattern, bool json_body, std::size_t body_limit, http::Handler h) {
    http::Route r{std::move(method), std::move(pattern), json_body, body_limit, std::move(h)};
    if (r.pattern.find('{') != std::string::npos) r.not_found = record_not_found_reply();
    return r;
}

http::Route get(std::string pattern, http::Handler h) { return route("GET", std::move(pattern), false, http::kDefaultJsonLimit, std::move(h)); }
http::Route post(std::string pattern, http::Handler h) { return route("POST", std::move(pattern), false, http::kDefaultJsonLimit, std::move(h)); }
http::Route post_json(std::string pattern, http::Handler h) { return route("POST", std::move(pattern), true, http::kDefaultJsonLimit, std::move(h)); }
http::Route put_json(std::string pattern, http::Handler h) { return route("PUT", std::move(pattern), true, http::kDefaultJsonLimit, std::move(h)); }
http::Route del(std::string pattern, http::Handler h) { return route("DELETE", std::move(pattern), false, http::kDefaultJsonLimit, std::move(h)); }
http::Route post_file(std::string pattern, http::Handler h) { return route("POST", std::move(pattern), true, api::kFileBodyLimit, std::move(h)); }

http::Route post_sessionless_json(std::string pattern, http::Handler h) {
    return route("POST", std::move(pattern), true, kSessionlessBodyLimit, std::move(h));
}

// Every route that may change something is done once per Idempotency-Key
// (api/shared/idempotency.hpp), its answer kept in its write's own
// transaction unless the route declares otherwise below.
void do_changes_once(http::Router& r, const std::shared_ptr<SharedState>& s) {
    for (http::Route& route : r.routes()) {
        if (route.method == "GET") continue;
        route = api::done_once(s, std::move(route));
    }
}

// A route whose answer carries a secret: the answer is never kept, and a
// repeat of its key is refused with `refused`, which says what to do instead.
http::Route answer_holds_secret(http::Route r, std::string_view refused, api::KeyOwner owner = api::KeyOwner::Person) {
    r.once = api::Once{.owner = owner, .secret_refused = refused};
    return r;
}

// A route whose answer is a session of its own (login, recovery): a repeat
// only opens another session, which idles out, and its token is kept nowhere.
http::Route runs_each_time(http::Route r) {
    r.once = api::Once{.each_time = true};
    return r;
}

// A route that runs a job taking the lock in steps of its own, or replacing
// the database: its answer is kept after the job, in a visit of its own.
http::Route runs_in_steps(http::Route r) {
    r.once = api::Once{.in_steps = true};
    return r;
}

// The lists the page polls, and the data-protection list and the living
// group lists that grow with the office's patients (a list of thousands
// would otherwise be hashed whole for its validator on every request), each
// with the tables its reply shows: in data.db, and after "keys:" in the key
// store. Their answer follows only from those tables, the path with its
// query and the Berlin date, and is the same for every session that may ask
// for it: a read that finds none of its tables changed is answered 304
// before any query runs, and another session's read is given the reply
// kept from the last one (api/shared/polled_lists.hpp). A table missing
// here would leave a list showing what it no longer holds; a test holds
// each list to the tables its statements read. Every other GET is
// validated by its reply's digest (api/shared/validators.hpp). A route that
// reads the clock or the server's memory, or answers each person or role
// differently, must not stand here.
struct PolledRoute {
    std::string_view pattern;
    std::string_view tables;
};
constexpr PolledRoute kPolledByRevision[] = {
    {"/requests", "requests request_attachment_links request_attachments"},
    {"/requests/{id}", "requests"},
    {"/requests/{id}/history", "status_history"},
    {"/requests/{id}/attachments", "request_attachments request_attachment_links"},
    {"/partners", "partners patients requests"},
    {"/drafts", "drafts"},
    {"/patients-all", "patients wgs requests medication_automations"},
    {"/wgs", "wgs patients"},
    {"/audit-log", "audit_log keys:login_audit"},
    {"/hausbesuche", "hausbesuche"},
    {"/kommunikation/threads", "kommunikations_threads kommunikations_nachrichten"},
    {"/kommunikation/threads/{id}", "kommunikations_threads kommunikations_nachrichten"},
    {"/kalender/termine", "kalender_termine"},
    {"/patients", "requests patients"},
    {"/patients-ohne-wg", "patients"},
    {"/patients-in-wg", "patients"},
};

std::vector<TableName> tables_of(std::string_view words) {
    std::vector<TableName> tables;
    while (!words.empty()) {
        const auto blank = words.find(' ');
        std::string_view word = words.substr(0, blank);
        words = blank == std::string_view::npos ? std::string_view() : words.substr(blank + 1);
        if (word.empty()) continue;
        if (word.starts_with("keys:")) {
            tables.push_back({Store::keys, word.substr(5)});
        } else {
            tables.push_back({Store::data, word});
        }
    }
    return tables;
}

void validate_replies(http::Router& r) {
    for (http::Route& route : r.routes()) {
        if (route.method != "GET") continue;
        const auto polled = std::ranges::find(kPolledByRevision, route.pattern, &PolledRoute::pattern);
        route = polled == std::end(kPolledByRevision)
                    ? api::answered_unless_unchanged(std::move(route))
                    : api::polled_list(std::move(route), tables_of(polled->tables));
    }
}

}  // namespace

std::vector<PolledListRoute> polled_list_routes() {
    std::vector<PolledListRoute> out;
    for (const auto& polled : kPolledByRevision) out.push_back({polled.pattern, tables_of(polled.tables)});
    return out;
}

// The order is the route table's: the first route whose method and pattern
// match serves a request (GET /requests/archive before GET /requests/{id}).
// A route that saves a record the page showed declares it (`versioned`): the
// frame then refuses a save made from an older version and answers the new
// one (api/shared/versions.hpp). A route that changes something and whose
// answer carries a secret, or that runs each time or in steps of its own,
// declares that too (`answer_holds_secret`, `runs_each_time`, `runs_in_steps`).
void configure_routes(http::Router& r, const std::shared_ptr<SharedState>& s) {
    using namespace api;
    using V = fachdb::Versioned;
    r.add(get("/status", get_status(s)));
    r.add(get("/network-info", get_network_info(s)));
    r.add(get("/tls-cert", get_tls_cert(s)));
    r.add(answer_holds_secret(post_sessionless_json("/setup", post_setup(s)), kSetUpAlreadyDone, KeyOwner::SetUp));
    r.add(runs_each_time(post_sessionless_json("/login", post_login(s))));
    r.add(post_json("/users", post_users(s)));
    r.add(get("/users", get_users(s)));
    http::Route user_active = put_json("/users/{email}/active", put_user_active(s));
    user_active.not_found = user_not_found_reply();
    r.add(std::move(user_active));
    http::Route user_password = put_json("/users/{email}/password", put_user_password(s));
    user_password.not_found = user_not_found_reply();
    r.add(std::move(user_password));
    http::Route user_mfa_off = post("/users/{email}/mfa/disable", post_user_mfa_disable(s));
    user_mfa_off.not_found = user_not_found_reply();
    r.add(std::move(user_mfa_off));
    r.add(runs_each_time(post_sessionless_json("/recover", post_recover(s))));
    r.add(post("/logout", post_logout(s)));
    r.add(get("/me", get_me(s)));
    r.add(post_json("/partners", post_partners(s)));
    r.add(get("/partners", get_partners(s)));
    r.add(versioned(put_json("/partners/{id}/contact", put_partner_contact(s)), saves_key(V::Partner)));
    r.add(get("/partners/{id}/assignments", get_partner_assignments(s)));
    r.add(post_json("/partners/{id}/assignments", post_partner_assignments(s)));
    r.add(del("/partners/{id}/assignments/{employee_email}", delete_partner_assignment(s)));
    r.add(get("/patients/responsibility", get_patient_responsibility(s)));
    r.add(post_json("/patients/responsibility", post_patient_responsibility(s)));
    r.add(get("/patients/responsibilities", get_patient_responsibilities(s)));
    r.add(get("/me/assignments", get_me_assignments(s)));

    r.add(get("/catalog", get_catalog(s)));
    r.add(post_json("/catalog", post_catalog(s)));
    r.add(get("/catalog/praxisfavoriten", get_catalog_praxisfavoriten(s)));
    r.add(get("/catalog/patient", get_catalog_patient(s)));
    r.add(get("/catalog/zuletzt", get_catalog_zuletzt(s)));
    r.add(get("/me/favoriten", get_my_favorites(s)));
    r.add(post_json("/me/favoriten", post_my_favorite(s)));
    r.add(del("/me/favoriten/{catalog_item_id}", delete_my_favorite(s)));
    r.add(post_json("/requests", post_requests(s)));
    r.add(get("/requests", get_requests(s)));
    r.add(get("/requests/archive", get_requests_archive(s)));
    r.add(post_json("/requests/batch-note", post_batch_note(s)));
    r.add(get("/requests/batch-note/{batch_id}", get_batch_note(s)));
    r.add(get("/search", get_search(s)));
    r.add(get("/stats/period", get_stats_period(s)));
    r.add(get("/requests/{id}", get_request(s)));
    r.add(versioned(put_json("/requests/{id}/status", put_request_status(s)), saves_key(V::Request)));
    r.add(versioned(del("/requests/{id}", delete_request(s)), saves_key(V::Request)));
    r.add(get("/requests/{id}/history", get_request_history(s)));
    r.add(post_file("/requests/rezept-dokument", post_rezept_dokument(s)));
    r.add(post_file("/requests/{id}/attachments", post_request_attachment(s)));
    r.add(get("/requests/{id}/attachments", get_request_attachments(s)));
    r.add(get("/requests/{id}/attachments/{attachment_id}", get_request_attachment(s)));
    r.add(versioned(post("/requests/{id}/confirm-received", post_confirm_received(s)), saves_key(V::Request)));

    r.add(answer_holds_secret(post("/mfa/setup", post_mfa_setup(s)), kMfaSetUpAlreadyDone));
    r.add(post_json("/mfa/enable", post_mfa_enable(s)));
    r.add(post_json("/mfa/disable", post_mfa_disable(s)));
    r.add(get("/mfa/status", get_mfa_status(s)));

    r.add(get("/patients", get_request_patients(s)));
    r.add(get("/patients/export", get_patient_export(s)));
    r.add(get("/patients/history", get_patient_history(s)));
    r.add(get("/patients/medication-recently-ordered", get_medication_recently_ordered(s)));
    r.add(post_json("/patients/erase", post_patient_erase(s)));
    r.add(get("/patients/retention-review", get_retention_review(s)));

    r.add(get("/audit-log", get_audit_log(s)));
    r.add(get("/audit-log/verify", get_audit_log_verify(s)));
    r.add(get("/identity", get_identity(s)));
    r.add(post_json("/partners/lookup", post_partners_lookup(s)));
    r.add(get("/relay/status", get_relay_status(s)));
    r.add(runs_in_steps(post("/relay/sync-now", post_relay_sync_now(s))));
    r.add(get("/settings/relay", get_relay_settings(s)));
    r.add(put_json("/settings/relay", put_relay_settings(s)));

    r.add(get("/backup-status", get_backup_status(s)));
    r.add(runs_in_steps(post("/backup-now", post_backup_now(s))));
    r.add(runs_in_steps(post("/archive-now", post_archive_now(s))));
    r.add(runs_in_steps(post("/automations-now", post_automations_now(s))));
    r.add(runs_in_steps(post_json("/backup-restore", post_backup_restore(s))));

    r.add(versioned(post_json("/wgs", post_wg(s)),
                    saves_by_body_ref<UpsertWgRequest, &UpsertWgRequest::remote_ref>(V::Wg)));
    r.add(get("/wgs", get_wgs(s)));
    r.add(versioned(del("/wgs/{id}", delete_wg(s)), saves_key(V::Wg)));
    r.add(versioned(post_json("/patients", post_patient(s)),
                    saves_by_body_ref<UpsertPatientRequest, &UpsertPatientRequest::remote_ref>(V::Patient)));
    r.add(get("/patients-in-wg", get_patients_in_wg(s)));
    r.add(get("/patients-ohne-wg", get_patients_ohne_wg(s)));
    r.add(get("/patients-all", get_patients_all(s)));
    r.add(post_json("/patients-dokumente-pruefung", post_dokumente_pruefung(s)));

    r.add(versioned(del("/patients/{id}", delete_patient(s)), saves_key(V::Patient)));
    r.add(versioned(put_json("/patients/{id}/favorite", put_patient_favorite(s)), saves_key(V::Patient)));
    r.add(versioned(post_json("/patients/{id}/zustimmung", post_patient_zustimmung(s)), saves_key(V::Patient)));
    r.add(versioned(post("/patients/{id}/versicherung-anfordern", post_versicherung_anfordern(s)),
                    saves_key(V::Patient)));
    r.add(versioned(post("/patients/{id}/versicherung-bestaetigen", post_versicherung_bestaetigen(s)),
                    saves_key(V::Patient)));
    r.add(versioned(post("/patients/{id}/versicherung-ablehnen", post_versicherung_ablehnen(s)),
                    saves_key(V::Patient)));
    r.add(versioned(post_json("/patients/{id}/versicherung-override", post_versicherung_override(s)),
                    saves_key(V::Patient)));
    r.add(versioned(post("/patients/{id}/versicherung-override/zuruecknehmen", post_versicherung_override_zuruecknehmen(s)),
                    saves_key(V::Patient)));

    r.add(versioned(post_file("/patients/{id}/medication-plan", post_medication_plan(s)),
                    saves_key(V::MedicationPlan)));
    r.add(get("/patients/{id}/medication-plan-versions", get_medication_plan_versions(s)));
    r.add(get("/patients/{id}/medication-plan/{plan_id}", get_medication_plan(s)));
    r.add(versioned(
        post_json("/patients/{id}/medications", post_patient_medication(s)),
        saves_by_body_ref<UpsertPatientMedicationRequest, &UpsertPatientMedicationRequest::remote_ref>(V::Medication)));
    r.add(get("/patients/{id}/medications", get_patient_medications(s)));
    r.add(post_file("/patients/{id}/documents", post_patient_document(s)));
    r.add(get("/patients/{id}/documents", get_patient_documents(s)));
    r.add(get("/patients/{id}/documents/{doc_id}", get_patient_document(s)));
    r.add(versioned(put_json("/medications/{id}/status", put_medication_status(s)), saves_key(V::Medication)));
    r.add(get("/medications/vorschlaege", get_medication_suggestions(s)));

    r.add(get("/archive-settings", get_archive_settings(s)));
    r.add(versioned(put_json("/archive-settings", put_archive_settings(s)), saves_single(V::ArchiveSettings)));
    r.add(get("/deadline-settings", get_deadline_settings(s)));
    r.add(versioned(put_json("/deadline-settings", put_deadline_settings(s)), saves_single(V::DeadlineSettings)));
    r.add(get("/versichertenkarten-regel", get_versichertenkarten_regel(s)));
    r.add(versioned(put_json("/versichertenkarten-regel", put_versichertenkarten_regel(s)),
                    saves_single(V::VersichertenkartenRegel)));
    r.add(get("/annahmezeiten-regel", get_annahmezeiten_regel(s)));
    r.add(versioned(put_json("/annahmezeiten-regel", put_annahmezeiten_regel(s)), saves_single(V::AnnahmezeitenRegel)));
    r.add(get("/partner-annahmezeiten", get_partner_annahmezeiten(s)));
    r.add(get("/partner-deadline-settings", get_partner_deadline_settings(s)));
    r.add(get("/partner-request-limits", get_partner_request_limits(s)));
    r.add(versioned(put_json("/partners/{id}/request-limit", put_partner_request_limit(s)),
                    saves_key(V::PartnerRequestLimit)));
    r.add(post_json("/drafts", post_drafts(s)));
    r.add(get("/drafts", get_drafts(s)));
    r.add(del("/drafts/{id}", delete_draft(s)));
    r.add(post_json("/automations", post_automations(s)));
    r.add(get("/automations", get_automations(s)));
    r.add(versioned(put_json("/automations/{id}/status", put_automation_status(s)), saves_key(V::Automation)));
    r.add(versioned(del("/automations/{id}", delete_automation(s)), saves_key(V::Automation)));

    r.add(post_json("/hausbesuche", post_hausbesuche(s)));
    r.add(get("/hausbesuche", get_hausbesuche(s)));
    r.add(get("/hausbesuche/{id}", get_hausbesuch(s)));
    r.add(versioned(post_json("/hausbesuche/{id}/termin-vorschlagen", post_hausbesuch_termin_vorschlagen(s)),
                    saves_key(V::Hausbesuch)));
    r.add(versioned(post_json("/hausbesuche/{id}/bestaetigen", post_hausbesuch_bestaetigen(s)),
                    saves_key(V::Hausbesuch)));
    r.add(versioned(post_json("/hausbesuche/{id}/ablehnen", post_hausbesuch_ablehnen(s)), saves_key(V::Hausbesuch)));
    r.add(versioned(post_json("/hausbesuche/{id}/rueckfrage", post_hausbesuch_rueckfrage(s)),
                    saves_key(V::Hausbesuch)));
    r.add(versioned(post_json("/hausbesuche/{id}/durchfuehren", post_hausbesuch_durchfuehren(s)),
                    saves_key(V::Hausbesuch)));
    r.add(versioned(post("/hausbesuche/{id}/abschliessen", post_hausbesuch_abschliessen(s)), saves_key(V::Hausbesuch)));
    r.add(versioned(post("/hausbesuche/{id}/stornieren", post_hausbesuch_stornieren(s)), saves_key(V::Hausbesuch)));
    r.add(post_file("/hausbesuche/{id}/dokumente", post_hausbesuch_dokument(s)));
    r.add(get("/hausbesuche/{id}/dokumente", get_hausbesuch_dokumente(s)));
    r.add(get("/hausbesuche/{id}/dokumente/{doc_id}", get_hausbesuch_dokument(s)));
    r.add(post_json("/kommunikation/threads/fuer-vorgang", post_thread_fuer_vorgang(s)));
    r.add(get("/kommunikation/threads", get_threads(s)));
    r.add(post_json("/kommunikation/threads", post_thread(s)));
    r.add(get("/kommunikation/threads/{id}", get_thread(s)));
    r.add(post_json("/kommunikation/threads/{id}/nachrichten", post_thread_nachricht(s)));
    r.add(post_json("/kalender/termine", post_kalender_termin(s)));
    r.add(get("/kalender/termine", get_kalender_termine(s)));
    r.add(get("/kalender/termine/{id}", get_kalender_termin(s)));
    r.add(versioned(del("/kalender/termine/{id}", delete_kalender_termin(s)), saves_key(V::KalenderTermin)));
    r.add(versioned(post_json("/kalender/termine/{id}/bearbeiten", post_kalender_termin_bearbeiten(s)),
                    saves_key(V::KalenderTermin)));
    r.add(versioned(post_json("/kalender/termine/{id}/vorschlagen", post_kalender_termin_vorschlagen(s)),
                    saves_key(V::KalenderTermin)));
    r.add(versioned(post("/kalender/termine/{id}/bestaetigen", post_kalender_termin_bestaetigen(s)),
                    saves_key(V::KalenderTermin)));
    r.add(versioned(post_json("/kalender/termine/{id}/ablehnen", post_kalender_termin_ablehnen(s)),
                    saves_key(V::KalenderTermin)));
    r.add(versioned(post("/kalender/termine/{id}/stornieren", post_kalender_termin_stornieren(s)),
                    saves_key(V::KalenderTermin)));

    do_changes_once(r, s);
    validate_replies(r);
}

}  // namespace veltrano
