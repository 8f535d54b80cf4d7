// The medication automations: GET/POST /automations,
// PUT /automations/{id}/status, DELETE /automations/{id} and
// POST /automations-now, which runs the due ones at once.
#include "api/orders/medication_automations.hpp"
#include "api/orders/orders.hpp"
#include "api/records/orders_bodies.hpp"
#include "api/records/orders_replies.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "core/util/time.hpp"
#include "fachdb/automations.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::api {

http::Handler get_automations(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        auto rows = fachdb::list_automations(frame->data_db());
        if (!rows) return fachdb_error_response(rows.error());
        std::vector<AutomationJson> out;
        out.reserve(rows->size());
        // The rows are moved into their JSON form; `rows` is not used again afterwards.
        for (auto& a : *rows) out.emplace_back(std::move(a));
        return json::write_json_reply(out);
    };
}

http::Handler post_automations(std::shared_ptr<SharedState> shared) {
    return json::with_body<CreateAutomationRequest>([shared](http::Request& req, CreateAutomationRequest& body) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        // The body can carry a word outside the known set, so it is checked here and answered with
        // the permitted values. Both checks run before ensure_schema, so an invalid body never
        // reaches the database.
        if (!body.sicherheitsmodus.is_word())
            return json_error(400, "sicherheitsmodus muss 'vollautomatisch' oder 'freigabe_erforderlich' sein");
        // Rejects 0 and negative intervals; 1, a daily run, is the smallest that passes.
        if (body.intervall_tage < 1) return json_error(400, "intervall_tage muss mindestens 1 sein");
        if (auto failed = frame->ensure_schema()) return *failed;
        // The body is moved here, so both checks have to come before it. The creation time and the
        // employee's address are added by the server and are not taken from the client.
        fachdb::NewMedicationAutomation a{std::move(body), rfc3339(now()), email};
        auto id = fachdb::insert_automation(frame->data_db(), a);
        if (!id) return fachdb_error_response(id.error());
        return json::write_json_reply(IdReply{*id});
    });
}

http::Handler put_automation_status(std::shared_ptr<SharedState> shared) {
    return json::with_body<SetAutomationStatusRequest>([shared](http::Request& req,
                                                                SetAutomationStatusRequest& body) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        // As with a new automation, the word is checked first, so only a known status is handed to
        // set_automation_status.
        if (!body.status.is_word())
            return json_error(400, "status muss 'aktiv' oder 'pausiert' sein");
        if (auto failed = frame->ensure_schema()) return *failed;
        const std::string id = req.path_params.at(0);
        if (auto r = fachdb::set_automation_status(frame->data_db(), id, body.status.str()); !r)
            return fachdb_error_response(r.error());
        return frame->saved_reply();
    });
}

http::Handler delete_automation(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open_for_data(*shared, req);
        if (!frame) return frame.reply();
        const std::string id = req.path_params.at(0);
        // Only an error from delete_automation changes the answer; any success is answered with
        // ok.
        if (auto r = fachdb::delete_automation(frame->data_db(), id); !r)
            return fachdb_error_response(r.error());
        return ok_reply();
    };
}

http::Handler post_automations_now(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        {
            // The frame lives only in this inner block. It turns away a caller who is not admitted
            // and is destroyed before the run starts, so nothing it holds is still held while
            // run_medication_automations works on the shared state. Widening its scope would
            // change that.
            auto frame = Frame::open(*shared, req);
            if (!frame) return frame.reply();
        }
        // The run returns nothing to this handler, so the ok below says that it has ended, not
        // that an automation was due or succeeded.
        run_medication_automations(shared);
        return ok_reply();
    };
}

}  // namespace veltrano::api
