#include "api/orders/create_request.hpp"

#include "core/util/uuid.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/request_details.hpp"
#include "fachdb/store.hpp"
#include "relay/queue.hpp"

namespace veltrano::api {

namespace {

relay::RequestNew request_new_envelope(const fachdb::RequestRow& row, std::optional<std::string> batch_note) {
    relay::RequestNew e;
    e.message_id = new_uuid_v4();
    e.remote_ref = row.remote_ref.value_or("");
    e.created_by_email = row.created_by;
    e.patient_first_name = row.patient_first_name;
    e.patient_last_name = row.patient_last_name;
    e.patient_dob = row.patient_dob;
    e.request_type = row.request_type;
    e.urgency = row.urgency;
    e.description = row.description;
    e.quantity = row.quantity;
    e.frequency = row.frequency;
    e.duration_from = row.duration_from;
    e.duration_to = row.duration_to;
    e.wound_type = row.wound_type;
    e.wound_location = row.wound_location;
    e.wound_size = row.wound_size;
    e.decubitus_grade = row.decubitus_grade;
    e.batch_id = row.batch_id;
    e.verordnungsart = row.verordnungsart;
    e.heilmittel_leistungen = row.heilmittel_leistungen;
    e.grund = row.grund;
    e.batch_general_note = std::move(batch_note);
    e.transport_ziel = row.transport_ziel;
    e.transport_einrichtung = row.transport_einrichtung;
    e.transport_adresse = row.transport_adresse;
    e.transport_termin = row.transport_termin;
    e.transport_regelmaessig = row.transport_regelmaessig;
    e.transport_rueckfahrt = row.transport_rueckfahrt;
    e.transport_art = row.transport_art;
    e.transport_begleitperson = row.transport_begleitperson;
    return e;
}

}  // namespace

fachdb::FachResult<std::string> create_request(db::Connection& conn, const fachdb::NewRequest& request) {
    return fachdb::in_savepoint(conn, [&]() -> fachdb::FachResult<std::string> {
        auto id = fachdb::insert_request(conn, request);
        if (!id) return id;
        (void)fachdb::append_audit_entry(conn, request.created_by, "request.create", std::string("request"), *id,
                                         std::nullopt);
        // The envelope is made from the stored row, as the partner will see it.
        auto row = fachdb::get_request(conn, *id);
        if (!row) return std::unexpected(row.error());
        std::optional<std::string> note;
        if (row->batch_id) {
            // A note that cannot be read travels as none rather than holding the order back.
            if (auto n = fachdb::get_batch_note(conn, *row->batch_id)) note = std::move(*n);
        }
        if (auto queued = relay::enqueue_envelope(conn, row->partner_id, request_new_envelope(*row, std::move(note)));
            !queued)
            return std::unexpected(queued.error());
        return id;
    });
}

}  // namespace veltrano::api
