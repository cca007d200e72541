// The whole check over the program's own POP3 client against a scripted server that misbehaves:
// a body that cannot be fetched, a connection cut in the middle of a message, a server that lies
// about its count, sizes and ids. Afterwards the test looks at what the server deleted.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace qf
