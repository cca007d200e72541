// The spam report: an HTML mail from the report account's own address to itself that lists the
// spam archived since the last report, one table row each, every subject linked to the message's
// recovery link; or, when the user asked for it, a short "No new spam." report when nothing was
// archived. The rows are those the check appends to report.txt in the spam folder; a report that
// the server accepted takes its rows out of the file, a report that failed leaves the file and the
// queued flag as they were, so the next end of the countdown tries again.
//
// Every account slot whose description is the report account gets a report, in slot order. The
// rows go with the first report the server accepts; the later ones find none.
//
// The report is known to the check by its title (the installation's own, see core/own_marks.h) in
// its body and, in lower case, in its "quillfen" header; reports that list messages end with the
// recovered marker. It works on its own mailer and account record: the check's current account
// and message are never touched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "archive/recovery.h"

namespace qf {

struct Main;

inline constexpr std::string_view kReportHeaderName = "quillfen";

// The rows one report takes at most, in bytes (the lines of report.txt without their line ends;
// the rows the check writes are a few hundred bytes each, so this is some 20,000 rows). The mail
// made of them stays under the mailer's cap on a message (kMaxMailBytes, 16 MB) in base64 too.
// Rows past it wait in report.txt; the report stays queued and the next end of the countdown sends
// them.
inline constexpr size_t kMaxReportRowBytes = size_t{8} * 1024 * 1024;

// The HTML of a report with rows up to its table's end (the recovered marker follows it), and of a
// report without rows.
std::string report_body_with_rows(std::string_view report_title, std::string_view rows);
std::string report_body_without_rows(std::string_view report_title);

// The rows of one report from the text of report.txt: its lines in file order, without their line
// ends, joined with nothing between them, as many as fit in `max_bytes`. A line longer than that
// cannot go in any report: it is left out (and goes with the rows taken).
struct ReportRows {
    std::string rows;
    size_t count = 0;     // lines taken
    size_t consumed = 0;  // bytes of the text the lines taken and left out span, line ends included
    size_t left_out = 0;  // lines too long for a report
    bool more = false;    // lines wait after them
};
ReportRows take_report_rows(std::string_view text, size_t max_bytes);

// What one call of report_mail came to.
struct ReportOutcome {
    bool account_found = false;  // a slot holds the report account
    int sent = 0;                // reports the server accepted
    int failed = 0;              // sends that failed
    std::string last_error;      // the mailer's text of the last failed send
};

class SpamReport {
  public:
    SpamReport(Main& m, MailerFactory make_mailer);

    // Sends the report to every slot of the report account (Main::settings.report_account). Its
    // outcome shows in the log, in report_queued and in report.txt; it shows no message.
    ReportOutcome report_mail();

    // How many bytes of rows one report takes (kMaxReportRowBytes unless a test says otherwise).
    void set_max_row_bytes(size_t bytes) { max_row_bytes_ = bytes; }

  private:
    Main& m_;
    MailerFactory make_mailer_;
    size_t max_row_bytes_ = kMaxReportRowBytes;
};

}  // namespace qf
