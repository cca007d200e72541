// The spam report against a real SMTP server (aiosmtpd on loopback): what the mail holds, when
// report.txt and the queued flag go, what failed sends keep, which accounts get a report, rows
// past the size of one report, and the report coming back to the check as the program's own.
#include "archive/report_mail.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "app/main_loop.h"
#include "archive/archive_services.h"
#include "archive/recovery_view.h"
#include "core/account_profile.h"
#include "core/own_marks.h"
#include "core/program_state.h"
#include "mailcheck/check_rig.h"
#include "mailcheck/examine_message.h"
#include "mailcheck/report_row.h"
#include "mailcheck/scoring_chain.h"
#include "platform/message_parser.h"
#include "platform/secrets.h"
#include "platform/settings_store.h"
#include "platform/smtp_mailer.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/peers.h"
#include "support/sample_mail.h"
#include "support/scripted_tcp_server.h"
#include "support/shell_fakes.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using test::SmtpPeer;

constexpr const char* kPassword = "smtp-Secret-77";

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// What a mail client shows of an HTML body: its text, and the links in document order.
struct ShownHtml {
    std::string text;
    std::vector<std::string> links;
};
ShownHtml show_html(const std::string& html) {
    QTextDocument doc;
    doc.setHtml(QString::fromStdString(html));
    ShownHtml shown{doc.toPlainText().toStdString(), {}};
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        std::string last;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isAnchor()) continue;
            const std::string href = f.anchorHref().toStdString();
            if (href != last) shown.links.push_back(href);
            last = href;
        }
    }
    return shown;
}

// Recovery's windows, for services that only send the report here.
class SilentRecoveryView final : public RecoveryView {
  public:
    void show_message(const std::string&) override {}
    bool ask_yes_no(const std::string&) override { return false; }
    ProgressView& progress() override { return progress_; }
    TwipsRect main_window_rect() const override { return {}; }
    TwipsRect screen_rect() const override { return {}; }

  private:
    test::FakeProgress progress_;
};

class ReportMailTest : public ::testing::Test {
  protected:
    ReportMailTest() {
        spam = dir.file("spam");
        std::filesystem::create_directory(spam);
        m.settings.spam_bin = spam;
        m.settings.report_account = "Home";
        m.settings.report_if_no_new_spam = "no";
        m.schedule.report_queued = true;
        m.store = &store;
        m.secrets = &secrets;
        log.attach(m);
        // What a check had going on: the report must leave it alone.
        m.account.mail_profile = "Being checked";
        m.account.users_email = "checked@elsewhere.test";
        m.message.message_id = "check-in-progressqf_uniq1";
    }

    AccountProfile account(const std::string& description, const std::string& email, uint16_t port) {
        AccountProfile p;
        p.mail_profile = description;
        p.users_email = email;
        p.smtp_server = "127.0.0.1";
        p.smtp_port = std::to_string(port);
        p.smtp_user = "alice";
        p.smtp_password = kPassword;
        p.smtp_auth = "no";
        return p;
    }
    void add_account(int slot, const AccountProfile& p) {
        ASSERT_TRUE(write_account_profile(store, secrets, slot, p));
    }

    // A row as the check writes it.
    void add_row(const std::string& id, const std::string& from = "Spam Sender <spam@spam.test>",
                 const std::string& subject = "Cheap pills") {
        ASSERT_TRUE(append_report_row(m, from, id, subject, "Mon 6/2 10:00 AM ", "Home"));
    }
    std::string report_path() const { return spam + "/report.txt"; }
    std::string report_text() const { return test::read_file(report_path()); }
    bool report_exists() const { return std::filesystem::exists(report_path()); }

    SpamReport report(const test::TestCa* ca = nullptr, int seconds = 5) {
        return SpamReport(m, [ca, seconds] {
            auto mailer = std::make_unique<SmtpMailer>();
            if (ca != nullptr) mailer->set_ca_file(ca->cert_path());
            mailer->set_limits(test::test_limits(seconds));
            return mailer;
        });
    }

    std::string title() { return std::string(own_marks(m).report_title); }
    std::string marker() { return std::string(own_marks(m).recovered_marker); }
    // The body a report with these rows (as report.txt holds them, CR LF ended) carries, as the
    // server gets it back decoded: the two CRs before the table travel as line breaks.
    std::string expected_body_with_rows(const std::string& report_txt) {
        std::string rows;
        for (const std::string& line : test::split_crlf(report_txt)) rows += line;
        std::string body = report_body_with_rows(title(), rows) + marker();
        const size_t cr = body.find("\r\r");
        return body.replace(cr, 2, "\r\n\r\n");
    }

