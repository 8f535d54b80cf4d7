// Composing orders: the shared drafts (GET/POST /drafts, DELETE /drafts/{id}),
// the catalog with its suggestions (GET/POST /catalog, /catalog/patient,
// /catalog/praxisfavoriten, /catalog/zuletzt) and each employee's favourites
// (/me/favoriten). None of them concerns a partner or writes an audit entry.
#include "api/orders/orders.hpp"
#include "api/records/orders_bodies.hpp"
#include "api/records/orders_replies.hpp"
#include "api/records/queries.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "fachdb/order_catalog.hpp"

namespace veltrano::api {

namespace {

// Used by both suggestion lists when the query has no limit. A limit that was sent is passed on as
// it is.
constexpr std::int64_t kDefaultSuggestions = 10;

}  // namespace

http::Handler get_drafts(std::shared_ptr<SharedState> shared) {
    return json::without_query([shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // The list is not filtered by employee: everyone who gets a frame sees the same drafts.
        // The address passed on when a draft is saved does not narrow it.
        auto rows = fachdb::list_drafts(frame->data_db());
        if (!rows) return fachdb_error_response(rows.error());
        std::vector<DraftJson> out;
        out.reserve(rows->size());
        for (auto& d : *rows) out.emplace_back(std::move(d));
        return json::write_json_reply(out);
    });
}

http::Handler post_drafts(std::shared_ptr<SharedState> shared) {
    return json::with_body<UpsertDraftRequest>([shared](http::Request& req, UpsertDraftRequest& body) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        // One route serves new and existing drafts, with body.id telling save_draft which one is
        // meant. The reply carries the id that save_draft returns, so the client should go on with
        // that one.
        auto id = fachdb::save_draft(frame->data_db(), body.id, body.partner_id, body.content_json, email);
        if (!id) return fachdb_error_response(id.error());
        return json::write_json_reply(IdReply{*id});
    });
}

http::Handler delete_draft(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto n = fachdb::delete_draft(frame->data_db(), req.path_params.at(0));
        if (!n) return fachdb_error_response(n.error());
        // Deleting nothing is not an error for the database call, so the row count is checked
        // here. A second delete of the same draft is therefore answered as not found and not with
        // ok.
        if (*n == 0) return fachdb_error_response(fachdb::FachDbError::not_found());
        return ok_reply();
    };
}

http::Handler get_catalog(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // The plain catalog takes no account of patient or employee; the three routes below offer
        // orders or selections that do.
        auto rows = fachdb::list_catalog_items(frame->data_db());
        if (!rows) return fachdb_error_response(rows.error());
        std::vector<CatalogItemJson> out;
        out.reserve(rows->size());
        for (const auto& row : *rows) out.push_back(catalog_item_to_json(row));
        return json::write_json_reply(out);
    };
}

http::Handler post_catalog(std::shared_ptr<SharedState> shared) {
    return json::with_body<AddCatalogItemRequest>([shared](http::Request& req, AddCatalogItemRequest& body) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // The body goes to the database call as it is. This handler checks none of its fields, so
        // a rule for catalog items would have to be enforced in the body type or in the call.
        auto id = fachdb::add_catalog_item(frame->data_db(), body);
        if (!id) return fachdb_error_response(id.error());
        return json::write_json_reply(IdReply{*id});
    });
}

http::Handler get_catalog_patient(std::shared_ptr<SharedState> shared) {
    return json::with_query<PatientKeyQuery>([shared](http::Request& req, PatientKeyQuery& q) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // First name, last name and date of birth together identify the patient, since the query
        // carries no patient id. The order comes from the database call, and the loop below must
        // keep it.
        auto rows = fachdb::list_catalog_items_ordered_for_patient(frame->data_db(), q.first_name, q.last_name, q.dob);
        if (!rows) return fachdb_error_response(rows.error());
        std::vector<OrderedCatalogItemJson> out;
        out.reserve(rows->size());
        for (auto& r : *rows) out.emplace_back(std::move(r));
        return json::write_json_reply(out);
    });
}

http::Handler get_catalog_praxisfavoriten(std::shared_ptr<SharedState> shared) {
    return json::with_query<LimitQuery>([shared](http::Request& req, LimitQuery& q) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // Counts over the whole practice, so no address is passed, unlike in get_catalog_zuletzt.
        auto rows = fachdb::list_top_catalog_items(frame->data_db(), q.limit.value_or(kDefaultSuggestions));
        if (!rows) return fachdb_error_response(rows.error());
        std::vector<TopCatalogItemJson> out;
        out.reserve(rows->size());
        // The fields are filled by position, count first and id second, so a change to the order
        // in TopCatalogItemJson has to be followed here.
        for (auto& r : *rows) out.push_back(TopCatalogItemJson{r.count, std::move(r.catalog_item_id)});
        return json::write_json_reply(out);
    });
}

http::Handler get_catalog_zuletzt(std::shared_ptr<SharedState> shared) {
    return json::with_query<LimitQuery>([shared](http::Request& req, LimitQuery& q) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        // The same limit rule as for the practice favourites, but tied to the signed-in employee.
        // The reply is the bare list of ids, which the client has to match with the catalog
        // itself.
        auto ids = fachdb::list_recent_catalog_items_by_user(frame->data_db(), email,
                                                             q.limit.value_or(kDefaultSuggestions));
        if (!ids) return fachdb_error_response(ids.error());
        return json::write_json_reply(*ids);
    });
}

http::Handler get_my_favorites(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        // In all three favourites routes the address comes from the frame and never from the
        // request, so employees can read and change only their own list.
        const std::string email = frame->email();
        auto ids = fachdb::list_employee_favorites(frame->data_db(), email);
        if (!ids) return fachdb_error_response(ids.error());
        return json::write_json_reply(*ids);
    };
}

http::Handler post_my_favorite(std::shared_ptr<SharedState> shared) {
    return json::with_body<FavoriteRequest>([shared](http::Request& req, FavoriteRequest& body) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        // The body contributes only the catalog item. Whether that item exists is not checked in
        // this handler; only an error from the call leads to something other than ok.
        if (auto r = fachdb::add_employee_favorite(frame->data_db(), email, body.catalog_item_id); !r)
            return fachdb_error_response(r.error());
        return ok_reply();
    });
}

http::Handler delete_my_favorite(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        // The id in the path is that of the catalog item, not of a separate favourite entry, so
        // the client can remove a favourite with the id it got from the list.
        if (auto r = fachdb::remove_employee_favorite(frame->data_db(), email, req.path_params.at(0)); !r)
            return fachdb_error_response(r.error());
        return ok_reply();
    };
}

}  // namespace veltrano::api
