/*
 * Describes four request bodies as plain structs, each with a json_name and a json_fields() table
 * that ties JSON keys to members through member pointers. Code that handles such a record asks the
 * type for these two static members and needs no object to do so. Each table entry also states
 * whether its key is required, optional or has a default, and the tuple keeps the entries in the
 * order of the members. Members and entries are linked by hand, so a new member needs its own
 * entry to take part in JSON.
 */
#pragma once
// Body records used only by the tests: field tables of a few bodies of
// other routes, chosen because they show a defaulted flag, a defaulted text,
// an integer, and a required field behind optional ones.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"

namespace veltrano::json::testing {

struct KalenderTerminBearbeiten {
    std::string titel;
    std::optional<std::string> beschreibung;
    std::string kategorie;
    std::string farbe;
    // The initial value matches the default in the table, so a record made directly in C++ and one
    // decoded without this key agree.
    bool ganztaegig = false;
    std::optional<std::string> ort;
    std::optional<std::string> teilnehmer;
    // The text is independent of the C++ type name and has the ending "Request", so renaming the
    // struct does not change it.
    static constexpr std::string_view json_name = "KalenderTerminBearbeitenRequest";
    // The return type is deduced because the entries point to members of different types:
    // std::string, std::optional<std::string> and bool.
    static constexpr auto json_fields() {
        using R = KalenderTerminBearbeiten;
        // Entries follow the member order. A tuple keeps that order, so moving an entry changes
        // the field order seen by whoever walks the table.
        return std::tuple{required("titel", &R::titel),          optional("beschreibung", &R::beschreibung),
                          required("kategorie", &R::kategorie),  required("farbe", &R::farbe),
                          defaulted("ganztaegig", &R::ganztaegig, false), optional("ort", &R::ort),
                          optional("teilnehmer", &R::teilnehmer)};
    }
};

// Mixes all three kinds of entry: six required keys would be one too many, as five are required,
// eight are optional and two have defaults.
struct NeuerKalenderTermin {
    std::optional<std::string> partner_id;
    std::string titel;
    std::optional<std::string> beschreibung;
    std::string kategorie;
    std::string farbe;
    bool ganztaegig = false;
    std::string start;
    std::string ende;
    std::optional<std::string> ort;
    std::optional<std::string> patient_first_name;
    std::optional<std::string> patient_last_name;
    std::optional<std::string> patient_dob;
    std::optional<std::string> teilnehmer;
    // Starts empty in C++, whereas its table entry carries the default "keine". A record built by
    // hand therefore differs from a decoded one until this member is set.
    std::string wiederholung_typ;
    std::optional<std::string> wiederholung_bis;
    static constexpr std::string_view json_name = "NeuerKalenderTerminRequest";
    static constexpr auto json_fields() {
        using R = NeuerKalenderTermin;
        // The key is repeated as text beside its member pointer; a misspelled key still compiles,
        // while a misspelled member does not.
        return std::tuple{optional("partner_id", &R::partner_id),
                          required("titel", &R::titel),
                          optional("beschreibung", &R::beschreibung),
                          required("kategorie", &R::kategorie),
                          required("farbe", &R::farbe),
                          defaulted("ganztaegig", &R::ganztaegig, false),
                          required("start", &R::start),
                          required("ende", &R::ende),
                          optional("ort", &R::ort),
                          optional("patient_first_name", &R::patient_first_name),
                          optional("patient_last_name", &R::patient_last_name),
                          optional("patient_dob", &R::patient_dob),
                          optional("teilnehmer", &R::teilnehmer),
                          defaulted("wiederholung_typ", &R::wiederholung_typ, "keine"),
                          optional("wiederholung_bis", &R::wiederholung_bis)};
    }
};

// Of the nine fields only patient_remote_ref is optional, and it sits in the middle, so required
// entries follow it.
struct CreateAutomation {
    std::string patient_first_name;
    std::string patient_last_name;
    std::string patient_dob;
    std::optional<std::string> patient_remote_ref;
    std::string partner_id;
    std::string name;
    std::string items_json;
    // The initializer merely keeps a fresh record from holding an indeterminate number. The table
    // marks the key as required, so 0 is no default for a missing one.
    std::int64_t intervall_tage = 0;
    std::string sicherheitsmodus;
    static constexpr std::string_view json_name = "CreateAutomationRequest";
    static constexpr auto json_fields() {
        using R = CreateAutomation;
        return std::tuple{required("patient_first_name", &R::patient_first_name),
                          required("patient_last_name", &R::patient_last_name),
                          required("patient_dob", &R::patient_dob),
                          optional("patient_remote_ref", &R::patient_remote_ref),
                          required("partner_id", &R::partner_id),
                          required("name", &R::name),
                          required("items_json", &R::items_json),
                          required("intervall_tage", &R::intervall_tage),
                          required("sicherheitsmodus", &R::sicherheitsmodus)};
    }
};

// Only the first two fields and the last are required. The five between them are std::optional, so
// an absent value stays distinct from an empty text.
struct ThreadFuerVorgang {
    std::string partner_id;
    std::string vorgang_typ;
    std::optional<std::string> vorgang_id;
    std::optional<std::string> vorgang_remote_ref;
    std::optional<std::string> patient_first_name;
    std::optional<std::string> patient_last_name;
    std::optional<std::string> patient_dob;
    std::string titel;
    static constexpr std::string_view json_name = "ThreadFuerVorgangRequest";
    static constexpr auto json_fields() {
        using R = ThreadFuerVorgang;
        // titel has position 7, after the five optional entries. A body holding partner_id and
        // vorgang_typ alone is still incomplete because of it.
        return std::tuple{required("partner_id", &R::partner_id),
                          required("vorgang_typ", &R::vorgang_typ),
                          optional("vorgang_id", &R::vorgang_id),
                          optional("vorgang_remote_ref", &R::vorgang_remote_ref),
                          optional("patient_first_name", &R::patient_first_name),
                          optional("patient_last_name", &R::patient_last_name),
                          optional("patient_dob", &R::patient_dob),
                          required("titel", &R::titel)};
    }
};

}  // namespace veltrano::json::testing
