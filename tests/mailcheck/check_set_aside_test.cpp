// A message whose examination crashed the last run, as the next check meets it over the
// socket-less client: it is recorded without examination (never fetched), stays on the server,
// and the user is told; the messages around it are checked as always. A message the last run
// was only killed on is examined again. The mark names each message while it is examined.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "check_rig.h"
#include "core/message_id.h"
#include "platform/examination_mark.h"

namespace qf {
namespace {

using test::FakeCheckRig;
using test::FakeMailbox;
using test::plain_message;

const std::string kAliceBox = "alice@pop.example.test:110";

// The check rig with a recording scorer and the mark's file at hand.
struct SetAsideRig : FakeCheckRig {
    SetAsideRig() {
        cycle.set_scorer([this](Main& mm, ScoringContext& ctx) {
            scored.push_back(mm.message.message_subject);
            if (during_scoring) during_scoring(mm);
            test::subject_scorer(mm, ctx);
        });
    }
    std::string mark_path() const { return folder.spam + "/" + std::string(kExaminationMarkFileName); }
    void leave_mark(char state, const MarkedMessage& message,
                    const std::vector<MarkedMessage>& carried = {}) {
        test::write_file(mark_path(), mark_record_text(state, state == 'C' ? 11 : 0, message, carried));
    }
    MarkLeft mark() const { return read_mark_text(test::read_file(mark_path())); }
    // "SPAM one", "SPAM two" and "three" as u1 to u3: the second would be spam if it were examined.
    FakeMailbox& three_messages() {
        FakeMailbox& box = account(
            1, "alice", {plain_message("SPAM one"), plain_message("SPAM two"), plain_message("three")});
        box.uidls = {"u1", "u2", "u3"};
        return box;
    }
    std::vector<std::string> notices() const {
        std::vector<std::string> out;
        for (const std::string& call : fakes.tray.calls)
            if (call.starts_with("notice ")) out.push_back(call);
        return out;
    }
    std::vector<std::string> server_ids(const std::vector<std::string>& ids) const {
        std::vector<std::string> out;
        for (const std::string& id : ids) out.emplace_back(server_id_of(id));
        return out;
    }

    std::vector<std::string> scored;
    std::function<void(Main&)> during_scoring;
};

TEST(CheckSetAsideTest, AMessageWhoseExaminationCrashedIsRecordedWithoutExaminationAndStaysOnTheServer) {
    SetAsideRig rig;
    FakeMailbox& box = rig.three_messages();
    rig.leave_mark('C', {kAliceBox, "u2"});
    rig.cycle.check_mail();

    EXPECT_EQ(rig.scored, (std::vector<std::string>{"SPAM one", "three"}));
    const std::vector<int32_t> fetched = rig.server.requests("retrieve");
    EXPECT_EQ(std::count(fetched.begin(), fetched.end(), 2), 0) << "the message was fetched (read ahead)";
    EXPECT_EQ(box.messages, (std::vector<std::string>{plain_message("SPAM two"), plain_message("three")}));
    EXPECT_EQ(rig.server_ids(rig.folder.spam_ids()), std::vector<std::string>{"u1"});
    EXPECT_EQ(rig.server_ids(rig.folder.clean_ids()), (std::vector<std::string>{"u2", "u3"}));
    EXPECT_TRUE(
        rig.folder.logged("The last run ended on signal 11 (a crash) while it examined message u2 of " +
                          kAliceBox + " - it is recorded without examination and stays on the server"));
    EXPECT_TRUE(
        rig.folder.logged("Skipping message - examining it made Quillfen crash before: u2 - recorded "
                          "without examination, it stays on the server"));

    // The user is told, in a notice and where a failed check shows.
    EXPECT_EQ(rig.notices(),
              std::vector<std::string>{
                  std::string("notice ") + kSetAsideNoticeTitle +
                  "|Examining a message made Quillfen crash, so it was not examined again: in "
                  "Account alice (server id u2). It stays on the server for your mail client."});
    EXPECT_NE(rig.fakes.window.failed_checks.find("Account alice"), std::string::npos);
    EXPECT_NE(rig.fakes.window.failed_checks.find(
                  "a message was left on the server unexamined, as examining it had made Quillfen crash "
                  "(server id u2)"),
              std::string::npos)
        << rig.fakes.window.failed_checks;
    EXPECT_NE(rig.fakes.tray.tip.find("Account alice"), std::string::npos) << rig.fakes.tray.tip;
    EXPECT_EQ(rig.mark().state, MarkLeft::State::idle);
    EXPECT_TRUE(rig.mark().carried.empty());

    // The next check passes it over as looked at, and the account's line goes.
    rig.cycle.check_mail();
    EXPECT_EQ(rig.scored.size(), 2U);
    EXPECT_EQ(rig.notices().size(), 1U);
    EXPECT_EQ(rig.fakes.window.failed_checks, "");
    EXPECT_EQ(box.messages.size(), 2U);
    test::print_log_if_failed(rig.folder);
}

// Only a crash on the very message sets it aside: the same id in another mailbox, or a run that
// was killed (or whose mark cannot be read), leaves it to be examined again. A message a run
// set aside but ended before it met is set aside by the next.
TEST(CheckSetAsideTest, OnlyTheMessageACrashEndedTheLastRunOnIsSetAside) {
    struct Case {
        const char* name;
        std::string mark;
        bool set_aside;
    };
    const Case cases[] = {
        {"crashed on it", mark_record_text('C', 6, {kAliceBox, "u2"}, {}), true},
        {"killed while examining it", mark_record_text('E', 0, {kAliceBox, "u2"}, {}), false},
        {"crashed on the same id of another mailbox",
         mark_record_text('C', 11, {"bob@pop.example.test:110", "u2"}, {}), false},
        {"crashed on the same id on another port",
         mark_record_text('C', 11, {"alice@pop.example.test:995", "u2"}, {}), false},
        {"carried from a run before", mark_record_text('-', 0, {}, {{"x@y:1", "z"}, {kAliceBox, "u2"}}),
         true},
        {"carried while it was killed on another",
         mark_record_text('E', 0, {kAliceBox, "u1"}, {{kAliceBox, "u2"}}), true},
        {"a damaged mark", mark_record_text('C', 11, {kAliceBox, "u2"}, {}).substr(0, 30), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetAsideRig rig;
        FakeMailbox& box = rig.three_messages();
        test::write_file(rig.mark_path(), c.mark);
        rig.cycle.check_mail();
        const std::vector<std::string> scored =
            c.set_aside ? std::vector<std::string>{"SPAM one", "three"}
                        : std::vector<std::string>{"SPAM one", "SPAM two", "three"};
        EXPECT_EQ(rig.scored, scored);
        EXPECT_EQ(box.messages.size(), c.set_aside ? 2U : 1U);
        EXPECT_EQ(rig.notices().size(), c.set_aside ? 1U : 0U);
        EXPECT_EQ(rig.fakes.window.failed_checks.empty(), !c.set_aside);
        test::print_log_if_failed(rig.folder);
    }
}

// While a message is examined the mark names it; between messages and after the check it says
// nothing is examined. Messages recorded without examination for their size are never marked.
TEST(CheckSetAsideTest, TheMarkNamesTheMessageWhileItIsExamined) {
    SetAsideRig rig;
    FakeMailbox& box =
        rig.account(1, "alice", {plain_message("one"), plain_message("two"), plain_message("big")});
    box.uidls = {"u1", "u2", "u3"};
    box.sizes[3] = 250000;
    std::vector<MarkLeft> seen;
    rig.during_scoring = [&](Main&) { seen.push_back(rig.mark()); };
    rig.cycle.check_mail();
    ASSERT_EQ(seen.size(), 2U);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].state, MarkLeft::State::examining);
        EXPECT_EQ(seen[i].message, (MarkedMessage{kAliceBox, "u" + std::to_string(i + 1)}));
    }
    EXPECT_EQ(rig.mark().state, MarkLeft::State::idle);
}

