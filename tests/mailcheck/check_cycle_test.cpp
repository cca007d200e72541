// The check of the mailboxes over the socket-less client: the verdict and its records, the order
// that keeps every message (archive, record, then delete), the large first inbox, cancelling,
// what the tray, the progress window and the sound show at the end, and servers that misbehave.
#include "mailcheck/check_cycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "check_rig.h"
#include "core/message_id.h"
#include "core/numbered_lists.h"
#include "mailcheck/archive_file.h"
#include "mailcheck/scoring_chain.h"
#include "mailcheck/spam_folder.h"
#include "platform/files.h"

namespace qf {
namespace {

using test::FakeArchive;
using test::FakeCheckRig;
using test::FakeMailbox;
using test::FakeSetup;
using test::FakeTray;
using test::FakeWindow;
using test::message_with_attachment;
using test::plain_message;

// Each test gets a fresh FakeCheckRig. m, folder and views are references into it, which works
// only because rig is declared first: members are initialised in declaration order.
class CheckCycleTest : public ::testing::Test {
  protected:
    FakeCheckRig rig;
    Main& m = rig.m;
    test::CheckFolder& folder = rig.folder;
    test::FakeCheckViews& views = rig.fakes;
};

// Searches a list of requested message numbers for one number.
bool holds(const std::vector<int32_t>& v, int32_t n) { return std::find(v.begin(), v.end(), n) != v.end(); }

// The index keeps the order in which messages were looked at, whether clean records wait for
// their batch, go to disk together with a spam record, or come after a purged message (which
// leaves no record).
TEST_F(CheckCycleTest, TheIndexKeepsTheOrderInWhichMessagesWereLookedAt) {
    // Purge is on, so "PURGE five" is purged and writes no record at all.
    m.settings.purge_option = true;
    FakeMailbox& box = rig.account(1, "alice",
                                   {plain_message("one"), plain_message("two"), plain_message("SPAM three"),
                                    plain_message("four"), plain_message("PURGE five"), plain_message("six"),
                                    plain_message("SPAM seven"), plain_message("eight")});
    // Server ids u1 to u8, so each record can be matched to its message.
    box.uidls = {"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8"};
    rig.cycle.check_mail();
    const auto lines = folder.index_lines();
    std::vector<std::string> order;  // the server id of each record, "spam " before a spam record's
    // A spam record is "qfstartmsg" plus five more lines, so i += 5 and the loop's own step land
    // on the line after it. A clean record is its id line followed by "!not spam".
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == "qfstartmsg") {
            // Cuts the record's id at kUniqMarker to get the server id back; if the marker is
            // absent, find gives npos and substr keeps the whole line.
            order.push_back("spam " + lines[i + 1].substr(0, lines[i + 1].find(kUniqMarker)));
            i += 5;
        } else if (lines[i + 1] == "!not spam") {
            order.push_back(lines[i].substr(0, lines[i].find(kUniqMarker)));
        }
    }
    // u5 is missing because the purged message wrote nothing; every other message keeps its place.
    EXPECT_EQ(order, (std::vector<std::string>{"u1", "u2", "spam u3", "u4", "u6", "spam u7", "u8"}));
}

// Archived spam is deleted a batch at a time: a full batch once it is on disk (at the latest when
// the next one is full), the rest at the end of the session; every deletion in the order of the
// messages, each with its archive file and record, and the other records in their places between
// the spam ones. Right behind each full batch comes spam whose body could not be fetched: its
// record waits behind the batch on its way to disk, and the message stays on the server.
TEST_F(CheckCycleTest, ArchivedSpamIsDeletedABatchAtATimeInOrder) {
    // Twelve more than two batches, leaving room for the clean messages and the two header-only
    // ones while the archived spam still fills two whole batches.
    const int count = 2 * static_cast<int>(kSpamBatch) + 12;
    std::vector<std::string> messages;
    std::vector<int32_t> spam_numbers;
    std::set<int> header_only;
    size_t clean = 0;
    for (int i = 1; i <= count; ++i) {
        // Messages 5, 25, 45 and so on are clean; all the rest are spam.
        const bool is_spam = i % 20 != 5;  // a few clean ones among the spam
        messages.push_back(plain_message((is_spam ? "SPAM " : "hello ") + std::to_string(i)));
        if (!is_spam) {
            ++clean;
        } else if (!spam_numbers.empty() && spam_numbers.size() % kSpamBatch == 0 &&
                   header_only.size() < spam_numbers.size() / kSpamBatch) {
            // The first spam right after each full batch of archived spam, at most one per batch,
            // is made header-only. It never joins spam_numbers because it is never deleted.
            header_only.insert(i);
        } else {
            spam_numbers.push_back(i);
        }
    }
    FakeMailbox& box = rig.account(1, "alice", messages);
    // Fetching these bodies fails, so these messages are judged on their headers alone.
    box.fail_retrieve = header_only;
    // With the account marked as checked before, the first-check limit to the newest 35 of more
    // than 70 messages skips none of them.
    folder.store.save_setting(profile_section(1), profile_key::checked_before, "yes");  // all examined
    rig.cycle.check_mail();

    // One header-only message behind each of the two full batches.
    EXPECT_EQ(header_only.size(), 2U);
    // Deletes go out for exactly the archived spam, in message order; header-only spam is never
    // deleted.
    EXPECT_EQ(rig.server.requests("delete"), spam_numbers);
    EXPECT_EQ(box.messages.size(), messages.size() - spam_numbers.size());
    EXPECT_EQ(folder.archives().size(), spam_numbers.size());
    // Header-only spam gets a record too, so there are two more spam records than archives.
    EXPECT_EQ(folder.spam_ids().size(), spam_numbers.size() + header_only.size());
    EXPECT_EQ(folder.clean_ids().size(), clean);
    // The first batch went out before the last messages were fetched.
    const auto& calls = rig.client->calls;
    // calls.size() serves as the value for "no delete seen yet".
    size_t first_delete = calls.size(), last_retrieve = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].what == "delete" && first_delete == calls.size()) first_delete = i;
        if (calls[i].what == "retrieve") last_retrieve = i;
    }
    // Deletes begin while messages are still being fetched, not only when the session ends.
    EXPECT_LT(first_delete, last_retrieve);
    // Records in the order the messages were looked at.
    std::vector<std::string> order;
    const auto lines = folder.index_lines();
    // The same record walk as above, keeping only each record's kind.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == "qfstartmsg") {
            order.push_back("spam");
            i += 5;
        } else if (lines[i + 1] == "!not spam") {
            order.push_back("clean");
        }
    }
    // One record per message, header-only spam included.
    ASSERT_EQ(order.size(), messages.size());
    // The n-th record has the kind of the n-th message; a failure prints that message's number.
    for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(order[i], messages[i].find("SPAM") != std::string::npos ? "spam" : "clean") << i + 1;
}

