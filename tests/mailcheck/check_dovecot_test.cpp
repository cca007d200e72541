// The whole check against Dovecot on loopback, over the program's own POP3 client: each test
// writes the mailboxes, runs checks, then reads the mailboxes back through POP3 and the spam
// folder from disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "check_rig.h"
#include "core/message_id.h"
#include "mailcheck/archive_file.h"
#include "mailcheck/check_cycle.h"
#include "mailcheck/spam_folder.h"
#include "platform/examination_mark.h"
#include "platform/files.h"
#include "platform/message_parser.h"
#include "support/peers.h"
#include "support/pop3_relay.h"
#include "support/real_program.h"

namespace qf {
namespace {

using test::message_with_attachment;
using test::plain_message;
using test::Pop3Peer;
using test::Pop3Relay;

class DovecotCheck : public ::testing::Test {
  protected:
    DovecotCheck() {
        test::use_real_client(m, folder, cycle);
        // Dovecot's ids are a message's number and its mailbox's validity value, which is the
        // time the mailbox was first read: mailboxes made in the same second would give their
        // messages the same ids, and the index (one for all accounts) knows a message by its id.
        int validity = 1000;
        for (const char* user : {"alice", "bob", "carol"})
            test::write_file(peer.maildir(user) + "/dovecot-uidlist",
                             "3 V" + std::to_string(validity++) + " N1\n");
    }

    void account(int slot, const std::string& user, const std::string& password) {
        folder.add_account(slot, user, "127.0.0.1", peer.port(), user, password);
    }
    void TearDown() override { test::print_log_if_failed(folder); }

    // The message texts of a mailbox, as POP3 gives them back.
    std::vector<std::string> mailbox(const std::string& user) { return peer.mailbox(user); }

    Pop3Peer peer{test::Pop3Options{{{"alice", "alicepw"}, {"bob", "bobpw"}, {"carol", "carolpw"}}}};
    test::RealProgram program{true};
    Main& m = program.m;
    test::CheckFolder folder;
    test::FakeCheckViews views;
    CheckCycle cycle{m, views.views()};
};

TEST_F(DovecotCheck, CleanMailStaysSpamIsArchivedRecordedListedAndDeleted) {
    const std::vector<std::string> sent{plain_message("hello"), plain_message("cheap SPAM"),
                                        plain_message("meeting", "..a dotted line\r\n.\r\nend\r\n"),
                                        message_with_attachment("SPAM with file"), plain_message("bye")};
    for (const auto& s : sent) peer.drop_message("alice", s);
    account(1, "alice", "alicepw");
    cycle.check_mail();

    EXPECT_EQ(mailbox("alice"), (std::vector<std::string>{sent[0], sent[2], sent[4]}));
    const auto ids = folder.spam_ids();
    ASSERT_EQ(ids.size(), 2U);
    EXPECT_EQ(folder.archive(ids[0] + ".eml"), sent[1]);
    EXPECT_EQ(decode_archive(folder.archive(ids[1] + ".eml")), sent[3]);
    EXPECT_EQ(folder.archives().size(), 2U);
    const auto lines = folder.index_lines();
    const auto rec = std::find(lines.begin(), lines.end(), "qfstartmsg") - lines.begin();
    ASSERT_LE(static_cast<size_t>(rec + 6), lines.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + rec + 1, lines.begin() + rec + 5),
              (std::vector<std::string>{ids[0], "alice", "Sender <sender@example.test>", "cheap SPAM"}));
    EXPECT_EQ(folder.clean_ids().size(), 3U);
    ASSERT_EQ(views.list.rows.size(), 2U);
    EXPECT_EQ(views.list.rows[0].text, ids[1]) << "the newest at the top";
    ASSERT_EQ(folder.report_lines().size(), 2U);
    EXPECT_NE(folder.report_lines()[0].find("quillfen://" + ids[0]), std::string::npos);
    EXPECT_EQ(views.tray.tip, "3 messages on server");
    EXPECT_EQ(folder.checked_before(1), "yes");

