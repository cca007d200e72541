#include "archive/report_mail.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>

#include "core/account_profile.h"
#include "core/global_keys.h"
#include "core/log_writer.h"
#include "core/own_marks.h"
#include "core/program_state.h"
#include "mailcheck/report_row.h"
#include "platform/atomic_file.h"
#include "platform/durable_file.h"
#include "platform/files.h"
#include "platform/settings_store.h"
#include "platform/smtp_mailer.h"

namespace qf {

namespace {

constexpr std::string_view kMissing = "0";
// The description a slot without one is compared as: no report account can be named so.
constexpr std::string_view kNoDescription = "account_not_found";

// A stored text that says nothing: missing keys read "0".
std::string unless_missing(const std::string& value) { return value == kMissing ? std::string() : value; }

std::string lower_case(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
}

// The time of day as the log gives it: "h:mm:ss AM".
std::string time_text(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&tt, &local);
    const int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d %s", hour, local.tm_min, local.tm_sec,
                  local.tm_hour < 12 ? "AM" : "PM");
    return buf;
}

// Takes the part of report.txt a report was made from out of the file; rows the check added since
// stay for the next report. The file goes when nothing is left.
void drop_sent_rows(Main& m, const std::string& path, std::string_view sent_part) {
    std::string text;
    std::string error;
    if (!read_whole_file(path, kReportFileCap, text, error)) {
        write_log(m, "Error - could not read report.txt after the report was sent: " + error);
        return;
    }
    if (text.compare(0, sent_part.size(), sent_part) != 0) {
        // Changed under the report: sending its rows again beats losing any.
        write_log(m, "report.txt changed while the report was sent; its rows stay for the next report");
        return;
    }
    if (text.size() == sent_part.size()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            write_log(m, "Error - could not delete report.txt: " + errno_text(errno));
        return;
    }
    if (!replace_file_atomically(path, std::string_view(text).substr(sent_part.size()), 0600, &error))
        write_log(m, "Error - could not take the sent rows out of report.txt: " + error);
}

}  // namespace

std::string report_body_with_rows(std::string_view report_title, std::string_view rows) {
    std::string body = "<font size=6><b>";
    body += report_title;
    body +=
        "</b><font size=3><br>If you would like to recover a message, simply click on its subject to restore "
        "it to your inbox.<br><br>\r\r<TABLE width=\"100%\"cellspacing = 0 border=3><TR "
        "bgcolor=\"lightgrey\"><TD>Sender</TD><TD>Subject</TD><TD>Received</TD><TD>Account</TD></TR>";
    body += rows;
    body += "</TABLE>";
    return body;
}

std::string report_body_without_rows(std::string_view report_title) {
    return "<font size=6><b>" + std::string(report_title) + "</b><font size=3><br><br>No new spam.";
}

ReportRows take_report_rows(std::string_view text, size_t max_bytes) {
    ReportRows out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t lf = text.find('\n', pos);
        const size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        std::string_view line = text.substr(pos, next - pos);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.size() > max_bytes) {
            ++out.left_out;
        } else if (!line.empty()) {
            if (out.rows.size() + line.size() > max_bytes) {
                out.more = true;
                break;
            }
            out.rows += line;
            ++out.count;
        }
        pos = next;
        out.consumed = pos;
    }
    return out;
}

SpamReport::SpamReport(Main& m, MailerFactory make_mailer) : m_(m), make_mailer_(std::move(make_mailer)) {}