// Every row of the verdict table in one mailbox: what each message leaves behind.
TEST_F(CheckCycleTest, EachVerdictLeavesItsFileDeletionRowsAndRecord) {
    // Purge is on, so "PURGE me" is deleted with no archive and no record.
    m.settings.purge_option = true;
    FakeMailbox& box = rig.account(
        1, "alice",
        {plain_message("hello"), plain_message("cheap SPAM"), message_with_attachment("SPAM file"),
         plain_message("PURGE me"), plain_message("second hello")});
    // A copy of what the server held, since the mailbox shrinks as the deletes happen.
    const std::vector<std::string> sent = box.messages;
    rig.cycle.check_mail();

    // The clean ones stay on the server; the three spam messages went.
    EXPECT_EQ(box.messages, (std::vector<std::string>{sent[0], sent[4]}));
    // Messages 2, 3 and 4 are deleted: the two archived spam and the purged one.
    EXPECT_EQ(rig.server.requests("delete"), (std::vector<int32_t>{2, 3, 4}));
    // Two archives: the plain message as it came, the one with an attachment encoded.
    const auto files = folder.archives();
    ASSERT_EQ(files.size(), 2U);
    const auto spam_ids = folder.spam_ids();
    ASSERT_EQ(spam_ids.size(), 2U) << "the purged message has no record";
    // The plain spam is archived exactly as it came.
    EXPECT_EQ(folder.archive(spam_ids[0] + ".eml"), sent[1]);
    const std::string encoded = folder.archive(spam_ids[1] + ".eml");
    // The message with an attachment is stored encoded and decodes back to what was sent.
    EXPECT_TRUE(is_encoded_archive(encoded));
    EXPECT_EQ(decode_archive(encoded), sent[2]);
    // Six-line spam records and five-line clean ones.
    const auto lines = folder.index_lines();
    // The position of the first spam record; the five lines after it are checked one by one.
    const auto at = std::find(lines.begin(), lines.end(), "qfstartmsg") - lines.begin();
    ASSERT_LT(static_cast<size_t>(at + 5), lines.size());
    EXPECT_EQ(lines[at + 1], spam_ids[0]);
    EXPECT_EQ(lines[at + 2], "Account alice");
    EXPECT_EQ(lines[at + 3], "Sender <sender@example.test>");
    EXPECT_EQ(lines[at + 4], "cheap SPAM");
    // The received time comes from the rig's clock.
    EXPECT_EQ(lines[at + 5], received_time_text(rig.t.clock.now()));
    EXPECT_EQ(folder.clean_ids().size(), 2U);
    // List rows at the top, the newest first, and a report row each.
    ASSERT_EQ(views.list.rows.size(), 2U);
    EXPECT_EQ(views.tray.caught, 2) << "each listed message is told; the purged one is not listed";
    // The record of message 3, the newer one, is on top.
    EXPECT_EQ(views.list.rows[0].text, spam_ids[1]);
    EXPECT_EQ(views.list.rows[1].text, spam_ids[0]);
    EXPECT_EQ(views.list.rows[1].sub, (std::vector<std::string>{"Sender <sender@example.test>", "cheap SPAM",
                                                                received_time_text(rig.t.clock.now()),
                                                                "Account alice", "0000000001"}));
    // The top row carries the next number in its last column, one more than the row below.
    EXPECT_EQ(views.list.rows[0].sub[4], "0000000002");
    EXPECT_EQ(folder.report_lines().size(), 2U);
    EXPECT_EQ(folder.count_logged("This message gets purged! - skipping save out"), 1);
    EXPECT_EQ(folder.count_logged("Message had attachment - writing encoded version to disk"), 1);
    EXPECT_EQ(folder.count_logged("Confirmed message written to disk (or we purged) - deleting: "), 3);
    EXPECT_EQ(folder.count_logged("Verdict: Clean"), 2);
    // A check that ran to the end marks the account as checked before.
    EXPECT_EQ(folder.checked_before(1), "yes");

    // A second check looks at nothing again.
    folder.clear_log();
    // Calls before this index belong to the first check.
    const size_t calls = rig.client->calls.size();
    rig.cycle.check_mail();
    const auto lines_now = folder.log_lines();
    // Both messages left on the server are recognised by their records, without being fetched or
    // sized.
    EXPECT_EQ(std::count_if(lines_now.begin(), lines_now.end(),
                            [](const std::string& l) {
                                return l.rfind("Already Looked at / Not Filtering: ", 0) == 0;
                            }),
              2);
    for (size_t i = calls; i < rig.client->calls.size(); ++i) {
        EXPECT_NE(rig.client->calls[i].what, "retrieve");
        EXPECT_NE(rig.client->calls[i].what, "getmsgsize");
    }
    // Nothing is judged again, and no new record or list row appears.
    EXPECT_EQ(folder.count_logged("Verdict: Clean"), 0);
    EXPECT_EQ(folder.spam_ids().size(), 2U);
    EXPECT_EQ(views.tray.caught, 2);
}

TEST_F(CheckCycleTest, PurgeOffArchivesAMessageARuleWantedPurgedAndNeverReportsOnlyLists) {
    // With purge off, a message a rule wanted purged is archived and recorded like other spam, and
    // still deleted from the server.
    m.settings.purge_option = false;
    // "never" writes no report, yet the message is still listed.
    m.settings.report_time = "never";
    FakeMailbox& box = rig.account(1, "alice", {plain_message("PURGE me")});
    const std::string sent = box.messages[0];
    rig.cycle.check_mail();
    EXPECT_TRUE(box.messages.empty());
    ASSERT_EQ(folder.archives().size(), 1U);
    EXPECT_EQ(folder.archive(folder.archives()[0]), sent);
    EXPECT_EQ(folder.spam_ids().size(), 1U);
    EXPECT_EQ(views.list.rows.size(), 1U);
    EXPECT_FALSE(std::filesystem::exists(folder.spam + "/report.txt"));
}

