#include "app/crash_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QUrl>
#include <chrono>

#include "core/log_writer.h"
#include "core/program_state.h"
#include "platform/atomic_file.h"
#include "platform/bounded_read.h"
#include "platform/desktop_launcher.h"
#include "platform/files.h"
#include "platform/html_escape.h"
#include "platform/process_runner.h"
#include "platform/web_base.h"

namespace qf {

namespace {

// The first `max_lines` lines of a text file. A line ends at LF (a CR before it is dropped); a
// last line without LF counts. Lines are cut at `max_line_bytes`, and reading stops after
// `max_total_bytes`, so neither a huge line nor a huge file costs more than that.
std::vector<std::string> read_leading_lines(const std::string& path, size_t max_lines, size_t max_line_bytes,
                                            size_t max_total_bytes) {
    std::vector<std::string> lines;
    std::string error;
    const int fd = open_file(path, O_RDONLY, FilePlace::own_folder, error);
    if (fd < 0) return lines;
    std::string line;
    bool line_open = false;
    size_t total = 0;
    char buf[8192];
    auto finish_line = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        line.clear();
        line_open = false;
    };
    while (lines.size() < max_lines && total < max_total_bytes) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_total_bytes - total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<size_t>(n);
        for (ssize_t i = 0; i < n && lines.size() < max_lines; ++i) {
            if (buf[i] == '\n') {
                finish_line();
                continue;
            }
            line_open = true;
            if (line.size() < max_line_bytes) line.push_back(buf[i]);
        }
    }
    if (line_open && lines.size() < max_lines) finish_line();
    ::close(fd);
    return lines;
}

bool contains_ascii_nocase(std::string_view text, std::string_view word) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (word.size() > text.size()) return false;
    for (size_t i = 0; i + word.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < word.size() && fold(text[i + k]) == fold(word[k])) ++k;
        if (k == word.size()) return true;
    }
    return false;
}

QDate local_date(std::chrono::system_clock::time_point t) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return QDateTime::fromSecsSinceEpoch(secs).date();
}

std::string tool_command_for_log(const ProcessRequest& request) {
    std::string text = "\"" + request.program + "\"";
    for (const auto& a : request.arguments) text += " " + a;
    text += " >\"" + request.stdout_file + "\"";
    return text;
}

}  // namespace

std::vector<std::string> event_tool_arguments() {
    return {"--user",      "--no-pager",  "--quiet",           "--reverse",
            "--since=-2d", "--lines=100", "--output=short-iso"};
}

std::optional<QDate> running_program_file_date() {
    if (QCoreApplication::instance() == nullptr) return std::nullopt;
    const QFileInfo info(QCoreApplication::applicationFilePath());
    if (!info.exists()) return std::nullopt;
    const QDateTime modified = info.lastModified();
    if (!modified.isValid()) return std::nullopt;
    return modified.date();
}

std::string crash_report_page(std::string_view trace, std::string_view event_lines, std::string_view build,
                              std::string_view web_base) {
    const std::string crlf = "\r\n";
    std::string page;
    page.reserve(2048 + trace.size() * 2 + event_lines.size() * 2);
    page +=
        "<html><body bgcolor='black' marginheight='0' marginwidth='0' leftmargin='0' topmargin='0' "
        "vlink='#4848ff' link='#4848ff'><font color=dddddd size=4 face=arial>" +
        crlf;
    page +=
        "<FORM METHOD = 'post' action='" + html_escape(web_address(web_base, "/problem2.php")) + "'>" + crlf;
    page += "<h3>&nbsp;<img src='" + html_escape(web_address(web_base, "/crash.gif")) + "'><br>" + crlf;
    page += "<B>&nbsp;&nbsp;&nbsp;We Need Your Help!</b></h3>" + crlf;
    page +=
        "&nbsp;&nbsp;Quillfen appears to have previously shutdown improperly or crashed.<br>&nbsp;&nbsp;"
        "Letting us know about the problem can help us fix it.<p>" +
        crlf;
    page += "<INPUT TYPE = 'hidden' name = 'encoded' value = '" + crlf;
    page += html_escape(trace) + crlf;
    page += "'><INPUT TYPE = 'hidden' name = 'other' value = '" + crlf;
    page += html_escape(event_lines) + crlf;
    page += "Build: " + html_escape(build) + crlf;
    page +=
        "'>&nbsp;&nbsp;&nbsp;&nbsp;<INPUT TYPE = 'submit' NAME = 'submit' VALUE = 'Click to Send Quillfen "
        "Debug Information'/> <p>" +
        crlf;
    page +=
        "&nbsp;&nbsp;The report contains data about what Quillfen was doing immediately "
        "before<br>&nbsp;&nbsp;"
        "the problem, and any errors reported by Windows regarding Quillfen.<p>" +
        crlf;
    page += "&nbsp;&nbsp;If you don't want to share this information, simply close this Window.<p>" + crlf;
    page += "</FORM></font></html>" + crlf;
    return page;
}

