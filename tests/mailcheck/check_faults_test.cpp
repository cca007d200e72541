// The whole check over the program's own POP3 client against a scripted server that misbehaves:
// a body that cannot be fetched, a connection cut in the middle of a message, a server that lies
// about its count, sizes and ids. Afterwards the test looks at what the server deleted.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "app/startup_index.h"
#include "check_rig.h"
#include "mailcheck/check_cycle.h"
#include "platform/message_parser.h"
#include "support/pop3_harness.h"
#include "support/scripted_pop3_server.h"

namespace qf {
namespace {

using test::plain_message;
using test::ScriptedPop3Server;
using Reply = ScriptedPop3Server::Reply;

class ScriptedCheck : public ::testing::Test {
  protected:
    ScriptedCheck() {
        test::use_real_client(m, folder, cycle);
        folder.add_account(1, "Home", "127.0.0.1", server.port(), server.user, server.password);
    }
    void TearDown() override { test::print_log_if_failed(folder); }
    // The answer of a server that stalled in message `n`, then finishes it when QUIT comes behind
    // it and ends the session, making its deletions.
    std::optional<Reply> finish_then_quit(int n) {
        auto bye = server.standard("QUIT");
        bye->bytes =
            "+OK\r\n" + ScriptedPop3Server::stuffed(server.messages[static_cast<size_t>(n) - 1]) + bye->bytes;
        return bye;
    }
    bool sent(const std::string& command) const {
        return std::find(server.commands.begin(), server.commands.end(), command) != server.commands.end();
    }

    test::LiveMain live;
    Main& m = live.m;
    ScriptedPop3Server server;
    test::CheckFolder folder;
    test::FakeCheckViews views;
    CheckCycle cycle{m, views.views()};
};

TEST_F(ScriptedCheck, SpamKnownOnlyByItsHeaderIsNeverDeleted) {
    m.settings.purge_option = true;
    server.messages = {plain_message("SPAM one"), plain_message("PURGE two")};
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c.rfind("RETR ", 0) == 0) return Reply{"-ERR Message is being delivered\r\n"};
        return server.standard(c);
    };
    cycle.check_mail();
    EXPECT_TRUE(sent("TOP 1 0"));
    EXPECT_TRUE(sent("TOP 2 0"));
    EXPECT_FALSE(sent("DELE 1"));
    EXPECT_FALSE(sent("DELE 2"));
    EXPECT_TRUE(sent("QUIT"));
    EXPECT_TRUE(server.deleted.empty());
    EXPECT_EQ(folder.spam_ids().size(), 2U);
    EXPECT_TRUE(folder.archives().empty());
    EXPECT_TRUE(views.list.rows.empty());
}

TEST_F(ScriptedCheck, AConnectionCutDuringADownloadRecordsNothingAndTheNextCheckExaminesIt) {
    server.messages = {plain_message("hello"), plain_message("SPAM cut"), plain_message("third")};
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "RETR 2") return Reply{"+OK\r\nSubject: SPAM cut\r\n\r\nhalf of it", true};
        return server.standard(c);
    };
    cycle.check_mail();
    EXPECT_EQ(folder.clean_ids().size(), 1U);
    EXPECT_TRUE(folder.spam_ids().empty());
    EXPECT_TRUE(folder.archives().empty());
    EXPECT_FALSE(sent("TOP 2 0"));
    EXPECT_FALSE(sent("UIDL 3"));
    EXPECT_EQ(folder.checked_before(1), "0");
    EXPECT_TRUE(server.deleted.empty());

    server.handler = nullptr;
    cycle.check_mail();
    EXPECT_EQ(server.deleted, (std::set<int>{2}));
    ASSERT_EQ(folder.archives().size(), 1U);
    EXPECT_EQ(folder.archive(folder.archives()[0]), server.messages[1]);
    EXPECT_EQ(folder.clean_ids().size(), 2U);
    EXPECT_EQ(folder.checked_before(1), "yes");
}

// A server that announces 40000 messages but has four, gives one a negative size and one an
// absurd size, and the same id to the last two.
TEST_F(ScriptedCheck, ALyingServerLosesNoMessage) {
    folder.store.save_setting("Profile1", "checked_before", "yes");
    server.messages = {plain_message("SPAM negative"), plain_message("SPAM absurd"),
                       plain_message("SPAM twin one"), plain_message("SPAM twin two")};
    server.uidls = {"neg", "absurd", "twin", "twin"};
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "STAT") return Reply{"+OK 40000 4000000\r\n"};
        if (c == "LIST 1") return Reply{"+OK 1 -5\r\n"};
        if (c == "LIST 2") return Reply{"+OK 2 99999999999999\r\n"};
        return server.standard(c);
    };
    cycle.check_mail();
    EXPECT_TRUE(folder.logged("Message count: 40000"));
    EXPECT_TRUE(folder.logged("Failure: Unexpected reply from server"));
    EXPECT_TRUE(folder.logged("Message Size:2147483647"));
    EXPECT_FALSE(sent("RETR 2"));
    EXPECT_TRUE(sent("UIDL 5"));
    EXPECT_FALSE(sent("UIDL 6"));
    EXPECT_EQ(server.deleted, (std::set<int>{1, 3, 4}));
    const auto files = folder.archives();
    ASSERT_EQ(files.size(), 3U);
    std::set<std::string> kept;
    for (const auto& f : files) kept.insert(folder.archive(f));
    EXPECT_EQ(kept, (std::set<std::string>{server.messages[0], server.messages[2], server.messages[3]}));
    EXPECT_EQ(folder.spam_ids().size(), 3U);
    EXPECT_EQ(folder.clean_ids().size(), 1U);
    EXPECT_EQ(m.schedule.messages_on_server, 40000 - 3);
}