// The central promise: when the delete is asked for, the archive file and the record are on disk.
TEST_F(CheckCycleTest, ArchiveAndRecordAreOnDiskBeforeTheDeleteIsAsked) {
    // One plain spam and one with an attachment, so both kinds of archive are checked at their
    // delete.
    rig.account(1, "alice", {plain_message("SPAM one"), message_with_attachment("SPAM two")});
    int checked = 0;
    // Runs on each request before the fake server handles it. Returning false leaves the request
    // to the server's usual handling, while the tests that answer a request themselves return
    // true.
    rig.server.intercept = [&](test::FakePop3Client&, const test::FakePop3Client::Call& c) {
        if (c.what != "delete") return false;
        // The message being deleted is still the current message when its delete is asked for.
        const std::string id = m.message.message_id;
        EXPECT_TRUE(FileExists(archive_path(folder.spam, id))) << id;
        const auto ids = folder.spam_ids();
        EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << "no record for " << id;
        // The list row is added only after the delete, so this message's row cannot be on top yet.
        EXPECT_TRUE(views.list.rows.empty() || views.list.rows[0].text != id) << "listed before the delete";
        ++checked;
        return false;
    };
    rig.cycle.check_mail();
    // Each of the two deletes was checked.
    EXPECT_EQ(checked, 2);
}

TEST_F(CheckCycleTest, AFullSpamFolderKeepsSpamOnTheServerWithItsRecord) {
    // A 60000-byte body, larger than the file size limit set below.
    FakeMailbox& box = rig.account(1, "alice", {plain_message("SPAM big", std::string(60000, 'x') + "\r\n")});
    {
        test::FileSizeLimit limit(32768);  // the archive cannot be written; a record (and the log) can
        // The limit lasts only for this block; the checks below run without it.
        rig.cycle.check_mail();
    }
    // The message stays on the server with no delete asked and no archive, but with a record.
    EXPECT_EQ(box.messages.size(), 1U);
    EXPECT_TRUE(rig.server.requests("delete").empty());
    EXPECT_TRUE(folder.archives().empty());
    EXPECT_EQ(folder.spam_ids().size(), 1U);
    // Nothing was archived, so nothing is listed.
    EXPECT_TRUE(views.list.rows.empty());
    EXPECT_TRUE(folder.logged("Error - Message not written to disk - leaving on server"));
}

TEST_F(CheckCycleTest, ARecordThatCannotBeWrittenKeepsTheMessageAndDropsItsArchive) {
    FakeMailbox& box = rig.account(1, "alice", {plain_message("SPAM")});
    // index2.txt as a folder: every append fails, the archive itself could be written.
    std::filesystem::create_directory(folder.spam + "/index2.txt");
    // The record append fails here.
    rig.cycle.check_mail();
    EXPECT_EQ(box.messages.size(), 1U);
    EXPECT_TRUE(rig.server.requests("delete").empty());
    // With no record, the message stays on the server and no archive is left in the folder.
    EXPECT_TRUE(folder.archives().empty()) << "an archive without record would be a stray copy";
    EXPECT_TRUE(views.list.rows.empty());
}

TEST_F(CheckCycleTest, AReadOnlySpamFolderKeepsSpamOnTheServer) {
    // Root ignores missing write permission, so changing the mode alone would not stop the writes.
    if (::geteuid() == 0) {
        // Root writes anyway; the folder is made unusable another way: it is a file.
        std::filesystem::remove_all(folder.spam);
        test::write_file(folder.spam, "not a folder");
    } else {
        ::chmod(folder.spam.c_str(), 0500);
    }
    FakeMailbox& box = rig.account(1, "alice", {plain_message("SPAM"), plain_message("hello")});
    rig.cycle.check_mail();
    ::chmod(folder.spam.c_str(), 0700);
    // Both messages stay: the spam could not be archived, and the clean one is never deleted.
    EXPECT_EQ(box.messages.size(), 2U);
    EXPECT_TRUE(rig.server.requests("delete").empty());
    EXPECT_TRUE(views.list.rows.empty());
}