    bool logged(const std::string& line) const {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    int count_logged(const std::string& line) const {
        const auto lines = log.lines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }
    int count_logged_ending(const std::string& tail) const {
        const auto lines = log.lines();
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& l) { return test::ends_with(l, tail); }));
    }
    // The six lines of a failed send, from its first.
    std::vector<std::string> failure_lines() const {
        const auto lines = log.lines();
        const auto at = std::find(lines.begin(), lines.end(), "Error Sending Report");
        if (lines.end() - at < 6) return {};
        return std::vector<std::string>(at, at + 6);
    }
    std::string whole_log() const { return test::read_file(log.path()); }

    void expect_check_untouched() const {
        EXPECT_EQ(m.account.mail_profile, "Being checked");
        EXPECT_EQ(m.account.users_email, "checked@elsewhere.test");
        EXPECT_EQ(m.message.message_id, "check-in-progressqf_uniq1");
    }

    test::TempDir dir;
    std::string spam;
    test::TestMain t;
    Main& m = t.m;
    SettingsStore store{dir.file("settings.ini")};
    Secrets secrets{nullptr, [](const std::string&) {}};
    test::LogCapture log;
};

TEST(ReportBodyTest, BodiesAreExactlyTheReportsHtml) {
    EXPECT_EQ(report_body_with_rows("Quillfen Spam Report Ab3", "<TR><TD>1</TD></TR><TR><TD>2</TD></TR>"),
              "<font size=6><b>Quillfen Spam Report Ab3</b><font size=3><br>If you would like to recover a "
              "message, simply click on its subject to restore it to your inbox.<br><br>\r\r"
              "<TABLE width=\"100%\"cellspacing = 0 border=3><TR bgcolor=\"lightgrey\"><TD>Sender</TD>"
              "<TD>Subject</TD><TD>Received</TD><TD>Account</TD></TR>"
              "<TR><TD>1</TD></TR><TR><TD>2</TD></TR></TABLE>");
    EXPECT_EQ(report_body_without_rows("Quillfen Spam Report Ab3"),
              "<font size=6><b>Quillfen Spam Report Ab3</b><font size=3><br><br>No new spam.");
}

TEST(ReportBodyTest, RowsAreTheLinesInFileOrderAsFarAsOneReportTakes) {
    const struct {
        const char* name;
        std::string text;
        size_t max;
        std::string rows;
        size_t count, consumed, left_out;
        bool more;
    } cases[] = {
        {"CR LF lines", "<a>\r\n<b>\r\n<c>\r\n", 100, "<a><b><c>", 3, 15, 0, false},
        {"LF alone, last line unended", "<a>\n<b>", 100, "<a><b>", 2, 7, 0, false},
        {"empty lines add nothing", "\r\n<a>\r\n\r\n", 100, "<a>", 1, 9, 0, false},
        {"full at the limit", "<a>\r\n<b>\r\n<c>\r\n", 6, "<a><b>", 2, 10, 0, true},
        {"exactly the limit", "<a>\r\n<b>\r\n", 6, "<a><b>", 2, 10, 0, false},
        {"a line longer than any report", "<a>\r\n0123456789\r\n<c>\r\n", 6, "<a><c>", 2, 22, 1, false},
        {"nothing", "", 6, "", 0, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReportRows r = take_report_rows(c.text, c.max);
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.consumed, c.consumed);
        EXPECT_EQ(r.left_out, c.left_out);
        EXPECT_EQ(r.more, c.more);
    }
}

