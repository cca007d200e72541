// The product's central promise under the worst end a check can have: the program is killed
// (SIGKILL) at random points of checks over 30 messages on Dovecot, twenty times, then a check
// runs to its end. After every run each message is still on the server, or has a readable
// archive file and its spam record. None is ever both gone and unrecorded.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "check_rig.h"
#include "kill_child.h"
#include "mailcheck/archive_file.h"
#include "mailcheck/message_index.h"
#include "support/peers.h"
#include "support/real_program.h"

namespace qf {
namespace {

using test::ChildRun;

constexpr int kRepetitions = 20;

std::vector<test::PeerUser> users() {
    std::vector<test::PeerUser> u{{"cal", "calpw"}};
    for (int i = 1; i <= kRepetitions; ++i) u.push_back({"u" + std::to_string(i), "pw" + std::to_string(i)});
    return u;
}

// The check that follows a kill, run to its end in this process over the program's own POP3
// client; the number of rows it put in the spam list.
size_t check_in_this_process(test::CheckFolder& folder) {
    test::RealProgram program(true);
    test::FakeCheckViews views;
    CheckCycle cycle(program.m, views.views());
    test::use_real_client(program.m, folder, cycle);
    cycle.check_mail();
    return views.list.rows.size();
}

class KilledChecks : public ::testing::Test {
  protected:
    KilledChecks() {
        for (int i = 1; i <= 30; ++i) {
            const std::string subject = "m" + std::to_string(i);
            switch (i % 3) {
                case 0:
                    sent.push_back(test::plain_message(subject + " hello"));
                    break;
                case 1:
                    sent.push_back(
                        test::plain_message(subject + " SPAM", std::string(i * 400, 'z') + "\r\n"));
                    break;
                default:
                    sent.push_back(test::message_with_attachment(subject + " SPAM"));
                    break;
            }
        }
        for (const auto& u : users()) {
            for (const auto& msg : sent) peer.drop_message(u.name, msg);
            auto folder = std::make_unique<test::CheckFolder>();
            folder->add_account(1, u.name, "127.0.0.1", peer.port(), u.name, u.password);
            folders[u.name] = std::move(folder);
        }
    }

    // `kill_at` > 0: the child kills itself at that event delivery. `kill_after_ms` >= 0: this test
    // kills it that long after it said it is ready.
    ChildRun run_child(const test::CheckFolder& folder, long kill_at, int kill_after_ms) {
        return run_child(folder, QString::number(kill_at), kill_after_ms);
    }
    ChildRun run_child(const test::CheckFolder& folder, const QString& kill_at, int kill_after_ms) {
        return test::run_kill_child(
            {QString::fromStdString(folder.store.path()), QString::fromStdString(folder.spam), kill_at},
            kill_after_ms, 10000, 30000);
    }

    // Every message is on the server, or archived readably with its spam record; clean mail is
    // never deleted. Answers how many messages left the server.
    size_t expect_no_message_lost(const std::string& user, const std::string& when) {
        SCOPED_TRACE(user + " " + when);
        const test::CheckFolder& folder = *folders[user];
        const auto on_server = peer.mailbox(user);
        const std::set<std::string> server(on_server.begin(), on_server.end());
        const auto ids = folder.spam_ids();
        const std::set<std::string> recorded(ids.begin(), ids.end());
        std::map<std::string, std::set<std::string>> archived;  // message source -> ids
        for (const auto& name : folder.archives())
            archived[archive_message_source(folder.archive(name))].insert(name.substr(0, name.size() - 4));
        size_t gone = 0;
        for (size_t i = 0; i < sent.size(); ++i) {
            if (server.count(sent[i]) != 0) continue;
            ++gone;
            bool safe = false;
            for (const auto& id : archived[sent[i]]) safe = safe || recorded.count(id) != 0;
            EXPECT_TRUE(safe) << "message " << i + 1 << " is gone from the server without archive and record";
            EXPECT_NE((i + 1) % 3, 0U) << "clean message " << i + 1 << " was deleted";
        }
        return gone;
    }

