// GET /requests/archive, GET /search, GET /stats/period and the batch note
// routes POST /requests/batch-note and GET /requests/batch-note/{batch_id}.
// None of them queues an envelope.
#include "api/orders/orders.hpp"
#include "api/records/orders_bodies.hpp"
#include "api/records/orders_replies.hpp"
#include "api/records/queries.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "core/unicode.hpp"
#include "core/util/utf8.hpp"
#include "fachdb/partners.hpp"
#include "fachdb/request_details.hpp"
#include "fachdb/requests.hpp"

namespace veltrano::api {

namespace {

// Upper limit for each of the three result groups of the search, not for all of them together.
constexpr std::size_t kSearchGroupSize = 20;

// Appends the rows to `out` as a JSON array; no rows give []. The archive list and the search
// share it, so a request looks the same in both replies.
void write_request_array(std::string& out, const std::vector<fachdb::RequestRow>& rows) {
    out.push_back('[');
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) out.push_back(',');
        write_request_object(out, rows[i]);
    }
    out.push_back(']');
}

}  // namespace

http::Handler get_requests_archive(std::shared_ptr<SharedState> shared) {
    return json::with_query<RequestArchiveQuery>([shared](http::Request& req, RequestArchiveQuery& q) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        fachdb::RequestArchiveFilter f;
        // The cursor counts only when both halves are present. With just a date or just an id the
        // list starts from the beginning, without an error.
        if (q.cursor_created_at && q.cursor_id) f.cursor = std::pair{*q.cursor_created_at, *q.cursor_id};
        // A missing limit or one below 1 becomes 50, and anything above 200 becomes 200: 0 gives
        // 50, 120 stays 120, 500 gives 200. The result is at least 1, which the page test below
        // relies on.
        const std::int64_t limit = !q.limit || *q.limit < 1 ? 50 : std::min<std::int64_t>(*q.limit, 200);
        f.limit = limit;
        // This moves out of the query, so cursor and limit are read from it first.
        static_cast<fachdb::RequestArchiveCriteria&>(f) = std::move(q);
        auto rows = fachdb::list_archived_requests(frame->data_db(), f);
        if (!rows) return fachdb_error_response(rows.error());
        std::string out = "{\"items\":";
        write_request_array(out, *rows);
        out += ",\"next_cursor\":";
        // A full page is taken as a sign that more may follow, and its last row becomes the next
        // cursor. With limit 50, 49 rows give null and 50 rows give a cursor, even if those were
        // the last ones; the client then learns the end from a following page that is not full.
        if (static_cast<std::int64_t>(rows->size()) == limit && !rows->empty()) {
            out += "{\"created_at\":";
            json::write_string(out, rows->back().created_at);
            out += ",\"id\":";
            json::write_string(out, rows->back().id);
            out += "}";
        } else {
            out += "null";
        }
        out.push_back('}');
        return http::Response::json(200, std::move(out));
    });
}

