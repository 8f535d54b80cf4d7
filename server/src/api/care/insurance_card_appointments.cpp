/*
 * Fills the practice's calendar with reminders to read in insurance cards and queues each one for
 * the partner concerned. Plain date arithmetic turns the current day into the quarter's first day
 * and then into a base Monday; the job adds the weekday distances to that Monday. It first passes
 * a row of checks that end the run without writing, then goes through partners and weekdays inside
 * one savepoint, with a nested one per appointment. The stored start of the last handled quarter
 * is what keeps later runs in the same quarter from repeating the work.
 */
#include "api/care/insurance_card_appointments.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "api/organisation/insurance_card_rule.hpp"
#include "api/shared/frame.hpp"
#include "core/util/log.hpp"
#include "core/util/time.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/kalender.hpp"
#include "fachdb/org_rules.hpp"
#include "fachdb/partners.hpp"
#include "fachdb/store.hpp"
#include "relay/queue.hpp"

namespace veltrano::api {

namespace {

using namespace std::chrono;

// The weekday codes in the order the job visits them, with their distance
// from the Monday of the base week.
constexpr std::array<std::pair<std::string_view, int>, 7> kWeekdays = {
    {{"mo", 0}, {"di", 1}, {"mi", 2}, {"do", 3}, {"fr", 4}, {"sa", 5}, {"so", 6}}};

// The window times need the form "HH:MM", since the seconds are appended here: date "2025-04-07"
// with von "08:00" gives "2025-04-07T08:00:00". No time zone is written.
fachdb::NewKalenderTermin reminder(const std::string& partner_id, const std::string& date, const ZeitfensterTag& w) {
    fachdb::NewKalenderTermin t;
    t.titel = "Versichertenkarten einlesen";
    t.beschreibung = "Automatisch vorgeschlagen gemäß der Versichertenkarten-Regel der Praxis.";
    t.kategorie = "versichertenkarten";
    t.farbe = "#0d9488";
    t.ganztaegig = false;
    t.start_zeit = date + "T" + w.von + ":00";
    t.end_zeit = date + "T" + w.bis + ":00";
    t.wiederholung_typ = "keine";
    t.partner_id = partner_id;
    t.ersteller_rolle = "praxis";
    return t;
}

}  // namespace

year_month_day quarter_start(year_month_day d) {
    const unsigned m = static_cast<unsigned>(d.month());
    // The integer division drops the months already passed in the quarter: May gives (5 - 1) / 3 *
    // 3 + 1 = 4, December gives 11 / 3 * 3 + 1 = 10.
    return year_month_day{d.year(), month{(m - 1) / 3 * 3 + 1}, day{1}};
}

year_month_day next_working_day(year_month_day d) {
    const sys_days s{d};
    // Only the weekday counts; public holidays are treated as working days.
    const weekday w{s};
    if (w == Saturday) return year_month_day{s + days{2}};
    if (w == Sunday) return year_month_day{s + days{1}};
    return d;
}

year_month_day week_start(year_month_day d) {
    const sys_days s{d};
    // c_encoding counts Sunday as 0, so the shift by 6 makes Monday the zero: Monday (1 + 6) % 7 =
    // 0, Wednesday 2, Sunday 6.
    const unsigned from_monday = (weekday{s}.c_encoding() + 6) % 7;
    return year_month_day{s - days{from_monday}};
}

std::string date_to_string(year_month_day d) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
}

year_month_day insurance_card_base_day(year_month_day quarter_begin, std::string_view quartalsregel) {
    // The two rules differ only when the quarter begins on a weekend. Saturday 2028-01-01 gives
    // Monday 2028-01-03 here, but 2027-12-27 below. For a start on a weekday both give the same
    // Monday, which may lie in the old quarter: 2025-01-01 leads to 2024-12-30.
    if (quartalsregel == "ab_erstem_werktag") return week_start(next_working_day(quarter_begin));
    return week_start(quarter_begin);
}

bool propose_insurance_card_appointments(SharedState& shared) {
    auto state = shared.lock();
    if (!state->unlocked) return false;
    auto praxis = org_is_praxis(*state);
    if (!praxis || !*praxis) return false;
    const std::string email = state->unlocked->current_email;
    db::Connection& conn = state->unlocked->data_db;
    if (!fachdb::ensure_fachdb_schema(conn)) return false;
    auto rule = fachdb::get_versichertenkarten_regeln(conn);
    if (!rule || !*rule) return false;
    const auto& r = **rule;
    if (r.quartalsregel == "individuell") return false;

    const year_month_day quarter = quarter_start(year_month_day{floor<days>(now())});
    const std::string q = date_to_string(quarter);
    // Compared as text, so date_to_string must keep its fixed, zero-padded form, or the noted
    // quarter would not be recognised.
    if (r.letzter_generierter_quartalsanfang == q) return false;

    auto windows = parse_zeitfenster_map(r.zeitfenster_json);
    if (!windows) {
        log::warn(log::kServer, "Versichertenkarten-Zeitfenster ungültig, Takt übersprungen: {}", windows.error());
        // Leaves before the quarter is noted, so a later run tries again once the windows can be
        // read.
        return false;
    }
    const sys_days base{insurance_card_base_day(quarter, r.quartalsregel.text())};

    // No value means every care-service partner; a list that decodes as empty lets none through.
    std::optional<std::vector<std::string>> only;
    if (r.partner_ids_json) {
        // A list that does not decode restricts nothing.
        if (auto ids = parse_partner_ids(*r.partner_ids_json)) only = std::move(*ids);
    }
    std::vector<fachdb::PartnerRow> partners;
    if (auto listed = fachdb::list_partners(conn)) partners = std::move(*listed);

    int created = 0;
    auto done = fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<void> {
        for (const auto& p : partners) {
            if (p.org_type != "service_provider") continue;
            if (only && std::find(only->begin(), only->end(), p.id) == only->end()) continue;
            for (const auto& [code, offset] : kWeekdays) {
                auto w = windows->find(code);
                // A weekday can be absent from the map or present without a window; both mean no
                // appointment on that day.
                if (w == windows->end() || !w->second) continue;
                const std::string date = date_to_string(year_month_day{base + days{offset}});
                // One appointment that cannot be stored is left out; the others stand.
                auto one = fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<void> {
                    auto id = fachdb::insert_kalender_termin(conn, reminder(p.id, date, *w->second));
                    if (!id) return std::unexpected(id.error());
                    auto row = fachdb::get_kalender_termin(conn, *id);
                    if (!row) return std::unexpected(row.error());
                    if (auto r = fachdb::append_audit_entry(conn, email, "kalender.termin_erstellt",
                                                            std::string("kalender_termin"), *id, std::nullopt);
                        !r)
                        return r;
                    auto queued = relay::enqueue_kalender_termin_new(conn, *row, email);
                    if (!queued) return std::unexpected(queued.error());
                    return {};
                });
                // An error of the inner savepoint stops here and is not passed on. The loop
                // continues, and the quarter is noted below even if appointments were left out.
                if (one) ++created;
            }
        }
        return fachdb::set_last_generated_quarter_start(conn, q);
    });
    // If the note fails, the outer savepoint takes the appointments back as well. created may then
    // be above zero, which is why this path returns false outright.
    if (!done) {
        log::warn(log::kServer, "Versichertenkarten-Quartal nicht vermerkt, Takt verworfen: {}", done.error().text());
        return false;
    }
    if (created > 0)
        log::info(log::kServer, "{} Versichertenkarten-Terminvorschlag/-vorschläge für Quartal {} erzeugt", created, q);
    return created > 0;
}


}  // namespace veltrano::api
