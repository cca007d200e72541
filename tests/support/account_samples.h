// An account already in the store, as the tests of the account dialog put one there.
#pragma once

#include <string>

#include "core/account_profile.h"

namespace qf::test {

// A plain POP3 account "x" at pop.example.test with the password "xpw".
inline AccountProfile stored_account(const std::string& description) {
    AccountProfile p;
    p.mail_profile = description;
    p.users_email = "x@example.test";
    p.pop_server = "pop.example.test";
    p.pop_account = "x";
    p.pop_password = "xpw";
    return p;
}

}  // namespace qf::test