// The record of a message set aside reaches the index before the next message is examined, with
// the spam looked at before it settled first (archived, recorded and deleted), so that a crash on
// a later message cannot bring it back to be examined.
TEST(CheckSetAsideTest, ItsRecordIsWrittenBeforeTheNextMessageIsExamined) {
    SetAsideRig rig;
    rig.three_messages();
    rig.leave_mark('C', {kAliceBox, "u2"});
    std::vector<std::string> spam_then, clean_then;
    std::vector<int32_t> deleted_then;
    rig.during_scoring = [&](Main& mm) {
        if (mm.message.message_subject != "three") return;
        spam_then = rig.server_ids(rig.folder.spam_ids());
        clean_then = rig.server_ids(rig.folder.clean_ids());
        deleted_then = rig.server.requests("delete");
    };
    rig.cycle.check_mail();
    EXPECT_EQ(spam_then, std::vector<std::string>{"u1"});
    EXPECT_EQ(clean_then, std::vector<std::string>{"u2"});
    EXPECT_EQ(deleted_then, std::vector<int32_t>{1});
    EXPECT_EQ(rig.server_ids(rig.folder.clean_ids()), (std::vector<std::string>{"u2", "u3"}));
}

// What is to be set aside is forgotten once it is recorded or gone from its mailbox, and kept
// while its mailbox could not be looked at.
TEST(CheckSetAsideTest, ASetAsideMessageIsForgottenOnceRecordedOrGone) {
    SetAsideRig rig;
    rig.three_messages();
    rig.account(2, "bob", {plain_message("hello")}).password = "other";  // the log-on fails
    // u1 is recorded already (a run ended between its record and the mark's update), "gone" is no
    // longer on the server, and bob's mailbox cannot be looked at.
    test::write_file(rig.folder.spam + "/index2.txt", "u1qf_uniq7\r\n!not spam\r\n\r\n\r\n\r\n");
    const MarkedMessage bobs{"bob@pop.example.test:110", "b1"};
    rig.leave_mark('-', {}, {{kAliceBox, "u1"}, {kAliceBox, "gone"}, bobs});
    rig.cycle.check_mail();
    EXPECT_EQ(rig.scored, (std::vector<std::string>{"SPAM two", "three"}));
    EXPECT_TRUE(rig.notices().empty());
    EXPECT_TRUE(rig.folder.logged("Message gone is no longer on the server - no longer set aside"));
    EXPECT_EQ(rig.mark().carried, std::vector<MarkedMessage>{bobs});
    test::print_log_if_failed(rig.folder);
}

}  // namespace
}  // namespace qf