// A server that stalls in the middle of a message after a spam message in the same session, and
// never answers QUIT behind it (it answers in order). Archived spam is deleted a batch at a time,
// once its archive files and records are on disk: the session is gone before its batch ends, so
// the first message stays on the server, archived and recorded. Nothing may say that message is
// gone, the stalled one is not judged, and the next check against a healthy server deletes the
// first and examines the second.
TEST_F(ScriptedCheck, AStallAfterASpamMessageIsNeitherADeletionNorAVerdict) {
    server.messages = {plain_message("SPAM first"), plain_message("SPAM stalls"), plain_message("hello")};
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "RETR 2") return Reply{"+OK 500 octets\r\nSubject: SPAM stalls\r\n\r\nhalf of i"};
        if (c == "QUIT") return std::nullopt;
        return server.standard(c);
    };
    cycle.check_mail();
    EXPECT_FALSE(sent("DELE 1")) << "no deletion is asked for on a session that is gone";
    EXPECT_TRUE(sent("QUIT")) << "the session's end is asked for behind the stalled download";
    EXPECT_FALSE(sent("TOP 2 0")) << "a stall is not a refusal: no header-only verdict";
    EXPECT_FALSE(sent("UIDL 3"));
    EXPECT_TRUE(server.deleted.empty());
    // Archived and recorded, but neither listed nor reported nor counted as gone.
    ASSERT_EQ(folder.archives().size(), 1U);
    EXPECT_EQ(folder.spam_ids().size(), 1U);
    EXPECT_TRUE(folder.clean_ids().empty());
    EXPECT_TRUE(views.list.rows.empty());
    EXPECT_TRUE(folder.report_lines().empty());
    EXPECT_EQ(m.schedule.messages_on_server, 3);
    EXPECT_EQ(folder.checked_before(1), "0");
    EXPECT_TRUE(folder.logged("Failure: getting message content timed out"));
    EXPECT_TRUE(folder.logged("Archived and recorded - the next check deletes it on the server: " +
                              folder.spam_ids()[0]));

    server.handler = nullptr;
    server.commands.clear();
    cycle.check_mail();
    EXPECT_EQ(server.deleted, (std::set<int>{1, 2}));
    EXPECT_FALSE(sent("RETR 1")) << "an archived message is not fetched again";
    EXPECT_EQ(folder.archives().size(), 2U);
    EXPECT_EQ(folder.spam_ids().size(), 2U);
    EXPECT_EQ(folder.clean_ids().size(), 1U);
    EXPECT_EQ(views.list.rows.size(), 2U);
    EXPECT_EQ(folder.report_lines().size(), 2U);
    EXPECT_EQ(m.schedule.messages_on_server, 1);
    EXPECT_EQ(folder.count_logged("Message archived before is still on the server - deleting it again: " +
                                  folder.spam_ids()[0]),
              1);
}

// Two accounts, the first on a server that stalls in the middle of a message: its session still
// ends with QUIT, its spam before the stall stays archived and recorded for the next check to
// delete, and the second account is checked as usual.
TEST_F(ScriptedCheck, AStallOnOneAccountStillEndsItsSessionAndTheNextAccountIsChecked) {
    ScriptedPop3Server second;
    second.messages = {plain_message("SPAM elsewhere")};
    second.uidls = {"work1"};
    folder.add_account(2, "Work", "127.0.0.1", second.port(), second.user, second.password);
    server.messages = {plain_message("SPAM first"), plain_message("SPAM stalls")};
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "RETR 2") return std::nullopt;
        // This one finishes the message before it ends the session.
        if (c == "QUIT") return finish_then_quit(2);
        return server.standard(c);
    };
    cycle.check_mail();
    EXPECT_TRUE(sent("QUIT"));
    EXPECT_FALSE(sent("DELE 1"));
    EXPECT_TRUE(server.deleted.empty());
    EXPECT_EQ(second.deleted, (std::set<int>{1}));
    EXPECT_EQ(views.list.rows.size(), 1U);
    EXPECT_EQ(folder.spam_ids().size(), 2U);
    EXPECT_EQ(m.schedule.messages_on_server, 2);

    server.handler = nullptr;
    cycle.check_mail();
    EXPECT_EQ(server.deleted, (std::set<int>{1, 2}));
    EXPECT_EQ(views.list.rows.size(), 3U);
}

// The program is asked to close while a download stalls: the wait ends at once, QUIT goes out,
// and the spam message before the stall stays archived and recorded for the next check.
TEST_F(ScriptedCheck, AnExitDuringAStallEndsTheSessionWithQuit) {
    server.messages = {plain_message("SPAM first"), plain_message("SPAM stalls"), plain_message("hello")};
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "RETR 2") {
            m.schedule.exit_after_check = "closing";
            views.progress.set_cancel_state(kCancelYes);
            return std::nullopt;
        }
        if (c == "QUIT") return finish_then_quit(2);
        return server.standard(c);
    };
    cycle.check_mail();
    EXPECT_FALSE(sent("DELE 1"));
    EXPECT_TRUE(sent("QUIT"));
    EXPECT_FALSE(sent("UIDL 3"));
    EXPECT_TRUE(server.deleted.empty());
    EXPECT_TRUE(folder.logged("Stopped waiting for the server - Quillfen is closing"));
    EXPECT_FALSE(folder.logged("Failure: getting message content timed out"));
    EXPECT_EQ(folder.spam_ids().size(), 1U) << "the stalled message is not recorded";
    EXPECT_EQ(folder.archives().size(), 1U);
    EXPECT_TRUE(views.list.rows.empty());
}

// With the whole id and size lists, the check reads each message ahead while it works on the one
// before. A download that stalls there ends the session before the spam message's batch is
// deleted: no deletion goes out, nothing says the message is gone, the stalled message is not
// judged, and the next check deletes the first and examines the second.
TEST_F(ScriptedCheck, AStallInTheMessageReadAheadHoldsBackTheDeletionBeforeIt) {
    server.serve_lists = true;
    server.messages = {plain_message("SPAM first"), plain_message("SPAM stalls"), plain_message("hello")};
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "RETR 2") return Reply{"+OK 500 octets\r\nSubject: SPAM stalls\r\n\r\nhalf of i"};
        if (c == "QUIT") return std::nullopt;
        return server.standard(c);
    };
    cycle.check_mail();
    EXPECT_TRUE(sent("RETR 2"));
    EXPECT_FALSE(sent("DELE 1"));
    EXPECT_TRUE(sent("QUIT"));
    EXPECT_FALSE(sent("RETR 3"));
    EXPECT_TRUE(server.deleted.empty());
    ASSERT_EQ(folder.archives().size(), 1U);
    EXPECT_EQ(folder.spam_ids().size(), 1U);
    EXPECT_TRUE(folder.clean_ids().empty());
    EXPECT_TRUE(views.list.rows.empty());
    EXPECT_TRUE(folder.report_lines().empty());
    EXPECT_EQ(m.schedule.messages_on_server, 3);
    EXPECT_EQ(folder.checked_before(1), "0");
    // The id came from the session's list at once: the wait is the download's own.
    EXPECT_TRUE(folder.logged("Failure: getting message content timed out"));
    EXPECT_FALSE(folder.logged("Failure: getting message id timed out"));

    server.handler = nullptr;
    server.commands.clear();
    cycle.check_mail();
    EXPECT_EQ(server.deleted, (std::set<int>{1, 2}));
    EXPECT_FALSE(sent("RETR 1")) << "an archived message is not fetched again";
    EXPECT_EQ(folder.archives().size(), 2U);
    EXPECT_EQ(folder.spam_ids().size(), 2U);
    EXPECT_EQ(folder.clean_ids().size(), 1U);
    EXPECT_EQ(views.list.rows.size(), 2U);
    EXPECT_EQ(folder.report_lines().size(), 2U);
    EXPECT_EQ(m.schedule.messages_on_server, 1);
}

