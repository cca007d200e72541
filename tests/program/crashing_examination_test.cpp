// The real program against a Dovecot mailbox that holds a spam message, a message whose
// examination crashes the program, and a clean message. The program is its test-only build whose
// examination of the message that holds a crash mark overflows the stack (tests/tools/
// crashing_examination.cpp), as a crafted To: header once made GMime's address reader do. The
// first start dies on that message before it deletes anything; the second deletes the spam, goes
// past the message (which stays on the server, recorded without examination), checks the clean
// one, and tells the user in a desktop notification.
#include <gtest/gtest.h>
#include <signal.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/account_profile.h"
#include "core/numbered_lists.h"
#include "mailcheck/check_cycle.h"
#include "platform/examination_mark.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "support/account_samples.h"
#include "support/installed_settings.h"
#include "support/peers.h"
#include "support/private_home.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

// Put into the To: display name of kCrashing and passed to the program as QUILLFEN_TEST_CRASH_MARK
// below, so only the second message in the mailbox carries it.
constexpr const char* kCrashMark = "quillfen-test-crash-3e91";

// Its sender is put on the known bad senders below, so this message is spam by its sender alone
// and is the one the second start deletes.
const std::string kSpam =
    "From: \"Spam Sender\" <spam@spam.test>\r\nTo: alice@home.test\r\nSubject: Cheap watches\r\n"
    "Message-ID: <w1@spam.test>\r\n\r\nBuy now, cheap watches.\r\n";
const std::string kCrashing =
    std::string("From: Friend <friend@example.test>\r\nTo: \"") + kCrashMark +
    "\" <alice@home.test>\r\nSubject: Minutes\r\nMessage-ID: <m2@example.test>\r\n\r\n"
    "The minutes of the meeting.\r\n";
const std::string kClean =
    "From: Friend <friend@example.test>\r\nTo: alice@home.test\r\nSubject: Lunch\r\n"
    "Message-ID: <l3@example.test>\r\n\r\nSee you at lunch.\r\n";

// Polls condition at most every 50 ms and throws away the program's merged output.
// waitForReadyRead also lets QProcess notice that the process ended, which the state() condition
// used for the first start depends on. Returns false once ms have passed without the condition
// holding.
bool wait_until(QProcess& program, const std::function<bool()>& condition, int ms) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        program.waitForReadyRead(50);
        program.readAll();
    }
    return true;
}

// Only .eml files count, because the spam folder also holds log.txt, index2.txt and the
// examination mark file.
std::vector<std::string> archive_files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".eml") names.push_back(e.path().filename().string());
    return names;
}

