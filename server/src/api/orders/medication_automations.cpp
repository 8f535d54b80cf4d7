/*
 * Runs the medication automations that are due and holds the strict parsers for their stored item
 * lists and quantities. For each due automation the item list is parsed first; then run_one, in a
 * savepoint of its own, either creates one order per item under a new batch or saves a single
 * draft, and moves the next run on. The state lock is held for the whole pass. The overload taking
 * the shared handle triggers the relay after that lock is released, and only if orders were
 * created in a savepoint that succeeded.
 */
#include "api/orders/medication_automations.hpp"

#include <charconv>
#include <chrono>
#include <limits>

#include "api/orders/create_request.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/util/log.hpp"
#include "core/util/time.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/automations.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/order_catalog.hpp"
#include "fachdb/request_details.hpp"
#include "fachdb/store.hpp"
#include "relay/relay_loop.hpp"

namespace veltrano::api {

namespace {

constexpr const char* kBatchNote = "Automatische Folgebestellung gemäß Medikamentenplan.";
constexpr const char* kDraftNote = "Automatische Folgebestellung gemäß Medikamentenplan — bitte prüfen und senden.";

// Now plus the interval; an interval beyond the clock's range gives the
// range's last moment rather than wrapping into the past.
std::string next_run_after(std::int64_t days) {
    // A 64-bit count of nanoseconds spans about 292 years, so an interval of 106,752 days alone
    // would overflow it. The sum is therefore formed in 128 bits and narrowed only after clamping.
    __extension__ using Wide = __int128;
    // Widening days before the first multiplication keeps the whole product in 128 bits. Seven
    // days add 604,800,000,000,000 ns.
    const Wide ns = Wide(now().time_since_epoch().count()) + Wide(days) * 86'400 * 1'000'000'000;
    const Wide hi = std::numeric_limits<std::int64_t>::max();
    const Wide lo = std::numeric_limits<std::int64_t>::min();
    const auto clamped = static_cast<std::int64_t>(ns > hi ? hi : ns < lo ? lo : ns);
    return rfc3339(TimePoint{std::chrono::nanoseconds(clamped)});
}

// Keeps absent and empty apart: no value becomes null, an empty string becomes a pair of quotes.
void put_text_or_null(std::string& out, const std::optional<std::string>& v) {
    if (v)
        json::write_string(out, *v);
    else
        out += "null";
}

// The draft's content as the order screen writes it: compact, keys in byte order.
std::string draft_content(const fachdb::MedicationAutomationRow& a, const std::string& patient_id,
                          const std::vector<AutomationItem>& items) {
    // The text is appended piece by piece, so the order of these statements is the key order. A
    // new key has to be inserted at its sorted place, not at the end.
    std::string out = "{\"allgemeineNotiz\":";
    json::write_string(out, kDraftNote);
    out += ",\"patienten\":[{\"dob\":";
    json::write_string(out, a.patient_dob);
    out += ",\"firstName\":";
    json::write_string(out, a.patient_first_name);
    out += ",\"lastName\":";
    json::write_string(out, a.patient_last_name);
    out += ",\"patientId\":";
    json::write_string(out, patient_id);
    out += ",\"posten\":[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        if (i) out.push_back(',');
        out += "{\"art\":";
        json::write_string(out, item.art);
        out += ",\"beschreibung\":";
        json::write_string(out, item.beschreibung);
        out += ",\"catalogItemId\":";
        put_text_or_null(out, item.catalog_item_id);
        out += ",\"gewaehlteVariante\":";
        put_text_or_null(out, item.gewaehlte_variante);
        out += ",\"grund\":";
        put_text_or_null(out, item.grund);
        // Every item gets a fresh id on each run, so drafts from two runs of the same automation
        // share no item ids.
        out += ",\"id\":";
        json::write_string(out, new_uuid_v4());
        out += ",\"menge\":";
        put_text_or_null(out, item.menge);
        out += ",\"notiz\":";
        put_text_or_null(out, item.notiz);
        out += ",\"urgency\":\"normal\"}";
    }
    out += "],\"remoteRef\":";
    // Unlike the optional item fields, a missing reference is written as an empty string, not as
    // null.
    json::write_string(out, a.patient_remote_ref.value_or(""));
    out += "}]}";
    return out;
}

fachdb::NewRequest order_of(const fachdb::MedicationAutomationRow& a, const AutomationItem& item,
                            const std::string& batch_id) {
    fachdb::NewRequest r;
    r.partner_id = a.partner_id;
    r.direction = "outgoing";
    r.patient_first_name = a.patient_first_name;
    r.patient_last_name = a.patient_last_name;
    r.patient_dob = a.patient_dob;
    r.request_type = fachdb::RequestType::as_read(item.art);
    r.urgency = "normal";
    r.description = item.beschreibung;
    // Text that is not a plain whole number leaves the order without a quantity: "20" gives 20, "2
    // Packungen" gives none.
    if (item.menge) r.quantity = whole_number(*item.menge);
    r.batch_id = batch_id;
    r.patient_remote_ref = a.patient_remote_ref;
    r.catalog_item_id = item.catalog_item_id;
    r.gewaehlte_variante = item.gewaehlte_variante;
    r.grund = item.grund;
    r.created_by = a.created_by;
    return r;
}

// One automation's run; on failure its log line has been written and the
// caller's savepoint leaves nothing of it.
// `ordered` counts the orders it created, each with its envelope.
fachdb::FachResult<void> run_one(db::Connection& conn, const fachdb::MedicationAutomationRow& a,
                                 const std::vector<AutomationItem>& items, std::size_t& ordered) {
    // Counted from now, not from the missed date: with a 28-day interval, a run three days late is
    // next due 28 days from today. Both branches below use this value.
    const std::string next_run = next_run_after(a.intervall_tage);
    // Only this exact mode sends orders by itself; any other stored value falls through to the
    // draft, where a user decides.
    if (a.sicherheitsmodus == "vollautomatisch") {
        const std::string batch_id = new_uuid_v4();
        // The note first: each order's envelope carries its batch's note as it
        // stands when the order is written.
        if (auto r = fachdb::upsert_request_batch(conn, batch_id, kBatchNote, a.created_by); !r) return r;
        // create_request opens its own savepoint inside the caller's, which is what lets the loop
        // go on after a refusal. With three items and one refused, ordered ends at 2 and the run
        // still counts as done.
        for (const auto& item : items) {
            // A refused item leaves nothing of itself; the others are still ordered.
            if (auto id = create_request(conn, order_of(a, item, batch_id)); !id)
                log::warn(log::kServer, "Automatische Bestellung (Automation {}) fehlgeschlagen: {}", a.id,
                          id.error().text());
            else
                ++ordered;
        }
        log::info(log::kServer, "Automation {} ({}) automatisch versendet", a.id, a.name);
    } else {
        // The draft prefers the local patient id found through the remote reference, then the
        // reference itself, then an empty string. A lookup that fails, as opposed to finding
        // nobody, ends the run.
        std::string patient_id = a.patient_remote_ref.value_or("");
        if (a.patient_remote_ref) {
            auto local = fachdb::find_patient_id_by_remote_ref(conn, *a.patient_remote_ref);
            if (!local) return std::unexpected(local.error());
            if (*local) patient_id = **local;
        }
        auto draft = fachdb::save_draft(conn, std::nullopt, a.partner_id, draft_content(a, patient_id, items),
                                        a.created_by);
        if (!draft) {
            log::warn(log::kServer, "Entwurf für Automation {} konnte nicht angelegt werden: {}", a.id,
                      draft.error().text());
            return std::unexpected(draft.error());
        }
        log::info(log::kServer, "Automation {} ({}) als Entwurf zur Freigabe abgelegt", a.id, a.name);
    }
    // Shares the savepoint with the orders or draft above. If the date cannot be moved, they are
    // undone too; otherwise the automation would stay due and order the same items again on the
    // next pass.
    if (auto r = fachdb::set_automation_next_run(conn, a.id, next_run); !r) {
        log::warn(log::kServer, "Nächster Termin für Automation {} konnte nicht gesetzt werden: {}", a.id,
                  r.error().text());
        return r;
    }
    return {};
}

// Whether any automation's orders were committed, and so wait in the outbox.
bool run_due_automations(SharedState& shared) {
    // Held until this function returns, so callers can start a relay pass only afterwards.
    auto state = shared.lock();
    if (!state->unlocked) return false;
    db::Connection& conn = state->unlocked->data_db;
    if (!fachdb::ensure_fachdb_schema(conn)) return false;
    bool queued = false;
    auto due = fachdb::list_due_automations(conn);
    if (!due) {
        log::warn(log::kServer, "Fällige Automationen konnten nicht geladen werden: {}", due.error().text());
        return false;
    }
    for (const auto& a : *due) {
        // Parsed before the savepoint opens. A bad list skips just this automation, and as its
        // next run is not moved, it stays due and is logged again on the next pass.
        auto items = parse_automation_items(a.items_json);
        if (!items) {
            log::warn(log::kServer, "Automation {} hat ungültige items_json, wird übersprungen: {}", a.id,
                      items.error());
            continue;
        }
        if (items->empty()) continue;
        std::size_t ordered = 0;
        // The savepoint's result is tested before the count, because ordered is raised before the
        // run is finished: two orders followed by a failed date update leave ordered at 2 with
        // nothing stored.
        if (fachdb::in_savepoint(conn, [&] { return run_one(conn, a, *items, ordered); }) && ordered > 0)
            queued = true;
    }
    return queued;
}

}  // namespace

