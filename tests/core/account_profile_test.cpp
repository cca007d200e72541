/*
 * Tests how account profiles are written to and read back from a settings store, one "ProfileN"
 * section per slot. Passwords go either to a keyring through Secrets or into the file in
 * code-shifted form. Each test gets a fresh settings file in a temporary folder and a keyring-less
 * Secrets whose log lines are collected. The tests cover the round trip, the stored key order, the
 * values read for missing keys, the port fallbacks, how a slot is chosen within the limit of ten,
 * and keeping checked_before across saves.
 */
#include "core/account_profile.h"

#include <gtest/gtest.h>

#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "support/fake_keyring.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// Fills every stored field but checked_before; the POP password holds spaces, '=', ';', a
// non-ASCII letter, a quote and a newline, so the round trip shows these survive shifting and
// storage.
AccountProfile sample(const std::string& description) {
    AccountProfile p;
    p.mail_profile = description;
    p.users_email = "user@example.org";
    p.pop_server = "pop.example.org";
    p.pop_account = "user";
    p.pop_password = " pa=ss;wörd\"\n ";
    p.pop_port = "995";
    p.pop_secure = "no";
    p.pop_ssl = "yes";
    p.smtp_server = "smtp.example.org";
    p.smtp_user = "user";
    p.smtp_password = "smtp-secret";
    p.smtp_port = "465";
    p.smtp_auth = "yes";
    p.smtp_secure = "no";
    p.smtp_ssl = "yes";
    p.changesender = "no";
    return p;
}

// checked_before is left out because a write does not store it, as the key list in the first test
// shows.
void expect_same(const AccountProfile& a, const AccountProfile& b) {
    EXPECT_EQ(a.mail_profile, b.mail_profile);
    EXPECT_EQ(a.users_email, b.users_email);
    EXPECT_EQ(a.pop_server, b.pop_server);
    EXPECT_EQ(a.pop_account, b.pop_account);
    EXPECT_EQ(a.pop_password, b.pop_password);
    EXPECT_EQ(a.pop_port, b.pop_port);
    EXPECT_EQ(a.pop_secure, b.pop_secure);
    EXPECT_EQ(a.pop_ssl, b.pop_ssl);
    EXPECT_EQ(a.smtp_server, b.smtp_server);
    EXPECT_EQ(a.smtp_user, b.smtp_user);
    EXPECT_EQ(a.smtp_password, b.smtp_password);
    EXPECT_EQ(a.smtp_port, b.smtp_port);
    EXPECT_EQ(a.smtp_auth, b.smtp_auth);
    EXPECT_EQ(a.smtp_secure, b.smtp_secure);
    EXPECT_EQ(a.smtp_ssl, b.smtp_ssl);
    EXPECT_EQ(a.changesender, b.changesender);
}

// Members are built in declaration order: store needs dir's path, and file_only's logger needs log
// to exist already.
class AccountProfileTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    SettingsStore store{dir.file("settings.ini")};
    std::vector<std::string> log;
    // A null keyring makes Secrets keep passwords in the settings file; the lambda collects each
    // line Secrets logs.
    Secrets file_only{nullptr, [this](const std::string& l) { log.push_back(l); }};
};

TEST_F(AccountProfileTest, WithoutAKeyringPasswordsAreStoredShiftedAndReadBackClear) {
    const AccountProfile written = sample("Work");
    ASSERT_TRUE(write_account_profile(store, file_only, 1, written));
    expect_same(read_account_profile(store, &file_only, 1), written);

    const std::string file = test::read_file(store.path());
    // The clear SMTP password appears nowhere in the raw file, only its shifted form.
    EXPECT_EQ(file.find("smtp-secret"), std::string::npos);
    EXPECT_EQ(store.get_setting("Profile1", "smtp_password"), shift_password("smtp-secret"));
    EXPECT_EQ(store.get_setting("Profile1", "pop_password"), shift_password(written.pop_password));
    // A save without a keyring logs exactly one line.
    ASSERT_EQ(log.size(), 1u);

    // The sixteen keys in the dialog's order; checked_before is not among them.
    const SettingsData data = store.snapshot();
    std::vector<std::string> keys;
    // Profile1 is the only section, so it sits at index 0.
    for (const auto& e : data.sections()[0].entries) keys.push_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"mail_profile", "users_email", "pop_server", "pop_account",
                                              "pop_port", "pop_password", "pop_secure", "pop_ssl",
                                              "smtp_server", "smtp_user", "smtp_password", "smtp_port",
                                              "smtp_auth", "smtp_secure", "smtp_ssl", "changesender"}));
}