TEST_F(CheckCycleTest, AMessageFetchedOnlyByItsHeaderIsNeverDeleted) {
    // Purge is on, yet a header-only PURGE message is not deleted either.
    m.settings.purge_option = true;
    FakeMailbox& box = rig.account(1, "alice", {plain_message("SPAM"), plain_message("PURGE")});
    // Both bodies fail to come back, so both messages fall back to their headers.
    box.fail_retrieve = {1, 2};
    std::vector<int32_t> start_scores;
    // Wraps the subject scorer to note the score each message starts the chain with.
    rig.cycle.set_scorer([&](Main& mm, ScoringContext& ctx) {
        start_scores.push_back(mm.message.spam_index);
        test::subject_scorer(mm, ctx);
    });
    rig.cycle.check_mail();
    // Both header-only messages start the chain from the same score of -800.
    EXPECT_EQ(start_scores, (std::vector<int32_t>{-800, -800}));
    // The header is asked for each message, after its body failed.
    EXPECT_EQ(rig.server.requests("getmsgheader"), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(box.messages.size(), 2U);
    EXPECT_TRUE(rig.server.requests("delete").empty());
    EXPECT_TRUE(folder.archives().empty());
    EXPECT_EQ(folder.spam_ids().size(), 2U) << "recorded, so that it is not fetched again and again";
    EXPECT_EQ(folder.count_logged("Raw content was empty"), 2);
}

TEST_F(CheckCycleTest, ADownloadCutOffRecordsNothingAndIsTriedAgain) {
    FakeMailbox& box =
        rig.account(1, "alice", {plain_message("hello"), plain_message("SPAM"), plain_message("third")});
    // The connection drops while message 2 is being fetched.
    box.drop_in_retrieve = {2};
    rig.cycle.check_mail();
    // Only message 1 was recorded; the dropped message has no record, so the next check looks at
    // it again.
    EXPECT_EQ(folder.clean_ids().size(), 1U);
    EXPECT_TRUE(folder.spam_ids().empty());
    EXPECT_TRUE(rig.server.requests("getmsgheader").empty()) << "a lost session is not asked for the header";
    // Message 3 was never asked for its id, because the session ended at the drop.
    EXPECT_FALSE(holds(rig.server.requests("getmsgid"), 3));
    // A dropped session leaves the account not marked as checked before.
    EXPECT_EQ(folder.checked_before(1), "0");
    EXPECT_EQ(box.messages.size(), 3U);

    // The second check runs without the drop.
    box.drop_in_retrieve.clear();
    rig.cycle.check_mail();
    // Message 1 is known from its record, message 2 is archived and deleted, and message 3 is
    // recorded clean.
    EXPECT_EQ(folder.clean_ids().size(), 2U);
    EXPECT_EQ(folder.spam_ids().size(), 1U);
    EXPECT_EQ(box.messages.size(), 2U);
    EXPECT_EQ(folder.checked_before(1), "yes");
}

// An error inside one message's examination: the session still ends with QUIT, so the deletion
// already made is kept and agrees with its record, and the next account is checked.
TEST_F(CheckCycleTest, AnErrorInOneMessageStillEndsTheSessionAndGoesOnWithTheNextAccount) {
    // "THROW" makes the examination of message 2 fail; the test expects that failure to be logged
    // as "Error: Overflow".
    FakeMailbox& first =
        rig.account(1, "alice", {plain_message("SPAM"), plain_message("THROW"), plain_message("x")});
    FakeMailbox& second = rig.account(2, "bob", {plain_message("SPAM too"), plain_message("hi")});
    rig.cycle.check_mail();
    EXPECT_TRUE(folder.logged("Error: Overflow"));
    EXPECT_EQ(first.messages.size(), 2U) << "the deletion of message 1 was made final by the close";
    EXPECT_EQ(second.messages.size(), 1U);
    int closes = 0;
    for (const auto& c : rig.client->calls) closes += c.what == "close";
    // One close per account, the failing account included.
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(folder.spam_ids().size(), 2U);
    // The account with the error is not marked as checked before; bob's is.
    EXPECT_EQ(folder.checked_before(1), "0");
    EXPECT_EQ(folder.checked_before(2), "yes");
    // The progress window hides once, at the end of the whole check.
    EXPECT_EQ(views.progress.hidden, 1);
    // The clean messages left on the servers show as mail waiting.
    EXPECT_EQ(views.tray.picture, TrayPicture::mail_waiting);
}

// A first-check case: how many messages the inbox holds, whether the account was checked before,
// and the first message number expected to be fetched.
struct InboxCase {
    int32_t count;
    bool checked_before;
    int32_t first_examined;
};

class LargeInboxTest : public CheckCycleTest, public ::testing::WithParamInterface<InboxCase> {};

TEST_P(LargeInboxTest, OnAFirstCheckOnlyTheNewest35OfMoreThan70AreFetched) {
    const InboxCase c = GetParam();
    std::vector<std::string> messages;
    for (int i = 1; i <= c.count; ++i) messages.push_back(plain_message("m" + std::to_string(i)));
    rig.account(1, "alice", messages);
    // Marking the account as checked before lifts the limit.
    if (c.checked_before) folder.store.save_setting("Profile1", "checked_before", "yes");
    rig.cycle.check_mail();
    std::vector<int32_t> expected;
    // Expected fetches run from first_examined to the last message; for 71 messages on a first
    // check that is 37 to 71, the newest 35.
    for (int i = c.first_examined; i <= c.count; ++i) expected.push_back(i);
    EXPECT_EQ(rig.server.requests("retrieve"), expected);
    // Messages that were skipped are recorded as well.
    EXPECT_EQ(folder.clean_ids().size(), static_cast<size_t>(c.count)) << "every message is recorded";
    // One skip line for each message before first_examined: 36 lines for 71 messages.
    EXPECT_EQ(
        folder.count_logged("Skipping message - large_new_inbox is true + is not one of last 35 messages"),
        c.first_examined - 1);
    EXPECT_EQ(folder.checked_before(1), "yes");
}

// 70 messages are all fetched; 71 on a first check gives only the newest 35; 71 on a later check
// are all fetched again.
INSTANTIATE_TEST_SUITE_P(Boundaries, LargeInboxTest,
                         ::testing::Values(InboxCase{70, false, 1}, InboxCase{71, false, 37},
                                           InboxCase{71, true, 1}));

// A sender the user makes known while a check runs (the options' OK, or a sender request of
// another process) counts from the next message on: the check archives and deletes no more of
// their mail as spam.
TEST_F(CheckCycleTest, ASenderMadeKnownDuringTheCheckIsNotArchivedLaterInIt) {
    // Uses the full scoring chain, so the known-sender lists take part in the verdict.
    rig.cycle.set_scorer([](Main& mm, ScoringContext& ctx) { run_scoring_chain(mm, ctx); });
    // The sender starts on the bad-sender list, so message 1 is judged spam.
    ASSERT_TRUE(write_numbered_list(folder.store, NumberedList::known_bad_senders, {"sender@example.test"}));
    FakeMailbox& box =
        rig.account(1, "alice", {plain_message("one"), plain_message("two"), plain_message("three")});
    box.uidls = {"u1", "u2", "u3"};
    // A separate store on the same file, so the change reaches the running check only through the
    // file.
    SettingsStore other(folder.store.path());
    views.progress.on_label = [&](const std::string& label) {
        if (label == "Analyzing Message 2 of 3") {  // message 1 was judged spam
            // Makes the sender known just as message 2 is about to be analyzed.
            EXPECT_TRUE(add_to_numbered_list(other, NumberedList::known_senders, "sender@example.test"));
        }
    };
    rig.cycle.check_mail();
    // Only message 1 was archived; messages 2 and 3 came from a known sender and were recorded
    // clean.
    EXPECT_EQ(folder.archives().size(), 1U);
    EXPECT_EQ(folder.spam_ids().size(), 1U);
    EXPECT_EQ(folder.clean_ids().size(), 2U);
    EXPECT_EQ(rig.server.requests("delete"), std::vector<int32_t>{1});
    EXPECT_EQ(box.messages.size(), 2U) << "the known sender's mail stays on the server";
    EXPECT_TRUE(folder.logged("Known Sender / Recipient: sender@example.test"));
}

// Two spam messages: one of exactly 200000 bytes and one a byte smaller.
TEST_F(CheckCycleTest, AMessageOf200000BytesIsNotFetched) {
    FakeMailbox& box = rig.account(1, "alice", {plain_message("SPAM big"), plain_message("SPAM small")});
    // The sizes the server reports, keyed by message number.
    box.sizes = {{1, 200000}, {2, 199999}};
    rig.cycle.check_mail();
    // 200000 is the smallest size that is not fetched; 199999 is fetched.
    EXPECT_EQ(rig.server.requests("retrieve"), (std::vector<int32_t>{2}));
    // The message that was not fetched is recorded clean.
    EXPECT_EQ(folder.clean_ids().size(), 1U);
    EXPECT_EQ(folder.spam_ids().size(), 1U);
    EXPECT_TRUE(folder.logged("Message Size:200000"));
}

TEST_F(CheckCycleTest, CancelDuringMessage5Of20OfTheSecondAccount) {
    std::vector<std::string> twenty;
    for (int i = 1; i <= 20; ++i) twenty.push_back(plain_message("b" + std::to_string(i)));
    rig.account(1, "alice", {plain_message("a1")});
    rig.account(2, "bob", twenty);
    rig.account(3, "carol", {plain_message("c1")});
    views.progress.on_label = [&](const std::string& label) {
        // Cancels while bob's fifth message is being analyzed.
        if (label == "Analyzing Message 5 of 20") rig.cycle.cancel_check();
    };
    rig.cycle.check_mail();
    EXPECT_EQ(rig.logged_on_users(), (std::vector<std::string>{"alice", "bob"}));
    // alice's message 1, then bob's 1 to 5; the fifth is still finished.
    EXPECT_EQ(rig.server.requests("retrieve"), (std::vector<int32_t>{1, 1, 2, 3, 4, 5}));
    // bob's session is still closed properly.
    EXPECT_EQ(rig.client->calls.back().what, "close") << "the second account's session is ended";
    EXPECT_TRUE(folder.logged("Check cancelled by user"));
    EXPECT_EQ(folder.checked_before(1), "yes");
    // A cancelled account is not marked as checked before, and neither is one that was never
    // reached.
    EXPECT_EQ(folder.checked_before(2), "0");
    EXPECT_EQ(folder.checked_before(3), "0");
    // alice's one message plus bob's five, all clean.
    EXPECT_EQ(folder.clean_ids().size(), 6U);
}

TEST_F(CheckCycleTest, ACancelDuringAnEmptyAccountStopsBeforeTheNextAccount) {
    rig.account(1, "alice", {});
    rig.account(2, "bob", {plain_message("b1")});
    views.progress.on_label = [&](const std::string& label) {
        // Cancels while alice's empty account is connecting.
        if (label == "Connecting to server...") rig.cycle.cancel_check();
    };
    rig.cycle.check_mail();
    // bob is never logged on.
    EXPECT_EQ(rig.logged_on_users(), (std::vector<std::string>{"alice"}));
    // Even an empty account is left unmarked when the check is cancelled.
    EXPECT_EQ(folder.checked_before(1), "0");
    // The progress window still hides, once.
    EXPECT_EQ(views.progress.hidden, 1);
}

TEST_F(CheckCycleTest, AServerIdThatRepeatsHasBothMessagesLookedAtUnderIdsOfTheirOwn) {
    FakeMailbox& box = rig.account(1, "alice", {plain_message("SPAM first"), plain_message("SPAM second")});
    // The ids hold angle brackets, which the file names below show as underscores.
    box.uidls = {"same<id>", "same<id>"};
    // Both messages are spam and both are deleted.
    rig.cycle.check_mail();
    EXPECT_TRUE(box.messages.empty());
    const auto files = folder.archives();
    ASSERT_EQ(files.size(), 2U);
    // Two different bodies mean neither file replaced the other.
    std::set<std::string> bodies{folder.archive(files[0]), folder.archive(files[1])};
    EXPECT_EQ(bodies.size(), 2U) << "neither archive overwrote the other";
    // Each file name starts with the id, its brackets turned into underscores, followed by
    // qf_uniq.
    for (const auto& f : files) EXPECT_EQ(f.rfind("same_id_qf_uniq", 0), 0U) << f;
    EXPECT_TRUE(
        folder.logged("Message ID repeats on this server - looking at this message as well: same_id_"));
}

// A server that lists one message twice: the second copy takes over the first's archive, which is
// still on its way to disk, instead of making a second row.
TEST_F(CheckCycleTest, TheSameMessageTwiceUnderOneServerIdGetsOneArchive) {
    FakeMailbox& box = rig.account(1, "alice", {plain_message("SPAM twice"), plain_message("SPAM twice")});
    box.uidls = {"dup", "dup"};
    // Only one archive is written: the second copy takes over the first's, one log line says so,
    // and both copies are deleted.
    rig.cycle.check_mail();
    EXPECT_TRUE(box.messages.empty());
    EXPECT_EQ(folder.archives().size(), 1U);
    const auto lines = folder.log_lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("already holds this message") != l.npos; }),
              1);
    EXPECT_EQ(rig.server.requests("delete").size(), 2U);
}

