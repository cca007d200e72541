// Recovery of archived messages against a real SMTP server (aiosmtpd on loopback): the owning
// account, the marks, the " 553 " retry, the messages the user sees, the recovery link, and the
// archive files that are not messages.
#include "archive/recovery.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/program_state.h"
#include "core/own_marks.h"
#include "archive/recovery_view.h"
#include "core/spam_list_view.h"
#include "mailcheck/archive_file.h"
#include "mailcheck/message_index.h"
#include "mailcheck/message_texts.h"
#include "mailcheck/progress_view.h"
#include "mailcheck/scoring_chain.h"
#include "platform/message_parser.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "platform/smtp_mailer.h"
#include "core/account_profile.h"
#include "core/numbered_lists.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/sample_mail.h"
#include "support/scripted_tcp_server.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using test::SmtpPeer;

// The id of the archived message most tests recover; the archive file is named after it with
// ".eml" added, and the success test looks for log lines that quote it literally.
constexpr const char* kId = "0000a1b2qf_uniq4711";
// Every test account's SMTP password; the password test checks that it never appears in clear in
// the settings, in the log or in a message box.
constexpr const char* kPassword = "smtp-Secret-77";

// Keeps everything recovery does to its progress window in public fields, which the tests read
// afterward: the captions, the cancel state, whether the window is shown, how many times it was
// shown and the rectangle it was last placed over.
class FakeProgress final : public ProgressView {
  public:
    void set_frame_caption(std::string_view text) override { frame = text; }
    void set_label_caption(std::string_view text) override { labels.emplace_back(text); }
    std::string cancel_state() const override { return cancel; }
    void set_cancel_state(std::string_view text) override { cancel = text; }
    // Counts every call in `shows` and keeps the last rectangle, so a test can tell whether the
    // window appeared at all and whether it was centred on the main window or on the screen.
    void show_over(const TwipsRect& outer) override {
        shown = true;
        ++shows;
        placed_over = outer;
    }
    void hide_window() override { shown = false; }
    bool is_shown() const override { return shown; }

    std::string frame, cancel;
    std::vector<std::string> labels;
    bool shown = false;
    int shows = 0;
    TwipsRect placed_over;
};

// Stands in for the user: every message box text is kept in order, and every yes/no question is
// kept and answered with `answer_yes`.
class FakeRecoveryView final : public RecoveryView {
  public:
    void show_message(const std::string& text) override {
        messages.push_back(text);
        // Notes, for each message box, whether the progress window was still up when it appeared,
        // so a test can require that the window is hidden before an error is shown.
        progress_shown_at_message.push_back(progress_.shown);
    }
    bool ask_yes_no(const std::string& text) override {
        questions.push_back(text);
        return answer_yes;
    }
    ProgressView& progress() override { return progress_; }
    // The main window and screen rectangles differ, so `placed_over` shows which one recovery
    // used: the main window for restore_mail and the screen for restore_from_link.
    TwipsRect main_window_rect() const override { return TwipsRect{1000, 2000, 9000, 6000}; }
    TwipsRect screen_rect() const override { return TwipsRect{0, 0, 19200, 10800}; }

    FakeProgress progress_;
    std::vector<std::string> messages, questions;
    std::vector<bool> progress_shown_at_message;
    bool answer_yes = true;
};

// Each test gets a fresh temporary folder holding the spam folder and a settings file, plus
// secrets, a log capture and a program state whose check-in-progress values must survive recovery.
class RecoveryTest : public ::testing::Test {
  protected:
    RecoveryTest() {
        spam = dir.file("spam");
        // The spam folder must exist before a test archives into it, and spam_bin points recovery
        // at it.
        std::filesystem::create_directory(spam);
        m.settings.spam_bin = spam;
        m.store = &store;
        m.secrets = &secrets;
        // Attaching routes the program's log lines into the capture, which logged() and
        // whole_log() then search.
        log.attach(m);
        // What a check had going on: recovery must leave it alone.
        m.message.message_id = "check-in-progressqf_uniq1";
        m.account.mail_profile = "Being checked";
        m.account.users_email = "checked@elsewhere.test";
        m.components.popmsg = check_parser;
    }

    // An account in `slot` sending through `port` of the loopback.
    AccountProfile account(const std::string& description, const std::string& email, uint16_t port) {
        AccountProfile p;
        p.mail_profile = description;
        p.users_email = email;
        p.smtp_server = "127.0.0.1";
        p.smtp_port = std::to_string(port);
        p.smtp_user = "alice";
        p.smtp_password = kPassword;
        // With "no" the account does not log on, so the received message has an empty auth user.
        // The password test sets "0" instead to make the account log on.
        p.smtp_auth = "no";
        return p;
    }
    // ASSERT_TRUE ends the test if the profile cannot be written. Writing the same slot again
    // replaces the account, and the password test relies on that to change the password.
    void add_account(int slot, const AccountProfile& p) {
        ASSERT_TRUE(write_account_profile(store, secrets, slot, p));
    }

