#pragma once
// A catalog item's fields, declared once.
//
// `CatalogItemContent` is what the office writes of an item of its own;
// `CatalogItemRow` adds what the built-in rows carry beside it and what the
// store sets itself. The body of POST /catalog, the row's column list, the
// insert and the reply are made from these tables. A field is added here, in
// the migration that gives `catalog_items` its column, and nowhere else.
#include <optional>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace veltrano::fachdb {

struct CatalogItemContent {
    std::string kategorie;
    std::optional<std::string> unterkategorie;
    std::string name;
    std::optional<std::string> wirkstoff;
    std::optional<std::string> darreichungsform;
    std::string varianten;  // JSON array text

    static constexpr auto fields() {
        using C = CatalogItemContent;
        return std::tuple{json::required("kategorie", &C::kategorie),
                          json::optional("unterkategorie", &C::unterkategorie),
                          json::required("name", &C::name),
                          json::optional("wirkstoff", &C::wirkstoff),
                          json::optional("darreichungsform", &C::darreichungsform),
                          json::required("varianten", &C::varianten)};
    }
};

struct CatalogItemRow : CatalogItemContent {
    std::string id;
    std::optional<std::string> handelsnamen;  // JSON array text
    std::string quelle;
    bool ist_organisationsspezifisch = false;
    std::optional<std::string> hersteller;

    // Every column read back; the reply is made from it too.
    static constexpr auto columns() {
        using R = CatalogItemRow;
        return std::tuple_cat(std::tuple{json::field("id", &R::id)}, CatalogItemContent::fields(),
                              std::tuple{json::field("handelsnamen", &R::handelsnamen),
                                         json::field("quelle", &R::quelle),
                                         json::field("ist_organisationsspezifisch", &R::ist_organisationsspezifisch),
                                         json::field("hersteller", &R::hersteller)});
    }
};

}  // namespace veltrano::fachdb