void run_crash_check(Main& m, bool first_run, const CrashCheckPlatform& platform) {
    // Only a "/normal" start of an installed copy whose program file changed in the last few days
    // (an update being tried out) looks for a crash; otherwise nothing is done or logged. When the
    // program file's date cannot be read the conditions cannot hold.
    if (!platform.program_file_date) return;
    if (platform.program_file_date->daysTo(local_date(m.services.clock.now())) >= 4) return;
    if (!m.schedule.started_normal) return;
    if (first_run) return;

    const std::string& spam_bin = m.settings.spam_bin;
    const std::string trace_path = crash_trace_path(spam_bin);
    // Without the journal tool there is nothing to report with; the trace then stays in place.
    const std::string tool = platform.runner.find_executable(std::string(kEventToolName));
    // A link in the trace's place counts as no trace (start-up has logged it).
    if (tool.empty() || !own_file_exists(trace_path)) {
        write_log(m, "Clean Restart (no QF.TMP)");
        return;
    }

    const std::string crash_trace_text = read_crash_trace(trace_path, kCrashTraceMaxBytes);
    write_log(m, "QF.TMP Exists");
    write_log(m, "---Possible Crash--- (could also have been a hard shutdown)");
    delete_crash_trace(m);
    write_log(m, "QF.TMP Deleted");

    // The journal tool is run where it is installed; nothing is copied into the spam folder. The
    // log keeps the lines it always had around this step.
    const std::string out_path = spam_bin + "/out.txt";
    ::unlink(out_path.c_str());  // an out.txt left by an interrupted check is not this run's output
    // The tool's output goes into a file made here, owner-only: never through a link planted under
    // the name, and only this run's output is read back.
    const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool out_made = out_fd >= 0;
    if (out_made) {
        ::close(out_fd);
    } else {
        write_log(m, "out.txt could not be made: " + std::string(std::strerror(errno)));
    }
    ProcessRequest request{tool, event_tool_arguments(), out_path, kEventToolTimeoutMs};
    write_log(m, "creating log.exe");
    write_log(m, tool_command_for_log(request));
    if (out_made) platform.runner.run(request);
    write_log(m, "removing log.exe");

    std::string event_log_lines;
    if (!out_made || !own_file_exists(out_path)) {
        write_log(m, "Out.txt not created");
    } else {
        write_log(m, "out.txt created OK");
        for (const auto& line :
             read_leading_lines(out_path, kEventLinesExamined, kEventLineMaxBytes, kEventOutputMaxBytes)) {
            if (contains_ascii_nocase(line, "Quillfen")) {
                write_log(m, "QF found in app logs");
                event_log_lines += line;
                event_log_lines += '\r';
            }
        }
    }
    ::unlink(out_path.c_str());

    // The receiver has always seen these four as "_" in the journal lines.
    for (char& c : event_log_lines) {
        if (c == '<' || c == '>' || c == '\'' || c == '"') c = '_';
    }

    const std::string page_path = spam_bin + "/errorreport.html";
    std::string error;
    if (!replace_file_atomically(
            page_path,
            crash_report_page(crash_trace_text, event_log_lines, m.info.qf_build, platform.web_base), 0600,
            &error)) {
        write_log(m, "errorreport.html not written: " + error);
        return;
    }
    // The page loads its picture from the maker's site and posts to it; with no site configured it
    // stays on disk and is not opened.
    if (web_base_is_offline(platform.web_base)) {
        write_log(m, "Crash report not opened: no web site to send it to");
        return;
    }
    if (!platform.launcher.open_url(QUrl::fromLocalFile(QString::fromStdString(page_path))))
        write_log(m, "Crash report could not be opened in the browser");
}

}  // namespace qf