    // Writes the bytes to <spam>/<id>.eml, the path recovery reads and the path the "couldn't
    // find" log line quotes.
    void archive(const std::string& id, const std::string& bytes) const {
        test::write_file(spam + "/" + id + ".eml", bytes);
    }
    // Replaces the whole index file each time, so the records in a test are exactly the ones
    // passed in.
    void index(const std::string& text) const { test::write_file(spam + "/index2.txt", text); }
    // An index read only in part (over its read cap, and not one the start makes whole: damage):
    // `head` at its start, `tail` at its end, and between them a hole (no disk), a line far longer
    // than an index line.
    void index_read_in_part(const std::string& head, const std::string& tail) const {
        const std::string path = spam + "/index2.txt";
        // The file is the read cap plus 4 MiB, so it is always larger than what recovery reads.
        const off_t size = static_cast<off_t>(kIndexFileCap + (4u << 20));
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate extends the file with zero bytes. These bytes form the one very long line
        // between `head` and `tail` without writing that data.
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
        // The tail is written at size minus its length, so it ends exactly at the end of the file.
        // For a 100-byte tail it starts at size - 100.
        ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())),
                  static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    // One whole index record, each line ended by CRLF: the "qfstartmsg" line, the id, the account
    // description, the sender, the subject and a time line. accounts_in_index only counts records
    // with all of these lines.
    static std::string spam_record(const std::string& id, const std::string& description) {
        return "qfstartmsg\r\n" + id + "\r\n" + description +
               "\r\nSpam Sender\r\nCheap\r\nMon 6/2 10:00 AM \r\n";
    }

    // Each Recovery gets a factory that makes a new SmtpMailer with the test limits. When a CA is
    // given, the mailer trusts that CA's certificate file, which the TLS test needs to tell a
    // trusted certificate from a self-signed one.
    Recovery recovery(const test::TestCa* ca = nullptr) {
        return Recovery(m, view, [ca] {
            auto mailer = std::make_unique<SmtpMailer>();
            if (ca != nullptr) mailer->set_ca_file(ca->cert_path());
            mailer->set_limits(test::test_limits(5));
            return mailer;
        });
    }

    bool logged(const std::string& line) const {
        // Matches whole log lines only, so a line that merely contains the text does not count;
        // use whole_log() for substring searches.
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string whole_log() const { return test::read_file(log.path()); }

    // Compares against the values set in the constructor; the parser is compared by pointer, so
    // recovery must not even replace it with an equal parser.
    void expect_check_untouched() const {
        EXPECT_EQ(m.message.message_id, "check-in-progressqf_uniq1");
        EXPECT_EQ(m.account.mail_profile, "Being checked");
        EXPECT_EQ(m.account.users_email, "checked@elsewhere.test");
        EXPECT_EQ(m.components.popmsg, check_parser);
    }

    test::TempDir dir;
    std::string spam;
    test::TestMain t;
    Main& m = t.m;
    SettingsStore store{dir.file("settings.ini")};
    Secrets secrets{nullptr, [](const std::string&) {}};
    test::LogCapture log;
    FakeRecoveryView view;
    std::shared_ptr<MessageParser> check_parser = std::make_shared<MessageParser>();
};

TEST_F(RecoveryTest, ArchivedMessageGoesBackMarkedToTheOwningAccountOnly) {
    SmtpPeer peer;
    // All three accounts send to the same peer, so only the RCPT TO tells which account recovery
    // chose.
    add_account(1, account("Home", "me@home.test", peer.port()));
    add_account(2, account("Work", "me@work.test", peer.port()));
    add_account(3, account("Other", "me@other.test", peer.port()));
    archive(kId, test::spam_message());
    // The message's record is the middle of three, between records for other ids naming Other and
    // Home, so taking the first or the last record would pick the wrong account.
    index(spam_record("0000ffffqf_uniq1", "Other") + spam_record(kId, "Work") +
          spam_record("0000eeeeqf_uniq2", "Home"));

    // restore_mail returns 0 here, and the link test expects 0 from restore_from_link even when
    // nothing is sent.
    EXPECT_EQ(recovery().restore_mail(kId), 0);

    const auto received = peer.received();
    ASSERT_EQ(received.size(), 1u) << whole_log();
    EXPECT_EQ(received[0].rcpt_to, std::vector<std::string>{"me@work.test"});
    EXPECT_EQ(received[0].mail_from, "me@work.test") << "a bounce comes back to the account, not the spammer";
    EXPECT_EQ(received[0].auth_user, "") << "smtp_auth \"no\" logs on to nothing";
    const OwnMarks marks = own_marks(m);
    // The recovered marker is 16 bytes; the scoring test below relies on finding it in the fetched
    // message.
    ASSERT_EQ(marks.recovered_marker.size(), 16u);
    // The header line is looked for between CRLFs inside the header block, so it must be a header
    // line of its own and not text in the body.
    EXPECT_NE(test::header_block(received[0].data)
                  .find("\r\nQuillfen: " + std::string(marks.recovered_by_value) + "\r\n"),
              std::string::npos);
    MessageParser back;
    back.RawContent(received[0].data);
    EXPECT_EQ(back.GetFromAddress(), "spam@spam.test") << "the message keeps its own sender";
    EXPECT_EQ(back.GetReplyTo(), "");
    // The marker ends both the alternative body and the body text, with only trailing whitespace
    // after it.
    EXPECT_TRUE(test::ends_with(test::trim_end(back.GetAltBody()), std::string(marks.recovered_marker)));
    EXPECT_TRUE(test::ends_with(test::trim_end(back.GetBodyText()), std::string(marks.recovered_marker)));
    // The attachment must reach the server unchanged inside the sent data.
    EXPECT_NE(received[0].data.find(test::kAttachmentBlock), std::string::npos);

    // The progress window over the main window, then the question and the tip.
    EXPECT_EQ(view.progress_.frame, "Recovering Message");
    // A plain archive gets only the connecting label; the encoded test below also expects
    // "Recovering Message...".
    EXPECT_EQ(view.progress_.labels, std::vector<std::string>{"Connecting to server..."});
    EXPECT_EQ(view.progress_.placed_over, view.main_window_rect());
    // The window is hidden again by the time the question is asked.
    EXPECT_FALSE(view.progress_.shown);
    ASSERT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(
        view.questions[0],
        "The message has been restored to your 'Work' inbox.  You may retrieve it by checking your mail.\r\r"
        "Would you like to add the sender of this message to your list of 'Known Good Senders' so that "
        "future messages from them will not get filtered?");
    // Answering yes adds the sender to the known senders and shows the tip once.
    EXPECT_EQ(view.messages, std::vector<std::string>{kSendersTip});
    EXPECT_EQ(read_numbered_list(store, NumberedList::known_senders),
              std::vector<std::string>{"spam@spam.test"});
    EXPECT_EQ(store.get_setting("KnownSenders", "1"), "!zz");
    // After the tip, showsenderstip holds "done", which is why the tip is not shown again at the
    // second recovery below.
    EXPECT_EQ(store.get_setting("Global", "showsenderstip"), "done");
    for (const char* line : {"entering restore_mail", "Looking for message_id:0000a1b2qf_uniq4711",
                             "message_id found:0000a1b2qf_uniq4711", "mail profile set to:Work"})
        EXPECT_TRUE(logged(line)) << line;

    // Recovered again: the tip stays away; the archive, its index and the check's state are as they were.
    view.messages.clear();
    EXPECT_EQ(recovery().restore_mail(kId), 0);
    // A second recovery of the same id sends again: the peer now holds two messages.
    EXPECT_EQ(peer.received().size(), 2u);
    EXPECT_TRUE(view.messages.empty());
    // Recovery reads the archive but does not rewrite or delete it.
    EXPECT_EQ(test::read_file(spam + "/" + kId + ".eml"), test::spam_message());
    expect_check_untouched();
}