// The index is read once per check, at the first account with mail; what the check records (clean
// mail written in batches, spam one by one) counts at once for the accounts after it, and the next
// check reads the file again.
TEST_F(CheckCycleTest, TheIndexIsReadOncePerCheckAndItsOwnRecordsCountAtOnce) {
    // alice has no mail, so the index is loaded at bob's account.
    rig.account(1, "alice", {});
    FakeMailbox& bob = rig.account(2, "bob", {plain_message("hello"), plain_message("SPAM")});
    // bob and carol share ids, so carol's messages match the records written during bob's part of
    // the check.
    bob.uidls = {"shared-clean", "shared-spam"};
    FakeMailbox& carol = rig.account(3, "carol", {plain_message("hello again"), plain_message("SPAM again")});
    carol.uidls = {"shared-clean", "shared-spam"};
    rig.cycle.check_mail();
    // Loaded once for all three accounts.
    EXPECT_EQ(folder.count_logged("loading message index"), 1);
    EXPECT_TRUE(folder.logged("Already Looked at / Not Filtering: shared-clean"));
    EXPECT_TRUE(folder.logged("Already Looked at / Not Filtering: shared-spam"));
    // Only bob's two messages are fetched; carol's are recognised from bob's records.
    EXPECT_EQ(rig.server.requests("retrieve"), (std::vector<int32_t>{1, 2}))
        << "carol's messages were not fetched";

    // Another writer's record (an older copy of the program, say) counts from the next check on.
    test::write_file(folder.spam + "/index2.txt",
                     test::read_file(folder.spam + "/index2.txt") + clean_record_text("newqf_uniq9"));
    // dave's id "new" matches the appended record "newqf_uniq9" once its unique part is cut off.
    rig.account(4, "dave", {plain_message("for dave")}).uidls = {"new"};
    // Only the second check's lines are counted below.
    folder.clear_log();
    rig.cycle.check_mail();
    // The second check reads the file again, once.
    EXPECT_EQ(folder.count_logged("loading message index"), 1);
    EXPECT_TRUE(folder.logged("Already Looked at / Not Filtering: new"));
    // dave's message is skipped without a verdict.
    EXPECT_FALSE(folder.logged("Verdict: Clean"));
}

