// How a refusal names the colleague whose change came first: by the name of
// the account, with the e-mail only where another account has the same
// name, and by the e-mail when no account (or no name) is known for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/shared/versions.hpp"

using veltrano::api::colleague_name;
using veltrano::keystore::UserListEntry;

TEST(ColleagueName, ByNameAndByEMailOnlyWhereTwoShareIt) {
    const auto user = [](std::string email, std::string name) {
        UserListEntry u;
        u.email = std::move(email);
        u.display_name = std::move(name);
        return u;
    };
    const std::vector<UserListEntry> users{
        user("chefin@pflege.example", "Sabine Sonne"),
        user("pflege@pflege.example", "Paula Pflege"),
        user("p.pflege@pflege.example", "Paula Pflege"),
        user("ohne@pflege.example", ""),
    };
    const struct {
        std::string email;
        std::string named;
    } cases[] = {
        {"chefin@pflege.example", "Sabine Sonne"},
        {"Chefin@Pflege.Example", "Sabine Sonne"},
        {"pflege@pflege.example", "Paula Pflege (pflege@pflege.example)"},
        {"p.pflege@pflege.example", "Paula Pflege (p.pflege@pflege.example)"},
        {"ohne@pflege.example", "ohne@pflege.example"},
        {"weg@pflege.example", "weg@pflege.example"},
        {"system", "system"},
    };
    for (const auto& c : cases) EXPECT_EQ(colleague_name(users, c.email), c.named) << c.email;
}