TEST_F(RecoveryTest, EncodedArchiveSendsTheOriginalBytes) {
    SmtpPeer peer;
    add_account(1, account("Home", "me@home.test", peer.port()));
    // Eight-bit text and every byte value the codec shifts.
    const std::string latin1 = std::string("Caf\xE9 cr\xE8me \x01\x7F\x80\xFF end");
    const std::string source = std::string(
                                   "From: spam@spam.test\r\nTo: me@home.test\r\nSubject: encoded\r\n"
                                   "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                                   "--b\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                                   "Content-Transfer-Encoding: 8bit\r\n\r\n") +
                               latin1 + "\r\n--b\r\n" + test::kAttachmentBlock + "--b--\r\n";
    // The archive holds only the encoded form, so a message arriving intact shows that recovery
    // decoded it.
    archive(kId, encode_archive(source));
    index(spam_record(kId, "Home"));

    recovery().restore_mail(kId);
    ASSERT_EQ(peer.received().size(), 1u) << whole_log();
    const std::string data = peer.received()[0].data;
    EXPECT_NE(data.find(test::kAttachmentBlock), std::string::npos);
    // The sent data must not contain this text.
    EXPECT_EQ(data.find("encoded by Quillfen"), std::string::npos);
    EXPECT_EQ(view.progress_.labels,
              (std::vector<std::string>{"Connecting to server...", "Recovering Message..."}));

    // The text part came back byte for byte, only followed by the marker.
    MessageParser back;
    back.RawContent(data);
    MessageParser original;
    original.RawContent(source);
    const std::string text = back.GetAltBody();
    // The original text part must come back as a prefix of the recovered one, unchanged, with only
    // the marker added after it.
    EXPECT_EQ(text.substr(0, original.GetAltBody().size()), original.GetAltBody());
    EXPECT_TRUE(test::ends_with(test::trim_end(text), std::string(own_marks(m).recovered_marker)));
}