// Only a message the check is going to fetch is read ahead: never one over the size limit, never
// one looked at before; and every message goes over the wire once.
TEST_F(ScriptedCheck, OnlyMessagesTheCheckFetchesAreReadAhead) {
    server.serve_lists = true;
    folder.store.save_setting("Profile1", "checked_before", "yes");
    server.messages = {plain_message("one"), plain_message("two"),
                       plain_message("big", std::string(kNotFetchedFrom, 'x') + "\r\n"),
                       plain_message("four")};
    const auto retrieved = [&] {
        std::vector<std::string> out;
        for (const auto& c : server.commands)
            if (c.rfind("RETR ", 0) == 0) out.push_back(c);
        return out;
    };
    cycle.check_mail();
    EXPECT_EQ(retrieved(), (std::vector<std::string>{"RETR 1", "RETR 2", "RETR 4"}));
    EXPECT_EQ(folder.clean_ids().size(), 4U);

    server.messages.push_back(plain_message("five"));
    server.commands.clear();
    cycle.check_mail();
    EXPECT_EQ(retrieved(), (std::vector<std::string>{"RETR 5"}));
    EXPECT_EQ(folder.clean_ids().size(), 5U);
}

// The program is asked to close while the message read ahead stalls: the deletion waiting behind
// it is given up, QUIT goes out behind the download, and a server that finishes the download and
// ends the session has made no deletion, so none is listed or counted.
TEST_F(ScriptedCheck, AnExitDuringAStallInTheMessageReadAheadListsNoDeletionThatNeverWentOut) {
    server.serve_lists = true;
    server.messages = {plain_message("SPAM first"), plain_message("SPAM stalls"), plain_message("hello")};
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "RETR 2") {
            m.schedule.exit_after_check = "closing";
            views.progress.set_cancel_state(kCancelYes);
            return std::nullopt;
        }
        if (c == "QUIT") return finish_then_quit(2);
        return server.standard(c);
    };
    cycle.check_mail();
    EXPECT_FALSE(sent("DELE 1"));
    EXPECT_TRUE(sent("QUIT"));
    EXPECT_TRUE(server.deleted.empty());
    EXPECT_TRUE(folder.logged("Stopped waiting for the server - Quillfen is closing"));
    EXPECT_EQ(folder.spam_ids().size(), 1U) << "the first is archived and recorded, the stalled one not";
    EXPECT_EQ(folder.archives().size(), 1U);
    EXPECT_TRUE(views.list.rows.empty());
    EXPECT_TRUE(folder.report_lines().empty());
    EXPECT_EQ(m.schedule.messages_on_server, 3);
}

// A server that stalls in the middle of a message read ahead: the messages that came whole before
// it are examined and recorded, and the session is given up once the server has sent nothing for
// a download's limit, with QUIT behind the download: the check is not held for the download's
// limit on top of the wait behind the messages read ahead.
TEST_F(ScriptedCheck, AStallInTheReadAheadExaminesWhatCameWholeAndEndsTheSessionAfterOneDownloadLimit) {
    server.serve_lists = true;
    server.capa = "+OK\r\nPIPELINING\r\n.\r\n";
    server.messages = {plain_message("one"),       plain_message("two"),  plain_message("three"),
                       plain_message("SPAM four"), plain_message("five"), plain_message("six")};
    bool stalled = false;
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "RETR 4") {
            stalled = true;
            return Reply{"+OK\r\nFrom: Sender <sender@example.test>\r\nSubject: SPAM four\r\n\r\nhalf of i"};
        }
        if (stalled) return std::nullopt;
        return server.standard(c);
    };
    const int64_t slept_before = live.clock.inner.slept_ms;
    cycle.check_mail();
    const int64_t held_ms = live.clock.inner.slept_ms - slept_before;

    EXPECT_TRUE(std::find(server.reads.begin(), server.reads.end(),
                          "RETR 2\r\nRETR 3\r\nRETR 4\r\nRETR 5\r\nRETR 6\r\n") != server.reads.end())
        << "the messages were read ahead in one go";
    EXPECT_EQ(folder.clean_ids().size(), 3U) << "the three that came whole were examined";
    EXPECT_TRUE(folder.spam_ids().empty()) << "the stalled one is not judged";
    EXPECT_TRUE(sent("QUIT"));
    EXPECT_TRUE(folder.logged("Failure: getting message content timed out"));
    EXPECT_EQ(folder.checked_before(1), "0");
    // The download's own limit (20 s), then the wait for QUIT's answer (5 s): not the download's
    // limit on top of the wait behind the messages read ahead (20 s more).
    EXPECT_LT(held_ms, 26000);

    server.handler = nullptr;
    cycle.check_mail();
    EXPECT_EQ(folder.clean_ids().size(), 5U);
    EXPECT_EQ(server.deleted, (std::set<int>{4}));
}

// A check of account 1 whose session ends before QUIT is answered: the server commits none of its
// deletions, so the spam it archived stays there.
void check_with_quit_unanswered(ScriptedPop3Server& server, test::CheckFolder& folder) {
    server.handler = [&server](const std::string& cmd) -> std::optional<Reply> {
        if (cmd == "QUIT") return Reply{"", true};
        return server.standard(cmd);
    };
    test::LiveMain live;
    test::FakeCheckViews views;
    CheckCycle cycle{live.m, views.views()};
    test::use_real_client(live.m, folder, cycle);
    folder.add_account(1, "Home", "127.0.0.1", server.port(), server.user, server.password);
    cycle.check_mail();
}