    folder.clear_log();
    const size_t index_size = folder.index_lines().size();
    cycle.check_mail();
    EXPECT_EQ(folder.count_logged("About to get raw content"), 0) << "a second check fetches nothing";
    EXPECT_EQ(folder.count_logged("Message Size:" + std::to_string(sent[0].size())), 0);
    EXPECT_EQ(folder.index_lines().size(), index_size);
    EXPECT_EQ(mailbox("alice").size(), 3U);
}

TEST_F(DovecotCheck, AWrongPasswordSkipsOnlyItsAccountAndTheBoxShowsAsTheLogOnRulesSay) {
    peer.drop_message("alice", plain_message("SPAM"));
    peer.drop_message("bob", plain_message("for bob"));
    account(1, "alice", "wrong");
    account(2, "bob", "bobpw");
    cycle.check_mail();  // automatic: the box shows for the first failed log-on of the run
    ASSERT_EQ(views.window.connection_errors.size(), 1U);
    EXPECT_NE(views.window.connection_errors[0].find("for your alice account.\r\rError: Login failed: "),
              std::string::npos);
    EXPECT_EQ(folder.clean_ids().size(), 1U) << "bob's account was still checked";
    EXPECT_EQ(folder.checked_before(1), "0");
    EXPECT_EQ(folder.checked_before(2), "yes");
    EXPECT_EQ(mailbox("alice").size(), 1U);

    cycle.check_mail();
    EXPECT_EQ(views.window.connection_errors.size(), 1U) << "not again on a later automatic check";
    m.schedule.manual_check = true;
    cycle.check_mail();
    EXPECT_EQ(views.window.connection_errors.size(), 2U) << "always on a manual check";
}

TEST_F(DovecotCheck, A71MessageFirstCheckExaminesOnlyTheNewest35AndHugeMessagesAreNotFetched) {
    for (int i = 1; i <= 71; ++i) {
        peer.drop_message("alice", plain_message("a" + std::to_string(i)));
        peer.drop_message("bob", plain_message("b" + std::to_string(i)));
    }
    // Exactly 200000 bytes, and one byte less.
    const auto sized = [](size_t size) {
        std::string msg = plain_message("SPAM huge", "");
        while (msg.size() + 1000 <= size) msg += std::string(998, 'x') + "\r\n";
        return msg + std::string(size - msg.size() - 2, 'x') + "\r\n";
    };
    peer.drop_message("carol", sized(200000));
    peer.drop_message("carol", sized(199999));
    account(1, "alice", "alicepw");
    account(2, "bob", "bobpw");
    account(3, "carol", "carolpw");
    folder.store.save_setting("Profile2", "checked_before", "yes");
    cycle.check_mail();

    EXPECT_EQ(
        folder.count_logged("Skipping message - large_new_inbox is true + is not one of last 35 messages"),
        36);
    EXPECT_EQ(folder.count_logged("About to get raw content"), 35 + 71 + 1);
    EXPECT_TRUE(folder.logged("Message Size:200000"));
    EXPECT_EQ(folder.clean_ids().size(), 71U + 71U + 1U);
    EXPECT_EQ(mailbox("carol").size(), 1U) << "the smaller one was fetched and found spam";
    EXPECT_EQ(mailbox("carol")[0].size(), 200000U);
    EXPECT_EQ(mailbox("alice").size(), 71U);
}

// A message whose examination crashed the last run is neither examined nor fetched (not even read
// ahead with the messages around it), and stays on the server.
TEST_F(DovecotCheck, AMessageACrashEndedTheLastRunOnIsNeverFetched) {
    Pop3Relay relay(peer.port());
    const std::vector<std::string> sent{plain_message("SPAM one"), plain_message("SPAM two"),
                                        plain_message("three")};
    for (const auto& text : sent) peer.drop_message("alice", text);
    folder.add_account(1, "alice", "127.0.0.1", relay.port(), "alice", "alicepw");
    // Dovecot's id of the second message: its number and the mailbox's validity value, in hex.
    const MarkedMessage crashed{"alice@127.0.0.1:" + std::to_string(relay.port()), "00000002000003e8"};
    test::write_file(folder.spam + "/" + std::string(kExaminationMarkFileName),
                     mark_record_text('C', 11, crashed, {}));
    cycle.check_mail();

    for (const std::string& c : relay.commands) {
        EXPECT_FALSE(c.starts_with("RETR 2") || c.starts_with("TOP 2 ")) << c;
    }
    EXPECT_EQ(mailbox("alice"), (std::vector<std::string>{sent[1], sent[2]}));
    EXPECT_TRUE(folder.logged("Skipping message - examining it made Quillfen crash before: " +
                              crashed.server_id + " - recorded without examination, it stays on the server"));
}

TEST_F(DovecotCheck, PurgeDeletesWithoutAFileOrRecordOnlyWhileThePurgeSettingIsOn) {
    peer.drop_message("alice", plain_message("PURGE first"));
    account(1, "alice", "alicepw");
    m.settings.purge_option = true;
    cycle.check_mail();
    EXPECT_TRUE(mailbox("alice").empty());
    EXPECT_TRUE(folder.archives().empty());
    EXPECT_TRUE(folder.index_lines().empty());
    EXPECT_TRUE(views.list.rows.empty());

    const std::string second = plain_message("PURGE second");
    peer.drop_message("alice", second);
    m.settings.purge_option = false;
    cycle.check_mail();
    EXPECT_TRUE(mailbox("alice").empty());
    ASSERT_EQ(folder.archives().size(), 1U);
    EXPECT_EQ(folder.archive(folder.archives()[0]), second);
    EXPECT_EQ(folder.spam_ids().size(), 1U);
    EXPECT_EQ(views.list.rows.size(), 1U);
}

TEST_F(DovecotCheck, CancelDuringMessage5Of20OfTheSecondAccount) {
    peer.drop_message("alice", plain_message("a1"));
    for (int i = 1; i <= 20; ++i)
        peer.drop_message("bob", plain_message(i % 2 ? "SPAM b" + std::to_string(i) : "b"));
    peer.drop_message("carol", plain_message("SPAM c"));
    account(1, "alice", "alicepw");
    account(2, "bob", "bobpw");
    account(3, "carol", "carolpw");
    views.progress.on_label = [&](const std::string& label) {
        if (label == "Analyzing Message 5 of 20") cycle.cancel_check();
    };
    cycle.check_mail();
    EXPECT_TRUE(folder.logged("Check cancelled by user"));
    EXPECT_EQ(mailbox("bob").size(), 17U) << "spam 1, 3 and 5 deleted, made final by the close";
    EXPECT_EQ(mailbox("carol").size(), 1U) << "the third account was not looked at";
    EXPECT_EQ(folder.spam_ids().size(), 3U);
    EXPECT_EQ(folder.checked_before(2), "0");
    EXPECT_EQ(folder.checked_before(3), "0");
    EXPECT_EQ(folder.checked_before(1), "yes");
}

TEST_F(DovecotCheck, AFullSpamFolderKeepsTheSpamOnTheServer) {
    const std::string big = plain_message("SPAM big", std::string(60000, 'y') + "\r\n");
    peer.drop_message("alice", big);
    account(1, "alice", "alicepw");
    {
        test::FileSizeLimit limit(32768);
        cycle.check_mail();
    }
    EXPECT_EQ(mailbox("alice"), (std::vector<std::string>{big}));
    EXPECT_TRUE(folder.archives().empty());
    EXPECT_EQ(folder.spam_ids().size(), 1U);
}

// Two spam messages from one sender: one whose Subject repeats "qf_uniq" 27000 times (folded; the
// message stays under the 200000 bytes the check fetches), one whose Subject is the server id the
// next message of the mailbox gets. Both are archived and recorded; the next check reads the index
// without keeping either Subject, and looks at the next message as the new mail it is.
TEST_F(DovecotCheck, SpamSubjectsNeitherFillTheIndexNorHideALaterMessage) {
    cycle.set_scorer([](Main& mm, ScoringContext&) {
        if (mm.message.message_from.find("spammer@") != std::string::npos) add_points(mm, 5000);
    });
    const auto message = [](const std::string& from, const std::string& subject) {
        return "From: " + from + "\r\nTo: alice@example.test\r\nSubject: " + subject + "\r\n\r\nHello.\r\n";
    };
    std::string repeated = "Cheap";
    for (int i = 0; i < 27000; ++i) repeated += (i % 100 == 0 ? "\r\n " : "") + std::string(kUniqMarker);
    const std::string crafted = message("spammer@example.test", repeated);
    ASSERT_LT(crafted.size(), static_cast<size_t>(kNotFetchedFrom));
    // Dovecot's id of a message: its number and the mailbox's validity (1000), eight hex digits each.
    const std::string third_id = "00000003000003e8";
    peer.drop_message("alice", crafted);
    peer.drop_message("alice", message("spammer@example.test", third_id));
    account(1, "alice", "alicepw");
    cycle.check_mail();
    ASSERT_EQ(folder.spam_ids().size(), 2U);
    EXPECT_TRUE(mailbox("alice").empty());
    const auto lines = folder.index_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), third_id), lines.end()) << "the Subject is in the index";
    // The Subject is recorded cut to its field's bound.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("Cheap") && l.size() <= kIndexSubjectBytes && l.size() + 8 > kIndexSubjectBytes;
    }));

    const std::string later = message("friend@example.test", "Lunch?");
    peer.drop_message("alice", later);
    folder.clear_log();
    cycle.check_mail();
    EXPECT_TRUE(folder.logged("Verdict: Clean"));
    const auto clean = folder.clean_ids();
    ASSERT_EQ(clean.size(), 1U);
    EXPECT_TRUE(clean[0].starts_with(third_id + std::string(kUniqMarker))) << clean[0];
    EXPECT_EQ(mailbox("alice"), (std::vector<std::string>{later}));
    // The index in memory holds the three id lines and the clean record's filler lines.
    EXPECT_LE(m.index.message_index.size(), 5U);

    folder.clear_log();
    cycle.check_mail();
    EXPECT_TRUE(folder.logged("Already Looked at / Not Filtering: " + third_id));
    EXPECT_FALSE(folder.logged("Verdict: Clean"));
}