// accounts_in_index returns the account line of every whole record whose id line equals the id
// exactly, in file order. A duplicate id gives one entry per record.
TEST(AccountsInIndexTest, TheAccountLinesOfWholeSpamRecordsWithTheId) {
    const std::string id = "abcqf_uniq1";
    const auto record = [](const std::string& rid, const std::string& account, const std::string& from = "f",
                           const std::string& subject = "s") {
        return "qfstartmsg\r\n" + rid + "\r\n" + account + "\r\n" + from + "\r\n" + subject +
               "\r\nMon 6/2 10:00 AM \r\n";
    };
    const struct {
        std::string index;
        std::vector<std::string> found;
    } cases[] = {
        {record(id, "Home"), {"Home"}},
        {record(id, "Home") + record(id, "Work"), {"Home", "Work"}},
        {"abcqf_uniq1\r\n!not spam\r\n\r\n\r\n\r\n" + record("xqf_uniq2", "Home"), {}},  // a clean record
        {"qfstartmsg\r\nabcqf_uniq1\r\nHome\r\n", {}},  // cut off: no whole record
        {"qfstartmsg\r\nabcqf_uniq1", {}},
        {record("ABCqf_uniq1", "Home"), {}},  // case counts
        {record("abcqf_uniq12", "Home"), {}},
        {"qfstartmsg\nabcqf_uniq1\nHome\nf\ns\nMon 6/2 10:00 AM \n", {"Home"}},  // LF alone ends a line too
        // An id in another record's From, Subject or account line is no id, and the line after it
        // names no account.
        {record(id, "Work") + record("xqf_uniq2", "Home", id, "Other"), {"Work"}},
        {record("xqf_uniq2", id, "Other") + record("yqf_uniq3", "Home", "f", id) + "Other\r\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(accounts_in_index(c.index, id), c.found) << c.index;
}

// A spam message whose sender wrote another message's id into From, and another account's name
// into Subject, cannot send that message's recovery elsewhere.
TEST_F(RecoveryTest, AnIdInAnotherRecordsFromDoesNotRedirectTheRecovery) {
    SmtpPeer peer;
    add_account(1, account("Work", "me@work.test", peer.port()));
    add_account(2, account("Other", "me@other.test", peer.port()));
    archive(kId, test::spam_message());
    // The second record has another id, with kId on its From line and "Other" on the line after
    // it. Reading the line after any occurrence of the id would send the message to Other.
    index(spam_record(kId, "Work") + "qfstartmsg\r\n0000ffffqf_uniq1\r\nWork\r\n" + kId +
          "\r\nOther\r\nMon 6/2 10:05 AM \r\n");

    recovery().restore_mail(kId);
    ASSERT_EQ(peer.received().size(), 1u) << whole_log();
    EXPECT_EQ(peer.received()[0].rcpt_to, std::vector<std::string>{"me@work.test"});
    EXPECT_TRUE(logged("mail profile set to:Work"));
    EXPECT_FALSE(logged("mail profile set to:Other"));
}

// An account whose description is longer than the index keeps of it: its records hold the
// description cut (as the check writes them), and the recovery still goes to that account, not to
// the last one found.
TEST_F(RecoveryTest, AnAccountWithALongDescriptionIsFoundByItsCutRecord) {
    SmtpPeer peer;
    std::string long_name = "Work ";
    while (long_name.size() < kIndexAccountBytes + 40) long_name += "\xc3\xa9quipe ";
    add_account(1, account(long_name, "me@work.test", peer.port()));
    add_account(2, account("Other", "me@other.test", peer.port()));
    archive(kId, test::spam_message());
    index(spam_record_text(kId, long_name, "Spam Sender", "Cheap", "Mon 6/2 10:00 AM "));
    // Checks that the record holds only part of the name, so the account can only be matched
    // through the cut text.
    ASSERT_EQ(test::read_file(spam + "/index2.txt").find(long_name), std::string::npos) << "the record holds it cut";

    recovery().restore_mail(kId);
    ASSERT_EQ(peer.received().size(), 1u) << whole_log();
    EXPECT_EQ(peer.received()[0].rcpt_to, std::vector<std::string>{"me@work.test"});
    // The cut record still counts as found, so the no-record fallback and its log line are not
    // used.
    EXPECT_FALSE(logged("Unable to locate message_id / mail_profile"));
}

TEST_F(RecoveryTest, WithoutAnIndexRecordTheHighestNumberedAccountIsUsed) {
    SmtpPeer peer;
    add_account(2, account("Two", "two@home.test", peer.port()));
    add_account(5, account("Five", "five@home.test", peer.port()));
    archive(kId, test::spam_message());
    // The last line holds the id right after "qfstartmsg" with nothing after it, so the message
    // has no whole record. Recovery falls back to the highest-numbered slot, 5, rather than slot 2
    // named in the other record.
    index(spam_record("0000ffffqf_uniq1", "Two") + "qfstartmsg\r\n" + kId);  // only on the last line

    recovery().restore_mail(kId);
    ASSERT_EQ(peer.received().size(), 1u) << whole_log();
    EXPECT_EQ(peer.received()[0].rcpt_to, std::vector<std::string>{"five@home.test"});
    EXPECT_TRUE(logged("Unable to locate message_id / mail_profile"));
    EXPECT_TRUE(logged("using last found mail profile: Five"));
}

// An index read only in part (over its read cap, and not one the start makes whole: damage) may
// hold the message's record where it was not read. No other account is taken for the message's
// then: nothing is sent, and the user is told why.
TEST_F(RecoveryTest, AnIndexReadInPartNamesNoOtherAccount) {
    SmtpPeer peer;
    add_account(1, account("Home", "me@home.test", peer.port()));
    add_account(2, account("Other", "me@other.test", peer.port()));
    archive(kId, test::spam_message());
    // The record at the start (not read), newer ones at the end.
    index_read_in_part(spam_record(kId, "Home"), "\r\n" + spam_record("0000ffffqf_uniq1", "Other"));

    recovery().restore_mail(kId);
    EXPECT_TRUE(peer.received().empty()) << whole_log();
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(
        view.messages[0],
        "Quillfen couldn't tell which account this mail came to, as its message index could be read only "
        "in part; the message was not restored.\r\r" +
            std::string(kSaveInsteadSentence));
    EXPECT_TRUE(view.questions.empty());
    // The log line names the id whose account is unknown.
    EXPECT_TRUE(logged("Restore failed - index2.txt could be read only in part; the account of " +
                       std::string(kId) + " is not known"));
    // The fallback to the last account found must not run when the index was read in part and
    // several accounts exist.
    EXPECT_FALSE(logged("using last found mail profile: Other"));
    EXPECT_FALSE(view.progress_.shown);
}

// A message whose record was not read: with one account set up it goes out through that account,
// whether the index was read whole (no record) or only in part (the part not read can name no other
// account); with several, through the highest-numbered one when the index was read whole, and not
// at all when it was read in part.
TEST_F(RecoveryTest, WithoutTheRecordReadTheOnlyAccountOrTheHighestNumberedIsUsed) {
    struct Case {
        const char* name;
        std::vector<int> set_up;  // the slots of the accounts set up
        bool read_in_part;
        const char* sent_to;  // nullptr: nothing is sent
        const char* logged;
    };
    const Case cases[] = {
        {"one account, the index read in part",
         {3},
         true,
         "three@home.test",
         "index2.txt could be read only in part - using the only mail profile: Three"},
        {"one account, the index read whole",
         {3},
         false,
         "three@home.test",
         "using last found mail profile: Three"},
        {"several accounts, the index read in part",
         {3, 5},
         true,
         nullptr,
         "Restore failed - index2.txt could be read only in part; the account of 0000a1b2qf_uniq4711 is not "
         "known"},
        {"several accounts, the index read whole",
         {3, 5},
         false,
         "five@home.test",
         "using last found mail profile: Five"},
    };
    const auto account_in = [this](int slot, uint16_t port) {
        return slot == 3 ? account("Three", "three@home.test", port)
                         : account("Five", "five@home.test", port);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpPeer peer;
        // Clears slots 3 and 5 so each case starts with no accounts, whatever the previous case
        // set up.
        for (const int slot : {3, 5}) remove_account_profile(store, secrets, slot);
        ASSERT_EQ(count_used_slots(store), 0);
        for (const int slot : c.set_up) add_account(slot, account_in(slot, peer.port()));
        archive(kId, test::spam_message());
        // A record that names Three under another id. It is present in both index forms, but it
        // never names the message's account.
        const std::string other = spam_record("0000ffffqf_uniq1", "Three");
        if (c.read_in_part) {
            // Its record is where it was not read, and names the account.
            index_read_in_part(spam_record(kId, "Three"), "\r\n" + other);
        } else {
            index(other);
        }
        view.messages.clear();
        view.questions.clear();
        // Clearing the log makes logged() see only this case's lines.
        log.clear();

        recovery().restore_mail(kId);
        EXPECT_TRUE(logged(c.logged)) << whole_log();
        if (c.sent_to == nullptr) {
            EXPECT_TRUE(peer.received().empty()) << whole_log();
            ASSERT_EQ(view.messages.size(), 1u);
            EXPECT_NE(view.messages[0].find("could be read only in part; the message was not restored"),
                      std::string::npos)
                << view.messages[0];
            continue;
        }
        ASSERT_EQ(peer.received().size(), 1u) << whole_log();
        EXPECT_EQ(peer.received()[0].rcpt_to, std::vector<std::string>{c.sent_to});
        const std::string restored = std::string("The message has been restored to your '") +
                                     (c.set_up.size() == 1 ? "Three" : "Five") + "' inbox.";
        ASSERT_EQ(view.questions.size(), 1u);
        EXPECT_EQ(view.questions[0].find(restored), 0u) << view.questions[0];
    }
}

// The envelope sender is always the account's own address; the From header is the spam's own
// unless the account sends as itself, or a server refused the spam's sender there.
TEST_F(RecoveryTest, SenderSettingsAndTheRetryAfterARefusedSender) {
    struct Case {
        const char* name;
        const char* changesender;  // nullptr: key missing
        std::vector<std::string> refused;  // From header addresses the server refuses
        size_t attempts;
        bool sent;
        const char* stored_after;
    };
    const Case cases[] = {
        {"own address", "yes", {}, 1, true, "yes"},
        {"refused, retried", "no", {"spam@spam.test"}, 2, true, "yes"},
        {"refused, retry refused", "no", {"spam@spam.test", "me@home.test"}, 2, false, "yes"},
        {"refused, no setting", nullptr, {"spam@spam.test"}, 1, false, "0"},
        {"refused, \"No\"", "No", {"spam@spam.test"}, 1, false, "No"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peer refuses MAIL whose From header is one of these addresses. A refusal contains "
        // 553 " and names the address it rejected.
        SmtpPeer peer({.refused_from_headers = c.refused});
        // Deletes the whole Profile1 section, so nothing is left over from the previous case.
        ASSERT_TRUE(store.delete_setting("Profile1"));
        AccountProfile p = account("Home", "me@home.test", peer.port());
        // "0" is only needed to write the profile; for the missing-key case the key is deleted
        // right after.
        p.changesender = c.changesender == nullptr ? "0" : c.changesender;
        add_account(1, p);
        if (c.changesender == nullptr) {
            ASSERT_TRUE(store.delete_setting("Profile1", "changesender"));
        }
        archive(kId, test::spam_message());
        index(spam_record(kId, "Home"));
        view.messages.clear();
        view.questions.clear();
        // Resetting the fake clock lets each case check the 2000 ms pause made before a retry.
        t.clock.slept_ms = 0;
        view.answer_yes = false;

        recovery().restore_mail(kId);
        // Each MAIL FROM attempt uses the account's own address, whichever From header the message
        // has.
        EXPECT_EQ(peer.mail_from_attempts(), std::vector<std::string>(c.attempts, "me@home.test"));
        EXPECT_EQ(peer.received().size(), c.sent ? 1u : 0u);
        EXPECT_EQ(store.get_setting("Profile1", "changesender", "0"), c.stored_after);
        const bool retried = c.attempts == 2;
        EXPECT_EQ(t.clock.slept_ms, retried ? 2000 : 0);
        // The retry's log line appears exactly when a second attempt was made.
        EXPECT_EQ(logged("553 yahoo restore error"), retried);
        if (c.sent) {
            MessageParser back;
            back.RawContent(peer.received()[0].data);
            EXPECT_EQ(back.GetFromAddress(), "me@home.test");
            // A message sent as the account keeps the spam's address as Reply-To.
            EXPECT_EQ(back.GetReplyTo(), "spam@spam.test");
            EXPECT_EQ(view.questions.size(), 1u);
        } else {
            ASSERT_EQ(view.messages.size(), 1u);
            const std::string& box = view.messages[0];
            EXPECT_EQ(box.rfind("The following error occurred communicating with your SMTP server:  \r\r", 0),
                      0u)
                << box;
            EXPECT_NE(box.find(" 553 "), std::string::npos) << box;
            // The error shown is the last send's.
            EXPECT_NE(box.find(retried ? "<me@home.test>: Sender address rejected"
                                       : "<spam@spam.test>: Sender address rejected"),
                      std::string::npos)
                << box;
            EXPECT_TRUE(
                test::ends_with(box,
                                "\r\rThe message was not restored.  Please check the settings for your "
                                "Home account and try again."));
            // The progress window must already be hidden when the error box appears.
            EXPECT_FALSE(view.progress_shown_at_message[0]);
            EXPECT_TRUE(logged("Error Restoring Message"));
        }
        log.clear();
    }
}

TEST_F(RecoveryTest, PasswordComesFromTheSecretsAndNeverReachesLogOrMessages) {
    // This server offers login over plain TCP, so logging on can be tested without TLS.
    SmtpPeer peer({.users = {{"alice", kPassword}}, .auth_without_tls = true});
    AccountProfile p = account("Home", "me@home.test", peer.port());
    p.smtp_auth = "0";  // missing: the account logs on
    add_account(1, p);
    // The stored value never contains the password text itself.
    ASSERT_EQ(store.get_setting("Profile1", "smtp_password").find(kPassword), std::string::npos)
        << "stored code-shifted, never in clear";
    archive(kId, test::spam_message());
    index(spam_record(kId, "Home"));

    recovery().restore_mail(kId);
    ASSERT_EQ(peer.received().size(), 1u) << whole_log();
    EXPECT_EQ(peer.received()[0].auth_user, "alice");

    // A wrong password: the failure is shown and logged without it.
    p.smtp_password = "Wrong-Pass-99";
    // Overwrites slot 1, so the next send logs on with the wrong password.
    add_account(1, p);
    recovery().restore_mail(kId);
    // The failed logon sends nothing: the peer still holds only the first message.
    EXPECT_EQ(peer.received().size(), 1u);
    ASSERT_FALSE(view.messages.empty());
    EXPECT_NE(view.messages.back().find(" 535 "), std::string::npos) << view.messages.back();
    // Each string is looked for both in the whole log file and in every message box shown.
    for (const std::string secret : {kPassword, "Wrong-Pass-99", "V3HliyruPVUqun09CV=="}) {
        EXPECT_EQ(whole_log().find(secret), std::string::npos) << secret;
        for (const std::string& box : view.messages) EXPECT_EQ(box.find(secret), std::string::npos) << secret;
    }
    // The user name, unlike the password, is expected in the log.
    EXPECT_TRUE(logged("alice")) << "the user name is part of the failure lines";
}

TEST_F(RecoveryTest, SslAccountsSendOverVerifiedTls) {
    const test::TestCa ca;
    // The same account is tried against a certificate signed by the test CA and against a
    // self-signed one.
    for (const test::CertKind kind : {test::CertKind::Trusted, test::CertKind::SelfSigned}) {
        const bool trusted = kind == test::CertKind::Trusted;
        SCOPED_TRACE(trusted ? "trusted" : "self-signed");
        // Implicit TLS: the connection is encrypted from the start.
        SmtpPeer peer({.users = {{"alice", kPassword}}, .cert = kind, .ca = &ca, .implicit_tls = true});
        AccountProfile p = account("Home", "me@home.test", peer.port());
        p.smtp_ssl = "yes";
        p.smtp_auth = "yes";
        add_account(1, p);
        archive(kId, test::spam_message());
        index(spam_record(kId, "Home"));
        view.messages.clear();
        view.answer_yes = false;

        // The mailer trusts only the test CA, so the self-signed certificate fails verification
        // and nothing is sent.
        recovery(&ca).restore_mail(kId);
        EXPECT_EQ(peer.received().size(), trusted ? 1u : 0u);
        if (trusted) {
            EXPECT_EQ(peer.received()[0].auth_user, "alice");
        } else {
            ASSERT_EQ(view.messages.size(), 1u);
            // The failure box must mention the certificate.
            EXPECT_NE(view.messages[0].find("certificate"), std::string::npos) << view.messages[0];
        }
    }
}

TEST_F(RecoveryTest, ArchivesThatCannotBeSentGiveAClearMessageAndStayInPlace) {
    SmtpPeer peer;
    add_account(1, account("Home", "me@home.test", peer.port()));
    index(spam_record(kId, "Home"));
    struct Case {
        const char* name;
        std::string bytes;  // "" with `missing`: no file at all
        bool missing;
        const char* message_start;
        bool progress_shown;
    };
    const Case cases[] = {
        {"missing", "", true, kArchiveMissingMessage, false},
        {"empty", "", false, kArchiveMissingMessage, false},
        {"not a message", "\x89PNG\r\n\x1a\n binary garbage", false,
         "The archived copy of this mail is not a mail message", true},
        {"encoded garbage", encode_archive("just some words, no header\r\n"), false,
         "The archived copy of this mail is not a mail message", true},
        {"20 MB", "From: a@spam.test\r\n\r\n" + std::string(20'000'000, 'x'), false,
         "The archived copy of this mail is too large to be recovered", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = spam + "/" + kId + ".eml";
        // Removing the file first makes the missing case real and resets the file for the others.
        std::filesystem::remove(path);
        if (!c.missing) archive(kId, c.bytes);
        view.messages.clear();
        // Resetting shows lets each case count its own progress windows.
        view.progress_.shows = 0;

        recovery().restore_mail(kId);
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].rfind(c.message_start, 0), 0u) << view.messages[0];
        EXPECT_EQ(view.progress_.shows, c.progress_shown ? 1 : 0);
        EXPECT_FALSE(view.progress_.shown);
        EXPECT_TRUE(view.questions.empty());
        if (!c.missing) {
            // A refused archive is left byte for byte as it was.
            EXPECT_EQ(test::read_file(path), c.bytes) << "the archive file stays as it was";
        }
    }
    // The missing case logs the full path it looked for.
    EXPECT_TRUE(logged("Restore failed - couldn't find: " + spam + "/" + kId + ".eml"));
    EXPECT_TRUE(peer.received().empty());
    // None of these cases gets as far as a MAIL FROM command.
    EXPECT_TRUE(peer.mail_from_attempts().empty());
}

// What the parser reads is what goes back: a message that the server began with a mailbox "From "
// line, or with an empty line (no header lines of its own), is sent as a well-formed message.
TEST_F(RecoveryTest, MessagesBeginningWithAMailboxLineOrAnEmptyLineAreSent) {
    SmtpPeer peer;
    add_account(1, account("Home", "me@home.test", peer.port()));
    index(spam_record(kId, "Home"));
    const std::string marker(own_marks(m).recovered_marker);
    // A mailbox separator line before the real headers.
    const std::string mbox = "From spam@spam.test  Mon Jun  2 10:00:00 2025\r\n" + test::spam_message();
    // An empty first line, so everything after it is body and the message has no headers of its
    // own.
    const std::string headless = "\r\nNo header here.\r\nSubject: only in the body\r\n\r\nCheap pills.\r\n";
    const struct {
        const char* name;
        std::string bytes;
        std::string sender;  // From of the message that arrives
        bool question;       // the offer to add its sender
    } cases[] = {
        {"mailbox line", mbox, "spam@spam.test", true},
        {"mailbox line, encoded", encode_archive(mbox), "spam@spam.test", true},
        {"empty first line", headless, "me@home.test", false},
    };
    size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        archive(kId, c.bytes);
        view.messages.clear();
        view.questions.clear();
        view.answer_yes = false;

        recovery().restore_mail(kId);
        // `sent` counts across cases, so each case must add exactly one message to the peer.
        ASSERT_EQ(peer.received().size(), ++sent) << whole_log();
        const test::SmtpMessage got = peer.received().back();
        EXPECT_EQ(got.rcpt_to, std::vector<std::string>{"me@home.test"});
        EXPECT_EQ(got.mail_from, "me@home.test");
        // Well-formed: it starts with its header block, which names a sender and a date.
        EXPECT_TRUE(test::only_crlf(got.data));
        EXPECT_NE(got.data.rfind("From ", 0), 0u) << "no mailbox line is sent";
        MessageParser back;
        back.RawContent(got.data);
        EXPECT_TRUE(back.IsMessage());
        const std::string header = test::header_block(got.data);
        // A Date header is present in the sent header block, including for the message that had no
        // headers of its own.
        EXPECT_NE(header.find("\r\nDate: "), std::string::npos) << header;
        EXPECT_NE(header.find("\r\nQuillfen: " + std::string(own_marks(m).recovered_by_value) + "\r\n"),
                  std::string::npos);
        // The headless message has no sender of its own, so it arrives From the account. No
        // add-sender question is asked for it, only the plain restored message.
        EXPECT_EQ(back.GetFromAddress(), c.sender);
        EXPECT_TRUE(test::ends_with(test::trim_end(back.GetBodyText()), marker));
        EXPECT_EQ(view.questions.size(), c.question ? 1u : 0u);
        if (!c.question) {
            EXPECT_EQ(view.messages,
                      std::vector<std::string>{"The message has been restored to your 'Home' inbox.  "
                                               "You may retrieve it by checking your mail."});
        }
    }
    // The message without header lines arrives with all of its text in the body.
    MessageParser last;
    last.RawContent(peer.received().back().data);
    // The empty first line moves the would-be Subject line into the body, so the message arrives
    // with no subject.
    EXPECT_NE(last.GetBodyText().find("No header here.\r\nSubject: only in the body\r\n\r\nCheap pills."),
              std::string::npos)
        << last.GetBodyText();
    EXPECT_EQ(last.GetSubject(), "");
}

TEST_F(RecoveryTest, AnAccountThatIsGoneGivesTheNoServerMessage) {
    SmtpPeer peer;
    add_account(1, account("Home", "me@home.test", peer.port()));
    AccountProfile no_server = account("Serverless", "me@serverless.test", peer.port());
    // A server of "0" is handled like a deleted account.
    no_server.smtp_server = "0";
    add_account(2, no_server);
    archive(kId, test::spam_message());
    // Neither an index name with no account nor an account without a server gets past the account
    // lookup.
    for (const char* owner : {"Deleted account", "Serverless"}) {
        SCOPED_TRACE(owner);
        index(spam_record(kId, owner));
        view.messages.clear();
        recovery().restore_mail(kId);
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0],
                  "Could not locate the server configuration for the account: " + std::string(owner) +
                      "\r\rThe message was not restored.  This problem may be caused by an account "
                      "having been deleted.\r\r" +
                      kSaveInsteadSentence);
        EXPECT_TRUE(logged("Couldn't locate restore account information"));
        // The log names the account that could not be found.
        EXPECT_TRUE(logged(owner));
        EXPECT_FALSE(view.progress_.shown);
    }
    EXPECT_TRUE(peer.received().empty());
}