TEST_F(ReportMailTest, RowsArriveAsOneHtmlMailInFileOrderEscapedWithTheirLinks) {
    SmtpPeer peer;
    add_account(1, account("Work", "me@work.test", peer.port()));
    add_account(2, account("Home", "me@home.test", peer.port()));
    const std::vector<std::string> ids = {"0000a1b2qf_uniq4711", "odd%id&x=1'+qf_uniq2", "zz9qf_uniq3"};
    add_row(ids[0], "\"Mallory\" <m@spam.test>", "<b>x</b>&<script>");
    add_row(ids[1], "<img src=x onerror=alert(1)>", "Re: \"quoted\" & 'single'");
    add_row(ids[2]);
    const std::string rows_file = report_text();

    const ReportOutcome outcome = report().report_mail();
    EXPECT_EQ(outcome.sent, 1);
    EXPECT_EQ(outcome.failed, 0);

    const auto received = peer.received();
    ASSERT_EQ(received.size(), 1u) << whole_log();
    EXPECT_EQ(received[0].mail_from, "me@home.test");
    EXPECT_EQ(received[0].rcpt_to, std::vector<std::string>{"me@home.test"});
    const std::string head = test::header_block(received[0].data);
    EXPECT_NE(head.find("\r\nSubject: " + title() + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nquillfen: " + lower(title()) + "\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Transfer-Encoding: base64\r\n"), std::string::npos) << head;

    MessageParser back;
    back.RawContent(received[0].data);
    EXPECT_EQ(back.GetFromAddress(), "me@home.test");
    EXPECT_EQ(back.GetSubject(), title());
    EXPECT_EQ(back.GetBodyFormat(), 1);
    const std::string body = back.GetBodyText();
    EXPECT_EQ(body, expected_body_with_rows(rows_file));

    // As a mail client shows it: outside text stays text, and each subject links to its message.
    const ShownHtml shown = show_html(body);
    EXPECT_NE(shown.text.find("<b>x</b>&<script>"), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find("\"Mallory\" <m@spam.test>"), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find("<img src=x onerror=alert(1)>"), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find("Re: \"quoted\" & 'single'"), std::string::npos) << shown.text;
    EXPECT_EQ(body.find("<script"), std::string::npos);
    EXPECT_EQ(body.find("<img"), std::string::npos);
    ASSERT_EQ(shown.links.size(), 3u) << body;
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(shown.links[i], recovery_link(ids[i]));
        EXPECT_EQ(message_id_from_recovery_link(shown.links[i]), ids[i]);
    }

    EXPECT_FALSE(report_exists());
    EXPECT_FALSE(m.schedule.report_queued);
    EXPECT_EQ(count_logged_ending(" Sending Report"), 1);
    EXPECT_EQ(count_logged_ending(" Report Sent OK"), 1);
    EXPECT_FALSE(logged("Couldn't locate report account"));
    expect_check_untouched();
}

// A server that refuses, is not there, stops answering or drops the line: the rows and the flag
// stay, and the log says why. The next send takes the old rows and those added meanwhile.
TEST_F(ReportMailTest, FailedSendsKeepRowsAndFlagAndSayWhy) {
    using S = test::ScriptedTcpServer;
    SmtpPeer refusing({.refused_senders = {"me@home.test"}});
    uint16_t closed_port = 0;
    {
        S gone({S::close()});
        closed_port = gone.port();
    }
    S hung({S::send("220 hi\r\n"), S::reply("250 ok\r\n"), S::read_line(), S::hang()});
    S dropped({S::send("220 hi\r\n"), S::reply("250 ok\r\n"), S::reply("250 ok\r\n"), S::reply("250 ok\r\n"),
               S::reply("354 go on\r\n"), S::read_line(), S::close()});
    const struct {
        const char* name;
        uint16_t port;
        const char* says;
    } cases[] = {
        {"refused", refusing.port(), " 553 "},
        {"nobody there", closed_port, "onnect"},
        {"hung", hung.port(), "imeout"},
        {"dropped", dropped.port(), ""},
    };
    add_row("0000a1b2qf_uniq1");
    add_row("0000a1b2qf_uniq2");
    const std::string rows_file = report_text();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountProfile p = account("Home", "me@home.test", c.port);
        p.smtp_user = "bob";
        p.smtp_auth = "yes";
        add_account(3, p);
        log.clear();

        const ReportOutcome outcome = report(nullptr, 1).report_mail();
        EXPECT_EQ(outcome.sent, 0);
        EXPECT_EQ(outcome.failed, 1);
        EXPECT_EQ(report_text(), rows_file);
        EXPECT_TRUE(m.schedule.report_queued);
        const auto lines = failure_lines();
        ASSERT_EQ(lines.size(), 6u) << whole_log();
        EXPECT_EQ(lines[1], outcome.last_error);
        EXPECT_FALSE(lines[1].empty());
        EXPECT_NE(lines[1].find(c.says), std::string::npos) << lines[1];
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
                  (std::vector<std::string>{"Home", "127.0.0.1", "bob", "me@home.test"}));
        EXPECT_EQ(count_logged_ending(" Report Sent OK"), 0);
        EXPECT_EQ(whole_log().find(kPassword), std::string::npos);
    }
    EXPECT_EQ(dropped.connections(), 1) << "a dropped send is not tried again at once";
    EXPECT_TRUE(refusing.received().empty());

    SmtpPeer working;
    add_account(3, account("Home", "me@home.test", working.port()));
    add_row("0000a1b2qf_uniq3");
    const std::string grown = report_text();
    report().report_mail();
    ASSERT_EQ(working.received().size(), 1u) << whole_log();
    MessageParser back;
    back.RawContent(working.received()[0].data);
    EXPECT_EQ(back.GetBodyText(), expected_body_with_rows(grown));
    EXPECT_FALSE(report_exists());
    EXPECT_FALSE(m.schedule.report_queued);
}

