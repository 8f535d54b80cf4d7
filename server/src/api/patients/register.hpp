#pragma once
// The patient register and what hangs on it: the care service's patients
// and living groups and their mirrors at the practice, the practice's consent
// and insurance decisions, responsibilities, and the data protection export
// and erasure. A change that a partner must hear of is written together with
// its envelopes in one savepoint; the immediate relay run starts after the
// reply. Each factory returns the route's handler bound to the shared state.
#include <memory>

#include "core/http/types.hpp"
#include "keystore/state.hpp"

namespace veltrano::api {

http::Handler post_patient(std::shared_ptr<SharedState> shared);
http::Handler delete_patient(std::shared_ptr<SharedState> shared);
http::Handler put_patient_favorite(std::shared_ptr<SharedState> shared);
http::Handler get_patients_all(std::shared_ptr<SharedState> shared);
http::Handler get_patients_in_wg(std::shared_ptr<SharedState> shared);
http::Handler get_patients_ohne_wg(std::shared_ptr<SharedState> shared);

http::Handler get_wgs(std::shared_ptr<SharedState> shared);
http::Handler post_wg(std::shared_ptr<SharedState> shared);
http::Handler delete_wg(std::shared_ptr<SharedState> shared);

http::Handler get_patient_responsibility(std::shared_ptr<SharedState> shared);
http::Handler post_patient_responsibility(std::shared_ptr<SharedState> shared);
http::Handler get_patient_responsibilities(std::shared_ptr<SharedState> shared);

http::Handler post_patient_zustimmung(std::shared_ptr<SharedState> shared);
http::Handler post_versicherung_anfordern(std::shared_ptr<SharedState> shared);
http::Handler post_versicherung_bestaetigen(std::shared_ptr<SharedState> shared);
http::Handler post_versicherung_ablehnen(std::shared_ptr<SharedState> shared);
http::Handler post_versicherung_override(std::shared_ptr<SharedState> shared);
http::Handler post_versicherung_override_zuruecknehmen(std::shared_ptr<SharedState> shared);
http::Handler post_dokumente_pruefung(std::shared_ptr<SharedState> shared);

http::Handler get_request_patients(std::shared_ptr<SharedState> shared);
http::Handler get_patient_export(std::shared_ptr<SharedState> shared);
http::Handler get_patient_history(std::shared_ptr<SharedState> shared);
http::Handler post_patient_erase(std::shared_ptr<SharedState> shared);

}  // namespace veltrano::api