TEST_F(RecoveryTest, AServerThatDropsTheConnectionMidMessageGetsItOnce) {
    using S = test::ScriptedTcpServer;
    // The server greets, accepts three commands with 250, accepts DATA with 354, reads one line of
    // the message and then drops the connection.
    S server({S::send("220 hi\r\n"), S::reply("250 ok\r\n"), S::reply("250 ok\r\n"), S::reply("250 ok\r\n"),
              S::reply("354 go on\r\n"), S::read_line(), S::close()});
    AccountProfile p = account("Home", "me@home.test", server.port());
    // With changesender "no", a refused sender would lead to a retry. A dropped connection must
    // not: one connection is made and the setting stays "no".
    p.changesender = "no";
    add_account(1, p);
    archive(kId, test::spam_message());
    index(spam_record(kId, "Home"));

    recovery().restore_mail(kId);
    EXPECT_EQ(server.connections(), 1);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].rfind("The following error occurred communicating with your SMTP server:", 0),
              0u);
    // The archive is kept after the failed send.
    EXPECT_EQ(test::read_file(spam + "/" + kId + ".eml"), test::spam_message());
    EXPECT_EQ(store.get_setting("Profile1", "changesender"), "no");
}

TEST_F(RecoveryTest, RecoveryLinksOfTheCommandLine) {
    SmtpPeer peer;
    add_account(1, account("Home", "me@home.test", peer.port()));
    archive(kId, test::spam_message());
    // What the check makes of the server id "../../x": still a name inside the folder.
    const std::string dotted = ".._.._xqf_uniq5";
    archive(dotted, test::spam_message());
    index(spam_record(kId, "Home") + spam_record(dotted, "Home"));
    // A message outside the spam folder that no link may reach.
    test::write_file(dir.file("decoyqf_uniq1.eml"), test::spam_message());
    std::filesystem::create_directory(spam + "/sub");
    test::write_file(spam + "/sub/decoyqf_uniq1.eml", test::spam_message());

    struct Case {
        std::string link;
        bool sent;
        const char* message_start;  // nullptr: the success question
    };
    const Case cases[] = {
        {"quillfen://" + std::string(kId), true, nullptr},
        {"quillfen://" + std::string(kId) + "/", true, nullptr},
        {"quillfen://0000a1b2qf%5Funiq4711", true, nullptr},  // percent-encoded as reports may write it
        {"quillfen://.._.._xqf_uniq5", true, nullptr},
        {"quillfen://0000ffffqf_uniq9", false, kArchiveMissingMessage},
        {"QUILLFEN://" + std::string(kId), false, "Quillfen cannot use what it was started with:"},
        {"quillfen://../decoyqf_uniq1", false, "Quillfen cannot use what it was started with:"},
        {"quillfen://%2E%2E%2Fdecoyqf_uniq1", false, "Quillfen cannot use what it was started with:"},
        {"quillfen://sub/decoyqf_uniq1", false, "Quillfen cannot use what it was started with:"},
        {"quillfen://" + dir.file("decoyqf_uniq1"), false, "Quillfen cannot use what it was started with:"},
        {"quillfen://" + std::string(kId) + "//", false, "Quillfen cannot use what it was started with:"},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        view.messages.clear();
        view.questions.clear();
        view.answer_yes = false;
        // The return value is 0 in every case, refused links included; only the view shows the
        // outcome.
        EXPECT_EQ(recovery().restore_from_link(c.link), 0);
        if (c.sent) ++sent;
        EXPECT_EQ(peer.received().size(), sent);
        if (c.message_start == nullptr) {
            EXPECT_EQ(view.questions.size(), 1u);
            // In the link process the progress window is centred on the screen.
            EXPECT_EQ(view.progress_.placed_over, view.screen_rect()) << "no main window in the link process";
        } else {
            ASSERT_EQ(view.messages.size(), 1u);
            EXPECT_EQ(view.messages[0].rfind(c.message_start, 0), 0u) << view.messages[0];
        }
    }
}

