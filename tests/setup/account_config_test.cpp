// The account dialog's logic without a display: what OK refuses and what it stores, where a new
// account goes, how Change loads one, the small handlers, the POP3 test's outcomes and retry on a
// scripted client, and the quiet tests of the set-up with their outcome codes.
#include "setup/account_config.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/program_state.h"
#include "mailcheck/pop3_requests.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "core/account_profile.h"
#include "support/account_samples.h"
#include "support/fake_account_view.h"
#include "support/fake_keyring.h"
#include "support/fake_pop3_client.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using test::FakePop3Client;

// The tests check that this password appears nowhere in the settings file, the log or any message
// shown.
constexpr const char* kPassword = "s3cret-Pa55word";

// This stands in for the account lists. Each refresh recounts the used slots from the store and is
// counted, and the last Add state is kept as an optional so a call that never came can be told
// apart from false.
struct Lists final : AccountListsOwner {
    const SettingsStore* store = nullptr;
    int refreshed = 0;
    int count = 0;
    std::optional<bool> add_enabled;
    void add_profiles_to_list() override {
        ++refreshed;
        // The count is read from the store at refresh time, so it reflects what the save just
        // wrote.
        count = count_used_slots(*store);
    }
    int account_list_count() const override { return count; }
    void set_add_account_enabled(bool on) override { add_enabled = on; }
};

class AccountConfigTest : public ::testing::Test {
  protected:
    AccountConfigTest() {
        m.store = &store;
        m.secrets = &secrets;
        log.attach(m);
        // Every pump delivery lets the fake client hand out its pending answers, so answers arrive
        // only while the dialog waits and delivers events.
        tm.pump.on_deliver = [this] { client->deliver_pending(); };
        lists.store = &store;
        config.set_account_lists(&lists);
    }

    // Every client request returns the same shared fake and is counted. clients_made shows whether
    // the dialog keeps its client or asks for a new one.
    AccountDialogPlatform platform() {
        AccountDialogPlatform p;
        p.make_pop3_client = [this] {
            ++clients_made;
            return client;
        };
        p.open_web_page = [this](const std::string& path) { pages.push_back(path); };
        return p;
    }

    // The server takes every log-on / refuses every log-on with `text`, two deliveries later.
    void server_accepts() {
        // Only connect and secure_connect calls are answered. Other calls, such as close, get no
        // answer from this handler.
        client->on_request = [](FakePop3Client& c, const FakePop3Client::Call& call) {
            if (call.what == "connect" || call.what == "secure_connect")
                c.answer(call, 2, [](Pop3Events& e) { e.onconnected(); });
        };
    }
    // As the real client tells a refusal: the server's words, then the error to show.
    static void refuse(Pop3Events& e, const std::string& words) {
        // The refusal is reported first as the server's words and then as a connect error whose
        // text is kPop3LoginFailedPrefix followed by those words.
        e.on_logon_refused(words);
        e.onerror(kPop3ErrConnect, kPop3LoginFailedPrefix + words);
    }
    void server_refuses(const std::string& words) {
        client->on_request = [words](FakePop3Client& c, const FakePop3Client::Call& call) {
            if (call.what == "connect" || call.what == "secure_connect")
                c.answer(call, 2, [words](Pop3Events& e) { refuse(e, words); });
        };
    }
    // This collects only the log-on attempts from the client's calls, in the order they were made.
    std::vector<FakePop3Client::Call> logons() const {
        std::vector<FakePop3Client::Call> out;
        for (const auto& c : client->calls) {
            if (c.what == "connect" || c.what == "secure_connect") out.push_back(c);
        }
        return out;
    }

    // A complete form, as a user would fill it for a new account.
    void fill(const std::string& description = "Work") {
        view.fill(description, "alice@example.test", "pop.example.test", "alice", kPassword);
        view.texts[AccountField::smtp_server] = "smtp.example.test";
    }
    void put_account(int slot, const std::string& description) {
        // The whole sample profile is written into the slot, and the write must succeed or the
        // test stops.
        ASSERT_TRUE(write_account_profile(store, secrets, slot, test::stored_account(description)));
    }
    std::string stored(int slot, std::string_view key) const {
        // An absent key reads as "<missing>", so a deleted key can be told apart from an empty
        // value.
        return store.get_setting(profile_section(slot), key, "<missing>");
    }

    test::TestMain tm;
    Main& m = tm.m;
    test::TempDir dir;
    SettingsStore store{dir.file("settings.ini")};
    // The raw pointer lets tests read the keyring's entries. The unique_ptr given to Secrets below
    // owns the object.
    test::FakeKeyring* keyring = new test::FakeKeyring;
    std::vector<std::string> secret_log;
    Secrets secrets{std::unique_ptr<Keyring>(keyring),
                    [this](const std::string& l) { secret_log.push_back(l); }};
    test::LogCapture log;
    test::FakeAccountView view;
    std::shared_ptr<FakePop3Client> client = std::make_shared<FakePop3Client>();
    int clients_made = 0;
    std::vector<std::string> pages;
    Lists lists;
    // Members are built in declaration order, so m, view, client and lists exist before config
    // takes them and platform() is called.
    AccountConfig config{m, view, platform()};
};

// ---- validation -------------------------------------------------------------------------------