ReportOutcome SpamReport::report_mail() {
    ReportOutcome outcome;
    const std::string& report_account = m_.settings.report_account;
    write_log(m_, time_text(m_.services.clock.now()) + " Sending Report");

    const OwnMarks marks = own_marks(m_);
    // A report without the installation's title would not be known as the program's own: the
    // check would score it, and could take it for spam.
    if (marks.report_title.empty()) {
        write_log(m_, "Report not sent - the report title could not be read from the settings");
        outcome.failed = 1;
        return outcome;
    }
    const std::string title(marks.report_title);
    const std::string path = m_.settings.spam_bin + "/report.txt";

    bool rows_sent = false;  // the rows went with an earlier slot's report
    bool rows_wait = false;  // rows that did not fit in it wait in report.txt
    std::string smtp_server;
    SettingsStore* store = m_.store;
    for (int slot = kFirstSlot; store != nullptr && slot <= kLastSlot; ++slot) {
        const std::string description =
            store->get_setting(profile_section(slot), profile_key::mail_profile, std::string(kNoDescription));
        // A free slot ("0") is no account, whatever the report account reads.
        if (description == kMissing || description != report_account) continue;
        outcome.account_found = true;

        const AccountProfile profile = read_account_profile(*store, m_.secrets, slot);
        const std::string users_email = unless_missing(profile.users_email);
        smtp_server = unless_missing(profile.smtp_server);
        std::string smtp_user = unless_missing(profile.smtp_user);
        std::string smtp_password = profile.smtp_password;
        if (profile.smtp_auth == kNo) {
            smtp_user.clear();
            smtp_password.clear();
        }

        // The rows: report.txt present and not empty. An empty file counts as absent and stays.
        std::string text;
        // A link in its place counts as no file (start-up has logged it).
        bool with_rows = !rows_sent && own_file_exists(path);
        if (with_rows) {
            std::string error;
            if (!read_whole_file(path, kReportFileCap, text, error)) {
                // Rows that cannot be read are neither lost nor reported as "No new spam.".
                write_log(m_, "Error - could not read report.txt: " + error);
                ++outcome.failed;
                outcome.last_error = "report.txt could not be read: " + error;
                continue;
            }
        }
        if (!with_rows && !is_yes(m_.settings.report_if_no_new_spam)) continue;

        // A mailer of its own for every report: nothing of one report's message carries over.
        std::unique_ptr<SmtpMailer> mailer = make_mailer_();
        if (profile.smtp_ssl == kYes) {
            mailer->SSL_init();
            mailer->SSL_starttls(0);
        }
        mailer->ServerAddr(smtp_server);
        mailer->ServerPort(std::to_string(smtp_port_number(profile)));  // no port (or "0") is 25
        mailer->UserName(smtp_user);
        mailer->Password(smtp_password);
        mailer->From(users_email);
        mailer->FromAddr(users_email);
        mailer->Subject(title);
        mailer->AddHeader(std::string(kReportHeaderName), lower_case(title));
        mailer->BodyFormat(kBodyFormatHtml);
        mailer->TransferEncoding(kTransferBase64);
        mailer->ClearRecipient();
        mailer->AddRecipient("", users_email, kRecipientTo);

        ReportRows rows;
        if (with_rows) {
            rows = take_report_rows(text, max_row_bytes_);
            mailer->BodyText(report_body_with_rows(title, rows.rows));
            mailer->BodyText(mailer->BodyText() + std::string(marks.recovered_marker));
        } else {
            mailer->BodyText(report_body_without_rows(title));
        }

        if (mailer->SendMail() != 0) {
            const std::string error = mailer->GetLastErrDescription();
            write_log(m_, "Error Sending Report");
            write_log(m_, error);
            if (!mailer->last_error_detail().empty()) write_log(m_, mailer->last_error_detail());
            write_log(m_, report_account);
            write_log(m_, smtp_server);
            write_log(m_, smtp_user);
            write_log(m_, users_email);
            ++outcome.failed;
            outcome.last_error = error;
            continue;
        }

        ++outcome.sent;
        if (with_rows) {
            rows_sent = true;
            if (rows.left_out > 0)
                write_log(m_,
                          "Report rows too long for a report, left out: " + std::to_string(rows.left_out));
            if (rows.more) {
                rows_wait = true;
                write_log(m_, "Report rows sent: " + std::to_string(rows.count) +
                                  "; the rest wait in report.txt for the next report");
            }
            drop_sent_rows(m_, path, std::string_view(text).substr(0, rows.consumed));
        }
        write_log(m_, time_text(m_.services.clock.now()) + " Report Sent OK");
    }

    // Sent: the report is no longer due, unless rows that did not fit wait for the next end of
    // the countdown.
    if (outcome.sent > 0 && !rows_wait) m_.schedule.report_queued = false;
    if (smtp_server.empty()) {
        write_log(m_, "Couldn't locate report account");
        write_log(m_, report_account);
    }
    return outcome;
}

}  // namespace qf
