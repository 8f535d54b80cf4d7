#pragma once
// Which care rows belong to a set of patients, for a patient's export and
// erasure: home visits by the patient's `remote_ref` or by the patient key
// (first name, last name, date of birth, compared as exact texts), calendar
// entries and threads by the patient key (they hold no reference). An empty
// set matches no row.
#include <cstddef>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/patient_record.hpp"

namespace veltrano::fachdb {

struct CarePatientSet {
    std::vector<std::string> remote_refs;
    std::vector<PatientKey> keys;
    bool empty() const { return remote_refs.empty() && keys.empty(); }
};

// " WHERE ..." over the table's patient columns with its parameters; with
// `by_remote_ref` also the column patient_remote_ref.
inline std::string care_patient_condition(const CarePatientSet& set, bool by_remote_ref, db::Params& params) {
    std::string sql;
    auto next = [&](const std::string& v) {
        params.emplace_back(v);
        return "?" + std::to_string(params.size());
    };
    if (by_remote_ref && !set.remote_refs.empty()) {
        sql += "patient_remote_ref IN (";
        for (std::size_t i = 0; i < set.remote_refs.size(); ++i) sql += (i ? ", " : "") + next(set.remote_refs[i]);
        sql += ")";
    }
    for (const auto& k : set.keys) {
        if (!sql.empty()) sql += " OR ";
        sql += "(patient_first_name = " + next(k.first_name) + " AND patient_last_name = " + next(k.last_name) +
               " AND patient_dob = " + next(k.dob) + ")";
    }
    return sql.empty() ? " WHERE 0" : " WHERE " + sql;
}

}  // namespace veltrano::fachdb