// A spam message whose deletion was never made final (the session ended between DELE and QUIT) is
// deleted by the next run once the server shows it is the very message archived: the same id on
// the same account, and the archive's header block, whatever size the server lists it at. A
// message whose header differs is another one under that id, and stays.
TEST(ScriptedCheckAfterAnUnfinishedSession, ArchivedSpamIsDeletedAgainOnlyWhenItsHeaderMatches) {
    struct Case {
        const char* name;
        bool lf_sizes;    // LIST counts LF line ends: never the archive's length
        bool refuse_top;  // the header is compared from the whole message instead
        bool replaced;    // the first message is another one by now, of the same length
    };
    const std::vector<Case> cases = {
        {"sizes counted with LF", true, false, false},
        {"TOP refused", true, true, false},
        {"another message under the id", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Server server;
        test::CheckFolder folder;
        server.serve_lists = true;
        server.lf_sizes = c.lf_sizes;
        server.messages = {plain_message("SPAM one"), plain_message("hello"), plain_message("SPAM three")};
        const auto sent = [&](const std::string& command) {
            return std::find(server.commands.begin(), server.commands.end(), command) !=
                   server.commands.end();
        };
        check_with_quit_unanswered(server, folder);
        ASSERT_TRUE(sent("DELE 1"));
        ASSERT_TRUE(sent("DELE 3"));
        ASSERT_TRUE(server.deleted.empty());
        ASSERT_EQ(folder.archives().size(), 2U);
        ASSERT_EQ(folder.spam_ids().size(), 2U);
        const std::vector<std::string> spam = folder.spam_ids();

        // The next run knows the messages only by their records and archive files.
        if (c.replaced) server.messages[0] = plain_message("SPAM One");
        server.commands.clear();
        server.handler = [&](const std::string& cmd) -> std::optional<Reply> {
            if (c.refuse_top && cmd.rfind("TOP ", 0) == 0) return Reply{"-ERR Unknown command.\r\n"};
            return server.standard(cmd);
        };
        test::LiveMain live;
        test::FakeCheckViews views;
        CheckCycle cycle{live.m, views.views()};
        test::use_real_client(live.m, folder, cycle);
        folder.clear_log();
        cycle.check_mail();
        EXPECT_EQ(folder.count_logged("Message archived before is still on the server - deleting it again: " +
                                      spam[1]),
                  1);
        EXPECT_EQ(sent("RETR 1"), c.refuse_top) << "fetched whole only to compare";
        EXPECT_EQ(sent("RETR 3"), c.refuse_top);
        EXPECT_EQ(folder.archives().size(), 2U) << "nothing is archived twice";
        EXPECT_EQ(folder.spam_ids().size(), 2U);
        if (c.replaced) {
            EXPECT_EQ(server.deleted, (std::set<int>{3}));
            EXPECT_TRUE(
                folder.logged("Message uid1 has a spam record, but its header on the server is not its "
                              "archive's - left on the server"));
            EXPECT_EQ(views.list.rows.size(), 1U);
        } else {
            EXPECT_EQ(server.deleted, (std::set<int>{1, 3}));
            EXPECT_EQ(folder.count_logged(
                          "Message archived before is still on the server - deleting it again: " + spam[0]),
                      1);
            EXPECT_EQ(views.list.rows.size(), 2U);
            EXPECT_EQ(folder.report_lines().size(), 2U) << "each reported once";
        }
        test::print_log_if_failed(folder);
    }
}

// A kill while a check wrote its records left the index ending part way into its last record; the
// server had dropped the connection at QUIT, so the spam the check archived is still there. The
// start-up takes the unfinished record away. The next check looks at that message again: a spam
// message keeps the archive file the killed run wrote (no second copy) and is deleted with the
// other one, each listed and reported once; a clean message is recorded once more and stays.
TEST(ScriptedCheckAfterACutOffRecord, ItsMessageIsLookedAtAgainAndArchivedSpamLeavesTheServer) {
    constexpr int kLineEnd = -1;  // at the end of the line, before its CR LF
    constexpr int kInCrLf = -2;   // between the line's CR and LF
    struct Case {
        const char* name;
        int line;  // of the last record: 0 the marker (a clean record: its id) .. 5 the received time
        int into;  // bytes into that line, or kLineEnd, kInCrLf
        bool spam_last = true;
        bool attachment = false;  // the cut-off spam message is archived encoded
    };
    const std::vector<Case> cases = {
        {"inside the marker", 0, 4},
        {"after the marker", 1, 0},
        {"inside the id line", 1, 2},
        {"inside the id's mark", 1, 8, true, true},
        {"inside the id's number", 1, 13},
        {"at the end of the id line", 1, kLineEnd},
        {"inside the id's line break", 1, kInCrLf},
        {"after the id line", 2, 0, true, true},
        {"inside the account", 2, 2},
        {"inside the From", 3, 5},
        {"inside the Subject", 4, 5, true, true},
        {"six bytes into the received time", 5, 6},
        {"six bytes into the received time, encoded archive", 5, 6, true, true},
        {"before the last line break", 5, kLineEnd},
        {"between the last CR and LF", 5, kInCrLf, true, true},
        {"a clean record, inside its id", 0, 5, false},
        {"a clean record, after its id line", 1, 0, false},
        {"a clean record, inside its mark", 1, 4, false},
        {"a clean record, after its mark", 2, 0, false},
        {"a clean record, inside its last line break", 4, kInCrLf, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Server server;
        test::CheckFolder folder;
        server.serve_lists = true;
        const std::string third =
            c.attachment ? test::message_with_attachment("SPAM three") : plain_message("SPAM three");
        server.messages =
            c.spam_last ? std::vector<std::string>{plain_message("SPAM one"), plain_message("hello"), third}
                        : std::vector<std::string>{plain_message("SPAM one"), third, plain_message("hello")};
        const std::set<int> spam_numbers = c.spam_last ? std::set<int>{1, 3} : std::set<int>{1, 2};
        check_with_quit_unanswered(server, folder);
        ASSERT_TRUE(server.deleted.empty());
        ASSERT_EQ(folder.archives().size(), 2U);
        ASSERT_EQ(folder.spam_ids().size(), 2U);
        const std::vector<std::string> spam = folder.spam_ids();
        const std::string cut_id = c.spam_last ? spam[1] : folder.clean_ids().back();
        ASSERT_TRUE(cut_id.starts_with("uid3qf_uniq"));

        // The kill: the index ends part way into its last record.
        const std::string index_path = folder.spam + "/index2.txt";
        const std::string index = test::read_file(index_path);
        const size_t record = c.spam_last ? index.rfind("qfstartmsg\r\n") : index.rfind(cut_id + "\r\n");
        ASSERT_NE(record, std::string::npos);
        size_t line = record;
        for (int k = 0; k < c.line; ++k) line = index.find("\r\n", line) + 2;
        const size_t length = index.find("\r\n", line) - line;
        const size_t cut = line + (c.into == kLineEnd  ? length
                                   : c.into == kInCrLf ? length + 1
                                                       : static_cast<size_t>(c.into));
        ASSERT_LT(cut, index.size());
        test::write_file(index_path, index.substr(0, cut));

        {
            // The start-up.
            test::LiveMain live;
            folder.attach(live.m);
            trim_message_index(live.m);
        }
        EXPECT_EQ(test::read_file(index_path), index.substr(0, record));
        EXPECT_EQ(folder.count_logged(
                      "index2.txt ends in a record cut off by an interrupted write - taking away its "
                      "last " +
                      std::to_string(cut - record) +
                      " byte(s), back to its last whole record; the next check looks at that "
                      "message again"),
                  1);

        // The next check, whose draw would give the message another number.
        server.handler = nullptr;
        test::LiveMain live;
        live.random = test::ScriptedRandom({0.25});
        test::FakeCheckViews views;
        CheckCycle cycle{live.m, views.views()};
        test::use_real_client(live.m, folder, cycle);
        folder.clear_log();
        cycle.check_mail();
        EXPECT_EQ(server.deleted, spam_numbers);
        EXPECT_EQ(folder.archives().size(), 2U) << "nothing is archived twice";
        EXPECT_EQ(folder.spam_ids(), spam);
        EXPECT_EQ(views.list.rows.size(), 2U);
        EXPECT_EQ(folder.report_lines().size(), 2U) << "each reported once";
        EXPECT_EQ(folder.count_logged("Already Looked at / Not Filtering: uid3"), 0) << "looked at again";
        if (c.spam_last) {
            EXPECT_EQ(folder.count_logged(
                          "Archive file " + cut_id +
                          ".eml already holds this message - keeping it, this message becomes " + cut_id),
                      1);
            EXPECT_EQ(folder.count_logged(
                          "Message archived before is still on the server - deleting it again: " + spam[0]),
                      1);
        } else {
            const auto clean = folder.clean_ids();
            EXPECT_EQ(std::count_if(clean.begin(), clean.end(),
                                    [](const std::string& id) { return id.starts_with("uid3qf_uniq"); }),
                      1);
            for (const std::string& id : spam)
                EXPECT_EQ(folder.count_logged(
                              "Message archived before is still on the server - deleting it again: " + id),
                          1);
        }
        EXPECT_EQ(index_whole_length(test::read_file(index_path)), test::read_file(index_path).size());
        test::print_log_if_failed(folder);
    }
}

// An index cut inside a spam record by a kill before the start-up took such records off its end:
// the check after it found the message's id on the record's lines, so the spam, archived but never
// deleted, stayed on the server; and it wrote its records behind the cut one, ending the cut line
// first. The start-up now takes the cut record away, up to the record behind it. The next check
// looks at the message again, keeps its archive file (no second copy) and deletes it; every other
// record stays whole, and the spam list keeps its rows. A record cut only between the CR and LF of
// its last line read whole to that check, which deleted its message: it is mended, and keeps its
// row.
TEST(ScriptedCheckAfterARecordCutOffInsideTheIndex, ItsArchivedSpamLeavesTheServerAndNoOtherRecordIsLost) {
    constexpr int kLineEnd = -1;  // at the end of the line, before its CR LF
    constexpr int kInCrLf = -2;   // between the line's CR and LF
    enum class Behind { spam, clean };
    struct Case {
        const char* name;
        int line;  // of the cut spam record: 1 its id .. 5 its received time
        int into;  // bytes into that line, or kLineEnd, kInCrLf
        Behind behind;
        bool attachment = false;  // the cut spam message is archived encoded
    };
    const std::vector<Case> cases = {
        {"after the id line, a spam record behind", 2, 0, Behind::spam},
        {"inside the account, a spam record behind", 2, 2, Behind::spam},
        {"inside the From, a spam record behind", 3, 5, Behind::spam, true},
        {"inside the received time, a spam record behind", 5, 6, Behind::spam},
        {"between the Subject's CR and LF, a spam record behind", 4, kInCrLf, Behind::spam},
        {"inside the id's number, a spam record behind", 1, 12, Behind::spam},
        {"after the id line, a clean record behind", 2, 0, Behind::clean},
        {"between the id's CR and LF, a clean record behind", 1, kInCrLf, Behind::clean, true},
        {"at the end of the id, a clean record behind", 1, kLineEnd, Behind::clean},
        {"inside the From, a clean record behind", 3, 5, Behind::clean},
        {"between the received time's CR and LF, a spam record behind", 5, kInCrLf, Behind::spam, true},
    };
    const auto listed_at_start = [](const test::CheckFolder& folder) {
        test::ShellRig r;
        r.m.settings.spam_bin = folder.spam;
        load_spam_list(r.m, r.window, r.archive);
        std::set<std::string> ids;
        for (const auto& row : r.window.list.rows) ids.insert(row.text);
        return ids;
    };
    const auto spam_records = [](const std::string& text) {
        std::vector<std::string> ids;
        for_each_spam_record(text, [&](SpamRecord&& r) { ids.push_back(r.message_id); });
        return ids;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool mended = c.line == 5 && c.into == kInCrLf;
        ScriptedPop3Server server;
        test::CheckFolder folder;
        server.serve_lists = true;
        server.messages = {
            plain_message("SPAM one"), plain_message("hello"),
            c.attachment ? test::message_with_attachment("SPAM three") : plain_message("SPAM three")};
        server.uidls = {"uid1", "uid2", "uid3"};
        const auto check = [&](double draw) {
            server.deleted.clear();
            test::LiveMain live;
            live.random = test::ScriptedRandom({draw});
            test::FakeCheckViews views;
            CheckCycle cycle{live.m, views.views()};
            test::use_real_client(live.m, folder, cycle);
            folder.clear_log();
            cycle.check_mail();
            // The server commits the session's deletions.
            std::vector<std::string> messages, uidls;
            for (size_t k = 0; k < server.messages.size(); ++k) {
                if (server.deleted.count(static_cast<int>(k + 1)) != 0) continue;
                messages.push_back(server.messages[k]);
                uidls.push_back(server.uidls[k]);
            }
            server.messages = messages;
            server.uidls = uidls;
            return views.list.rows.size();
        };
        const auto on_server = [&](const std::string& uidl) {
            return std::find(server.uidls.begin(), server.uidls.end(), uidl) != server.uidls.end();
        };

        // The check whose record write the kill cut: the session ended before QUIT was answered,
        // so the server kept every message.
        folder.add_account(1, "Home", "127.0.0.1", server.port(), server.user, server.password);
        server.handler = [&](const std::string& cmd) -> std::optional<Reply> {
            if (cmd == "QUIT") return Reply{"", true};
            return server.standard(cmd);
        };
        check(0.5);
        ASSERT_TRUE(server.deleted.empty());
        ASSERT_EQ(folder.spam_ids().size(), 2U);
        const std::string cut_id = folder.spam_ids()[1];
        ASSERT_TRUE(cut_id.starts_with("uid3qf_uniq"));
        const std::string index_path = folder.spam + "/index2.txt";
        const std::string index = test::read_file(index_path);
        const size_t record = index.rfind("qfstartmsg\r\n");
        ASSERT_EQ(index.find(cut_id + "\r\n", record), record + 12) << "the cut record is the last one";
        size_t line = record;
        for (int k = 0; k < c.line; ++k) line = index.find("\r\n", line) + 2;
        const size_t length = index.find("\r\n", line) - line;
        const size_t cut = line + (c.into == kLineEnd  ? length
                                   : c.into == kInCrLf ? length + 1
                                                       : static_cast<size_t>(c.into));
        ASSERT_LT(cut, index.size());
        test::write_file(index_path, index.substr(0, cut));

        // The check after it, with a start-up that left the index as it was: a new message comes.
        server.handler = nullptr;
        server.messages.push_back(c.behind == Behind::spam ? plain_message("SPAM four")
                                                           : plain_message("hello four"));
        server.uidls.push_back("uid4");
        check(0.5);
        EXPECT_EQ(folder.count_logged("Already Looked at / Not Filtering: uid3"), 1)
            << "the cut record's id answers";
        EXPECT_EQ(on_server("uid3"), !mended) << "the archived spam stays on the server";
        EXPECT_FALSE(on_server("uid1"));
        const std::string before = test::read_file(index_path);
        ASSERT_TRUE(before.starts_with(index.substr(0, cut)));
        // The next append ended the cut line with its own line break.
        const size_t behind = cut + (before[cut - 1] == '\n' ? 0 : 2);
        ASSERT_TRUE(before.substr(behind).starts_with(c.behind == Behind::spam ? "qfstartmsg\r\nuid4qf_uniq"
                                                                               : "uid4qf_uniq"));
        std::vector<std::string> whole_spam = spam_records(before);
        ASSERT_EQ(std::count(whole_spam.begin(), whole_spam.end(), cut_id), 0);
        std::set<std::string> listed;
        for (const std::string& id : whole_spam)
            if (FileExists(archive_path(folder.spam, id))) listed.insert(id);

        // The start-up.
        {
            test::LiveMain live;
            folder.attach(live.m);
            folder.clear_log();
            trim_message_index(live.m);
        }
        const std::string repaired = test::read_file(index_path);
        if (mended) {
            EXPECT_EQ(repaired, index + before.substr(behind));
            EXPECT_EQ(
                folder.count_logged("index2.txt holds 1 record(s) whose last line break an interrupted write "
                                    "cut - mending them"),
                1);
            whole_spam.insert(whole_spam.begin() + 1, cut_id);
            listed.insert(cut_id);  // as it was listed before, if cut
        } else {
            EXPECT_EQ(repaired, before.substr(0, record) + before.substr(behind));
            EXPECT_EQ(folder.count_logged(
                          "index2.txt holds 1 record(s) cut off by an interrupted write, with later "
                          "records behind them - taking them away (" +
                          std::to_string(behind - record) +
                          " byte(s)); the next check looks at their messages again"),
                      1);
        }
        EXPECT_EQ(spam_records(repaired), whole_spam) << "a whole spam record was lost";
        EXPECT_EQ(listed_at_start(folder), listed) << "the spam list lost a row";

        // The next check.
        const size_t archives = folder.archives().size();
        const size_t rows = check(0.25);
        EXPECT_FALSE(on_server("uid3"));
        EXPECT_EQ(on_server("uid4"), c.behind == Behind::clean);
        EXPECT_TRUE(on_server("uid2"));
        EXPECT_EQ(folder.archives().size(), archives) << "nothing is archived twice";
        EXPECT_EQ(folder.count_logged("Archive file " + cut_id +
                                      ".eml already holds this message - keeping it, this message becomes " +
                                      cut_id),
                  mended ? 0 : 1);
        EXPECT_EQ(rows, mended ? 0U : 1U);
        EXPECT_EQ(folder.report_lines().size(), archives) << "each reported once";
        const std::string after = test::read_file(index_path);
        EXPECT_TRUE(after.starts_with(repaired)) << "the check only appends";
        if (!mended) whole_spam.push_back(cut_id);
        EXPECT_EQ(folder.spam_ids(), whole_spam);
        const auto clean = folder.clean_ids();
        for (const std::string uid : {"uid2qf_uniq", "uid4qf_uniq"}) {
            if (uid == std::string("uid4qf_uniq") && c.behind == Behind::spam) continue;
            EXPECT_EQ(std::count_if(clean.begin(), clean.end(),
                                    [&](const std::string& id) { return id.starts_with(uid); }),
                      1)
                << uid;
        }
        listed.insert(cut_id);
        EXPECT_EQ(listed_at_start(folder), listed);
        const CutOffRecords again = index_without_cut_off_records(after);
        EXPECT_EQ(again.records + again.mended, 0U);
        test::print_log_if_failed(folder);
    }
}

// A server that never answers CAPA: the check waits for it a few seconds, then goes on one command
// at a time. Every message is examined, and the answer to QUIT is QUIT's own, so the deletions the
// server made count as made.
TEST(ScriptedCheckCapa, AServerThatNeverAnswersCapaIsCheckedWholeOneCommandAtATime) {
    ScriptedPop3Server server;
    test::CheckFolder folder;
    server.serve_lists = true;
    server.messages = {plain_message("one"), plain_message("SPAM two"), plain_message("three"),
                       plain_message("SPAM four"), plain_message("five")};
    server.handler = [&](const std::string& cmd) -> std::optional<Reply> {
        if (cmd == "CAPA") return std::nullopt;
        return server.standard(cmd);
    };
    test::RealTimeMain live;
    test::FakeCheckViews views;
    CheckCycle cycle{live.m, views.views()};
    test::use_real_client(live.m, folder, cycle);
    folder.add_account(1, "Home", "127.0.0.1", server.port(), server.user, server.password);
    cycle.check_mail();

    EXPECT_EQ(std::count(server.commands.begin(), server.commands.end(), "CAPA"), 1);
    EXPECT_NE(std::find(server.commands.begin(), server.commands.end(), "NOOP"), server.commands.end());
    for (const std::string& read : server.reads)
        EXPECT_LE(std::count(read.begin(), read.end(), '\n'), 1) << "sent together: " << read;
    EXPECT_EQ(folder.clean_ids().size(), 3U);
    EXPECT_EQ(folder.spam_ids().size(), 2U);
    EXPECT_EQ(server.deleted, (std::set<int>{2, 4}));
    EXPECT_EQ(views.list.rows.size(), 2U) << "the deletions count as made";
    EXPECT_FALSE(folder.logged("popmain_onerror triggered"));
    EXPECT_EQ(folder.checked_before(1), "yes");
    EXPECT_EQ(live.m.schedule.messages_on_server, 3);
    test::print_log_if_failed(folder);
}

// Ends the first check of `server`'s three spam messages and one clean message before QUIT is
// answered, so that the server makes none of the deletions: the next check finds the spam
// archived and recorded.
void leave_three_deletions_unconfirmed(ScriptedPop3Server& server, CheckCycle& cycle) {
    server.serve_lists = true;
    server.messages = {plain_message("SPAM one"), plain_message("SPAM two"), plain_message("SPAM three"),
                       plain_message("hello")};
    server.handler = [&](const std::string& c) -> std::optional<Reply> {
        if (c == "QUIT") return Reply{"", true};
        return server.standard(c);
    };
    cycle.check_mail();
    ASSERT_TRUE(server.deleted.empty());
}

// However the check of an account ends while the server leaves CAPA unanswered - the program
// closes, the user cancels, the server stalls, an error stops the check - the answer to QUIT is
// QUIT's own: the deletions the server made before CAPA (those of an earlier check that were never
// confirmed) count as made, listed and reported once, and nothing says the connection was lost but
// a stall.
TEST(ScriptedCheckCapa, EveryEndOfACheckWhileCapaIsUnansweredTakesQuitsAnswerAsQuits) {
    enum class End { program_closes, cancel, stall, error };
    struct Case {
        const char* name;
        End end;
        std::string failed;  // what the status bar then says; "" nothing
    };
    const std::string lost = "Last check of \u2068Home\u2069 failed: \u2068the connection was lost during the check (";
    const std::vector<Case> cases = {
        // A check cut short by the closing says nothing of the account: what the first check
        // left is still said.
        {"the program closes", End::program_closes, lost + "Connection closed by server)\u2069"},
        {"the user cancels", End::cancel, ""},
        {"the server stalls", End::stall, lost + "the server stopped answering)\u2069"},
        {"an error stops the check", End::error,
         "Last check of \u2068Home\u2069 failed: \u2068the check stopped on an error (Overflow)\u2069"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Server server;
        test::CheckFolder folder;
        test::LiveMain live;
        // The closing leaves the session's end a grace of 2 s: a round trip of NOOP and QUIT
        // must fit into it even on a busy machine.
        live.clock.real_sleep = std::chrono::milliseconds(1);
        test::FakeCheckViews views;
        CheckCycle cycle{live.m, views.views()};
        test::use_real_client(live.m, folder, cycle);
        folder.add_account(1, "Home", "127.0.0.1", server.port(), server.user, server.password);
        ASSERT_NO_FATAL_FAILURE(leave_three_deletions_unconfirmed(server, cycle));

        // Now a new message comes before the clean one, and two more after it: the new one is
        // fetched alone, the last two are read ahead behind CAPA, and the clean one between needs
        // nothing of the server.
        const std::vector<std::string> first = server.messages;
        server.messages = {first[0],
                           first[1],
                           first[2],
                           plain_message(c.end == End::error ? "THROW four" : "four"),
                           first[3],
                           plain_message("six"),
                           plain_message("seven")};
        server.uidls = {"uid1", "uid2", "uid3", "new4", "uid4", "new6", "new7"};
        server.handler = [&](const std::string& cmd) -> std::optional<Reply> {
            if (cmd == "CAPA") {
                if (c.end == End::program_closes) live.m.schedule.exit_after_check = "closing";
                if (c.end == End::program_closes || c.end == End::cancel)
                    views.progress.set_cancel_state(kCancelYes);
                return std::nullopt;
            }
            return server.standard(cmd);
        };
        folder.clear_log();
        cycle.check_mail();

        EXPECT_EQ(std::count(server.commands.begin(), server.commands.end(), "CAPA"), 2) << "once a session";
        EXPECT_EQ(server.deleted, (std::set<int>{1, 2, 3}));
        EXPECT_EQ(views.list.rows.size(), 3U) << "the deletions count as made";
        EXPECT_EQ(folder.report_lines().size(), 3U);
        EXPECT_TRUE(folder.logged("popmain_onclosed event"));
        EXPECT_FALSE(folder.logged("Failure: Connection closed by server"));
        EXPECT_FALSE(folder.logged("Failure: Unexpected reply from server"));
        EXPECT_EQ(folder.count_logged("Deletions not confirmed by the server: 3 - those messages stay on the "
                                      "server until the next check deletes them again"),
                  0);
        EXPECT_EQ(views.window.failed_checks, c.failed);
        EXPECT_EQ(folder.archives().size(), 3U) << "nothing archived twice";
        EXPECT_EQ(folder.spam_ids().size(), 3U);
        test::print_log_if_failed(folder);
    }
}

// The server drops the connection, or stops answering, during the deletions or at QUIT: the check
// of the account failed, as one that lost its connection in the middle of the mailbox did, and the
// tray and the status bar say so until a check of the account succeeds. The loss is logged once,
// the account is not marked as checked, and the next check deletes every message again with
// nothing archived, listed or reported twice.
TEST(ScriptedCheckSessionEnd, AConnectionLostDuringTheDeletionsOrAtQuitIsAFailedCheck) {
    struct Case {
        const char* name;
        const char* at;   // the command where it happens
        bool answered;    // the server answers that command first (then drops)
        bool hangs;       // the server stops answering from there on, the line kept open
        const char* why;  // the reason the status bar gives
        bool tip_says_why;  // else the reason is too long for the tray's tip, which names the account
    };
    const std::vector<Case> cases = {
        {"dropped after two deletions", "DELE 2", true, false, "Connection closed by server", false},
        {"dropped at QUIT", "QUIT", false, false, "Connection closed by server", false},
        {"stalled in the deletions", "DELE 2", false, true, "Timed out", true},
        {"stalled at QUIT", "QUIT", false, true, "Timed out", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPop3Server server;
        test::CheckFolder folder;
        test::LiveMain live;
        test::FakeCheckViews views;
        CheckCycle cycle{live.m, views.views()};
        test::use_real_client(live.m, folder, cycle);
        folder.add_account(1, "Home", "127.0.0.1", server.port(), server.user, server.password);
        server.serve_lists = true;
        server.capa = "+OK\r\nPIPELINING\r\n.\r\n";  // the deletions go out together
        server.messages = {plain_message("SPAM one"), plain_message("SPAM two"), plain_message("SPAM three"),
                           plain_message("SPAM four"), plain_message("hello")};
        bool hung = false;
        server.handler = [&](const std::string& cmd) -> std::optional<Reply> {
            if (hung) return std::nullopt;
            if (cmd != c.at) return server.standard(cmd);
            if (c.hangs) {
                hung = true;
                return std::nullopt;
            }
            if (c.answered) {
                auto reply = server.standard(cmd);
                reply->close_after = true;
                return reply;
            }
            return Reply{"", true};
        };
        cycle.check_mail();

        const std::string failed = "Last check of \u2068Home\u2069 failed: \u2068the connection was lost during the check (" +
                                   std::string(c.why) + ")\u2069";
        EXPECT_TRUE(server.deleted.empty());
        EXPECT_EQ(views.window.failed_checks, failed);
        EXPECT_EQ(views.tray.tip,
                  "5 messages on server\n" +
                      (c.tip_says_why ? failed : "Last check failed: \u2068Home\u2069 (the main window says why)"));
        EXPECT_TRUE(folder.logged("Check of Home failed: the connection was lost during the check (" +
                                  std::string(c.why) + ")"));
        EXPECT_LE(folder.count_logged("Failure: Connection closed by server"), 1) << "one loss, said once";
        EXPECT_FALSE(
            folder.logged("account check completed - wasn't canceled - setting in registry as such"));
        EXPECT_EQ(folder.checked_before(1), "0");
        EXPECT_TRUE(views.list.rows.empty()) << "no deletion was confirmed";
        EXPECT_EQ(live.m.schedule.messages_on_server, 5);
        // Archived and recorded before any deletion was asked for.
        EXPECT_EQ(folder.archives().size(), 4U);
        EXPECT_EQ(folder.spam_ids().size(), 4U);

        server.handler = nullptr;
        cycle.check_mail();
        EXPECT_EQ(server.deleted, (std::set<int>{1, 2, 3, 4}));
        EXPECT_EQ(views.window.failed_checks, "");
        EXPECT_EQ(views.tray.tip, "1 message on server");
        EXPECT_TRUE(folder.logged("The check of Home succeeded again"));
        EXPECT_EQ(folder.checked_before(1), "yes");
        EXPECT_EQ(folder.archives().size(), 4U);
        EXPECT_EQ(folder.spam_ids().size(), 4U);
        EXPECT_EQ(views.list.rows.size(), 4U);
        EXPECT_EQ(folder.report_lines().size(), 4U);
        test::print_log_if_failed(folder);
    }
}

// A slow server gets the time each request's own limit gives it: one that sends nothing for a
// while within a request, but for less than that request's limit, and then answers, is waited for,
// and the check goes on as with a quick server.
TEST(ScriptedCheckSlowServer, ASilenceShorterThanTheRequestsLimitIsWaitedFor) {
    struct Case {
        const char* command;  // the command whose answer comes late
        int silent_ms;        // fake time
        bool lists;           // ids and sizes as whole lists, messages read ahead
        bool no_ids;          // the server gives no ids: each message's header is asked for one
    };
    const std::vector<Case> cases = {
        // The log-on may take 19 s; count, id, size and header 12 s each; a retrieval 20 s (also
        // of a message read ahead, then asked for); a deletion and the close 5 s each.
        // clang-format off
        {"PASS secret", 18000, false, false},
        {"STAT", 11000, false, false},
        {"UIDL 1", 11000, false, false},
        {"LIST 1", 11000, false, false},
        {"TOP 1 0", 11000, false, true},
        {"RETR 1", 15000, false, false},
        {"RETR 2", 15000, true, false},
        {"DELE 1", 4000, false, false},
        {"QUIT", 4000, false, false},
        // clang-format on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ScriptedPop3Server server;
        test::CheckFolder folder;
        test::LiveMain live;
        test::FakeCheckViews views;
        CheckCycle cycle{live.m, views.views()};
        test::use_real_client(live.m, folder, cycle);
        folder.add_account(1, "Home", "127.0.0.1", server.port(), server.user, server.password);
        server.serve_lists = c.lists;
        server.messages = {plain_message("SPAM one"), plain_message("hello two"), plain_message("three")};
        if (c.no_ids) server.uidls = {"", "", ""};
        // The late answer goes out once the check has waited that long.
        std::optional<Reply> late;
        int64_t answer_at = 0;
        live.clock.inner.on_sleep = [&] {
            if (!late || live.clock.inner.slept_ms < answer_at) return;
            const Reply reply = *std::exchange(late, std::nullopt);
            server.send(reply.bytes);
            if (reply.close_after) server.close_connection();
        };
        server.handler = [&](const std::string& cmd) -> std::optional<Reply> {
            if (cmd != c.command || answer_at != 0) return server.standard(cmd);
            late = server.standard(cmd);
            answer_at = live.clock.inner.slept_ms + c.silent_ms;
            return std::nullopt;
        };
        cycle.check_mail();

        EXPECT_NE(answer_at, 0) << "the command was never sent";
        EXPECT_FALSE(late.has_value());
        EXPECT_EQ(folder.clean_ids().size(), 2U);
        EXPECT_EQ(folder.spam_ids().size(), 1U);
        EXPECT_EQ(server.deleted, (std::set<int>{1}));
        EXPECT_EQ(views.list.rows.size(), 1U);
        EXPECT_EQ(views.window.failed_checks, "");
        EXPECT_EQ(folder.checked_before(1), "yes");
        for (const std::string& line : folder.log_lines()) {
            EXPECT_EQ(line.find("timed out"), std::string::npos) << line;
            EXPECT_EQ(line.find("sent nothing"), std::string::npos) << line;
        }
        test::print_log_if_failed(folder);
    }
}

// A server that gives no unique id at all: every message still gets an id of its own, the same
// at the next check.
TEST_F(ScriptedCheck, MessagesWithoutAnIdGetStableIdsOfTheirOwn) {
    server.messages = {plain_message("one"), plain_message("two"), plain_message("SPAM three")};
    server.uidls = {"", "", ""};
    cycle.check_mail();
    const auto clean = folder.clean_ids();
    ASSERT_EQ(clean.size(), 2U);
    ASSERT_EQ(folder.spam_ids().size(), 1U);
    EXPECT_NE(clean[0], clean[1]);
    EXPECT_EQ(clean[0][0], 'x');
    EXPECT_EQ(server.deleted, (std::set<int>{3}));
    EXPECT_TRUE(folder.logged("The server gave message 1 no id - using " +
                              clean[0].substr(0, clean[0].find("qf_uniq")) + ", made from its header"));

    server.commands.clear();
    cycle.check_mail();
    EXPECT_FALSE(sent("RETR 1"));
    EXPECT_FALSE(sent("RETR 2"));
    EXPECT_EQ(folder.clean_ids().size(), 2U);
}

// The spam record cannot be written: the archive goes too, nothing is deleted, and the message
// is looked at afresh next time.
TEST_F(ScriptedCheck, ASpamRecordThatCannotBeWrittenLeavesNeitherRecordNorArchive) {
    server.messages = {plain_message("SPAM one")};
    std::filesystem::create_directory(folder.spam + "/index2.txt");  // no file can be appended there
    cycle.check_mail();
    EXPECT_FALSE(sent("DELE 1"));
    EXPECT_TRUE(folder.archives().empty());
    EXPECT_TRUE(server.deleted.empty());
    EXPECT_TRUE(views.list.rows.empty());
}

}  // namespace
}  // namespace qf