// Lowers the address space the test process may take to what it holds now and `room` more, for
// as long as it lives: a reader that took room for a whole planted file would fail its
// allocation, not fill the machine's memory.
class AddressSpaceLimit {
  public:
    explicit AddressSpaceLimit(rlim_t room) {
        ::getrlimit(RLIMIT_AS, &old_);
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        rlimit lowered = old_;
        lowered.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + room;
        if (pages > 0 && (old_.rlim_cur == RLIM_INFINITY || lowered.rlim_cur < old_.rlim_cur))
            ::setrlimit(RLIMIT_AS, &lowered);
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &old_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

  private:
    rlimit old_{};
};

// A report.txt far larger than the program writes (a hole of 1 GiB) is not read whole: the report
// fails, saying why, nothing is sent, and the file stays as it is. Rows written after its end by a
// real report.txt of the program's go at the next report once it is mended.
TEST_F(ReportMailTest, AReportFileFarOverItsCapFailsCleanly) {
    SmtpPeer working;
    add_account(3, account("Home", "me@home.test", working.port()));
    add_row("0000a1b2qf_uniq1");
    const uint64_t size = uint64_t{1} << 30;
    ASSERT_EQ(::truncate(report_path().c_str(), static_cast<off_t>(size)), 0);
    log.clear();

    ReportOutcome outcome;
    {
        AddressSpaceLimit limit(size_t{256} << 20);
        outcome = report(nullptr, 1).report_mail();
    }
    EXPECT_EQ(outcome.sent, 0);
    EXPECT_EQ(outcome.failed, 1);
    EXPECT_NE(outcome.last_error.find("larger than " + std::to_string(kReportFileCap) + " bytes"),
              std::string::npos)
        << outcome.last_error;
    EXPECT_TRUE(working.received().empty());
    EXPECT_EQ(std::filesystem::file_size(report_path()), size);
    EXPECT_TRUE(m.schedule.report_queued);
    EXPECT_NE(whole_log().find("Error - could not read report.txt: it is larger than"), std::string::npos)
        << whole_log();

    // The file cut back to its rows: they go.
    ASSERT_EQ(::truncate(report_path().c_str(), 0), 0);
    add_row("0000a1b2qf_uniq2");
    EXPECT_EQ(report().report_mail().sent, 1);
    EXPECT_EQ(working.received().size(), 1u);
}

// No rows: an empty report.txt is no report.txt. The "No new spam." report only when asked for;
// the empty file stays as it is either way.
TEST_F(ReportMailTest, WithoutRowsTheNoSpamReportGoesOnlyWhenAskedFor) {
    const struct {
        const char* name;
        bool file;  // an empty report.txt
        const char* if_no_spam;
        bool sent;
    } cases[] = {
        {"no file, not asked", false, "no", false}, {"no file, setting missing", false, "0", false},
        {"no file, asked", false, "yes", true},     {"empty file, not asked", true, "no", false},
        {"empty file, asked", true, "yes", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpPeer peer;
        add_account(1, account("Home", "me@home.test", peer.port()));
        std::filesystem::remove(report_path());
        if (c.file) test::write_file(report_path(), "");
        m.settings.report_if_no_new_spam = c.if_no_spam;
        m.schedule.report_queued = true;
        log.clear();

        const ReportOutcome outcome = report().report_mail();
        EXPECT_EQ(outcome.sent, c.sent ? 1 : 0);
        EXPECT_EQ(outcome.failed, 0);
        EXPECT_TRUE(outcome.account_found);
        ASSERT_EQ(peer.received().size(), c.sent ? 1u : 0u);
        EXPECT_EQ(m.schedule.report_queued, !c.sent);
        EXPECT_EQ(report_exists(), c.file);
        EXPECT_EQ(count_logged_ending(" Report Sent OK"), c.sent ? 1 : 0);
        EXPECT_FALSE(logged("Couldn't locate report account"));
        if (c.sent) {
            MessageParser back;
            back.RawContent(peer.received()[0].data);
            EXPECT_EQ(back.GetBodyText(), report_body_without_rows(title()));
            EXPECT_EQ(back.GetSubject(), title());
            EXPECT_EQ(peer.received()[0].data.find(marker()), std::string::npos) << "no marker without rows";
        }
    }
}

// Two slots with the report account's description each get a report, in slot order: the rows go
// with the first, the second finds none. Each report carries its own header once.
TEST_F(ReportMailTest, TwoAccountsWithOneDescriptionEachGetAReportInSlotOrder) {
    for (const char* if_no_spam : {"yes", "no"}) {
        SCOPED_TRACE(if_no_spam);
        SmtpPeer peer;
        add_account(2, account("Home", "first@home.test", peer.port()));
        add_account(3, account("Work", "work@work.test", peer.port()));
        add_account(4, account("Home", "second@home.test", peer.port()));
        m.settings.report_if_no_new_spam = if_no_spam;
        m.schedule.report_queued = true;
        add_row("0000a1b2qf_uniq1");
        const std::string rows_file = report_text();

        const ReportOutcome outcome = report().report_mail();
        const bool both = std::string(if_no_spam) == "yes";
        EXPECT_EQ(outcome.sent, both ? 2 : 1);
        const auto received = peer.received();
        ASSERT_EQ(received.size(), both ? 2u : 1u) << whole_log();
        EXPECT_EQ(received[0].rcpt_to, std::vector<std::string>{"first@home.test"});
        MessageParser first;
        first.RawContent(received[0].data);
        EXPECT_EQ(first.GetBodyText(), expected_body_with_rows(rows_file));
        if (both) {
            EXPECT_EQ(received[1].rcpt_to, std::vector<std::string>{"second@home.test"});
            EXPECT_EQ(received[1].mail_from, "second@home.test");
            MessageParser second;
            second.RawContent(received[1].data);
            EXPECT_EQ(second.GetBodyText(), report_body_without_rows(title()));
        }
        for (const auto& r : received) {
            const std::string head = test::header_block(r.data);
            const std::string line = "\r\nquillfen: " + lower(title()) + "\r\n";
            const size_t at = head.find(line);
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(head.find(line, at + 1), std::string::npos) << "one header per report";
        }
        EXPECT_FALSE(report_exists());
        EXPECT_FALSE(m.schedule.report_queued);
    }
}

// A report account that no slot holds sends nothing, however often the report is due. A free slot
// is no account, not even for a report account that reads as missing.
TEST_F(ReportMailTest, AnUnknownReportAccountIsLoggedAndNothingIsSent) {
    SmtpPeer peer;
    add_account(1, account("Home", "me@home.test", peer.port()));
    ASSERT_TRUE(store.save_setting("Profile2", "mail_profile", "0"));
    ASSERT_TRUE(store.save_setting("Profile2", "smtp_server", "127.0.0.1"));
    ASSERT_TRUE(store.save_setting("Profile2", "smtp_port", std::to_string(peer.port())));
    m.settings.report_if_no_new_spam = "yes";
    add_row("0000a1b2qf_uniq1");
    const std::string rows_file = report_text();
    for (const char* account : {"Nobody", "home", "0"}) {
        SCOPED_TRACE(account);
        m.settings.report_account = account;
        log.clear();
        for (int i = 0; i < 2; ++i) {
            const ReportOutcome outcome = report().report_mail();
            EXPECT_FALSE(outcome.account_found);
            EXPECT_EQ(outcome.sent, 0);
        }
        const auto lines = log.lines();
        const auto at = std::find(lines.begin(), lines.end(), "Couldn't locate report account");
        ASSERT_LT(at + 1, lines.end()) << whole_log();
        EXPECT_EQ(*(at + 1), account);
        EXPECT_EQ(count_logged("Couldn't locate report account"), 2);
    }
    EXPECT_TRUE(peer.received().empty());
    EXPECT_TRUE(peer.mail_from_attempts().empty());
    EXPECT_EQ(report_text(), rows_file);
    EXPECT_TRUE(m.schedule.report_queued);
}

// A slot of the report account without a server: tried (nothing goes anywhere), then the account
// counts as not found.
TEST_F(ReportMailTest, AReportAccountWithoutAServerFailsAndIsNotFound) {
    AccountProfile p = account("Home", "me@home.test", 25);
    p.smtp_server = "0";
    add_account(1, p);
    add_row("0000a1b2qf_uniq1");
    const ReportOutcome outcome = report().report_mail();
    EXPECT_TRUE(outcome.account_found);
    EXPECT_EQ(outcome.failed, 1);
    const auto lines = failure_lines();
    ASSERT_EQ(lines.size(), 6u) << whole_log();
    EXPECT_EQ(lines[1], "No SMTP server is set.");
    EXPECT_EQ(lines[3], "");
    EXPECT_TRUE(logged("Couldn't locate report account"));
    EXPECT_TRUE(report_exists());
    EXPECT_TRUE(m.schedule.report_queued);
}

// The account's log-on and TLS as recovery uses them: "no" logs on to nothing, a missing setting
// logs on with the stored password; TLS from the start is verified against the test CA.
TEST_F(ReportMailTest, LogOnAndTlsFollowTheAccount) {
    const test::TestCa ca;
    const struct {
        const char* name;
        const char* smtp_auth;
        bool tls;
        const char* auth_user;
    } cases[] = {
        {"plain, no log-on", "no", false, ""},
        {"plain, log-on setting missing", "0", false, "alice"},
        {"TLS, log-on", "yes", true, "alice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SmtpPeer> peer;
        if (c.tls) {
            peer = std::make_unique<SmtpPeer>(
                test::SmtpOptions{.users = {{"alice", kPassword}}, .ca = &ca, .implicit_tls = true});
        } else if (std::string(c.smtp_auth) == "no") {
            peer = std::make_unique<SmtpPeer>();
        } else {
            peer = std::make_unique<SmtpPeer>(
                test::SmtpOptions{.users = {{"alice", kPassword}}, .auth_without_tls = true});
        }
        AccountProfile p = account("Home", "me@home.test", peer->port());
        p.smtp_auth = c.smtp_auth;
        p.smtp_ssl = c.tls ? "yes" : "no";
        add_account(1, p);
        add_row("0000a1b2qf_uniq1");
        m.schedule.report_queued = true;

        report(&ca).report_mail();
        ASSERT_EQ(peer->received().size(), 1u) << whole_log();
        EXPECT_EQ(peer->received()[0].auth_user, c.auth_user);
        EXPECT_FALSE(report_exists());
    }
    EXPECT_EQ(whole_log().find(kPassword), std::string::npos);
}

// The report as the check meets it when it fetches it: the report short-cut, never scored. A copy
// with another installation's title is just a message.
TEST_F(ReportMailTest, TheReportFetchedBackTakesTheChecksReportShortCut) {
    SmtpPeer peer;
    add_account(1, account("Home", "me@home.test", peer.port()));
    for (int i = 0; i < 20; ++i)
        add_row("0000a1b2qf_uniq" + std::to_string(i), "VIAGRA CIALIS <pharmacy@spam.test>",
                "FREE!!! Cheap V1AGRA, Make $$$ Fast, Click Here Now!!!");
    report().report_mail();
    m.settings.report_if_no_new_spam = "yes";
    report().report_mail();
    ASSERT_EQ(peer.received().size(), 2u) << whole_log();

    // What the check makes of a fetched message, in a process that reads the installation's marks
    // from the settings afresh.
    const auto check = [&](const std::string& raw, SettingsStore& installation, bool& is_report) {
        test::TestMain other;
        other.m.store = &installation;
        log.attach(other.m);
        MessageParser parser;
        parser.RawContent(raw);
        other.m.message.message_raw = raw;
        score_parsed_message(other.m, parser, nullptr, [&](Main& mm, ScoringContext& ctx) {
            run_scoring_chain(mm, ctx);
            is_report = ctx.is_report;
        });
        return other.m.message.spam_index;
    };
    for (const auto& r : peer.received()) {
        bool is_report = false;
        EXPECT_EQ(check(r.data, store, is_report), 0);
        EXPECT_TRUE(is_report);
    }
    EXPECT_TRUE(logged("[report title] - skipping filters")) << whole_log();

    SettingsStore elsewhere(dir.file("other.ini"));
    bool is_report = true;
    check(peer.received()[0].data, elsewhere, is_report);
    EXPECT_FALSE(is_report);
}

// The same over the whole check: the report comes in through POP3 and stays on the server as
// clean mail, with no row of its own.
TEST_F(ReportMailTest, TheWholeCheckLeavesTheReportOnTheServer) {
    test::Pop3Peer pop(test::Pop3Options{.users = {{"alice", "alicepw"}}});
    SmtpPeer smtp;
    test::CheckFolder folder;
    m.settings.spam_bin = folder.spam;
    m.store = &folder.store;
    m.secrets = &folder.secrets;
    folder.add_account(1, "Home", "127.0.0.1", pop.port(), "alice", "alicepw");
    AccountProfile p = read_account_profile(folder.store, &folder.secrets, 1);
    p.smtp_server = "127.0.0.1";
    p.smtp_port = std::to_string(smtp.port());
    p.smtp_auth = "no";
    ASSERT_TRUE(write_account_profile(folder.store, folder.secrets, 1, p));
    add_row("0000a1b2qf_uniq1", "Spammer <spam@spam.test>", "Make money fast");
    report().report_mail();
    ASSERT_EQ(smtp.received().size(), 1u) << whole_log();
    pop.drop_message("alice", smtp.received()[0].data);

    SystemClock clock;
    QtEventPump pump{true};
    SystemRandom random;
    Services services{clock, pump, random};
    Main checking{services};
    test::FakeCheckViews views;
    CheckCycle cycle{checking, views.views()};
    test::use_real_client(checking, folder, cycle);
    cycle.set_scorer(run_scoring_chain);
    cycle.check_mail();

    EXPECT_EQ(pop.mailbox("alice").size(), 1u) << test::read_file(folder.dir.file("log.txt"));
    EXPECT_TRUE(folder.spam_ids().empty());
    EXPECT_EQ(folder.clean_ids().size(), 1u);
    EXPECT_TRUE(folder.archives().empty());
    EXPECT_FALSE(std::filesystem::exists(folder.spam + "/report.txt"));
    EXPECT_TRUE(folder.logged("[report title] - skipping filters"));
}

// 5,000 rows of the longest kind the check writes (every character of From and Subject escaped,
// the longest ids, every character of them percent-encoded) go in one report.
TEST_F(ReportMailTest, FiveThousandRowsGoInOneReport) {
    SmtpPeer peer;
    add_account(1, account("Home", "me@home.test", peer.port()));
    const std::string from(40, '"');
    const std::string subject(60, '&');
    std::vector<std::string> ids;
    std::string rows;
    for (int i = 0; i < 5000; ++i) {
        std::string id = std::string(63 - std::to_string(i).size(), '%') + std::to_string(i) + "qf_uniq" +
                         std::to_string(100000 + i);
        ids.push_back(id);
        rows += report_row(from, id, subject, "Wed 12/31 12:59 PM ", "Home") + "\r\n";
    }
    test::write_file(report_path(), rows);
    ASSERT_GT(rows.size(), size_t{3'500'000});
    ASSERT_LT(rows.size(), kMaxReportRowBytes);

    const ReportOutcome outcome = report(nullptr, 30).report_mail();
    EXPECT_EQ(outcome.sent, 1) << outcome.last_error;
    ASSERT_EQ(peer.received().size(), 1u) << whole_log();
    EXPECT_LT(peer.received()[0].data.size(), kMaxMailBytes);
    MessageParser back;
    back.RawContent(peer.received()[0].data);
    const std::string body = back.GetBodyText();
    EXPECT_EQ(body, expected_body_with_rows(rows));
    // Every link, in order.
    size_t pos = 0;
    for (const std::string& id : ids) {
        pos = body.find("<a href=\"" + recovery_link(id) + "\">", pos);
        ASSERT_NE(pos, std::string::npos) << id;
    }
    EXPECT_FALSE(report_exists());
    EXPECT_FALSE(m.schedule.report_queued);
}

// Past the rows one report takes, the rest wait in report.txt exactly as they were, and the report
// stays due until they went. Rows the check adds while a report is sent wait too.
TEST_F(ReportMailTest, RowsPastOneReportAndRowsAddedDuringTheSendWaitForTheNext) {
    SmtpPeer peer;
    add_account(1, account("Home", "me@home.test", peer.port()));
    for (int i = 0; i < 10; ++i) add_row("0000a1b2qf_uniq" + std::to_string(i));
    const std::vector<std::string> lines = test::split_crlf(report_text());
    SpamReport limited = report();
    limited.set_max_row_bytes(lines[0].size() * 4 + 3);  // four rows, not five

    const auto tail_from = [&](size_t row) {
        std::string text;
        for (size_t i = row; i < lines.size(); ++i) text += lines[i] + "\r\n";
        return text;
    };
    limited.report_mail();
    EXPECT_EQ(report_text(), tail_from(4));
    EXPECT_TRUE(m.schedule.report_queued);
    limited.report_mail();
    EXPECT_EQ(report_text(), tail_from(8));
    EXPECT_TRUE(m.schedule.report_queued);
    limited.report_mail();
    EXPECT_FALSE(report_exists());
    EXPECT_FALSE(m.schedule.report_queued);
    ASSERT_EQ(peer.received().size(), 3u);
    std::vector<std::string> links;
    for (const auto& r : peer.received()) {
        MessageParser back;
        back.RawContent(r.data);
        for (const std::string& link : show_html(back.GetBodyText()).links) links.push_back(link);
    }
    ASSERT_EQ(links.size(), 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(links[i], recovery_link("0000a1b2qf_uniq" + std::to_string(i)));

    // A row the check writes while the server takes the report (events delivered during the send).
    add_row("0000a1b2qf_uniq20");
    bool added = false;
    SpamReport pumping(m, [&] {
        auto mailer = std::make_unique<SmtpMailer>();
        mailer->set_limits(test::test_limits(5));
        mailer->set_event_pump(&t.pump);
        return mailer;
    });
    t.pump.on_deliver = [&] {
        if (added) return;
        added = true;
        add_row("0000a1b2qf_uniq21");
    };
    pumping.report_mail();
    ASSERT_TRUE(added);
    ASSERT_EQ(peer.received().size(), 4u);
    EXPECT_NE(peer.received()[3].data.size(), 0u);
    EXPECT_EQ(test::split_crlf(report_text()).size(), 1u);
    EXPECT_NE(report_text().find(recovery_link("0000a1b2qf_uniq21")), std::string::npos);
    EXPECT_FALSE(m.schedule.report_queued);
}

// The rows one report takes, at their longest, make a mail the mailer sends.
TEST(ReportCapTest, AFullReportStaysUnderTheMailersCap) {
    const std::string row = report_row(std::string(40, '"'), std::string(63, '%') + "qf_uniq1",
                                       std::string(60, '&'), "Wed 12/31 12:59 PM ", "Home");
    const ReportRows rows = take_report_rows(
        [&] {
            std::string text;
            while (text.size() < kMaxReportRowBytes + kMaxReportRowBytes / 10) text += row + "\r\n";
            return text;
        }(),
        kMaxReportRowBytes);
    ASSERT_TRUE(rows.more);
    ASSERT_GT(rows.rows.size(), kMaxReportRowBytes - row.size());
    SmtpMailer mailer;
    mailer.From("me@home.test");
    mailer.FromAddr("me@home.test");
    mailer.Subject("Quillfen Spam Report Ab3");
    mailer.AddHeader("quillfen", "quillfen spam report ab3");
    mailer.BodyFormat(kBodyFormatHtml);
    mailer.TransferEncoding(kTransferBase64);
    mailer.AddRecipient("", "me@home.test", kRecipientTo);
    mailer.BodyText(report_body_with_rows("Quillfen Spam Report Ab3", rows.rows) + "abcdefghij012345");
    std::string error;
    const std::string message = mailer.ComposeMessage(error);
    EXPECT_EQ(error, "");
    EXPECT_GT(message.size(), kMaxReportRowBytes);
    EXPECT_LT(message.size(), kMaxMailBytes);
}

// The wait loop sends the queued report at the end of the countdown through the archive's
// services, and stops sending it once it went.
TEST_F(ReportMailTest, TheWaitLoopSendsTheQueuedReportOnce) {
    SmtpPeer peer;
    test::ShellRig rig;
    rig.m.store = &store;
    rig.m.secrets = &secrets;
    rig.m.settings.spam_bin = spam;
    rig.m.settings.report_account = "Home";
    rig.m.schedule.startup_done = true;
    rig.m.schedule.check_countdown = 1200;
    rig.m.schedule.report_queued = true;
    add_account(1, account("Home", "me@home.test", peer.port()));
    add_row("0000a1b2qf_uniq1");

    SpamReport spam_report(rig.m, [] {
        auto mailer = std::make_unique<SmtpMailer>();
        mailer->set_limits(test::test_limits(5));
        return mailer;
    });
    SilentRecoveryView view;
    Recovery recovery(rig.m, view, [] { return std::make_unique<SmtpMailer>(); });
    RecoveringArchiveServices services(recovery, spam_report);
    rig.archive.on_report = [&] { services.report_mail(); };
    int checks_after_report = 0;
    rig.check.during_check = [&] {
        if (!rig.m.schedule.report_queued) ++checks_after_report;
    };
    rig.t.clock.on_sleep = [&] {
        if (rig.t.clock.slept_ms >= 100'000) rig.loop->stop();
    };
    rig.loop->run();

    EXPECT_EQ(rig.archive.reports, 1);
    ASSERT_EQ(peer.received().size(), 1u);
    EXPECT_FALSE(report_exists());
    EXPECT_FALSE(rig.m.schedule.report_queued);
    EXPECT_GE(checks_after_report, 2) << "the check follows the report";
}

}  // namespace
}  // namespace qf