TEST(CrashingExaminationTest, TheSecondStartDeletesTheSpamAndGoesPastTheMessageThatCrashedTheFirst) {
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.running()) << "dbus-daemon could not be started";
    test::NotificationRecorder service(bus.address());
    ASSERT_TRUE(service.ready()) << "the notification service did not come up";
    test::Pop3Peer peer;
    // The order fixes the numbering: spam is message 1, the crashing one is 2 and the clean one is
    // 3, which the "Analyzing Message 2 of 3" check relies on.
    for (const std::string& message : {kSpam, kCrashing, kClean}) peer.drop_message("alice", message);

    test::TempDir home;
    const std::string spam = home.file("spam");
    {
        SettingsStore store(test::make_private_home(home));
        Secrets secrets(nullptr, [](const std::string&) {});
        // debug turns on the log.txt that the test reads, dial_up no lets checks run, and the two
        // look-up settings are switched off.
        ASSERT_EQ(test::save_installed_filter(store, spam,
                                              {{"debug", "yes"},
                                               {"check_frequency", "60"},
                                               {"dial_up", "no"},
                                               {"lookup_urls", "no"},
                                               {"use_blacklist", "no"}}),
                  "");
        ASSERT_TRUE(write_numbered_list(store, NumberedList::known_bad_senders, {"spam@spam.test"}));
        ASSERT_TRUE(write_account_profile(store, secrets, 1, test::loopback_account(peer.port())));
    }

    QProcessEnvironment env = test::private_home_environment(home);
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(bus.address()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUILLFEN_TEST_CRASH_MARK", kCrashMark);
    // Each call starts a fresh process with the same environment. Merged channels let wait_until
    // drain its output and error text together.
    const auto start = [&env] {
        auto program = std::make_unique<QProcess>();
        program->setProcessEnvironment(env);
        program->setProcessChannelMode(QProcess::MergedChannels);
        program->start(QF_CRASHING_EXAMINATION_PROGRAM, {});
        return program;
    };
    const auto log = [&] { return test::read_file(spam + "/log.txt"); };

    // The first start: its first check (twelve seconds on) crashes on the second message, before
    // anything was deleted.
    {
        const auto program = start();
        ASSERT_TRUE(program->waitForStarted(10000));
        // This waits only for the process to stop; the CrashExit check below is what tells a crash
        // from a normal end.
        ASSERT_TRUE(wait_until(
            *program, [&] { return program->state() == QProcess::NotRunning; }, 90000))
            << "the examination did not crash the program\n"
            << log();
        EXPECT_EQ(program->exitStatus(), QProcess::CrashExit);
    }
    EXPECT_NE(log().find("Analyzing Message 2 of 3"), std::string::npos) << log();
    // The profile loop never finished. Together with the unchanged mailbox, this shows that
    // nothing was deleted before the crash.
    EXPECT_EQ(log().find("done with profile loop"), std::string::npos);
    EXPECT_EQ(peer.mailbox("alice"), (std::vector<std::string>{kSpam, kCrashing, kClean}));
    // The mark left by the crashed start holds the signal and the server id of the message being
    // examined. That id is what the log, the index and the notice of the second start must name.
    const MarkLeft left = read_mark_text(test::read_file(spam + "/" + std::string(kExaminationMarkFileName)));
    ASSERT_EQ(left.state, MarkLeft::State::crashed);
    EXPECT_EQ(left.signal, SIGSEGV);
    const std::string crashed_id = left.message.server_id;

    // The second start checks the whole mailbox.
    const auto program = start();
    ASSERT_TRUE(program->waitForStarted(10000));
    ASSERT_TRUE(wait_until(
        *program, [&] { return log().find("done with profile loop") != std::string::npos; }, 90000))
        << "the second start did not end its check\n"
        << log();
    // Only the spam is gone; the message that crashed the first start stays on the server along
    // with the clean one.
    EXPECT_EQ(peer.mailbox("alice"), (std::vector<std::string>{kCrashing, kClean}));
    EXPECT_EQ(archive_files(spam).size(), 1U) << "the spam is archived";
    EXPECT_NE(log().find("Skipping message - examining it made Quillfen crash before: " + crashed_id +
                         " - recorded without examination, it stays on the server"),
              std::string::npos)
        << log();
    const std::string index = test::read_file(spam + "/index2.txt");
    // The crashed id, followed by qf_uniq at the start of an index line, shows the message was
    // recorded without being examined.
    EXPECT_NE(index.find("\n" + crashed_id + "qf_uniq"), std::string::npos) << index;
    EXPECT_NE(log().find("Subject: Lunch"), std::string::npos) << "the message after it was examined";

    // The title and body are joined by "|" and matched against the end of each recorded call after
    // " 0 ", so the fields before that are not compared.
    const std::string notice =
        std::string(kSetAsideNoticeTitle) +
        "|Examining a message made Quillfen crash, so it was not examined again: in Home "
        "(server id " +
        crashed_id + "). It stays on the server for your mail client.";
    EXPECT_TRUE(service.wait_for([&] {
        const auto& calls = service.calls();
        return std::any_of(calls.begin(), calls.end(),
                           [&](const std::string& c) { return c.ends_with(" 0 " + notice); });
    })) << "no notice: "
        << (service.calls().empty() ? "" : service.calls().back());

    // The second start keeps running after its check. Unlike the first start, it must end normally
    // with code 0 when terminated.
    program->terminate();
    ASSERT_TRUE(program->waitForFinished(60000));
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
}

}  // namespace
}  // namespace qf