// std::from_chars takes a leading minus but no plus, so the plus is removed by hand; the check
// after it keeps "+-5" from passing as -5. "+12" gives 12 and "-3" gives -3, while "" and "+" give
// nothing.
std::optional<std::int64_t> whole_number(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Both tests are needed: "12a" parses without error but stops before the end, and
    // 9223372036854775808 is reported as out of range.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Works in two passes: the first checks the array's syntax and cuts out each element's text, the
// second decodes the elements. The first failure ends it, so a caller gets the complete list or an
// error.
std::expected<std::vector<AutomationItem>, std::string> parse_automation_items(std::string_view text) {
    json::Reader reader(text);
    if (!reader.skip_whitespace()) return std::unexpected(std::string("EOF while parsing a value at line 1 column 0"));
    // The other value is read to its end first, so malformed text reports its syntax error and
    // only well-formed text such as {} reports the wrong type.
    if (reader.peek() != '[') {
        json::Value other;
        if (!reader.read_value(other) || !reader.expect_end()) return std::unexpected(reader.error());
        return std::unexpected("invalid type: " + json::found_value(other) + ", expected a sequence");
    }
    // Each element is decoded from its own text, not from a tree built
    // first: a tree keeps only the last of a key given twice, and such an
    // item must be refused like any body with a repeated key.
    if (!reader.enter_nested()) return std::unexpected(reader.error());
    reader.advance();
    std::vector<std::string_view> elements;
    for (bool first = true;;) {
        bool has = false;
        if (!reader.next_element(first, has)) return std::unexpected(reader.error());
        if (!has) break;
        const std::size_t start = reader.offset();
        if (!reader.skip_value()) return std::unexpected(reader.error());
        // The views point into text and copy nothing; in [7,42] the second element is the two
        // characters from offset 3.
        elements.push_back(text.substr(start, reader.offset() - start));
    }
    if (!reader.end_array()) return std::unexpected(reader.error());
    reader.leave_nested();
    // Refuses anything but whitespace after the closing bracket, as in "[] x".
    if (!reader.expect_end()) return std::unexpected(reader.error());

    std::vector<AutomationItem> items;
    items.reserve(elements.size());
    for (const std::string_view element : elements) {
        auto item = json::decode_body<AutomationItem>(element);
        if (!item) return std::unexpected(item.error());
        items.push_back(std::move(*item));
    }
    return items;
}

bool run_medication_automations(SharedState& shared) { return run_due_automations(shared); }

void run_medication_automations(const std::shared_ptr<SharedState>& shared) {
    if (run_due_automations(*shared)) relay::trigger_immediate_relay_pass(shared);
}

}  // namespace veltrano::api