    test::Pop3Peer peer{test::Pop3Options{users()}};
    std::map<std::string, std::unique_ptr<test::CheckFolder>> folders;
    std::vector<std::string> sent;
};

TEST_F(KilledChecks, NoMessageIsEverBothGoneAndUnrecorded) {
    // A check that runs to its end tells how many steps and how long a whole check takes.
    const ChildRun whole = run_child(*folders["cal"], 0, -1);
    ASSERT_FALSE(whole.killed);
    ASSERT_GT(whole.deliveries, 30);
    EXPECT_EQ(expect_no_message_lost("cal", "a whole check"), 20U);

    std::mt19937 rng(20250603);
    int kills = 0;
    std::vector<std::string> points;
    for (int i = 1; i <= kRepetitions; ++i) {
        const std::string user = "u" + std::to_string(i);
        // Half the points are between two steps of the check, half anywhere in time (inside a
        // file write, between a write and its flush, in the middle of a server's answer).
        const bool by_time = i % 2 == 0;
        // Points are drawn from the first four fifths of the measured check, so that a check that
        // runs faster this time (a lighter load) still reaches most of them.
        const long at =
            by_time ? 0 : std::uniform_int_distribution<long>(1, std::max(1L, whole.deliveries * 4 / 5))(rng);
        const int after =
            by_time ? std::uniform_int_distribution<int>(0, static_cast<int>(whole.check_ms * 4 / 5))(rng)
                    : -1;
        const std::string point = by_time ? "killed after " + std::to_string(after) + " ms"
                                          : "killed at delivery " + std::to_string(at);
        const ChildRun r = run_child(*folders[user], at, after);
        kills += r.killed;
        points.push_back(point + ": " + std::to_string(expect_no_message_lost(user, point)) + " gone");
    }
    // A point drawn late may fall after the end of a check that ran faster than the first one.
    EXPECT_GE(kills, kRepetitions / 2) << "most points fall inside a check";

    // Then a check that runs to its end (here, in this process).
    SystemClock clock;
    QtEventPump pump(true);
    SystemRandom random;
    Services services{clock, pump, random};
    for (int i = 1; i <= kRepetitions; ++i) {
        const std::string user = "u" + std::to_string(i);
        Main m(services);
        test::FakeCheckViews views;
        CheckCycle cycle(m, views.views());
        test::use_real_client(m, *folders[user], cycle);
        m.settings.debug_log = 0;
        cycle.check_mail();
        expect_no_message_lost(user, "the check after " + points[static_cast<size_t>(i - 1)]);
        const auto on_server = peer.mailbox(user);
        for (size_t k = 2; k < sent.size(); k += 3)
            EXPECT_NE(std::find(on_server.begin(), on_server.end(), sent[k]), on_server.end())
                << user << " " << k + 1;
    }
}

// Killed after the server accepted a deletion and before QUIT: the server keeps the messages,
// and the next check deletes them, without a second archive or record. The deletions of a batch
// go out once all of its archives and records are on disk, so every spam message of the batch is
// archived and recorded by then.
TEST_F(KilledChecks, AKillBetweenDeleteAndQuitIsMadeGoodByTheNextCheck) {
    test::CheckFolder& folder = *folders["u1"];
    const ChildRun killed = run_child(folder, QString("after-delete"), -1);
    ASSERT_TRUE(killed.killed);
    ASSERT_GE(folder.spam_ids().size(), 1U);
    ASSERT_EQ(folder.archives().size(), folder.spam_ids().size());
    EXPECT_EQ(peer.mailbox("u1").size(), sent.size()) << "the server made a deletion without QUIT";

    const size_t listed = check_in_this_process(folder);
    EXPECT_EQ(expect_no_message_lost("u1", "the check after a kill before QUIT"), 20U);
    EXPECT_EQ(folder.count_logged("Message archived before is still on the server - deleting it again: " +
                                  folder.spam_ids()[0]),
              1);
    EXPECT_EQ(folder.archives().size(), 20U) << "a message was archived twice";
    EXPECT_EQ(folder.spam_ids().size(), 20U);
    EXPECT_EQ(listed, 20U);
    test::print_log_if_failed(folder);
}

// Killed inside the one write of the batch's records, which reached the index only in part: the
// index ends part way into a record, and every message is still on the server (records go to disk
// before any deletion is asked for). The start-up takes the unfinished record away; the next check
// looks at its message again, keeps the archive file the killed run wrote for it (no second copy)
// and deletes it with the rest: the server ends up holding the clean mail alone. The write is cut
// in the batch's last spam record (message 29, archived encoded for its attachment), counted from
// its start ("sN") or back from its end ("eN"), or anywhere in the write.
TEST_F(KilledChecks, AKillInsideTheBatchRecordWriteLeavesNoArchivedSpamOnTheServer) {
    const std::vector<std::pair<std::string, std::string>> cuts = {
        {"inside the marker", "s4"},          {"after the marker", "s12"},
        {"inside the id line", "s20"},        {"inside the received time", "e9"},
        {"before the last line break", "e2"}, {"between the last CR and LF", "e1"},
        {"somewhere in the write", "7919"},
    };
    for (size_t i = 0; i < cuts.size(); ++i) {
        const auto& [name, cut] = cuts[i];
        SCOPED_TRACE(name);
        const std::string user = "u" + std::to_string(i + 1);
        test::CheckFolder& folder = *folders[user];
        const ChildRun killed = run_child(folder, QString::fromStdString("record-write:1:" + cut), -1);
        ASSERT_TRUE(killed.killed);
        EXPECT_EQ(peer.mailbox(user).size(), sent.size())
            << "a message was deleted before its record was written";
        expect_no_message_lost(user, "a kill in the record write");
        const std::string index_path = folder.spam + "/index2.txt";
        const std::string index = test::read_file(index_path);
        const bool in_last_spam_record = cut[0] == 's' || cut[0] == 'e';
        if (in_last_spam_record) {
            EXPECT_LT(index_whole_length(index), index.size());
        }

        {
            // The start-up.
            test::RealProgram program(true);
            folder.attach(program.m);
            trim_message_index(program.m);
        }
        const std::string repaired = test::read_file(index_path);
        EXPECT_EQ(index_whole_length(repaired), repaired.size());
        EXPECT_EQ(index.substr(0, repaired.size()), repaired);
        std::string cut_off;  // the archive of message 29, when the start-up left it no record
        for (const auto& archive : folder.archives())
            if (archive_message_source(folder.archive(archive)) == sent[28])
                cut_off = archive.substr(0, archive.size() - 4);
        for_each_spam_record(repaired, [&cut_off](SpamRecord&& record) {
            if (record.message_id == cut_off) cut_off.clear();
        });

        const size_t listed = check_in_this_process(folder);
        EXPECT_EQ(expect_no_message_lost(user, "the check after a kill in the record write"), 20U);
        std::vector<std::string> clean;
        for (size_t k = 2; k < sent.size(); k += 3) clean.push_back(sent[k]);
        EXPECT_EQ(peer.mailbox(user), clean) << "archived spam stayed on the server";
        EXPECT_EQ(folder.archives().size(), 20U) << "a message was archived twice";
        EXPECT_EQ(folder.spam_ids().size(), 20U);
        EXPECT_EQ(folder.clean_ids().size(), 10U);
        EXPECT_EQ(listed, 20U);
        if (!cut_off.empty()) {
            EXPECT_EQ(folder.count_logged(
                          "Archive file " + cut_off +
                          ".eml already holds this message - keeping it, this message becomes " + cut_off),
                      1);
        }
        if (in_last_spam_record) {
            EXPECT_FALSE(cut_off.empty()) << "message 29's record was cut off";
        }
        test::print_log_if_failed(folder);
    }
}

// Killed between DELE and QUIT with a spam message whose source has no final line break: Dovecot
// lists it at the size of its file and sends it with a line break added, so its archive is longer
// than the server says. The next check still knows it for the message archived, by its id on the
// account and its header, and deletes it: no archived spam stays on the server for good.
TEST(KilledBeforeQuit, AMessageWithoutAFinalLineBreakIsDeletedByTheNextCheck) {
    test::Pop3Peer peer{test::Pop3Options{{{"nolf", "nolfpw"}}}};
    const std::vector<std::string> sent{
        test::plain_message("SPAM without a final line break", std::string(7000, 'y') + "\r\nlast line"),
        test::plain_message("hello"), test::plain_message("SPAM two")};
    for (const auto& msg : sent) peer.drop_message("nolf", msg);
    test::CheckFolder folder;
    folder.add_account(1, "nolf", "127.0.0.1", peer.port(), "nolf", "nolfpw");
    const ChildRun killed =
        test::run_kill_child({QString::fromStdString(folder.store.path()),
                              QString::fromStdString(folder.spam), QString("after-delete")},
                             -1, 10000, 30000);
    ASSERT_TRUE(killed.killed);
    const auto spam = folder.spam_ids();
    ASSERT_EQ(spam.size(), 2U);
    ASSERT_EQ(folder.archives().size(), 2U);
    ASSERT_EQ(peer.mailbox("nolf").size(), sent.size()) << "the server made a deletion without QUIT";
    // Archived as Dovecot sent it, with the line break it added: longer than the message it lists.
    bool with_break_added = false;
    for (const auto& name : folder.archives())
        with_break_added =
            with_break_added || archive_message_source(folder.archive(name)) == sent[0] + "\r\n";
    EXPECT_TRUE(with_break_added);

    const size_t listed = check_in_this_process(folder);
    EXPECT_EQ(peer.mailbox("nolf"), std::vector<std::string>{sent[1]});
    for (const auto& id : spam)
        EXPECT_EQ(
            folder.count_logged("Message archived before is still on the server - deleting it again: " + id),
            1);
    for (const auto& line : folder.log_lines())
        EXPECT_EQ(line.find("left on the server"), std::string::npos) << line;
    EXPECT_EQ(folder.archives().size(), 2U) << "a message was archived twice";
    EXPECT_EQ(folder.spam_ids().size(), 2U);
    EXPECT_EQ(listed, 2U);
    test::print_log_if_failed(folder);
}

}  // namespace
}  // namespace qf
