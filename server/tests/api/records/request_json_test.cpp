// The request object: the value form and the direct writer agree, and the
// object has its 40 keys in byte order with nulls where the columns are.
#include <gtest/gtest.h>

#include "api/records/orders_replies.hpp"
#include "core/json/writer.hpp"

namespace veltrano::api {
namespace {

// Fills row structs by hand and compares the JSON built from them, without a server or database. A
// request row goes through both the direct writer and the value form, first with its optional
// columns unset, then with four of them set and an attachment count. A catalogue item is checked
// against its complete text.
TEST(RequestJson, ValueAndWriterGiveTheSameObject) {
    fachdb::RequestRow row;
    row.id = "r-1";
    row.partner_id = "p-1";
    row.direction = "outgoing";
    row.patient_first_name = "Änne";
    row.patient_last_name = "Muster \"Q\"";
    row.patient_dob = "1940-02-03";
    row.request_type = "transport";
    row.urgency = "normal";
    row.status = "received";
    row.created_by = "a@b.c";
    row.created_at = "2026-01-01T00:00:00+00:00";
    row.updated_at = "2026-01-01T00:00:00+00:00";
    row.patient_remote_ref = "geheim";

    std::string empty;
    write_request_object(empty, row);
    EXPECT_EQ(empty, json::to_text(request_to_json(row)));
    EXPECT_EQ(request_to_json(row).as_object().size(), 40u);
    EXPECT_EQ(empty.find("geheim"), std::string::npos);
    // A search from the end that may start at index 0 alone matches only a prefix, so this pins
    // the first three keys; the brace in the next check pins the last.
    EXPECT_EQ(empty.rfind(R"({"approved_quantity":null,"archived_at":null,"batch_id":null,)", 0), 0u);
    EXPECT_NE(empty.find(R"("wound_type":null})"), std::string::npos);

    row.quantity = -4;
    row.transport_rueckfahrt = false;
    row.transport_begleitperson = true;
    row.rezept_gruppe = 2;
    std::string filled;
    write_request_object(filled, row, 3);
    auto value = request_to_json(row);
    // The count is no column of the row: the writer takes it as an argument, while the value form
    // gets it as key 41. It must sort between "archived_at" and "batch_id".
    value.as_object().emplace("attachment_count", std::int64_t{3});
    EXPECT_EQ(filled, json::to_text(value));
    EXPECT_NE(filled.find(R"("archived_at":null,"attachment_count":3,"batch_id":null)"), std::string::npos);
    EXPECT_NE(filled.find(R"("quantity":-4)"), std::string::npos);
    EXPECT_NE(filled.find(R"("transport_begleitperson":true)"), std::string::npos);
    EXPECT_NE(filled.find(R"("transport_rueckfahrt":false)"), std::string::npos);
}

TEST(RequestJson, CatalogItemLeavesOutTheManufacturer) {
    fachdb::CatalogItemRow row;
    row.id = "cat-1";
    row.kategorie = "wundversorgung";
    row.name = "Binde";
    row.handelsnamen = R"(["A","B"])";
    row.varianten = R"(["8 cm"])";
    row.quelle = "beispiel";
    row.hersteller = "Hersteller GmbH";
    // The lists stay strings holding JSON text, hence the escaped quotes, and the manufacturer set
    // above appears nowhere.
    EXPECT_EQ(json::to_json_text(catalog_item_to_json(row)),
              R"({"darreichungsform":null,"handelsnamen":"[\"A\",\"B\"]","id":"cat-1",)"
              R"("ist_organisationsspezifisch":false,"kategorie":"wundversorgung","name":"Binde","quelle":"beispiel",)"
              R"("unterkategorie":null,"varianten":"[\"8 cm\"]","wirkstoff":null})");
}

}  // namespace
}  // namespace veltrano::api