TEST_F(AccountProfileTest, WithAKeyringTheFileHoldsNoPassword) {
    auto ring = std::make_unique<test::FakeKeyring>();
    // The reference is taken before ownership moves into Secrets, so the test can still inspect
    // the keyring's entries.
    test::FakeKeyring& keyring = *ring;
    Secrets secrets(std::move(ring), [this](const std::string& l) { log.push_back(l); });

    // An older save without keyring left a code-shifted password; the keyring save removes it.
    ASSERT_TRUE(write_account_profile(store, file_only, 2, sample("Home")));
    const AccountProfile written = sample("Home");
    ASSERT_TRUE(write_account_profile(store, secrets, 2, written));
    EXPECT_FALSE(store.has_setting("Profile2", "pop_password"));
    EXPECT_FALSE(store.has_setting("Profile2", "smtp_password"));
    // Keyring entries are named by the lowercase section and key, here "profile2/pop_password".
    EXPECT_EQ(keyring.entries.at("profile2/pop_password"), written.pop_password);
    expect_same(read_account_profile(store, &secrets, 2), written);

    // Removing a profile clears both its keyring entries and its whole section.
    ASSERT_TRUE(remove_account_profile(store, secrets, 2));
    EXPECT_TRUE(keyring.entries.empty());
    EXPECT_FALSE(store.snapshot().has_section("Profile2"));
}

// Slot 4 was never written, so every plain key reads as "0" while passwords read as empty, and the
// ports fall back to 110 and 25.
TEST_F(AccountProfileTest, MissingKeysReadAsZeroAndMissingPasswordsAsEmpty) {
    const AccountProfile p = read_account_profile(store, &file_only, 4);
    EXPECT_EQ(p.mail_profile, "0");
    EXPECT_EQ(p.pop_server, "0");
    EXPECT_EQ(p.checked_before, "0");
    EXPECT_EQ(p.pop_password, "");
    EXPECT_EQ(p.smtp_password, "");
    EXPECT_EQ(pop_port_number(p), 110);
    EXPECT_EQ(smtp_port_number(p), 25);
}

TEST_F(AccountProfileTest, PortsWhoseNumberIsZeroTakeTheStandardPort) {
    struct Case {
        const char* stored;
        int32_t pop;
        int32_t smtp;
    };
    // "0", "abc" and "" all give the number zero and take the standard ports; " 1100x" reads as
    // 1100 despite the leading space and the trailing letter; 995 is kept for SMTP too.
    for (const Case& c : {Case{"0", 110, 25}, Case{"abc", 110, 25}, Case{"", 110, 25}, Case{"995", 995, 995},
                          Case{" 1100x", 1100, 1100}}) {
        AccountProfile p;
        p.pop_port = c.stored;
        p.smtp_port = c.stored;
        EXPECT_EQ(pop_port_number(p), c.pop) << c.stored;
        EXPECT_EQ(smtp_port_number(p), c.smtp) << c.stored;
    }
}

// With slots 1 and 3 in use, a matching description gives its own slot, and any other gives the
// lowest free slot, 2.
TEST_F(AccountProfileTest, SlotsAreChosenByDescriptionThenTheFirstFreeOne) {
    ASSERT_TRUE(write_account_profile(store, file_only, 1, sample("Work")));
    ASSERT_TRUE(write_account_profile(store, file_only, 3, sample("Home")));
    EXPECT_EQ(count_used_slots(store), 2);
    EXPECT_TRUE(is_free_slot(store, 2));
    EXPECT_EQ(choose_slot(store, "Work"), 1);
    EXPECT_EQ(choose_slot(store, "work"), 2) << "descriptions compare with case";
    EXPECT_EQ(choose_slot(store, "New"), 2);

    // The last of two slots with the same description wins.
    ASSERT_TRUE(write_account_profile(store, file_only, 7, sample("Home")));
    EXPECT_EQ(find_slot_by_description(store, "Home"), 7);

    // Filling slots 1 to 10 reaches the limit: a new description gets no slot, an existing one
    // still does, and slot 11 is refused without creating a section.
    for (int slot = 1; slot <= 10; ++slot) {
        ASSERT_TRUE(write_account_profile(store, file_only, slot, sample("Account " + std::to_string(slot))));
    }
    EXPECT_EQ(count_used_slots(store), 10);
    EXPECT_EQ(choose_slot(store, "Eleventh"), std::nullopt);
    EXPECT_EQ(choose_slot(store, "Account 4"), 4);
    EXPECT_FALSE(write_account_profile(store, file_only, 11, sample("Eleventh")));
    EXPECT_FALSE(store.snapshot().has_section("Profile11"));
}

TEST_F(AccountProfileTest, ReSavingKeepsCheckedBefore) {
    ASSERT_TRUE(write_account_profile(store, file_only, 1, sample("Work")));
    // checked_before is set directly, as nothing but the store writes it.
    ASSERT_TRUE(store.save_setting("Profile1", "checked_before", "yes"));
    AccountProfile changed = sample("Work");
    changed.pop_server = "pop2.example.org";
    ASSERT_TRUE(write_account_profile(store, file_only, 1, changed));
    const AccountProfile read = read_account_profile(store, nullptr, 1);
    EXPECT_EQ(read.checked_before, "yes");
    EXPECT_EQ(read.pop_server, "pop2.example.org");
    EXPECT_EQ(read.pop_password, "") << "no password is looked up without the secrets layer";
}

}  // namespace
}  // namespace qf
