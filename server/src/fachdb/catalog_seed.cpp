/*
 * Writes a fixed example catalog into `catalog_items` and puts back rows that have gone missing.
 * The table holds the texts, seed_statement() turns its length into one insert with numbered
 * placeholders, and seed_builtin_catalog() binds the texts and runs it. Table, statement and
 * binding loop are tied together by position alone: eight texts per row, in the same order in all
 * three places. A row whose id is already stored is skipped, so running it again leaves existing
 * rows as they are.
 */
#include "fachdb/catalog_seed.hpp"

#include <fmt/format.h>

#include <array>

namespace veltrano::fachdb {

namespace {

// One built-in item, held as pointers to string literals, which lets the whole table be constexpr.
// Rows are filled by position and all eight members have one type, so swapping two members still
// compiles but puts texts into the wrong columns. The array's size is fixed by
// kBuiltinCatalogRows: a surplus row does not compile, while a missing one leaves null pointers at
// the end, so the constant and the list have to change together.
struct SeedRow {
    // Has to be unique within the table: of two rows with one id only the first would be stored,
    // and the insert would report no error.
    const char* id;
    const char* kategorie;
    const char* unterkategorie;
    const char* name;
    // An empty text, not a null pointer, where an item has no active substance, as with dressings
    // and aids. The same goes for `darreichungsform`.
    const char* wirkstoff;
    // "[]" when there are no trade names, so that the column still holds a valid JSON array.
    const char* handelsnamen;      // compact JSON array of texts
    const char* darreichungsform;
    // Nothing here parses the array, so a typing error would be stored as written. The comma in a
    // text such as "2,5 mg" is a decimal comma inside one element, not a separator.
    const char* varianten;         // compact JSON array of texts
};

// The built-in example catalog. Ids are fixed: favourites and requests refer
// to them, and a deleted row is re-offered under the same id.
constexpr std::array<SeedRow, kBuiltinCatalogRows> kRows{{
    {"cat-ramipril", "medikamente", "herz_kreislauf", "Ramipril", "Ramipril", "[\"Delix\",\"Vesdil\"]", "Tablette", "[\"2,5 mg\",\"5 mg\",\"10 mg\"]"},
    {"cat-bisoprolol", "medikamente", "herz_kreislauf", "Bisoprolol", "Bisoprolol", "[\"Concor\"]", "Tablette", "[\"2,5 mg\",\"5 mg\",\"10 mg\"]"},
    {"cat-amlodipin", "medikamente", "herz_kreislauf", "Amlodipin", "Amlodipin", "[\"Norvasc\"]", "Tablette", "[\"5 mg\",\"10 mg\"]"},
    {"cat-metoprolol", "medikamente", "herz_kreislauf", "Metoprolol", "Metoprolol", "[\"Beloc\"]", "Tablette", "[\"50 mg\",\"95 mg\",\"190 mg\"]"},
    {"cat-torasemid", "medikamente", "herz_kreislauf", "Torasemid", "Torasemid", "[\"Unat\"]", "Tablette", "[\"5 mg\",\"10 mg\",\"20 mg\"]"},
    {"cat-simvastatin", "medikamente", "herz_kreislauf", "Simvastatin", "Simvastatin", "[\"Zocor\"]", "Tablette", "[\"20 mg\",\"40 mg\"]"},
    {"cat-atorvastatin", "medikamente", "herz_kreislauf", "Atorvastatin", "Atorvastatin", "[\"Sortis\"]", "Tablette", "[\"10 mg\",\"20 mg\",\"40 mg\"]"},
    {"cat-metformin", "medikamente", "diabetes", "Metformin", "Metformin", "[\"Glucophage\",\"Siofor\"]", "Tablette", "[\"500 mg\",\"850 mg\",\"1000 mg\"]"},
    {"cat-empagliflozin", "medikamente", "diabetes", "Empagliflozin", "Empagliflozin", "[\"Jardiance\"]", "Tablette", "[\"10 mg\",\"25 mg\"]"},
    {"cat-sitagliptin", "medikamente", "diabetes", "Sitagliptin", "Sitagliptin", "[\"Januvia\"]", "Tablette", "[\"100 mg\"]"},
    {"cat-salbutamol", "medikamente", "copd_asthma", "Salbutamol", "Salbutamol", "[\"Sultanol\"]", "Dosieraerosol", "[\"100 µg/Hub\"]"},
    {"cat-symbicort", "medikamente", "copd_asthma", "Budesonid/Formoterol", "Budesonid/Formoterol", "[\"Symbicort\"]", "Pulverinhalator", "[\"160/4,5 µg\",\"320/9 µg\"]"},
    {"cat-tiotropium", "medikamente", "copd_asthma", "Tiotropium", "Tiotropium", "[\"Spiriva\"]", "Pulverinhalator", "[\"18 µg\"]"},
    {"cat-novaminsulfon", "medikamente", "schmerztherapie", "Novaminsulfon", "Metamizol", "[\"Novalgin\"]", "Tablette / Tropfen", "[\"500 mg\",\"20 Trpf.\"]"},
    {"cat-ibuprofen", "medikamente", "schmerztherapie", "Ibuprofen", "Ibuprofen", "[\"Nurofen\",\"Dolormin\"]", "Tablette", "[\"400 mg\",\"600 mg\",\"800 mg\"]"},
    {"cat-paracetamol", "medikamente", "schmerztherapie", "Paracetamol", "Paracetamol", "[\"ben-u-ron\"]", "Tablette", "[\"500 mg\",\"1000 mg\"]"},
    {"cat-diclofenac", "medikamente", "schmerztherapie", "Diclofenac", "Diclofenac", "[\"Voltaren\"]", "Tablette", "[\"50 mg\",\"75 mg\",\"100 mg (retard)\"]"},
    {"cat-tilidin", "medikamente", "schmerztherapie", "Tilidin/Naloxon", "Tilidin/Naloxon", "[\"Valoron N\"]", "Tropfen", "[\"20 Trpf.\",\"40 Trpf.\"]"},
    {"cat-pantoprazol", "medikamente", "magen", "Pantoprazol", "Pantoprazol", "[\"Pantozol\",\"Rifun\"]", "Tablette", "[\"20 mg\",\"40 mg\"]"},
    {"cat-omeprazol", "medikamente", "magen", "Omeprazol", "Omeprazol", "[\"Antra\"]", "Kapsel", "[\"20 mg\",\"40 mg\"]"},
    {"cat-amoxicillin", "medikamente", "antibiotika", "Amoxicillin", "Amoxicillin", "[\"Amoxi-1A\"]", "Tablette", "[\"500 mg\",\"875 mg\",\"1000 mg\"]"},
    {"cat-cefuroxim", "medikamente", "antibiotika", "Cefuroxim", "Cefuroxim", "[\"Elobact\"]", "Tablette", "[\"250 mg\",\"500 mg\"]"},
    {"cat-ciprofloxacin", "medikamente", "antibiotika", "Ciprofloxacin", "Ciprofloxacin", "[\"Ciprobay\"]", "Tablette", "[\"250 mg\",\"500 mg\"]"},
    {"cat-sertralin", "medikamente", "psychiatrie", "Sertralin", "Sertralin", "[\"Zoloft\"]", "Tablette", "[\"50 mg\",\"100 mg\"]"},
    {"cat-mirtazapin", "medikamente", "psychiatrie", "Mirtazapin", "Mirtazapin", "[\"Remergil\"]", "Tablette", "[\"15 mg\",\"30 mg\",\"45 mg\"]"},
    {"cat-citalopram", "medikamente", "psychiatrie", "Citalopram", "Citalopram", "[\"Cipramil\"]", "Tablette", "[\"20 mg\",\"40 mg\"]"},
    {"cat-donepezil", "medikamente", "demenz", "Donepezil", "Donepezil", "[\"Aricept\"]", "Tablette", "[\"5 mg\",\"10 mg\"]"},
    {"cat-memantin", "medikamente", "demenz", "Memantin", "Memantin", "[\"Ebixa\"]", "Tablette", "[\"10 mg\",\"20 mg\"]"},
    {"cat-madopar", "medikamente", "parkinson", "Levodopa/Benserazid", "Levodopa/Benserazid", "[\"Madopar\"]", "Tablette", "[\"62,5 mg\",\"125 mg\",\"250 mg\"]"},
    {"cat-l-thyroxin", "medikamente", "schilddruese", "L-Thyroxin", "Levothyroxin", "[\"Euthyrox\",\"L-Thyroxin Henning\"]", "Tablette", "[\"50 µg\",\"75 µg\",\"100 µg\",\"125 µg\"]"},
    {"cat-marcumar", "medikamente", "blutverduenner", "Marcumar", "Phenprocoumon", "[\"Falithrom\"]", "Tablette", "[\"3 mg\"]"},
    {"cat-ass", "medikamente", "blutverduenner", "ASS", "Acetylsalicylsäure", "[\"Aspirin protect\"]", "Tablette", "[\"100 mg\"]"},
    {"cat-apixaban", "medikamente", "blutverduenner", "Apixaban", "Apixaban", "[\"Eliquis\"]", "Tablette", "[\"2,5 mg\",\"5 mg\"]"},
    {"cat-rivaroxaban", "medikamente", "blutverduenner", "Rivaroxaban", "Rivaroxaban", "[\"Xarelto\"]", "Tablette", "[\"15 mg\",\"20 mg\"]"},
    {"cat-vitamin-d3", "medikamente", "bedarfsmedikation", "Vitamin D3", "Colecalciferol", "[\"Vigantol\"]", "Tropfen / Kapsel", "[\"1000 I.E.\",\"20.000 I.E.\"]"},
    {"cat-macrogol", "medikamente", "bedarfsmedikation", "Macrogol", "Macrogol", "[\"Movicol\"]", "Beutel", "[\"1 Beutel\"]"},
    {"cat-laktulose", "medikamente", "bedarfsmedikation", "Laktulose", "Lactulose", "[\"Bifiteral\"]", "Sirup", "[\"1 Flasche\"]"},
    {"cat-mepilex-border", "wundversorgung", "schaumverbaende", "Mepilex Border", "", "[]", "Schaumverband", "[\"10×10 cm\",\"15×15 cm\"]"},
    {"cat-hydrotac", "wundversorgung", "schaumverbaende", "HydroTac", "", "[]", "Schaumverband", "[\"10×10 cm\",\"20×20 cm\"]"},
    {"cat-aquacel", "wundversorgung", "hydrofasern", "Aquacel", "", "[]", "Hydrofaser-Verband", "[\"5×5 cm\",\"10×10 cm\"]"},
    {"cat-hydroclean", "wundversorgung", "wundreiniger", "HydroClean", "", "[]", "Wundauflage", "[\"4×5 cm\",\"7,5×7,5 cm\"]"},
    {"cat-cutimed-sorbact", "wundversorgung", "wundreiniger", "Cutimed Sorbact", "", "[]", "Wundauflage", "[\"7×9,5 cm\"]"},
    {"cat-suprasorb", "wundversorgung", "hydrofasern", "Suprasorb", "", "[]", "Alginat-Kompresse", "[\"5×5 cm\",\"10×10 cm\"]"},
    {"cat-zetuvit", "wundversorgung", "kompressen", "Zetuvit", "", "[]", "Saugkompresse", "[\"10×10 cm\",\"20×20 cm\"]"},
    {"cat-cosmopor", "wundversorgung", "fixierung", "Cosmopor", "", "[]", "Wundpflaster", "[\"7,2×5 cm\",\"10×8 cm\"]"},
    {"cat-fixomull", "wundversorgung", "fixierung", "Fixomull", "", "[]", "Fixierverband", "[\"10 cm × 10 m\"]"},
    {"cat-octenisept", "wundversorgung", "wundreiniger", "Octenisept", "", "[]", "Lösung", "[\"50 ml\",\"250 ml\"]"},
    {"cat-prontosan", "wundversorgung", "wundreiniger", "Prontosan", "", "[]", "Wundspüllösung", "[\"40 ml\",\"350 ml\"]"},
    {"cat-braunol", "wundversorgung", "wundreiniger", "Braunol", "", "[]", "Lösung", "[\"250 ml\"]"},
    {"cat-mullkompressen", "wundversorgung", "kompressen", "Mullkompressen steril", "", "[]", "Kompresse", "[\"10×10 cm, 25 Stk.\"]"},
    {"cat-rollator", "hilfsmittel", "mobilitaet", "Rollator", "", "[]", "", "[\"Standard\",\"XL\"]"},
    {"cat-rollstuhl", "hilfsmittel", "mobilitaet", "Rollstuhl", "", "[]", "", "[\"Standard\",\"Leichtgewicht\"]"},
    {"cat-gehstock", "hilfsmittel", "mobilitaet", "Gehstock", "", "[]", "", "[\"Standard\",\"mit 4 Füßen\"]"},
    {"cat-pflegebett", "hilfsmittel", "lagerung", "Pflegebett", "", "[]", "", "[\"elektrisch verstellbar\"]"},
    {"cat-antidekubitus", "hilfsmittel", "lagerung", "Antidekubitusmatratze", "", "[]", "", "[\"Standard\"]"},
    {"cat-duschstuhl", "hilfsmittel", "bad", "Duschstuhl", "", "[]", "", "[\"Standard\",\"mit Armlehne\"]"},
    {"cat-toilettenstuhl", "hilfsmittel", "bad", "Toilettenstuhl", "", "[]", "", "[\"Standard\"]"},
    {"cat-patientenlifter", "hilfsmittel", "transfer", "Patientenlifter", "", "[]", "", "[\"mobil\",\"stationär\"]"},
    {"cat-greifhilfe", "hilfsmittel", "transfer", "Greifhilfe", "", "[]", "", "[\"40 cm\",\"80 cm\"]"},
    {"cat-sitzkissen", "hilfsmittel", "lagerung", "Sitzkissen", "", "[]", "", "[\"Standard\",\"Gel\"]"},
    {"cat-pants-m", "inkontinenz", "pants", "Inkontinenz-Pants", "", "[]", "", "[\"Gr. M\",\"Gr. L\",\"Gr. XL\"]"},
    {"cat-vorlagen", "inkontinenz", "vorlagen", "Inkontinenz-Vorlagen", "", "[]", "", "[\"normal\",\"extra\",\"super\"]"},
    {"cat-netzhosen", "inkontinenz", "vorlagen", "Netzhosen", "", "[]", "", "[\"Gr. M\",\"Gr. L\"]"},
    {"cat-bettschutz", "inkontinenz", "bettschutz", "Bettschutzeinlagen", "", "[]", "", "[\"60×60 cm\",\"90×90 cm\"]"},
    {"cat-blasenkatheter", "inkontinenz", "katheter", "Blasenkatheter", "", "[]", "", "[\"Charr. 14\",\"Charr. 16\",\"Charr. 18\"]"},
    {"cat-beinbeutel", "inkontinenz", "katheter", "Beinbeutel", "", "[]", "", "[\"350 ml\",\"500 ml\"]"},
    {"cat-urinbeutel", "inkontinenz", "katheter", "Urinbeutel", "", "[]", "", "[\"2000 ml\"]"},
    {"cat-fresubin", "ernaehrung", "trinknahrung", "Fresubin", "", "[]", "Trinknahrung", "[\"200 ml, Schoko\",\"200 ml, Vanille\",\"200 ml, Erdbeere\"]"},
    {"cat-fortimel", "ernaehrung", "trinknahrung", "Fortimel", "", "[]", "Trinknahrung", "[\"200 ml, Vanille\",\"200 ml, Cappuccino\"]"},
    {"cat-libre-sensor", "diagnostik", "blutzucker", "FreeStyle Libre Sensor", "", "[]", "Sensor", "[\"14 Tage\"]"},
    {"cat-teststreifen", "diagnostik", "blutzucker", "Blutzuckerteststreifen", "", "[]", "", "[\"50 Stk.\",\"100 Stk.\"]"},
    {"cat-lanzetten", "diagnostik", "blutzucker", "Lanzetten", "", "[]", "", "[\"100 Stk.\"]"},
    {"cat-blutdruckmanschette", "diagnostik", "blutdruck", "Blutdruckmanschette", "", "[]", "", "[\"Standard\",\"XL\"]"},
}};

// One multi-row statement, so that re-offering the rows on every schema check
// costs a single prepare. ?1 is the common created_at; each row binds eight.
const std::string& seed_statement() {
    // Built on the first call and reused for the rest of the run. That works because the text
    // depends only on the number of rows, which is fixed at build time, and not on their contents
    // or the current time.
    static const std::string sql = [] {
        // With a plain INSERT, one row already present would fail the whole statement; OR IGNORE
        // skips that row and goes on. It follows that a text edited in the table above does not
        // reach a database that already holds the id. SQLite also skips rows that break a NOT NULL
        // or CHECK constraint this way, without an error. Columns left out of the list, such as
        // `hersteller`, take the table's default.
        std::string s =
            "INSERT OR IGNORE INTO catalog_items (id, kategorie, unterkategorie, name, wirkstoff, handelsnamen, "
            "darreichungsform, varianten, quelle, created_at) VALUES ";
        for (std::size_t i = 0; i < kRows.size(); ++i) {
            // ?1 is taken by the time, so row i starts at 2 + 8 * i: row 0 uses ?2 to ?9, row 1
            // uses ?10 to ?17, and the last of the 73 rows uses ?578 to ?585. SQLite caps the
            // highest parameter number, which limits how far the table can grow within one
            // statement.
            const std::size_t p = 2 + 8 * i;
            if (i > 0) s += ", ";
            // The groups end in the literal for `quelle` and then ?1, matching the last two names
            // of the column list. Another bound column would change the factor 8 here, the reserve
            // and the binding loop in seed_builtin_catalog().
            s += fmt::format("(?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?{}, 'beispiel', ?1)", p, p + 1, p + 2, p + 3, p + 4,
                             p + 5, p + 6, p + 7);
        }
        return s;
    }();
    return sql;
}

}  // namespace

// Offers the whole table in one statement, so a database error does not leave half of the missing
// rows added.
FachResult<void> seed_builtin_catalog(db::Connection& conn) {
    db::Params params;
    // One slot for the time and eight per row, 585 for 73 rows. This only avoids regrowing the
    // list; the pushes below decide what is bound.
    params.reserve(1 + 8 * kRows.size());
    // Has to be pushed first, because the first parameter becomes ?1. Rows added by one call
    // therefore share one `created_at`, and a row put back later gets the time of that later call.
    params.emplace_back(now_text());
    // The pushes follow the placeholder order of seed_statement(). For example, the name of the
    // second row is pushed after 1 + 8 + 3 others and so lands on ?13, which is p + 3 with p = 10.
    for (const auto& r : kRows) {
        params.emplace_back(r.id);
        params.emplace_back(r.kategorie);
        params.emplace_back(r.unterkategorie);
        params.emplace_back(r.name);
        params.emplace_back(r.wirkstoff);
        params.emplace_back(r.handelsnamen);
        params.emplace_back(r.darreichungsform);
        params.emplace_back(r.varianten);
    }
    // The number of rows added is dropped: zero is the normal result once the catalog is complete,
    // so callers learn only whether the statement ran.
    auto r = execute(conn, seed_statement(), params);
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace veltrano::fachdb