TEST_F(AccountConfigTest, OkRefusesAnIncompleteOrInvalidFormAndStoresNothing) {
    // The file's bytes are captured first, so every refused case can prove that nothing was
    // written.
    put_account(4, "Home");
    const std::string before = test::read_file(store.path());
    const std::string missing = kMsgMissingFields;
    const std::string auth = kMsgSmtpAuthNeedsBoth;
    struct Case {
        const char* name;
        std::function<void(test::FakeAccountView&)> edit;
        std::string message;
    };
    // Blanks count as empty for the address and the server. A description of blanks, "0" or one
    // holding a tab is refused with its own message instead. A server is refused, as typed, when
    // it has a scheme, a port or an inner blank. "Home", already in slot 4, is refused as a
    // duplicate.
    const std::vector<Case> cases = {
        {"description empty", [](auto& v) { v.texts[AccountField::account_name] = ""; }, missing},
        {"address empty", [](auto& v) { v.texts[AccountField::email] = ""; }, missing},
        {"address of blanks", [](auto& v) { v.texts[AccountField::email] = "   "; }, missing},
        {"server empty", [](auto& v) { v.texts[AccountField::pop_server] = ""; }, missing},
        {"server of blanks", [](auto& v) { v.texts[AccountField::pop_server] = " \t "; }, missing},
        {"account name empty", [](auto& v) { v.texts[AccountField::pop_logon] = ""; }, missing},
        {"SMTP log-on missing",
         [](auto& v) {
             // With SMTP authentication ticked, a password without a log-on is refused.
             v.ticks[AccountTick::smtp_auth] = true;
             v.texts[AccountField::smtp_password] = "x";
         },
         auth},
        {"SMTP log-on of blanks",
         [](auto& v) {
             v.ticks[AccountTick::smtp_auth] = true;
             v.texts[AccountField::smtp_logon] = "  ";
             v.texts[AccountField::smtp_password] = "x";
         },
         auth},
        {"SMTP password missing",
         [](auto& v) {
             v.ticks[AccountTick::smtp_auth] = true;
             v.texts[AccountField::smtp_logon] = "alice";
         },
         auth},
        {"description of blanks", [](auto& v) { v.texts[AccountField::account_name] = "   "; },
         "'   ' is not a valid Account Description."},
        {"description 0", [](auto& v) { v.texts[AccountField::account_name] = "0"; },
         "'0' is not a valid Account Description."},
        {"description with a tab", [](auto& v) { v.texts[AccountField::account_name] = "Work\tHome"; },
         "'Work\tHome' is not a valid Account Description."},
        {"scheme on the POP3 server",
         [](auto& v) { v.texts[AccountField::pop_server] = "pop3://pop.example.test"; },
         invalid_server_message("pop3://pop.example.test", true)},
        {"port glued on", [](auto& v) { v.texts[AccountField::pop_server] = " pop.example.test:995"; },
         invalid_server_message(" pop.example.test:995", true)},
        {"blank inside the name", [](auto& v) { v.texts[AccountField::pop_server] = "pop example.test"; },
         invalid_server_message("pop example.test", true)},
        {"scheme on the SMTP server",
         [](auto& v) { v.texts[AccountField::smtp_server] = "smtp://smtp.example.test"; },
         invalid_server_message("smtp://smtp.example.test", false)},
        {"description taken", [](auto& v) { v.texts[AccountField::account_name] = "Home"; },
         "You already have an account called 'Home' - Please choose a different Account Description."},
    };
    // account_good is set to 0 before each OK, so the check sees kAccountOkPressed written by this
    // refused OK itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = test::FakeAccountView{};
        fill();
        c.edit(view);
        m.schedule.account_good = 0;
        config.save_account();
        // Exactly one message is expected. An extra one, or a different one, fails here.
        ASSERT_EQ(view.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(m.schedule.account_good, kAccountOkPressed);
        EXPECT_EQ(view.closes, 0);
        EXPECT_FALSE(view.busy);
        EXPECT_EQ(test::read_file(store.path()), before) << "the store changed";
    }
    // No refused form refreshed the lists or made a POP3 call.
    EXPECT_EQ(lists.refreshed, 0);
    EXPECT_TRUE(client->calls.empty());
    // The second argument chooses the POP3 wording of the server message.
    EXPECT_EQ(invalid_server_message("pop3://x", true),
              "'pop3://x' is not a valid POP3 Server. Please enter the server's name only (such as "
              "pop.example.com), "
              "without \"pop3://\" and without a port; the port is set with the Advanced button.");
}

// An empty password is not refused with a message. It opens the prompt, focuses the password box
// and stores nothing.
TEST_F(AccountConfigTest, AMissingPasswordOpensThePromptInsteadOfSaving) {
    fill();
    view.texts[AccountField::pop_password] = "";
    config.save_account();
    EXPECT_EQ(view.password_prompts, 1);
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(view.focused, AccountField::pop_password);
    EXPECT_TRUE(pages.empty());
    EXPECT_FALSE(store.snapshot().has_section("Profile1"));

    // Answering "why" opens the password page and still saves nothing.
    view.password_answer = PasswordPromptAnswer::why;
    config.save_account();
    EXPECT_EQ(pages, std::vector<std::string>{"/password.html"});
    EXPECT_FALSE(store.snapshot().has_section("Profile1"));
}

// Slot 1 holds "Work", so " Work " and "WORK" are accepted. This shows the duplicate check
// compares descriptions as typed, blanks and case included. The new accounts take slots 2, 3 and 4
// in turn.
TEST_F(AccountConfigTest, AcceptedFormsAreStoredAsTheUserMeantThem) {
    struct Case {
        const char* name;
        std::string description;
        std::string email;
        std::string server;
        std::string logon;
        int slot;
        std::string stored_server;
    };
    put_account(1, "Work");
    const std::vector<Case> cases = {
        {"blanks around everything", " Work ", "  alice@example.test ", "  pop.example.test\t", " alice ", 2,
         "pop.example.test"},
        {"non-ASCII description", "Büro – Ärger ✓", "bob@example.test", "pop.example.test", "bob", 3,
         "pop.example.test"},
        {"same description in other case", "WORK", "carol", "127.0.0.1", "carol", 4, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = test::FakeAccountView{};
        view.fill(c.description, c.email, c.server, c.logon, " pass word ");
        view.texts[AccountField::smtp_server] = " smtp.example.test ";
        config.save_account();
        // messages[0] is only read when the assertion fails, that is, when a message exists.
        ASSERT_TRUE(view.messages.empty()) << view.messages[0];
        EXPECT_EQ(view.closes, 1);
        EXPECT_EQ(config.profile_section(), profile_section(c.slot));
        const AccountProfile p = read_account_profile(store, &secrets, c.slot);
        // The address, the server and the log-on are trimmed (the server even of a tab), the
        // description is stored untrimmed and the password is never trimmed.
        EXPECT_EQ(p.mail_profile, c.description) << "the description is kept exactly as typed";
        EXPECT_EQ(p.users_email, trim_typed(c.email));
        EXPECT_EQ(p.pop_server, c.stored_server);
        EXPECT_EQ(p.pop_account, trim_typed(c.logon));
        EXPECT_EQ(p.pop_password, " pass word ") << "passwords are never trimmed";
        EXPECT_EQ(p.smtp_server, "smtp.example.test");
        EXPECT_EQ(find_slot_by_description(store, c.description), c.slot);
    }
    // Each of the three saves refreshed the lists once. With four accounts stored, Add stays on.
    EXPECT_EQ(lists.refreshed, 3);
    EXPECT_EQ(lists.add_enabled, true);
}

// The file holds 14 keys in this exact order, and the two passwords are the other two of the
// sixteen, in the keyring. The SSL ticks set ports 995 and 465, and the authentication tick copies
// the POP3 log-on into smtp_user.
TEST_F(AccountConfigTest, TheSixteenKeysInOrderWithThePasswordsInTheKeyring) {
    fill();
    view.ticks[AccountTick::POP_SSL] = true;
    config.pop_ssl_clicked();
    view.ticks[AccountTick::SMTP_SSL] = true;
    config.smtp_ssl_clicked();
    view.ticks[AccountTick::smtp_auth] = true;
    config.smtp_auth_clicked();
    view.ticks[AccountTick::changesender] = true;
    view.texts[AccountField::smtp_password] = "smtp-Secret9";
    config.save_account();
    ASSERT_TRUE(view.messages.empty());

    const SettingsData data = store.snapshot();
    ASSERT_EQ(data.sections().size(), 1U);
    std::vector<std::string> keys;
    for (const auto& e : data.sections()[0].entries) keys.push_back(e.key + "=" + e.value);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "mail_profile=Work", "users_email=alice@example.test", "pop_server=pop.example.test",
                        "pop_account=alice", "pop_port=995", "pop_secure=no", "pop_ssl=yes",
                        "smtp_server=smtp.example.test", "smtp_user=alice", "smtp_port=465", "smtp_auth=yes",
                        "smtp_secure=no", "smtp_ssl=yes", "changesender=yes"}));
    EXPECT_EQ(keyring->entries.at("profile1/pop_password"), kPassword);
    EXPECT_EQ(keyring->entries.at("profile1/smtp_password"), "smtp-Secret9");
    const std::string file = test::read_file(store.path());
    EXPECT_EQ(file.find(kPassword), std::string::npos);
    EXPECT_EQ(file.find("smtp-Secret9"), std::string::npos);
    // The password must be absent from the file both as typed and in its shifted form, and absent
    // from the log too.
    EXPECT_EQ(file.find(shift_password(kPassword)), std::string::npos);
    EXPECT_EQ(test::read_file(log.path()).find(kPassword), std::string::npos);
}