http::Handler get_search(std::shared_ptr<SharedState> shared) {
    return json::with_query<SearchQuery>([shared](http::Request& req, SearchQuery& query) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        const std::string text(trim_unicode_white_space(query.q));
        // The length is counted in bytes after trimming. An empty text or a single ASCII letter
        // gets the three empty groups at once, before the schema is checked or a table is read.
        // The literal has to keep the same keys as the reply built below.
        if (text.size() <= 1) return http::Response::json(200, R"({"partners":[],"patients":[],"requests":[]})");
        if (auto failed = frame->ensure_schema()) return *failed;
        auto& db = frame->data_db();
        // Names are compared in case-folded form on both sides, so "MEIER" finds "Meier". Only the
        // partner and patient groups use the folded needle; search_requests gets the trimmed text
        // as typed.
        const std::string needle = fold_case_unicode(text);

        std::string out = "{\"partners\":[";
        std::size_t n = 0;
        // A group whose query fails stays an empty array and the others are still returned; the
        // search does not answer with a database error from here on.
        if (auto partners = fachdb::list_partners(db)) {
            for (const auto& p : *partners) {
                // `n` counts the hits written, not the rows looked at, so the loop goes on through
                // partners that do not match until 20 have been found.
                if (n == kSearchGroupSize) break;
                if (fold_case_unicode(p.name).find(needle) == std::string::npos) continue;
                // Tests the old value and then counts: the first hit sees 0 and gets no comma,
                // each later one does.
                if (n++) out.push_back(',');
                out += "{\"id\":";
                json::write_string(out, p.id);
                out += ",\"name\":";
                json::write_string(out, p.name);
                out += ",\"org_type\":";
                json::write_string(out, p.org_type.text());
                out.push_back('}');
            }
        }
        out += "],\"patients\":[";
        // The counter starts again so that the patients get their own 20 places and their first
        // entry has no leading comma.
        n = 0;
        if (auto patients = fachdb::list_request_patients(db)) {
            for (const auto& p : *patients) {
                if (n == kSearchGroupSize) break;
                // A patient matches if the needle occurs in the first or in the last name. The two
                // are tested separately, so a search for "Anna Meier" does not match a patient
                // stored as "Anna" and "Meier".
                if (fold_case_unicode(p.patient_first_name).find(needle) == std::string::npos &&
                    fold_case_unicode(p.patient_last_name).find(needle) == std::string::npos)
                    continue;
                if (n++) out.push_back(',');
                out += "{\"dob\":";
                json::write_string(out, p.patient_dob);
                out += ",\"first_name\":";
                json::write_string(out, p.patient_first_name);
                out += ",\"last_name\":";
                json::write_string(out, p.patient_last_name);
                out += ",\"open_count\":";
                json::write_i64(out, p.open_count);
                out += ",\"request_count\":";
                json::write_i64(out, p.request_count);
                out.push_back('}');
            }
        }
        out += "],\"requests\":";
        // The limit is applied by the query here, unlike in the two loops above. On an error an
        // empty list is written, which keeps the JSON complete.
        auto requests = fachdb::search_requests(db, text, kSearchGroupSize);
        write_request_array(out, requests ? *requests : std::vector<fachdb::RequestRow>{});
        out.push_back('}');
        return http::Response::json(200, std::move(out));
    });
}

http::Handler get_stats_period(std::shared_ptr<SharedState> shared) {
    return json::with_query<DateRangeQuery>([shared](http::Request& req, DateRangeQuery& range) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto counts = fachdb::count_requests_in_period(frame->data_db(), range.von, range.bis);
        if (!counts) return fachdb_error_response(counts.error());
        // The keys of this hand-written JSON are in alphabetical order, in the inner objects as
        // well. Each by_type pair holds the request type first and its count second.
        std::string out = "{\"by_type\":[";
        for (std::size_t i = 0; i < counts->by_type.size(); ++i) {
            if (i) out.push_back(',');
            out += "{\"count\":";
            json::write_i64(out, counts->by_type[i].second);
            out += ",\"request_type\":";
            json::write_string(out, counts->by_type[i].first);
            out.push_back('}');
        }
        out += "],\"completed\":";
        json::write_i64(out, counts->completed);
        out += ",\"info_requested\":";
        json::write_i64(out, counts->info_requested);
        out += ",\"open\":";
        json::write_i64(out, counts->open);
        out += ",\"total\":";
        json::write_i64(out, counts->total);
        out.push_back('}');
        return http::Response::json(200, std::move(out));
    });
}

http::Handler post_batch_note(std::shared_ptr<SharedState> shared) {
    return json::with_body<SetBatchNoteBody>([shared](http::Request& req, SetBatchNoteBody& body) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        // The employee's address is taken from the frame and not from the body, so a client cannot
        // save a note under another name.
        if (auto r = fachdb::upsert_request_batch(frame->data_db(), body.batch_id, body.general_note, email); !r)
            return fachdb_error_response(r.error());
        return ok_reply();
    });
}

http::Handler get_batch_note(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto note = fachdb::get_batch_note(frame->data_db(), req.path_params.at(0));
        if (!note) return fachdb_error_response(note.error());
        std::string out = "{\"general_note\":";
        // There are two levels: an error has already been answered above, and a batch without a
        // note is a success that holds no value. It is written as null, which keeps it apart from
        // a note with empty text.
        if (*note)
            json::write_string(out, **note);
        else
            out += "null";
        out.push_back('}');
        return http::Response::json(200, std::move(out));
    };
}

}  // namespace veltrano::api
