// The page's union types of the closed value sets (desktop/ui/src/api/types/
// values.ts, which the build holds to what kernhalle_ts_types writes) list
// exactly the words the server declares for each set, in its order, and no
// other type: a word the server adds reaches the page's label tables, and
// the page knows no set the server does not.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "api/records/version_conflict.hpp"
#include "fachdb/audit_log.hpp"
#include "fachdb/value_sets.hpp"
#include "keystore/login_trail.hpp"

namespace value_set_types_test {

using veltrano::ValueSet;

// Each `export type Name = 'a' | 'b';` of the file, by name.
std::map<std::string, std::vector<std::string>> unions_of(const std::string& text) {
    std::map<std::string, std::vector<std::string>> out;
    const std::regex declaration(R"(export type (\w+) =([^;]*);)");
    const std::regex word(R"('([^']*)')");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), declaration); it != std::sregex_iterator(); ++it) {
        const std::string body = (*it)[2];
        auto& words = out[(*it)[1]];
        for (auto w = std::sregex_iterator(body.begin(), body.end(), word); w != std::sregex_iterator(); ++w)
            words.push_back((*w)[1]);
    }
    return out;
}

TEST(ValueSetTypes, ThePagesUnionsHoldTheDeclaredWordsOfEverySetAndNoOtherType) {
    std::ifstream in(std::string(VELTRANO_API_TYPES_DIR) + "/values.ts");
    ASSERT_TRUE(in) << VELTRANO_API_TYPES_DIR;
    std::ostringstream text;
    text << in.rdbuf();
    auto unions = unions_of(text.str());

    std::vector<const ValueSet*> declared(veltrano::fachdb::kValueSets.begin(), veltrano::fachdb::kValueSets.end());
    declared.push_back(&veltrano::fachdb::kAuditActions);
    declared.push_back(&veltrano::keystore::kLoginAuditEvents);
    declared.push_back(&veltrano::api::kVersionConflicts);
    for (const ValueSet* set : declared) {
        const std::string name(set->name);
        const auto found = unions.find(name);
        if (found == unions.end()) {
            ADD_FAILURE() << name << " has no union type in values.ts";
            continue;
        }
        EXPECT_EQ(found->second, std::vector<std::string>(set->values.begin(), set->values.end())) << name;
        unions.erase(found);
    }
    for (const auto& [name, words] : unions)
        ADD_FAILURE() << "values.ts declares " << name << ", which no set of the server is";
}

}  // namespace value_set_types_test