// An error inside one message's examination: the session is still ended with QUIT, so the
// deletion made before it is final and agrees with the records; the next account is checked.
TEST_F(DovecotCheck, AnErrorInOneMessageEndsTheSessionWithQuitAndTheNextAccountIsChecked) {
    const std::vector<std::string> alice{plain_message("SPAM one"), plain_message("THROW"),
                                         plain_message("hello")};
    for (const auto& s : alice) peer.drop_message("alice", s);
    peer.drop_message("bob", plain_message("SPAM bob"));
    account(1, "alice", "alicepw");
    account(2, "bob", "bobpw");
    cycle.check_mail();
    EXPECT_TRUE(folder.logged("Error: Overflow"));
    EXPECT_EQ(mailbox("alice"), (std::vector<std::string>{alice[1], alice[2]}));
    EXPECT_TRUE(mailbox("bob").empty());
    const auto ids = folder.spam_ids();
    ASSERT_EQ(ids.size(), 2U);
    for (const auto& id : ids) EXPECT_TRUE(FileExists(archive_path(folder.spam, id))) << id;
    EXPECT_EQ(folder.checked_before(1), "0");
    EXPECT_EQ(views.progress.hidden, 1);
}

// Through a relay that keeps Dovecot from ever seeing CAPA, the program asked to close while CAPA's
// answer is still waited for: QUIT's answer is QUIT's own, so the deletions Dovecot made in that
// session (of spam an earlier check archived, whose session was cut before QUIT) count as made,
// and the check is not taken for a lost connection.
TEST_F(DovecotCheck, AnExitWhileCapaIsUnansweredTakesQuitsAnswerAsQuits) {
    Pop3Relay relay(peer.port());
    const std::vector<std::string> spam{plain_message("SPAM one"), plain_message("SPAM two"),
                                        plain_message("SPAM three")};
    for (const auto& text : spam) peer.drop_message("alice", text);
    folder.add_account(1, "alice", "127.0.0.1", relay.port(), "alice", "alicepw");
    relay.on_command = [](const std::string& c) {
        return c == "QUIT" ? Pop3Relay::Action::cut_before : Pop3Relay::Action::forward;
    };
    cycle.check_mail();
    ASSERT_EQ(mailbox("alice"), spam) << "no QUIT, no deletion";
    ASSERT_EQ(folder.archives().size(), 3U);

    const std::vector<std::string> clean{plain_message("four"), plain_message("five"), plain_message("six")};
    for (const auto& text : clean) peer.drop_message("alice", text);
    relay.on_command = [&](const std::string& c) {
        if (c != "CAPA") return Pop3Relay::Action::forward;
        m.schedule.exit_after_check = "closing";
        views.progress.set_cancel_state(kCancelYes);
        return Pop3Relay::Action::swallow;
    };
    folder.clear_log();
    cycle.check_mail();

    EXPECT_NE(std::find(relay.commands.begin(), relay.commands.end(), "NOOP"), relay.commands.end());
    EXPECT_EQ(mailbox("alice"), clean);
    EXPECT_EQ(views.list.rows.size(), 3U) << "the deletions count as made";
    EXPECT_EQ(folder.report_lines().size(), 3U);
    EXPECT_TRUE(folder.logged("popmain_onclosed event"));
    EXPECT_FALSE(folder.logged("Failure: Connection closed by server"));
    EXPECT_FALSE(
        folder.logged("Check of alice failed: the connection was lost during the check "
                      "(Connection closed by server)"));
    EXPECT_EQ(folder.archives().size(), 3U);
}

