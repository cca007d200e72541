// The short-lived process of a recovery link, from start-up to the message on the server: the
// settings and marks are loaded from the store, the message goes out, and nothing of the filter
// starts, whether or not another instance runs.
#include <gtest/gtest.h>

#include <memory>

#include "app/main_frame.h"
#include "app/startup.h"
#include "archive/archive_services.h"
#include "archive/recovery.h"
#include "archive/recovery_view.h"
#include "archive/report_mail.h"
#include "core/account_profile.h"
#include "core/own_marks.h"
#include "core/program_state.h"
#include "mailcheck/progress_view.h"
#include "platform/atomic_file.h"
#include "platform/files.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "platform/smtp_mailer.h"
#include "support/answering_recovery_view.h"
#include "support/fakes.h"
#include "support/installed_settings.h"
#include "support/peers.h"
#include "support/sample_mail.h"
#include "support/shell_fakes.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// A link to one message on the command line runs Startup as a short-lived process. It must send
// the message through the local SMTP peer to the profile's address, with the installation's
// recovered marker, and start no tray, listener or check.
TEST(RecoveryLinkProcessTest, ALinkRecoversItsMessageAndStartsNothingElse) {
    test::SmtpPeer peer;
    // Each case gets a fresh folder and store, so the only thing the two runs share is the peer,
    // which gathers the mail from both.
    for (const bool other_instance : {false, true}) {
        SCOPED_TRACE(other_instance ? "filter running" : "no filter running");
        test::TempDir dir;
        const std::string spam = dir.file("spam");
        SettingsStore store(dir.file("settings.ini"));
        Secrets secrets(nullptr, [](const std::string&) {});
        // An empty string means the installed-filter settings were saved without error.
        ASSERT_EQ(test::save_installed_filter(store, spam), "");
        AccountProfile home;
        home.mail_profile = "Home";
        home.users_email = "me@home.test";
        home.smtp_server = "127.0.0.1";
        // The profile's SMTP server is the peer running in this test, reached on its local port.
        home.smtp_port = std::to_string(peer.port());
        ASSERT_TRUE(write_account_profile(store, secrets, 1, home));
        ASSERT_TRUE(make_private_dirs(spam, nullptr));
        test::write_file(spam + "/abcdqf_uniq77.eml", test::spam_message());
        // The index entry names the message id and the mail profile "Home" that the recovery sends
        // through.
        test::write_file(spam + "/index2.txt", "qfstartmsg\r\nabcdqf_uniq77\r\nHome\r\nx\r\ny\r\nz\r\n");

        test::TestMain t;
        Main& m = t.m;
        m.store = &store;
        m.secrets = &secrets;
        test::FakeWindow window;
        test::FakeTray tray;
        test::FakeCheck check;
        test::FakeSetup setup;
        test::FakeInstance instance;
        instance.other_running = other_instance;
        MainFrame frame(m, window, tray, check, setup, store, FramePlatform{});
        test::AnsweringView view;
        Recovery recovery(m, view, [] { return std::make_unique<SmtpMailer>(); });
        SpamReport report(m, [] { return std::make_unique<SmtpMailer>(); });
        RecoveringArchiveServices archive(recovery, report);
        StartupPlatform platform;
        // The link URL carries the same id as the archive file in the spam folder.
        platform.command_line = "quillfen://abcdqf_uniq77/";
        platform.file_exists = [](const std::string& p) { return FileExists(p); };
        Startup startup(m, window, frame, instance, store, archive, setup, platform);

        EXPECT_EQ(startup.run(), StartupOutcome::short_lived);
        // The count of sent mails depends on whether another instance runs. The last mail is
        // always the recovery, sent to the profile's own address.
        const size_t sent = other_instance ? 2u : 1u;
        ASSERT_EQ(peer.received().size(), sent) << (view.messages.empty() ? "" : view.messages[0]);
        EXPECT_EQ(peer.received().back().rcpt_to, std::vector<std::string>{"me@home.test"});
        const std::string marker(own_marks(m).recovered_marker);
        // The marker is 16 characters, read from the installation's settings rather than made up
        // for this process, and it appears in the sent mail.
        ASSERT_EQ(marker.size(), 16u);
        EXPECT_EQ(store.get_setting("Global", "recovered_marker"), marker)
            << "the marks are the installation's";
        EXPECT_NE(peer.received().back().data.find(marker), std::string::npos);
        // The recovery asks exactly one question, which the answering view answers.
        EXPECT_EQ(view.questions.size(), 1u);
        EXPECT_EQ(view.progress_.placed_over, view.screen_rect());
        EXPECT_FALSE(tray.shown);
        EXPECT_TRUE(instance.listening.empty());
        EXPECT_TRUE(instance.raised.empty());
        // Nothing of the filter starts: no tray, no listening, no raising of another instance and
        // no mail check.
        EXPECT_EQ(check.checks, 0);
    }
}

}  // namespace
}  // namespace qf