TEST_F(CheckCycleTest, AServerThatPromisesMoreThanItHasEndsTheAccountWithoutHarm) {
    FakeMailbox& box = rig.account(1, "alice", {plain_message("SPAM"), plain_message("hello")});
    // The server claims many more messages than the two it holds.
    box.reported_count = 40000;  // over 32767 as well
    // Checked before, so no first-check limit applies to the large count.
    folder.store.save_setting("Profile1", "checked_before", "yes");
    rig.cycle.check_mail();
    EXPECT_TRUE(folder.logged("Message count: 40000"));
    // Ids are asked for messages 1, 2 and 3; the missing id of message 3 ends the account.
    EXPECT_EQ(rig.server.requests("getmsgid"), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_TRUE(
        folder.logged("Message ID failed to come back - not checking / incrementing counter to last message "
                      "to abort rest of checking"));
    // The spam is deleted and the clean message stays.
    EXPECT_EQ(box.messages.size(), 1U);
    EXPECT_EQ(folder.spam_ids().size(), 1U);
    EXPECT_EQ(folder.clean_ids().size(), 1U);
    // The count shown is the server's claim less the one deleted spam: 40000 - 1 = 39999.
    EXPECT_EQ(m.schedule.messages_on_server, 39999);
    EXPECT_EQ(views.tray.tip, "39999 messages on server");
}

TEST_F(CheckCycleTest, ANegativeOrAbsurdSizeIsLoggedAndNoMessageIsLost) {
    FakeMailbox& box = rig.account(1, "alice", {plain_message("SPAM neg"), plain_message("SPAM huge")});
    // 2147483647 is the largest int32_t.
    box.sizes = {{1, -5}, {2, 2147483647}};
    rig.cycle.check_mail();
    EXPECT_TRUE(folder.logged("Message Size:-5"));
    EXPECT_TRUE(folder.logged("Message Size:2147483647"));
    // The message with the negative size is still fetched; the huge one is not.
    EXPECT_EQ(rig.server.requests("retrieve"), (std::vector<int32_t>{1}));
    EXPECT_EQ(box.messages.size(), 1U) << "the huge one is kept, unexamined";
    // Only the fetched spam is archived.
    EXPECT_EQ(folder.archives().size(), 1U);
}

TEST_F(CheckCycleTest, AFailedCountDoesNotMarkTheAccountAsCheckedBefore) {
    rig.account(1, "alice", {plain_message("a")});
    // Answers the count request with an error and returns true, so the fake server does not answer
    // it a second time.
    rig.server.intercept = [](test::FakePop3Client& c, const test::FakePop3Client::Call& call) {
        if (call.what != "gettotalofmails") return false;
        c.answer(call, 1, [](Pop3Events& e) { e.onerror(kPop3ErrMsgCount, "busy"); });
        return true;
    };
    rig.cycle.check_mail();
    // The account stays unmarked, and the session is still closed.
    EXPECT_EQ(folder.checked_before(1), "0");
    EXPECT_EQ(rig.client->calls.back().what, "close");
}

TEST_F(CheckCycleTest, AFailedLogOnSkipsTheAccountAndTheNextIsStillChecked) {
    // A wrong password makes alice's log-on fail.
    rig.account(1, "alice", {plain_message("a")}).password = "other";
    rig.account(2, "bob", {plain_message("b"), plain_message("c")});
    rig.cycle.check_mail();
    EXPECT_TRUE(folder.logged("open_pop_connection did not return 'connected'"));
    EXPECT_EQ(views.window.connection_errors.size(), 1U) << "first log-on of the run";
    // The progress window does not go on saying it connects while the box about the failure is up.
    const auto& labels = views.progress.labels;
    const auto failed = std::find(labels.begin(), labels.end(), std::string(kProgressConnectFailedCaption));
    ASSERT_NE(failed, labels.end());
    ASSERT_NE(failed, labels.begin());
    // The failure caption comes straight after the connecting label.
    EXPECT_EQ(*std::prev(failed), "Connecting to server...");
    EXPECT_EQ(std::count(labels.begin(), labels.end(), std::string(kProgressConnectFailedCaption)), 1)
        << "bob's log-on succeeded";
    // bob's two messages are still checked.
    EXPECT_EQ(folder.clean_ids().size(), 2U);
    // Only bob's messages are counted as on the server.
    EXPECT_EQ(m.schedule.messages_on_server, 2);
    // A second automatic check does not show the error box again.
    rig.cycle.check_mail();
    EXPECT_EQ(views.window.connection_errors.size(), 1U) << "an automatic check shows the box once a run";
    // A manual check shows the box again.
    m.schedule.manual_check = true;
    rig.cycle.check_mail();
    EXPECT_EQ(views.window.connection_errors.size(), 2U);
}

// An account whose check failed is named with why, in the tray's tip and the status bar, until a
// check of it succeeds; "No new messages" is never said while it is.
TEST_F(CheckCycleTest, AFailedCheckIsNamedWithWhyUntilTheAccountsNextCheckSucceeds) {
    // alice cannot log on; bob has an empty mailbox.
    rig.account(1, "alice", {}).password = "other";
    rig.account(2, "bob", {});
    rig.cycle.check_mail();
    const std::string alice =
        "Last check of \u2068Account alice\u2069 failed: \u2068could not log on (Login failed: [AUTH] Authentication "
        "failed.)\u2069";
    EXPECT_EQ(views.window.failed_checks, alice);
    EXPECT_EQ(views.tray.tip, alice);
    // No mail waits, and the tip holds only the failure.
    EXPECT_EQ(views.tray.picture, TrayPicture::idle);
    EXPECT_TRUE(
        folder.logged("Check of Account alice failed: could not log on (Login failed: [AUTH] "
                      "Authentication failed.)"));
    rig.cycle.check_mail();
    EXPECT_EQ(views.tray.tip, alice) << "every later check that fails says it again";

    // alice logs on again; bob's server does not give its count.
    rig.server.box("alice").password = "pw";
    rig.server.box("alice").messages = {plain_message("for alice")};
    rig.server.intercept = [this](test::FakePop3Client& c, const test::FakePop3Client::Call& call) {
        // Fails only bob's count, by checking who logged on last.
        if (call.what != "gettotalofmails" || rig.logged_on_users().back() != "bob") return false;
        c.answer(call, 1, [](Pop3Events& e) { e.onerror(kPop3ErrMsgCount, "busy"); });
        return true;
    };
    rig.cycle.check_mail();
    const std::string bob =
        "Last check of \u2068Account bob\u2069 failed: \u2068the server did not give its message count (busy)\u2069";
    EXPECT_EQ(views.window.failed_checks, bob);
    // alice's message is counted, and bob's failure follows on its own line; alice's failure is
    // gone.
    EXPECT_EQ(views.tray.tip, "1 message on server\n" + bob);
    EXPECT_EQ(views.tray.picture, TrayPicture::mail_waiting);
    // alice's recovery is logged.
    EXPECT_TRUE(folder.logged("The check of Account alice succeeded again"));

    // bob's connection is lost in the middle of his check.
    rig.server.intercept = nullptr;
    rig.server.box("bob").messages = {plain_message("for bob")};
    // Drops the connection while bob's message is being fetched.
    rig.server.box("bob").drop_in_retrieve = {1};
    rig.cycle.check_mail();
    // The new reason replaces bob's earlier one.
    EXPECT_EQ(
        views.window.failed_checks,
        "Last check of \u2068Account bob\u2069 failed: \u2068the connection was lost during the check (Connection "
        "closed by server)\u2069");

    // An account taken away has no failed check left.
    ASSERT_TRUE(folder.store.save_setting(profile_section(2), profile_key::mail_profile, "0"));
    rig.cycle.check_mail();
    EXPECT_EQ(views.window.failed_checks, "");
    EXPECT_EQ(views.tray.tip, "1 message on server");
    // Its failure is dropped, leaving only alice's count in the tip.
    EXPECT_TRUE(m.schedule.failed_checks.empty());
}

// ---- the end of a check: tray, balloon, sound, progress window, the no-account prompt ----------

TEST_F(CheckCycleTest, TheTrayTellsHowManyMessagesWaitAndTheSoundPlaysForNewCleanMail) {
    // The sound is on, and every tip carries this prefix.
    m.settings.play_mail_sound = "yes";
    m.schedule.tray_tip_prefix = "Quillfen: ";
    FakeMailbox& box = rig.account(1, "alice", {plain_message("hello")});
    rig.cycle.check_mail();
    // The first tray change says a check is running.
    EXPECT_EQ(views.tray.calls.front(), "set Quillfen: Checking for new messages");
    EXPECT_EQ(views.tray.picture, TrayPicture::mail_waiting);
    EXPECT_EQ(views.tray.tip, "Quillfen: 1 message on server");
    // The tray is presented again last.
    EXPECT_EQ(views.tray.calls.back(), "present");
    // New clean mail plays the sound once.
    EXPECT_EQ(views.sound.played.size(), 1U);
    EXPECT_TRUE(folder.logged("New Mail"));

    // One more message: the count goes up and the sound plays again.
    box.messages.push_back(plain_message("again"));
    rig.cycle.check_mail();
    EXPECT_EQ(views.tray.tip, "Quillfen: 2 messages on server");
    EXPECT_EQ(views.sound.played.size(), 2U);

    rig.cycle.check_mail();  // nothing new: still waiting, no sound
    EXPECT_EQ(views.tray.picture, TrayPicture::mail_waiting);
    EXPECT_EQ(views.sound.played.size(), 2U);

    // An empty mailbox turns the tray idle and clears new_mail_waiting.
    box.messages.clear();
    rig.cycle.check_mail();
    EXPECT_EQ(views.tray.picture, TrayPicture::idle);
    EXPECT_EQ(views.tray.tip, "Quillfen: No new messages");
    EXPECT_TRUE(folder.logged("Setting new_mail_waiting to false"));
}

TEST_F(CheckCycleTest, CleanMailWithoutTheSoundStillShowsMailWaiting) {
    m.settings.play_mail_sound = "no";
    rig.account(1, "alice", {plain_message("hello")});
    rig.cycle.check_mail();
    EXPECT_TRUE(views.sound.played.empty());
    // With the sound off, new clean mail still marks mail as waiting.
    EXPECT_TRUE(m.schedule.new_mail_waiting);
    EXPECT_EQ(views.tray.picture, TrayPicture::mail_waiting);
}

TEST_F(CheckCycleTest, TheBalloonShowsOnlyOnTheFirstPassForMoreThan15Messages) {
    std::vector<std::string> sixteen;
    for (int i = 1; i <= 16; ++i) sixteen.push_back(plain_message("s" + std::to_string(i)));
    rig.account(1, "alice", sixteen);
    // alice has 16 messages, over 15; bob has exactly 15.
    rig.account(2, "bob", std::vector<std::string>(sixteen.begin(), sixteen.begin() + 15));
    rig.cycle.check_mail();
    // The balloon shows once, for alice's 16, and is cleared once.
    EXPECT_EQ(views.tray.count("balloon"), 1);
    EXPECT_EQ(views.tray.count("clear balloon"), 1);
    EXPECT_TRUE(m.schedule.first_check_done);
    // A later check finds new mail, but the first pass is over, so no balloon appears.
    rig.server.box("alice").messages.push_back(plain_message("new"));
    rig.cycle.check_mail();
    EXPECT_EQ(views.tray.count("balloon"), 1);
}

TEST_F(CheckCycleTest, TheProgressWindowShowsOverAMainWindowInFrontAndHidesAtTheEnd) {
    // A main window in front, given in twips.
    views.window.front = TwipsRect{1500, 3000, 12000, 9000};
    rig.account(1, "alice", {plain_message("a"), plain_message("b")});
    rig.account(2, "bob", {});
    rig.cycle.check_mail();
    ASSERT_TRUE(views.progress.shown_over.has_value());
    // The progress window is placed over that window.
    EXPECT_EQ(*views.progress.shown_over, (TwipsRect{1500, 3000, 12000, 9000}));
    EXPECT_EQ(views.progress.frames,
              (std::vector<std::string>{"Checking Account alice", "Checking Account bob"}));
    // One frame title per account; bob's empty account ends with "No new messages."
    EXPECT_EQ(views.progress.labels,
              (std::vector<std::string>{"Connecting to server...", "Analyzing Message 1 of 2",
                                        "Analyzing Message 2 of 2", "Connecting to server...",
                                        "No new messages."}));
    // The check slept for at least 200 ms on the rig's clock before the window hid.
    EXPECT_EQ(rig.t.clock.slept_ms >= 200, true);
    EXPECT_FALSE(views.progress.shown);
    // Cancel is reset to "no" for the next check.
    EXPECT_EQ(views.progress.cancel, "no");
    // An empty account that was checked is marked as checked before.
    EXPECT_EQ(folder.checked_before(2), "yes");

    // A second rig with no main window in front.
    FakeCheckRig hidden;
    hidden.account(1, "alice", {plain_message("a")});
    hidden.cycle.check_mail();
    EXPECT_FALSE(hidden.fakes.progress.shown_over.has_value()) << "no main window in front: not shown";
}

TEST_F(CheckCycleTest, WithoutAnAccountAManualCheckOffersTheAccountDialog) {
    // An automatic check with no account shows nothing and only sets the tip.
    rig.cycle.check_mail();
    EXPECT_TRUE(views.window.calls.empty());
    EXPECT_TRUE(views.setup.calls.empty());
    EXPECT_EQ(views.tray.tip, "No new messages");

    m.schedule.manual_check = true;
    // A manual check opens the main window, explains why, and opens the dialog to add an account.
    rig.cycle.check_mail();
    EXPECT_EQ(views.window.calls,
              (std::vector<std::string>{
                  "main window",
                  "message:Quillfen is currently not setup to monitor any of your e-mail "
                  "accounts.\r\rThe account configuration dialog will now be displayed so you "
                  "may add one."}));
    EXPECT_EQ(views.setup.calls, (std::vector<std::string>{"add"}));
}

TEST_F(CheckCycleTest, TheProgramsTrayShowsTheCheckAndIsAddedAgainAtTheEnd) {
    FakeWindow window;
    FakeTray tray;
    FakeSetup setup;
    // A MainFrame serves as the cycle's tray, in place of the rig's fake views.
    MainFrame frame(m, window, tray, rig.cycle, setup, folder.store, FramePlatform{});
    frame.add_tray_icon();
    rig.cycle.set_tray(&frame);
    m.schedule.tray_tip_prefix = "Quillfen - ";
    rig.account(1, "alice", {plain_message("hello"), plain_message("SPAM")});
    // Only the check's own tray calls are compared.
    tray.calls.clear();
    rig.cycle.check_mail();
    // The check starts by changing the existing icon and ends by adding it again.
    EXPECT_EQ(tray.calls.front(), "modify");
    EXPECT_EQ(tray.calls.back(), "add") << "added again, in case the desktop lost it";
    EXPECT_EQ(tray.picture, TrayPicture::mail_waiting);
    EXPECT_EQ(tray.tip, "Quillfen - 1 message on server");
}

TEST_F(CheckCycleTest, PruningRemovesOldArchivesAndExactlyTheirRows) {
    // Archives older than 3 days are pruned.
    m.settings.keep_spam_for = 3;
    test::write_file(folder.spam + "/Xqf_uniq5.eml", "old");
    test::write_file(folder.spam + "/Xqf_uniq55.eml", "new");
    // Ten days old, well past the 3-day limit; the other file keeps its fresh time.
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 10);
    std::filesystem::last_write_time(folder.spam + "/Xqf_uniq5.eml", old_time);
    // The row of the newer file is above, where a search by the start of the text would stop.
    for (const char* id : {"Xqf_uniq5", "Xqf_uniq55"}) views.list.add_row(1, id);
    rig.t.random = test::ScriptedRandom({0.15});  // the one call in ten that prunes
    // The rig's clock is set to system time, so archive ages are measured on the same clock as the
    // files' write times.
    rig.t.clock.set_now(std::chrono::system_clock::now());
    rig.cycle.prune_mail();
    // Only the old file is removed.
    EXPECT_EQ(folder.archives(), (std::vector<std::string>{"Xqf_uniq55.eml"}));
    ASSERT_EQ(views.list.rows.size(), 1U);
    // Only its row goes, not the newer row whose id starts with the same text.
    EXPECT_EQ(views.list.rows[0].text, "Xqf_uniq55");
}