TEST_F(AccountConfigTest, WithoutAKeyringThePasswordIsCodeShiftedInTheFile) {
    // With no keyring, the password is stored shifted in the file. One line goes to the secret
    // log, and reading the profile back restores the typed text.
    Secrets file_only(nullptr, [this](const std::string& l) { secret_log.push_back(l); });
    m.secrets = &file_only;
    fill();
    config.save_account();
    EXPECT_EQ(store.get_setting("Profile1", "pop_password"), shift_password(kPassword));
    EXPECT_EQ(test::read_file(store.path()).find(kPassword), std::string::npos);
    ASSERT_EQ(secret_log.size(), 1U);
    EXPECT_EQ(read_account_profile(store, &file_only, 1).pop_password, kPassword);
}

// Slots 1 and 3 are used, so the new account takes slot 2 and the count becomes 3.
TEST_F(AccountConfigTest, ANewAccountTakesTheFirstFreeSlotAndAnEleventhIsRefused) {
    put_account(1, "One");
    put_account(3, "Three");
    fill("New");
    config.save_account();
    EXPECT_EQ(stored(2, "mail_profile"), "New");
    EXPECT_EQ(lists.count, 3);

    for (int slot = 4; slot <= 10; ++slot) put_account(slot, "Account " + std::to_string(slot));
    // The Add state is reset, so the check at the end shows that a refused eleventh account never
    // touched it.
    lists.add_enabled.reset();
    const std::string before = test::read_file(store.path());
    view = test::FakeAccountView{};
    fill("Eleventh");
    config.save_account();
    EXPECT_EQ(view.messages, std::vector<std::string>{kMsgTooManyAccounts});
    EXPECT_EQ(view.closes, 0);
    EXPECT_EQ(test::read_file(store.path()), before);
    EXPECT_FALSE(store.snapshot().has_section("Profile11"));
    EXPECT_FALSE(lists.add_enabled.has_value());

    // An existing account is still saved in place with all ten used, and Add stays off.
    view = test::FakeAccountView{};
    // on_show runs while the dialog is shown, so OK is pressed on the loaded account. It is saved
    // in place even with all ten slots used, and Add is turned off.
    view.on_show = [this] {
        view.texts[AccountField::pop_server] = "pop2.example.test";
        config.save_account();
    };
    config.change("Account 7");
    EXPECT_TRUE(view.messages.empty());
    EXPECT_EQ(stored(7, "pop_server"), "pop2.example.test");
    EXPECT_EQ(lists.add_enabled, false);
}

// The ninth save leaves Add on; the tenth turns it off.
TEST_F(AccountConfigTest, AddEnabledAtNineAccountsDisabledAtTen) {
    for (int slot = 1; slot <= 8; ++slot) put_account(slot, "A" + std::to_string(slot));
    fill("Ninth");
    config.save_account();
    EXPECT_EQ(lists.count, 9);
    EXPECT_EQ(lists.add_enabled, true);
    fill("Tenth");
    config.save_account();
    EXPECT_EQ(lists.count, 10);
    EXPECT_EQ(lists.add_enabled, false);
}

// With two accounts named "Home", Change loads the later slot, 5. Slot 2 stays as written.
TEST_F(AccountConfigTest, ChangeLoadsTheAccountAndStoredPortsWinOverTheTicks) {
    put_account(2, "Home");
    put_account(5, "Home");  // the last of two matches is the one loaded
    AccountProfile p = read_account_profile(store, &secrets, 5);
    p.pop_ssl = "yes";
    p.pop_port = "1995";
    p.smtp_ssl = "yes";
    p.smtp_port = "0";
    p.smtp_auth = "yes";
    p.smtp_user = "";
    p.smtp_password = "";
    p.changesender = "yes";
    p.pop_secure = "yes";
    // In the stored profile, port 1995 must win over the SSL tick's 995, and a port of 0 must show
    // as 25 although smtp_ssl is yes. The empty SMTP log-on must be filled in when the
    // authentication tick loads.
    ASSERT_TRUE(write_account_profile(store, secrets, 5, p));
    // checked_before is outside the form's keys. The re-save must keep it.
    ASSERT_TRUE(store.save_setting("Profile5", "checked_before", "yes"));
    ASSERT_TRUE(store.delete_setting("Profile5", "smtp_server"));

    view.on_show = [this] {
        EXPECT_EQ(view.text(AccountField::account_name), "Home");
        EXPECT_FALSE(view.description_enabled());
        EXPECT_EQ(view.text(AccountField::pop_password), "xpw");
        EXPECT_EQ(view.text(AccountField::smtp_server), "0") << "a missing key shows as 0";
        EXPECT_TRUE(view.checked(AccountTick::POP_SSL));
        EXPECT_TRUE(view.checked(AccountTick::pop_secure));
        EXPECT_TRUE(view.checked(AccountTick::changesender));
        EXPECT_TRUE(view.smtp_logon_on);
        EXPECT_EQ(view.text(AccountField::smtp_logon), "x")
            << "ticking authentication copies the POP3 log-on";
        EXPECT_EQ(view.text(AccountField::smtp_password), "xpw");
        EXPECT_EQ(config.pop_port(), "1995") << "the stored port wins over the SSL tick";
        EXPECT_EQ(config.smtp_port(), "25") << "a stored 0 means the standard port";
        view.texts[AccountField::smtp_server] = "smtp.example.test";
        config.save_account();
    };
    config.change("Home");
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(stored(5, "pop_port"), "1995");
    EXPECT_EQ(stored(5, "smtp_port"), "25");
    EXPECT_EQ(stored(5, "checked_before"), "yes") << "a re-saved account keeps its check mark";
    EXPECT_EQ(stored(2, "smtp_server"), "0") << "the first match is untouched";
}

