#pragma once
// The SQL texts of the domain schema. Only fachdb.cpp runs them; they live
// apart so that the order of the migration steps stays readable there.
#include <string_view>

namespace veltrano::fachdb::schema_sql {

// Every first table and index, each "IF NOT EXISTS". `requests`, `patients`,
// `partners` and `catalog_items` come in their early shapes; the migration
// steps add the later columns, so that old and new files end up alike.
extern const std::string_view kBaseScript;

extern const std::string_view kBatchesAndAutomations;
extern const std::string_view kHausbesuche;
extern const std::string_view kKommunikation;
// `kalender_termine` as first created, without the category "versichertenkarten".
extern const std::string_view kKalenderFirstShape;

// Table rebuilds: each creates `<table>_neu` (without "IF NOT EXISTS"),
// copies the rows, drops the old table, renames the new one into place and
// recreates the table's indexes. Run with foreign keys off inside one
// transaction (fachdb.cpp).
extern const std::string_view kPatientsRebuild;
extern const std::string_view kRequestsRebuild;
extern const std::string_view kKalenderRebuild;

}  // namespace veltrano::fachdb::schema_sql