// ---- one check at a time -------------------------------------------------------------------------

TEST_F(CheckCycleTest, ACheckNowDuringACheckIsIgnoredAndLogged) {
    FakeWindow window;
    FakeTray tray;
    FakeArchive archive;
    FakeSetup setup;
    FramePlatform fp;
    // A frame and loop built around the rig's cycle, so Check Now goes through the loop.
    MainFrame frame(m, window, tray, rig.cycle, setup, folder.store, fp);
    MainLoop loop(m, window, rig.cycle, archive, frame, LoopPlatform{});
    m.schedule.startup_done = true;
    rig.account(1, "alice", {plain_message("a"), plain_message("b")});
    int during = 0;
    // While message 1 is being fetched, both Check Now routes are tried.
    rig.server.intercept = [&](test::FakePop3Client&, const test::FakePop3Client::Call& c) {
        if (c.what == "retrieve" && c.n == 1) {
            ++during;
            loop.check_now();
            loop.tray_menu_check_now();
        }
        return false;
    };
    loop.check_now();
    EXPECT_EQ(during, 1);
    // Both are refused and logged, and the running check carries on.
    EXPECT_EQ(folder.count_logged("Check Now ignored - a check is already running"), 2);
    // Only one log-on, so no second check started.
    EXPECT_EQ(rig.logged_on_users().size(), 1U);
    EXPECT_EQ(folder.clean_ids().size(), 2U);
    // Once the check is done, neither the running flag nor the manual flag is left set.
    EXPECT_FALSE(m.schedule.check_running);
    EXPECT_FALSE(m.schedule.manual_check);
}