// Through a relay to Dovecot, the connection is cut after a deletion's answer, or at QUIT before
// Dovecot has it or just after it answered: the check of the account failed and says so, and is
// not marked as checked. Dovecot made the deletions only where it had QUIT; the next check deletes
// what is left, or finds it gone, and lists and reports each message once, with nothing archived
// twice.
TEST_F(DovecotCheck, AConnectionCutDuringTheDeletionsOrAtQuitIsAFailedCheckAndLosesNothing) {
    struct Case {
        const char* user;
        const char* password;
        const char* at;
        Pop3Relay::Action action;
        bool made;  // Dovecot made the deletions
    };
    const std::vector<Case> cases = {
        {"alice", "alicepw", "DELE 2", Pop3Relay::Action::cut_after_answer, false},
        {"bob", "bobpw", "QUIT", Pop3Relay::Action::cut_before, false},
        {"carol", "carolpw", "QUIT", Pop3Relay::Action::cut_before_answer, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.at) + " for " + c.user);
        const std::vector<std::string> sent{plain_message("SPAM one"), plain_message("SPAM two"),
                                            plain_message("hello"), plain_message("SPAM four")};
        for (const auto& text : sent) peer.drop_message(c.user, text);
        Pop3Relay relay(peer.port());
        test::CheckFolder box;
        test::RealProgram run{true};
        test::FakeCheckViews seen;
        CheckCycle check{run.m, seen.views()};
        test::use_real_client(run.m, box, check);
        box.add_account(1, c.user, "127.0.0.1", relay.port(), c.user, c.password);
        relay.on_command = [&c](const std::string& command) {
            return command == c.at ? c.action : Pop3Relay::Action::forward;
        };
        check.check_mail();

        const std::string failed =
            std::string("Last check of \u2068") + c.user +
            "\u2069 failed: \u2068the connection was lost during the check (Connection closed by server)\u2069";
        EXPECT_EQ(seen.window.failed_checks, failed);
        // The reason is too long for the tray's tip, which names the account.
        EXPECT_EQ(seen.tray.tip, std::string("4 messages on server\nLast check failed: \u2068") + c.user +
                                     "\u2069 (the main window says why)");
        EXPECT_LE(box.count_logged("Failure: Connection closed by server"), 1);
        EXPECT_EQ(box.checked_before(1), "0");
        EXPECT_TRUE(seen.list.rows.empty()) << "no deletion was confirmed";
        EXPECT_EQ(mailbox(c.user), c.made ? std::vector<std::string>{sent[2]} : sent);
        EXPECT_EQ(box.archives().size(), 3U);

        relay.on_command = nullptr;
        check.check_mail();
        EXPECT_EQ(mailbox(c.user), std::vector<std::string>{sent[2]});
        EXPECT_EQ(seen.window.failed_checks, "");
        EXPECT_EQ(seen.tray.tip, "1 message on server");
        EXPECT_EQ(box.checked_before(1), "yes");
        EXPECT_EQ(seen.list.rows.size(), 3U);
        EXPECT_EQ(box.report_lines().size(), 3U);
        EXPECT_EQ(box.archives().size(), 3U);
        EXPECT_EQ(box.spam_ids().size(), 3U);
        test::print_log_if_failed(box);
    }
}

}  // namespace
}  // namespace qf