TEST_F(RecoveryTest, TheRecoveredMessageFetchedBackPassesTheRecoveredMessageRule) {
    SmtpPeer peer;
    add_account(1, account("Home", "me@home.test", peer.port()));
    archive(kId, test::spam_message());
    index(spam_record(kId, "Home"));
    recovery().restore_mail(kId);
    ASSERT_EQ(peer.received().size(), 1u) << whole_log();

    // What the check makes of a fetched message, in a process that loads the marks afresh.
    const auto score = [&](const std::string& raw) {
        test::TestMain other;
        other.m.store = &store;
        log.attach(other.m);
        MessageParser p;
        p.RawContent(raw);
        auto& msg = other.m.message;
        msg.message_raw = raw;
        msg.message_header = p.GetHeader();
        msg.message_from = p.GetFrom();
        msg.message_subject = p.GetSubject();
        msg.message_body = p.GetBodyText();
        msg.message_altbody = p.GetAltBody();
        msg.message_text = make_message_text(msg.message_body);
        msg.message_nohtml = MessageParser::HtmlToText(msg.message_text);
        // The start time comes from the second state's own clock.
        msg.check_start_time = other.clock.timer();
        fill_search_text(other.m);
        ScoringContext ctx;
        ctx.message_bodyformat = p.GetBodyFormat();
        ctx.from_address = p.GetFromAddress();
        ctx.reply_to = p.GetReplyTo();
        ctx.parser_attachment_count = p.GetAttachmentCount();
        // The chain leaves its result in spam_index; lower is less spam-like.
        run_scoring_chain(other.m, ctx);
        return msg.spam_index;
    };
    // Both marks: nothing else in the chain brings the score anywhere near the threshold.
    EXPECT_LT(score(peer.received()[0].data), -390000);
    EXPECT_TRUE(logged("Checking for hidden recovered string"));
    EXPECT_TRUE(logged("Found in header: [recovered-by value] / -200000"));
    EXPECT_TRUE(logged("Found: [recovered marker] / -200000"));
    const std::string whole = whole_log();
    // The log names the marks only by their bracketed labels, never by their values.
    EXPECT_EQ(whole.find(std::string(own_marks(m).recovered_by_value)), std::string::npos);
    EXPECT_EQ(whole.find(std::string(own_marks(m).recovered_marker)), std::string::npos);
    // The spam as it came first, and a forgery with another installation's kind of marks.
    EXPECT_GT(score(test::spam_message()), -10000);
    // A header and body shaped like marks, but not this installation's own values, get no recovery
    // credit.
    EXPECT_GT(
        score("Quillfen: recovered.aaaaaaaaaaaaaaaaaaaaaaaa\r\nSubject: x\r\n\r\nhello abcdefghij012345\r\n"),
        -10000);
}

}  // namespace
}  // namespace qf