TEST_F(CheckCycleTest, ClosingDuringACheckLetsTheSessionEndThenExits) {
    FakeWindow window;
    FakeTray tray;
    FakeArchive archive;
    FakeSetup setup;
    FramePlatform fp;
    int ended = -1;
    // Records the exit code instead of ending the test process.
    fp.end_process = [&](int code) { ended = code; };
    MainFrame frame(m, window, tray, rig.cycle, setup, folder.store, fp);
    MainLoop loop(m, window, rig.cycle, archive, frame, LoopPlatform{});
    m.schedule.startup_done = true;
    rig.account(1, "alice", {plain_message("SPAM"), plain_message("b"), plain_message("c")});
    rig.account(2, "bob", {plain_message("d")});
    rig.server.intercept = [&](test::FakePop3Client&, const test::FakePop3Client::Call& c) {
        // Asks to close while message 1 is being fetched.
        if (c.what == "retrieve" && c.n == 1) frame.tray_menu_close();
        return false;
    };
    loop.check_now();
    // The process ends with code 0, and only after the session was closed.
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(rig.client->calls.back().what, "close");
    // The close made the spam deletion final before the exit.
    EXPECT_TRUE(rig.server.box("alice").messages.size() == 2U) << "the deletion was made final first";
    EXPECT_EQ(folder.spam_ids().size(), 1U);
    // Closing is logged as a cancel.
    EXPECT_TRUE(folder.logged("Check cancelled by user"));
}

}  // namespace
}  // namespace qf
