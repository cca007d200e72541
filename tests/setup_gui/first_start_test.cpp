// A new user's first start, end to end on the real windows: an empty settings folder, no mail
// client to take over, the address typed in, the POP3 server found by probing (dnsmasq resolving
// the candidates, Dovecot answering), the password typed into the account dialog, the offers
// answered, the ready notice closed; then the settings as start-up loads them check the new
// account, archiving its spam in the folder the set-up made.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/settings_loader.h"
#include "mailcheck/check_cycle.h"
#include "mailcheck/check_rig.h"
#include "mailcheck/pop3_requests.h"
#include "platform/desktop_launcher.h"
#include "platform/help_pages.h"
#include "platform/message_parser.h"
#include "platform/resolver.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "setup/account_config.h"
#include "setup/first_run_setup.h"
#include "setup/gui/account_config_window.h"
#include "setup/gui/first_run_windows.h"
#include "support/modal_answerer.h"
#include "support/peers.h"
#include "support/pop3_harness.h"

namespace qf {
namespace {

struct RecordingLauncher final : DesktopLauncher {
    bool open_url(const QUrl& url) override {
        urls.push_back(url.toString().toStdString());
        return true;
    }
    std::vector<std::string> urls;
};

TEST(FirstStart, AnEmptySettingsFolderEndsWithACheckedAccount) {
    test::Pop3Peer pop;
    const std::string ham = test::plain_message("hello");
    const std::string spam = test::plain_message("cheap SPAM");
    pop.drop_message("alice", ham);
    pop.drop_message("alice", spam);
    test::DnsPeer dns({.zones = {"test"}, .hosts = {{"mail.first.test", "127.0.0.1"}}});
    Resolver resolver(dns.server(), 1000, 1);

    test::RealTimeMain live;
    Main& m = live.m;
    m.resolver = &resolver;
    SettingsStore store(live.dir.file("config/quillfen/settings.ini"));
    Secrets secrets(nullptr, [](const std::string&) {});
    m.store = &store;
    m.secrets = &secrets;

    AccountConfigWindow account_window;
    AccountDialogPlatform account_platform;
    account_platform.make_pop3_client = [&m] { return create_pop3_client(m); };
    AccountConfig account_config(m, account_window, account_platform);
    account_window.attach(&account_config);
    create_popmain(m);

    RecordingLauncher launcher;
    QtFirstRunView view(launcher, FirstRunWindowHooks{});
    FirstRunPlatform platform;
    platform.default_spam_folder = live.dir.file("data/quillfen");
    platform.import_places.wine_prefix = live.dir.file("no-wine");
    platform.count_dial_up = [] { return 0; };
    platform.detection.mail_server = [](const std::string&) { return std::string(); };
    platform.detection.probe_port = pop.port();
    // The pages shipped beside the built program, where the instructions it offers are.
    platform.help_folder =
        help_pages_folder(QFileInfo(QStringLiteral(QF_PROGRAM_PATH)).absolutePath().toStdString());
    FirstRunSetup setup(m, store, account_config, view, view, platform);

    test::ModalAnswerer boxes;
    boxes.leave_alone(&account_window);
    boxes.answers = {"alice@first.test", "OK", std::to_string(pop.port()), "OK", "No", "No", "cmdOK"};
    // The user's part in the account dialog: the port, the password, OK.
    bool typed = false;
    QTimer typist;
    typist.setInterval(20);
    QObject::connect(&typist, &QTimer::timeout, [&] {
        if (typed || !account_window.isVisible() || QApplication::activeModalWidget() != &account_window)
            return;
        typed = true;
        QTest::mouseClick(account_window.findChild<QPushButton*>("pop_advanced"), Qt::LeftButton);
        QTest::keyClicks(account_window.field(AccountField::pop_password), "alicepw");
        QTest::mouseClick(account_window.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
        if (account_window.isVisible()) account_window.done(QDialog::Rejected);
    });
    typist.start();

    m.schedule.setting_up = true;
    setup.run_first_time_setup();
    m.schedule.setting_up = false;
    typist.stop();

    ASSERT_TRUE(typed);
    std::vector<std::string> kinds;
    for (const auto& s : boxes.seen) kinds.push_back(s.kind + ":" + s.title);
    EXPECT_EQ(kinds, (std::vector<std::string>{
                         "input:Enter Your E-mail Address", "message:Quillfen", "input:Set POP Server Port",
                         "message:Quillfen", "question:Disable Automatic Checking for New Messages",
                         "question:Quillfen", "Tutorial:Quillfen is now ready for use."}));
    ASSERT_GE(boxes.seen.size(), 4U);
    EXPECT_EQ(boxes.seen[3].text, kMsgSettingsCorrect);
    EXPECT_EQ(m.schedule.account_detected, kDetectedByProbe);
    EXPECT_EQ(m.schedule.account_good, kAccountSavedConnected);
    EXPECT_EQ(store.get_setting("Profile1", "mail_profile"), "My Account");
    EXPECT_EQ(store.get_setting("Profile1", "pop_server"), "mail.first.test");
    EXPECT_EQ(store.get_setting("Global", "installstatus"), "installed___");
    EXPECT_TRUE(std::filesystem::is_directory(live.dir.file("data/quillfen")));
    EXPECT_TRUE(launcher.urls.empty());

    // Start-up loads the settings the set-up wrote; the first check archives the spam.
    get_registry_settings(m, store);
    ASSERT_EQ(m.settings.spam_bin, live.dir.file("data/quillfen"));
    EXPECT_EQ(m.settings.dial_up, "no");
    m.components.popmsg = std::make_shared<MessageParser>();
    test::FakeCheckViews views;
    CheckCycle cycle(m, views.views());
    cycle.set_scorer(test::subject_scorer);
    cycle.check_mail();
    EXPECT_EQ(pop.mailbox("alice"), std::vector<std::string>{ham}) << pop.log();
    size_t archived = 0;
    for (const auto& e : std::filesystem::directory_iterator(live.dir.file("data/quillfen"))) {
        if (e.path().extension() == ".eml") ++archived;
    }
    EXPECT_EQ(archived, 1U);
    EXPECT_TRUE(views.window.connection_errors.empty());
}

}  // namespace
}  // namespace qf