// While the dialog shows an account, another writer changes it (a recovery stores changesender
// "yes" after a refused sender, another window saves it). OK keeps what the user left alone as
// the other writer stored it, writes what the user changed, and a dialog that stays open goes on
// from there.
TEST_F(AccountConfigTest, OkKeepsWhatAnotherWriterStoredWhileTheDialogWasOpen) {
    // Each case stores changesender "no", then lets another writer store "yes" and a new server
    // while the dialog shows the account. What the stored result shows: fields the user left alone
    // keep the other writer's values, fields the user changed take the form's values, and the
    // address typed here always wins.
    struct Case {
        const char* name;
        std::function<void(test::FakeAccountView&)> user;  // what the user does in the open dialog
        const char* changesender;
        const char* pop_server;
    };
    const Case cases[] = {
        {"left alone", [](test::FakeAccountView&) {}, "yes", "pop.other.test"},
        {"the user changed both",
         [](test::FakeAccountView& v) {
             v.ticks[AccountTick::changesender] = true;
             v.texts[AccountField::pop_server] = "pop.mine.test";
         },
         "yes", "pop.mine.test"},
        {"the user changed the server only",
         [](test::FakeAccountView& v) { v.texts[AccountField::pop_server] = "pop.mine.test"; }, "yes",
         "pop.mine.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole section is removed first, so each case starts from the same freshly written
        // account.
        store.delete_setting("Profile1");
        AccountProfile p = test::stored_account("Home");
        p.smtp_server = "smtp.example.test";
        p.changesender = "no";
        ASSERT_TRUE(write_account_profile(store, secrets, 1, p));
        view = test::FakeAccountView{};
        // The other writer's saves happen after the form loaded and before OK, which is the window
        // this test targets.
        view.on_show = [&] {
            ASSERT_TRUE(store.save_setting("Profile1", "changesender", "yes"));
            ASSERT_TRUE(store.save_setting("Profile1", "pop_server", "pop.other.test"));
            c.user(view);
            view.texts[AccountField::email] = "new@example.test";
            config.save_account();
        };
        config.change("Home");
        ASSERT_EQ(view.closes, 1) << testing::PrintToString(view.messages);
        EXPECT_EQ(stored(1, "changesender"), c.changesender);
        EXPECT_EQ(stored(1, "pop_server"), c.pop_server);
        EXPECT_EQ(stored(1, "users_email"), "new@example.test");
        EXPECT_EQ(stored(1, "pop_account"), "x");
    }

    // An account removed meanwhile is saved whole again, as the form shows it.
    view = test::FakeAccountView{};
    // The account is deleted while the dialog shows it. OK writes it whole again from the form,
    // which loaded the last case's stored values.
    view.on_show = [&] {
        ASSERT_TRUE(store.delete_setting("Profile1"));
        config.save_account();
    };
    config.change("Home");
    EXPECT_EQ(stored(1, "mail_profile"), "Home");
    EXPECT_EQ(stored(1, "changesender"), "yes") << "as the form showed it";
    EXPECT_EQ(stored(1, "pop_server"), "pop.mine.test");
}

// During set-up the dialog stays open after a failed test; later OKs go on from what was stored.
TEST_F(AccountConfigTest, ADialogThatStaysOpenKeepsAnotherWritersValueUntilTheUserChangesIt) {
    // During set-up, with the SMTP settings counted as tested, a refused POP3 test keeps the
    // dialog open. Each OK then saves again.
    AccountProfile p = test::stored_account("Home");
    p.smtp_server = "smtp.example.test";
    p.changesender = "no";
    ASSERT_TRUE(write_account_profile(store, secrets, 1, p));
    m.schedule.setting_up = true;
    m.schedule.account_detected = 3;  // the SMTP settings count as tested
    server_refuses("-ERR [AUTH] Authentication failed.");
    view.on_show = [&] {
        ASSERT_TRUE(store.save_setting("Profile1", "changesender", "yes"));
        config.save_account();  // the test fails: the dialog stays open
        EXPECT_EQ(stored(1, "changesender"), "yes");
        config.save_account();
        // The value the form loaded ("no") is not written back over the other writer's "yes" by a
        // later OK.
        EXPECT_EQ(stored(1, "changesender"), "yes") << "a second OK does not write the old value back";
        view.texts[AccountField::pop_server] = "pop.changed.test";
        config.save_account();
        EXPECT_EQ(stored(1, "pop_server"), "pop.changed.test");
        view.texts[AccountField::pop_server] = "pop.example.test";
        config.save_account();
        EXPECT_EQ(stored(1, "pop_server"), "pop.example.test") << "changed back by the user";
        EXPECT_EQ(stored(1, "changesender"), "yes");
        view.ticks[AccountTick::changesender] = true;
        // Ticking and then unticking counts as the user's own choice, so the second OK stores
        // "no".
        config.save_account();
        view.ticks[AccountTick::changesender] = false;
        config.save_account();
        EXPECT_EQ(stored(1, "changesender"), "no") << "the user's own choice is stored";
    };
    config.change("Home");
    EXPECT_EQ(view.closes, 0);
}

// The form is filled, ticked and errored, and the port is set to 995. Add must empty every text,
// restore ports 110 and 25, reset both frames and re-enable the description, keeping only the
// changesender tick.
TEST_F(AccountConfigTest, AddEmptiesTheFormButKeepsTheChangesenderTick) {
    fill();
    view.ticks[AccountTick::changesender] = true;
    view.ticks[AccountTick::POP_SSL] = true;
    view.ticks[AccountTick::smtp_auth] = true;
    view.description_on = false;
    view.pop_frame = {"POP Server (Incoming Mail) - Timed out", true};
    config.set_pop_port("995");
    view.on_show = [this] {
        for (const auto& [field, text] : view.texts) EXPECT_EQ(text, "") << static_cast<int>(field);
        EXPECT_TRUE(view.checked(AccountTick::changesender));
        EXPECT_FALSE(view.checked(AccountTick::POP_SSL));
        EXPECT_FALSE(view.checked(AccountTick::smtp_auth));
        EXPECT_FALSE(view.smtp_logon_on);
        EXPECT_TRUE(view.description_on);
        EXPECT_EQ(config.pop_port(), "110");
        EXPECT_EQ(config.smtp_port(), "25");
        EXPECT_EQ(view.pop_frame.caption, kPopFrameCaption);
        EXPECT_FALSE(view.pop_frame.error);
        EXPECT_EQ(view.smtp_frame.caption, kSmtpFrameCaption);
    };
    config.add();
    EXPECT_EQ(view.modal_shows, 1);
}

// ---- smaller handlers -------------------------------------------------------------------------

TEST_F(AccountConfigTest, AdvancedTakesOnlyPortsFrom1To65535) {
    view.ticks[AccountTick::POP_SSL] = true;
    config.pop_ssl_clicked();
    // Five answers are refused with kMsgBadPort: 0, 900000, 70000, 12ab and -5. The empty answer
    // is a Cancel and shows nothing. Only 1100 is taken, and the default offered stays at the SSL
    // port 995 throughout.
    view.input_answers = {"0", "", "900000", "70000", "12ab", "-5", "1100"};
    for (size_t i = 0; i < 7; ++i) config.pop_advanced();
    ASSERT_EQ(view.inputs.size(), 7U);
    EXPECT_EQ(view.inputs[0].title, kPopPortTitle);
    EXPECT_EQ(view.inputs[0].prompt, kPopPortPrompt);
    EXPECT_EQ(view.inputs[0].default_text, "995") << "the SSL tick's port is the default";
    EXPECT_EQ(view.inputs[6].default_text, "995") << "refused answers leave the port alone";
    EXPECT_EQ(config.pop_port(), "1100");
    EXPECT_EQ(view.messages, std::vector<std::string>(5, kMsgBadPort)) << "Cancel (empty) is silent";

    // " 2525 " is trimmed and taken. 65536 is refused and leaves 2525. 65535, the top of the
    // range, is taken.
    view.input_answers = {" 2525 ", "65536", "65535"};
    config.smtp_advanced();
    EXPECT_EQ(config.smtp_port(), "2525");
    EXPECT_EQ(view.inputs.back().title, kSmtpPortTitle);
    config.smtp_advanced();
    EXPECT_EQ(config.smtp_port(), "2525");
    config.smtp_advanced();
    EXPECT_EQ(config.smtp_port(), "65535");
    EXPECT_EQ(view.inputs.back().prompt, kSmtpPortPrompt);

    // Ticking SSL on the SMTP side sets port 465 and unticking sets 25, replacing the port chosen
    // with Advanced.
    view.ticks[AccountTick::SMTP_SSL] = true;
    config.smtp_ssl_clicked();
    EXPECT_EQ(config.smtp_port(), "465");
    view.ticks[AccountTick::SMTP_SSL] = false;
    config.smtp_ssl_clicked();
    EXPECT_EQ(config.smtp_port(), "25");
}

// Ticking authentication with an empty SMTP log-on copies the POP3 log-on and password into the
// SMTP fields.
TEST_F(AccountConfigTest, SmtpAuthenticationBorrowsThePop3LogOn) {
    fill();
    view.texts[AccountField::smtp_logon] = "";
    view.ticks[AccountTick::smtp_auth] = true;
    config.smtp_auth_clicked();
    EXPECT_TRUE(view.smtp_logon_on);
    EXPECT_EQ(view.text(AccountField::smtp_logon), "alice");
    EXPECT_EQ(view.text(AccountField::smtp_password), kPassword);

    // A changed POP3 password follows while both log-ons are the same...
    view.texts[AccountField::pop_password] = "newpw";
    config.pop_password_lost_focus();
    EXPECT_EQ(view.text(AccountField::smtp_password), "newpw");
    // ...but not once the SMTP log-on differs, nor when unticked (the texts stay).
    view.texts[AccountField::smtp_logon] = "other";
    view.texts[AccountField::pop_password] = "third";
    config.pop_password_lost_focus();
    // Once the SMTP log-on differs from the POP3 one, a new POP3 password is no longer copied.
    EXPECT_EQ(view.text(AccountField::smtp_password), "newpw");
    view.ticks[AccountTick::smtp_auth] = false;
    config.smtp_auth_clicked();
    EXPECT_FALSE(view.smtp_logon_on);
    EXPECT_EQ(view.text(AccountField::smtp_logon), "other");
}

TEST_F(AccountConfigTest, EnterInTheFilledPasswordBoxIsOkAndF1IsHelp) {
    // Enter saves only when the password box has focus. In the server box it does nothing.
    fill();
    view.focused = AccountField::pop_server;
    config.enter_pressed();
    EXPECT_EQ(view.closes, 0);
    view.focused = AccountField::pop_password;
    config.enter_pressed();
    EXPECT_EQ(view.closes, 1);

    // With the whole form empty, Enter in the password box shows nothing.
    view.fill("", "", "", "", "");
    config.enter_pressed();  // an empty password box: nothing
    EXPECT_TRUE(view.messages.empty());
    config.help();
    config.why_password();
    EXPECT_EQ(pages, (std::vector<std::string>{"/account_help.html", "/password.html"}));
}

// During set-up the focus depends on the texts. All empty sets none. "Imported" goes to the
// password. Otherwise no server means the address, a server without a log-on means the log-on, and
// both mean the password, even though the address is still empty.
TEST_F(AccountConfigTest, DuringSetUpTheFocusGoesWhereTheUserHasToType) {
    struct Case {
        std::string description, server, logon;
        std::optional<AccountField> focus;
    };
    const std::vector<Case> cases = {
        {"", "", "", std::nullopt},
        {"Imported", "", "", AccountField::pop_password},
        {"My Account", "", "", AccountField::email},
        {"My Account", "pop.example.test", "", AccountField::pop_logon},
        {"My Account", "pop.example.test", "alice", AccountField::pop_password},
    };
    for (const Case& c : cases) {
        view = test::FakeAccountView{};
        view.fill(c.description, "", c.server, c.logon, "");
        m.schedule.setting_up = true;
        config.activated();
        EXPECT_EQ(view.focused, c.focus) << c.description << "/" << c.server << "/" << c.logon;
    }
    // Outside set-up, activation moves no focus.
    view.focused.reset();
    m.schedule.setting_up = false;
    config.activated();
    EXPECT_FALSE(view.focused.has_value());
}

// ---- POP3 Test --------------------------------------------------------------------------------

TEST_F(AccountConfigTest, Pop3TestOutcomesInTheBoxAndTheFrame) {
    // The server and log-on are sent trimmed, the password as typed. Without SSL the port is 110.
    fill();
    view.texts[AccountField::pop_server] = " pop.example.test ";
    view.texts[AccountField::pop_logon] = " alice ";
    server_accepts();
    config.test_pop_settings();
    ASSERT_EQ(logons().size(), 1U);
    EXPECT_EQ(logons()[0].server, "pop.example.test");
    EXPECT_EQ(logons()[0].user, "alice");
    EXPECT_EQ(logons()[0].password, kPassword);
    EXPECT_EQ(client->port, 110);
    EXPECT_EQ(config.pop_test_status(), "connected");
    EXPECT_EQ(view.messages,
              std::vector<std::string>{"Quillfen was able to succesfully connect to your POP server.\r\r"
                                       "Your POP server settings are most likely correct."});
    EXPECT_EQ(view.pop_frame.caption, "POP Server (Incoming Mail)");
    EXPECT_FALSE(view.pop_frame.error);
    EXPECT_EQ(client->calls.back().what, "close");
    // The close after a success is abandoned rather than awaited, and the busy state goes on once
    // and off once.
    EXPECT_TRUE(client->abandoned.count(client->calls.back().id)) << "the close is not waited for";
    EXPECT_EQ(view.busy_changes, (std::vector<bool>{true, false}));
    EXPECT_FALSE(store.snapshot().has_section("Profile1")) << "a test outside set-up stores nothing";

    // A refusal: the whole text in the box, 30 characters of it in the frame.
    view.messages.clear();
    const std::string refusal = "Login failed: [AUTH] Authentication failed.";
    server_refuses("[AUTH] Authentication failed.");
    // SSL together with the secure tick makes the log-on a secure_connect on 995. Afterwards
    // ssl_mode is 0 and TLS is off.
    view.ticks[AccountTick::POP_SSL] = true;
    config.pop_ssl_clicked();
    view.ticks[AccountTick::pop_secure] = true;
    config.test_pop_settings();
    EXPECT_EQ(logons().back().what, "secure_connect");
    EXPECT_EQ(client->port, 995);
    EXPECT_EQ(client->ssl_mode, 0);
    EXPECT_FALSE(client->tls) << "TLS is switched off again after the test";
    EXPECT_EQ(view.messages,
              std::vector<std::string>{"POP3 Server (Incoming Mail) Server Test Failed.\r\rError: " +
                                       refusal + "\r\rCheck your POP3 Server settings and try again."});
    // The frame keeps 30 characters and adds "...": "Login failed: " is 14 characters and "[AUTH]
    // Authentic" is 16. The server's own words are kept whole apart from the prefix.
    EXPECT_EQ(config.pop_error_text(), "Login failed: [AUTH] Authentic...");
    EXPECT_EQ(config.pop_server_words(), "[AUTH] Authentication failed.");
    EXPECT_EQ(view.pop_frame.caption, "POP Server (Incoming Mail) - Login failed: [AUTH] Authentic...");
    EXPECT_TRUE(view.pop_frame.error);
    EXPECT_EQ(clients_made, 1) << "the dialog keeps its own client between tests";
    for (const std::string& shown : view.messages) EXPECT_EQ(shown.find(kPassword), std::string::npos);
}

TEST_F(AccountConfigTest, AServerThatNeverAnswersTimesOutAfterAboutNineteenSeconds) {
    fill();
    int deliveries_while_busy = 0;
    // During the wait, each delivery also presses OK, Cancel and Test. None of them starts a
    // second log-on or hides the dialog.
    tm.pump.on_deliver = [&] {
        if (view.busy) ++deliveries_while_busy;
        // The user presses OK, Cancel and the test again meanwhile: all wait for the test.
        config.save_account();
        config.cancel_account_dialog();
        config.test_pop_settings();
    };
    config.test_pop_settings();
    // The fake clock totals 19010 ms over 1901 busy deliveries, that is 10 ms per delivery.
    EXPECT_EQ(tm.clock.slept_ms, 19010);
    EXPECT_EQ(deliveries_while_busy, 1901);
    EXPECT_EQ(logons().size(), 1U);
    EXPECT_EQ(config.pop_test_status(), "waiting");
    // The timed-out log-on is abandoned, so an answer arriving later cannot turn the outcome into
    // a success.
    EXPECT_TRUE(client->abandoned.count(logons()[0].id)) << "a late answer must not change the outcome";
    EXPECT_EQ(view.messages,
              std::vector<std::string>{"POP3 Server (Incoming Mail) Server Test Failed.\r\rError: Timed "
                                       "Out\r\rYour server name may be incorrect.\r\rCheck your POP3 "
                                       "Server settings and try again."});
    EXPECT_EQ(view.pop_frame.caption, "POP Server (Incoming Mail) - Server May Be Incorrect");
    EXPECT_TRUE(view.pop_frame.error);
    EXPECT_EQ(view.hides, 0);
    EXPECT_FALSE(store.snapshot().has_section("Profile1"));
}

// Any one of server, log-on or password empty stops the test before the busy state or the client
// is touched.
TEST_F(AccountConfigTest, Pop3TestWithAnEmptyFieldDoesNothing) {
    for (const AccountField f :
         {AccountField::pop_server, AccountField::pop_logon, AccountField::pop_password}) {
        fill();
        view.texts[f] = "";
        config.test_pop_settings();
    }
    EXPECT_TRUE(client->calls.empty());
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(view.busy_changes.empty());
}

// Only a guessed name is retried as the whole address, and only after a refusal such as "Invalid
// password". A locked mailbox, the client's own failure and an unguessed name get a single log-on.
TEST_F(AccountConfigTest, AGuessedAccountNameIsRetriedOnceAsTheWholeAddress) {
    struct Case {
        const char* name;
        bool guessed;
        // Per log-on, a reply starting "-ERR " is a server refusal, "" connects, and any other
        // text is a failure of the client's own.
        std::vector<std::string> replies;  // per log-on; "" = connected
        std::vector<std::string> users;
        std::string logon_after;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"address works",
         true,
         {"-ERR Invalid password", ""},
         {"alice", "alice@example.test"},
         "alice@example.test",
         "connected"},
        {"address fails with a word too",
         true,
         {"-ERR bad password", "-ERR PASSWORD wrong"},
         {"alice", "alice@example.test"},
         "alice",
         "failed"},
        {"address fails otherwise",
         true,
         {"-ERR unknown USER", "Connection closed by server"},
         {"alice", "alice@example.test"},
         "alice@example.test",
         "failed"},
        {"no log-on word", true, {"-ERR mailbox locked"}, {"alice"}, "alice", "failed"},
        {"the client's own failure", true, {kPop3NoApop}, {"alice"}, "alice", "failed"},
        {"name not guessed", false, {"-ERR Invalid password"}, {"alice"}, "alice", "failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh AccountConfig per case keeps no earlier test outcome. The client is reset in
        // place, so the shared pointer the platform hands out sees the cleared fake.
        AccountConfig fresh(m, view, platform());
        *client = FakePop3Client{};
        view = test::FakeAccountView{};
        fill();
        m.schedule.guessed_account = c.guessed;
        size_t n = 0;
        client->on_request = [&](FakePop3Client& cl, const FakePop3Client::Call& call) {
            if (call.what != "connect") return;
            // Replies beyond the list are "unexpected", so an extra log-on shows up in the users
            // list.
            const std::string reply = n < c.replies.size() ? c.replies[n] : "unexpected";
            ++n;
            cl.answer(call, 1, [reply](Pop3Events& e) {
                if (reply.empty()) {
                    e.onconnected();
                } else if (reply.starts_with("-ERR ")) {
                    refuse(e, reply.substr(5));
                } else {
                    e.onerror(kPop3ErrConnect, reply);  // a failure of the client's own
                }
            });
        };
        fresh.test_pop_settings();
        std::vector<std::string> users;
        for (const auto& l : logons()) users.push_back(l.user);
        // A refusal of the address that again names a log-on word puts "alice" back in the log-on
        // box. A success, or a failure of another kind, leaves the address there.
        EXPECT_EQ(users, c.users);
        EXPECT_EQ(view.text(AccountField::pop_logon), c.logon_after);
        EXPECT_EQ(fresh.pop_test_status(), c.status);
        EXPECT_EQ(view.messages.size(), 1U) << "one outcome message for both log-ons";
    }
}

// ---- the quiet tests of the set-up ------------------------------------------------------------

TEST_F(AccountConfigTest, SetUpOutcomeCodes) {
    struct Case {
        const char* name;
        std::string reply;  // "" = connected, "hang" = no answer
        int16_t detected;
        int16_t account_good;
        bool closed;
    };
    // The log-on word is matched case by case: "Password incorrect" gives kAccountLogonWordError
    // and "PASSWORD INCORRECT" does not. In the third reply, the word falls after the 30
    // characters "an error text that is too long" that are kept, so it is not seen. "hang"
    // installs no handler, so the log-on times out.
    const std::vector<Case> cases = {
        {"connected, SMTP from the detection", "", 2, kAccountSavedConnected, true},
        {"refused naming the password", "Password incorrect", 2, kAccountLogonWordError, false},
        {"the word only in capitals", "PASSWORD INCORRECT", 2, kAccountPopFailed, false},
        {"the word past the cut", "an error text that is too long, Password", 2, kAccountPopFailed, false},
        {"refused without a log-on word", "[AUTH] Authentication failed.", 2, kAccountPopFailed, false},
        {"timed out", "hang", 2, kAccountPopFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccountConfig fresh(m, view, platform());
        *client = FakePop3Client{};
        view = test::FakeAccountView{};
        fill();
        m.schedule.setting_up = true;
        m.schedule.account_detected = c.detected;
        m.schedule.account_good = 0;
        if (c.reply.empty()) {
            server_accepts();
        } else if (c.reply != "hang") {
            server_refuses(c.reply);
        }
        fresh.save_account();
        EXPECT_EQ(m.schedule.account_good, c.account_good);
        EXPECT_EQ(view.closes, c.closed ? 1 : 0);
        // The account is in the store even when a test failed, because set-up saves before it
        // tests.
        EXPECT_EQ(store.snapshot().has_section(fresh.profile_section()), true) << "saved before the tests";
        if (c.closed) {
            EXPECT_EQ(view.messages.back(), kMsgSettingsCorrect);
            EXPECT_TRUE(view.questions.empty());
        } else {
            // After a failure, the description is disabled, so the next OK goes to the same slot
            // instead of being refused as a duplicate.
            EXPECT_FALSE(view.description_on) << "the next OK goes to the same slot";
            EXPECT_EQ(view.questions,
                      std::vector<std::string>{join_paragraphs({kMsgErrorsDetected, kMsgSeeInstructions})});
        }
        // The section is deleted so the next case starts from an empty store.
        ASSERT_TRUE(store.delete_setting(fresh.profile_section()));
    }
}

// The guessed name and the address are both refused with "unknown user", which gives the log-on
// word code. Answering Yes opens the set-up instructions page, and the guessed name stays stored.
TEST_F(AccountConfigTest, SetUpRetriesUntilTheTestPassesAndStoresTheNameThatWorked) {
    m.schedule.setting_up = true;
    m.schedule.account_detected = 3;
    m.schedule.guessed_account = true;
    fill("My Account");
    server_refuses("unknown user");
    view.yes_no_answers = {true};
    config.save_account();
    EXPECT_EQ(m.schedule.account_good, kAccountLogonWordError);
    EXPECT_EQ(pages, std::vector<std::string>{"/account.html?i"});
    EXPECT_TRUE(config.instructions_shown());
    EXPECT_EQ(config.profile_section(), "Profile1");
    EXPECT_EQ(stored(1, "pop_account"), "alice");

    // The user fixes the password; OK saves to the same slot (no duplicate complaint) and tests.
    client->on_request = [](FakePop3Client& c, const FakePop3Client::Call& call) {
        if (call.what != "connect") return;
        const bool address = call.user == "alice@example.test";
        c.answer(call, 1, [address](Pop3Events& e) {
            if (address) {
                e.onconnected();
            } else {
                refuse(e, "unknown user");
            }
        });
    };
    view.messages.clear();
    config.save_account();
    EXPECT_EQ(view.closes, 1);
    EXPECT_EQ(m.schedule.account_good, kAccountSavedConnected);
    EXPECT_EQ(view.messages, std::vector<std::string>{kMsgSettingsCorrect})
        << "quiet: no success box of its own";
    EXPECT_EQ(stored(1, "pop_account"), "alice@example.test") << "the name that worked is stored";
    EXPECT_EQ(store.snapshot().sections().size(), 1U);
    // The instructions are not offered again in this run.
    EXPECT_EQ(view.questions.size(), 1U) << "the instructions are offered once per run";
    EXPECT_EQ(pages.size(), 1U);
}

// Outside set-up, OK makes no log-on. The code it leaves depends on whether an earlier test in
// this run connected.
TEST_F(AccountConfigTest, OutsideSetUpOkNeverTestsAndReportsTheLastTest) {
    fill();
    server_accepts();
    config.save_account();
    EXPECT_TRUE(client->calls.empty());
    EXPECT_EQ(m.schedule.account_good, kAccountOkPressed);

    fill();
    config.test_pop_settings();  // a connected test earlier in the run
    fill("Second");
    config.save_account();
    EXPECT_EQ(m.schedule.account_good, kAccountSavedConnected);
    EXPECT_EQ(clients_made, 1);
    fill();
    config.test_pop_settings();
    // The first dialog's client was released when it closed, so the next test asks the platform
    // for a second one.
    EXPECT_EQ(clients_made, 2) << "the client is released when the dialog closes";
}

TEST_F(AccountConfigTest, CancelOutsideAndDuringSetUp) {
    // Outside set-up, Cancel hides the dialog and sets kAccountCancelled.
    config.cancel_account_dialog();
    EXPECT_EQ(m.schedule.account_good, kAccountCancelled);
    EXPECT_EQ(view.hides, 1);
    EXPECT_TRUE(view.questions.empty());

    // Once OK has set its code, Cancel leaves the code unchanged.
    m.schedule.account_good = kAccountOkPressed;
    config.cancel_account_dialog();
    EXPECT_EQ(m.schedule.account_good, kAccountOkPressed) << "after OK the code stays";

    m.schedule.setting_up = true;
    m.schedule.account_good = 0;
    // The first Cancel during set-up offers the instructions, and Yes opens them, with "c" added
    // to the query.
    view.yes_no_answers = {true};
    config.cancel_account_dialog();
    EXPECT_EQ(view.questions.back(), kMsgSeeInstructionsFirst);
    EXPECT_EQ(pages, std::vector<std::string>{"/account.html?ic"});
    EXPECT_EQ(view.hides, 2) << "Yes keeps the dialog open";
    EXPECT_TRUE(config.instructions_offered());

    // Once the instructions were offered, Cancel asks about exiting with no account. No keeps the
    // dialog shown and Yes hides it with kAccountCancelled.
    view.yes_no_answers = {false};
    config.cancel_account_dialog();
    EXPECT_EQ(view.questions.back(), kMsgExitWithoutAccount);
    EXPECT_EQ(view.hides, 2);
    view.yes_no_answers = {true};
    config.cancel_account_dialog();
    EXPECT_EQ(view.hides, 3);
    EXPECT_EQ(m.schedule.account_good, kAccountCancelled);

    // Before the instructions were opened, No to them hides at once.
    AccountConfig fresh(m, view, platform());
    view.yes_no_answers = {false};
    const size_t asked = view.questions.size();
    fresh.cancel_account_dialog();
    EXPECT_EQ(view.questions.size(), asked + 1);
    EXPECT_EQ(view.hides, 4);
}

TEST_F(AccountConfigTest, InstructionsAreOfferedOnlyWhereThereIsAPage) {
    AccountDialogPlatform p = platform();
    // When no page is available, a failed set-up test and a Cancel ask nothing. Cancel then hides
    // the dialog directly.
    p.page_available = [](const std::string&) { return false; };
    AccountConfig without_pages(m, view, p);
    m.schedule.setting_up = true;
    m.schedule.account_good = 0;
    fill("My Account");
    server_refuses("-ERR unknown user");
    without_pages.save_account();
    EXPECT_EQ(m.schedule.account_good, kAccountLogonWordError);
    EXPECT_TRUE(view.questions.empty()) << "no offer of instructions that cannot be shown";
    EXPECT_FALSE(without_pages.instructions_offered());

    // Cancel during the set-up closes as after a No to the instructions.
    without_pages.cancel_account_dialog();
    EXPECT_TRUE(view.questions.empty());
    EXPECT_EQ(view.hides, 1);
    EXPECT_TRUE(pages.empty());
}

TEST(AccountConfigRules, ShorteningAndWords) {
    // Shortening counts characters, not bytes. 29 'a' plus "é" make 30, so the cut falls before
    // the "€", and "..." is added only when more than 30 characters remain.
    EXPECT_EQ(shorten_error_text(std::string(30, 'a')), std::string(30, 'a'));
    EXPECT_EQ(shorten_error_text(std::string(31, 'a')), std::string(30, 'a') + "...");
    EXPECT_EQ(shorten_error_text(std::string(29, 'a') + "é€x"), std::string(29, 'a') + "é...");
    // names_logon_word matches the exact case of the word, while the _any_case form ignores case.
    EXPECT_TRUE(names_logon_word("bad Password"));
    EXPECT_FALSE(names_logon_word("BAD PASSWORD"));
    EXPECT_TRUE(names_logon_word_any_case("BAD PASSWORD"));
    EXPECT_FALSE(names_logon_word_any_case("mailbox locked"));
    // Leading zeros are dropped from a port answer.
    EXPECT_EQ(parse_port_answer("0995"), "995");
    EXPECT_EQ(join_paragraphs({"a", "b", "c"}), "a\r\rb\r\rc");
    // Dotted IPv4 and a trailing dot are accepted. Non-ASCII letters and a bracketed IPv6 address
    // are not.
    EXPECT_TRUE(is_valid_server_name("127.0.0.1"));
    EXPECT_TRUE(is_valid_server_name("mail-1.example.test."));
    EXPECT_FALSE(is_valid_server_name("pöp.example.test"));
    EXPECT_FALSE(is_valid_server_name("[::1]"));
}

}  // namespace
}  // namespace qf
