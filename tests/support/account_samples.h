// Accounts as tests put them in the store: one as the account dialog's tests find there, and one
// on a test's own POP3 server on loopback.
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

// Alice's account "Home" (alice@home.test) on a test's POP3 server on loopback at `port`.
inline AccountProfile loopback_account(int port, const std::string& password = "alicepw") {
    AccountProfile p;
    p.mail_profile = "Home";
    p.users_email = "alice@home.test";
    p.pop_server = "127.0.0.1";
    p.pop_port = std::to_string(port);
    p.pop_account = "alice";
    p.pop_password = password;
    return p;
}

}  // namespace qf::test
