/*
 * These tests cover run_crash_check. From the normal-start flag, the first-run flag, the program
 * file's age, whether the journal tool is found and the qf.tmp trace, it chooses one of three
 * outcomes: doing nothing, logging a clean restart, or writing errorreport.html and opening it.
 * The spam_bin folder is a temporary directory holding qf.tmp, out.txt, log.txt and the page. A
 * fake runner records each tool request and writes the tool's output into the requested stdout
 * file. A recording launcher keeps each opened address. Further tests run a real shell script as
 * the tool, check running_program_file_date against today, and check crash_report_page's escaping
 * of the site address.
 */
#include "app/crash_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <optional>

#include "core/program_state.h"
#include "platform/files.h"
#include "platform/process_runner.h"
#include "support/fakes.h"
#include "support/process_fakes.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using namespace std::string_literals;
using test::read_file;
using test::write_file;

// These are the journal arguments as they appear, joined by spaces, in the logged command line.
// The request test compares them as a separate list.
const std::string kToolArgs =
    "--user --no-pager --quiet --reverse --since=-2d --lines=100 --output=short-iso";

// This fails the test when the text does not end in CR LF, so every log line and page line written
// by the check must be CR LF terminated.
std::vector<std::string> split_crlf(const std::string& s) {
    bool complete = false;
    auto lines = test::split_crlf(s, &complete);
    EXPECT_TRUE(complete) << "text does not end with CR LF";
    return lines;
}

// Undoes the page's character references, as a browser does before it posts a field.
std::string unescape_html(const std::string& s) {
    // At each position, the first reference that matches is replaced and skipped over, so the
    // output is never unescaped twice. For example, "&amp;lt;" becomes "&lt;" and not "<".
    static const std::pair<std::string, std::string> refs[] = {
        {"&amp;", "&"}, {"&lt;", "<"},    {"&gt;", ">"},
        {"&#39;", "'"}, {"&quot;", "\""}, {"&#65533;", "\xEF\xBF\xBD"}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool matched = false;
        for (const auto& [ref, text] : refs) {
            if (s.compare(i, ref.size(), ref) == 0) {
                out += text;
                i += ref.size();
                matched = true;
                break;
            }
        }
        if (!matched) out.push_back(s[i++]);
    }
    return out;
}

// The raw text of a hidden field as it stands in the page: from after the opening quote to the
// quote that ends the attribute (the first one after it).
std::string raw_field(const std::string& page, const std::string& name) {
    // This matches the page's own markup, with the spaces around '='. A missing field gives "<no
    // field>", so comparisons fail visibly instead of matching an empty string.
    const std::string open = "name = '" + name + "' value = '";
    const size_t start = page.find(open);
    if (start == std::string::npos) return "<no field>";
    const size_t from = start + open.size();
    // The field ends at the first quote after it. Any unescaped quote inside a field would cut it
    // short here, which the hostile-text test relies on.
    const size_t end = page.find('\'', from);
    return page.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// This is the fake clock's current time as a local date. Program ages in the tests are counted
// back from it.
QDate today_of(test::FakeClock& clock) {
    return QDateTime::fromSecsSinceEpoch(
               std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count())
        .date();
}

class CrashCheckTest : public ::testing::Test {
  protected:
    // The default state meets every report condition: logging is on, the start was normal, and the
    // program file is dated yesterday. A test needs only to add qf.tmp to get a report.
    void SetUp() override {
        m.settings.spam_bin = dir.path();
        m.settings.debug_log = 1;
        m.info.debug_log_path = dir.file("log.txt");
        m.schedule.started_normal = true;
        file_date = today_of(t.clock).addDays(-1);
    }

    void run(bool first_run = false) {
        run_crash_check(m, first_run, CrashCheckPlatform{runner, launcher, file_date, web});
    }
    // This returns an empty list when nothing was logged, so split_crlf is never given a missing
    // file.
    std::vector<std::string> log_lines() {
        return FileExists(dir.file("log.txt")) ? split_crlf(read_file(dir.file("log.txt")))
                                               : std::vector<std::string>{};
    }
    std::string page() { return read_file(dir.file("errorreport.html")); }
    // The runner writes text into whatever stdout file the check asks for, standing in for the
    // tool's output.
    void tool_prints(std::string text) {
        runner.write_output = [text](const std::string& path) { write_file(path, text); };
    }

    test::TempDir dir;
    test::TestMain t;
    Main& m = t.m;
    test::FakeProcessRunner runner;
    test::RecordingLauncher launcher;
    std::optional<QDate> file_date;
    std::string web = "http://127.0.0.1:9/qf";
};

// --- when a report is made ------------------------------------------------------------------

enum class Outcome { Nothing, CleanRestart, Report };

// Each case sets one condition and names the outcome expected from it.
struct ConditionCase {
    const char* name;
    bool started_normal;
    bool first_run;
    std::optional<int> program_age_days;  // empty: the date cannot be read
    bool tool_installed;
    std::optional<std::string> trace;  // empty: no qf.tmp
    Outcome expected;
};

TEST_F(CrashCheckTest, ConditionsDecideBetweenNothingACleanRestartAndAReport) {
    // Ages from -2 to 3 days give a report, while 4 days or more, or an unreadable date, give
    // nothing. A missing tool, a missing trace or an empty trace each give only the clean-restart
    // line.
    const ConditionCase cases[] = {
        {"all conditions hold", true, false, 0, true, "trace", Outcome::Report},
        {"program three days old", true, false, 3, true, "trace", Outcome::Report},
        {"program dated in the future", true, false, -2, true, "trace", Outcome::Report},
        {"program four days old", true, false, 4, true, "trace", Outcome::Nothing},
        {"program a year old", true, false, 365, true, "trace", Outcome::Nothing},
        {"program date unreadable", true, false, std::nullopt, true, "trace", Outcome::Nothing},
        {"start without /normal", false, false, 0, true, "trace", Outcome::Nothing},
        {"first run", true, true, 0, true, "trace", Outcome::Nothing},
        {"no journal tool", true, false, 0, false, "trace", Outcome::CleanRestart},
        {"no crash trace", true, false, 0, true, std::nullopt, Outcome::CleanRestart},
        {"empty crash trace", true, false, 0, true, "", Outcome::CleanRestart},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder and TestMain, so files and log lines from one case cannot
        // reach the next.
        test::TempDir d;
        test::TestMain tm;
        tm.m.settings.spam_bin = d.path();
        tm.m.settings.debug_log = 1;
        tm.m.info.debug_log_path = d.file("log.txt");
        tm.m.schedule.started_normal = c.started_normal;
        if (c.trace) write_file(d.file("qf.tmp"), *c.trace);
        test::FakeProcessRunner r;
        // An empty program_path is how this fake stands for a journal tool that is not installed.
        if (!c.tool_installed) r.program_path.clear();
        // The output names the program, so a report has one matching journal line.
        r.write_output = [](const std::string& path) { write_file(path, "x quillfen[1]: line\n"); };
        test::RecordingLauncher l;
        std::optional<QDate> date;
        // The date is today minus the age. An age of -2 gives a date two days ahead.
        if (c.program_age_days) date = today_of(tm.clock).addDays(-*c.program_age_days);

        run_crash_check(tm.m, c.first_run, CrashCheckPlatform{r, l, date, web});

        const bool page_made = PathExists(d.file("errorreport.html"));
        switch (c.expected) {
            case Outcome::Nothing:
                // The Nothing outcome writes no log file at all, even with debug logging on, and
                // the trace is left in place.
                EXPECT_FALSE(PathExists(d.file("log.txt"))) << "nothing may be logged";
                EXPECT_FALSE(page_made);
                EXPECT_TRUE(r.requests.empty());
                EXPECT_EQ(PathExists(d.file("qf.tmp")), c.trace.has_value()) << "the trace stays";
                break;
            case Outcome::CleanRestart:
                EXPECT_EQ(split_crlf(read_file(d.file("log.txt"))),
                          std::vector<std::string>{"Clean Restart (no QF.TMP)"});
                EXPECT_FALSE(page_made);
                EXPECT_TRUE(r.requests.empty());
                EXPECT_TRUE(l.opened.empty());
                EXPECT_EQ(PathExists(d.file("qf.tmp")), c.trace.has_value()) << "the trace stays";
                break;
            case Outcome::Report:
                EXPECT_TRUE(page_made);
                // A trace is deleted only once it is reported. In the other two outcomes it stays.
                EXPECT_FALSE(PathExists(d.file("qf.tmp"))) << "a reported trace is deleted";
                EXPECT_EQ(r.requests.size(), 1u);
                EXPECT_EQ(l.opened.size(), 1u);
                break;
        }
    }
}

// --- the whole report -----------------------------------------------------------------------

TEST_F(CrashCheckTest, ReportLogsItsStepsRunsTheJournalAndOpensTheExactPage) {
    // A genuine trace: scrambled entries end in chr(14) CR LF and may hold "<" and ">" (the
    // shifted digits 1 and 3), which must reach the maker unchanged.
    const std::string trace = std::string("~qf~<B>DsK\x0e\r\n~qf~yT\x0e\r\n");
    write_file(dir.file("qf.tmp"), trace);
    // Only the first and third lines name the program: one in lower case, one in upper case. The
    // kernel line is dropped, and the second line's CR LF must not change how lines are split.
    tool_prints(
        "2025-12-05T10:00:00+0000 host quillfen[42]: Segmentation fault\n"
        "2025-12-05T10:00:01+0000 host kernel: nothing here\r\n"
        "2025-12-05T10:00:02+0000 host systemd[1]: QUILLFEN.service: it's \"dead\" <now> & gone\n");

    run();

    const std::string out = dir.file("out.txt");
    // The expected log has one "QF found in app logs" line for each journal line kept, so there
    // are two here.
    const std::vector<std::string> expected_log = {
        "QF.TMP Exists",
        "---Possible Crash--- (could also have been a hard shutdown)",
        "QF.TMP Deleted",
        "creating log.exe",
        "\"/usr/bin/journalctl\" " + kToolArgs + " >\"" + out + "\"",
        "removing log.exe",
        "out.txt created OK",
        "QF found in app logs",
        "QF found in app logs",
    };
    EXPECT_EQ(log_lines(), expected_log);

    ASSERT_EQ(runner.requests.size(), 1u);
    const ProcessRequest& r = runner.requests[0];
    EXPECT_EQ(r.program, "/usr/bin/journalctl");
    EXPECT_EQ(r.arguments, (std::vector<std::string>{"--user", "--no-pager", "--quiet", "--reverse",
                                                     "--since=-2d", "--lines=100", "--output=short-iso"}));
    EXPECT_EQ(r.stdout_file, out);
    EXPECT_EQ(r.timeout_ms, 3500);
    // The tool is looked up once, by name. The request uses the path that lookup returned.
    EXPECT_EQ(runner.found_names, std::vector<std::string>{"journalctl"});

    // The trace is placed whole in "encoded", with only < and > escaped. In "other", each kept
    // journal line ends in a lone CR and the block closes with CR LF. Within those lines, quotes
    // and angle brackets become underscores and & becomes &amp;.
    const std::string expected_page =
        "<html><body bgcolor='black' marginheight='0' marginwidth='0' leftmargin='0' topmargin='0' "
        "vlink='#4848ff' "
        "link='#4848ff'><font color=dddddd size=4 face=arial>\r\n"
        "<FORM METHOD = 'post' action='http://127.0.0.1:9/qf/problem2.php'>\r\n"
        "<h3>&nbsp;<img src='http://127.0.0.1:9/qf/crash.gif'><br>\r\n"
        "<B>&nbsp;&nbsp;&nbsp;We Need Your Help!</b></h3>\r\n"
        "&nbsp;&nbsp;Quillfen appears to have previously shutdown improperly or "
        "crashed.<br>&nbsp;&nbsp;Letting us "
        "know about the problem can help us fix it.<p>\r\n"
        "<INPUT TYPE = 'hidden' name = 'encoded' value = '\r\n"
        "~qf~&lt;B&gt;DsK\x0e\r\n~qf~yT\x0e\r\n\r\n"
        "'><INPUT TYPE = 'hidden' name = 'other' value = '\r\n"
        "2025-12-05T10:00:00+0000 host quillfen[42]: Segmentation fault\r"
        "2025-12-05T10:00:02+0000 host systemd[1]: QUILLFEN.service: it_s _dead_ _now_ &amp; gone\r\r\n"
        "Build: 120208\r\n"
        "'>&nbsp;&nbsp;&nbsp;&nbsp;<INPUT TYPE = 'submit' NAME = 'submit' VALUE = 'Click to Send Quillfen "
        "Debug "
        "Information'/> <p>\r\n"
        "&nbsp;&nbsp;The report contains data about what Quillfen was doing immediately "
        "before<br>&nbsp;&nbsp;the "
        "problem, and any errors reported by Windows regarding Quillfen.<p>\r\n"
        "&nbsp;&nbsp;If you don't want to share this information, simply close this Window.<p>\r\n"
        "</FORM></font></html>\r\n";
    EXPECT_EQ(page(), expected_page);
    // The page has 14 lines, but splitting at CR LF gives 16 pieces because the trace inside it
    // ends its own two entries with CR LF.
    EXPECT_EQ(split_crlf(expected_page).size(), 16u) << "14 lines, two of them holding the trace's own CR LF";

    // The trace reaches the maker exactly as the log writer wrote it.
    EXPECT_EQ(unescape_html(raw_field(page(), "encoded")), "\r\n" + trace + "\r\n");

    EXPECT_FALSE(PathExists(dir.file("qf.tmp")));
    EXPECT_FALSE(PathExists(out)) << "out.txt is deleted after reading";
    struct stat st {};
    // Only the owner can read and write the page, so the mode is checked bit by bit.
    ASSERT_EQ(::stat(dir.file("errorreport.html").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the page holds mail data";

    ASSERT_EQ(launcher.opened.size(), 1u);
    EXPECT_EQ(launcher.opened[0], QUrl::fromLocalFile(QString::fromStdString(dir.file("errorreport.html"))));
}

// The log's first five lines run from "QF.TMP Exists" to the command line. An empty output file
// then adds only "Out.txt not created", giving seven lines. The "other" field keeps just its
// framing and the build line.
TEST_F(CrashCheckTest, ToolThatWritesNothingLeavesOnlyTheBuildLine) {
    write_file(dir.file("qf.tmp"), "~qf~T\x0e\r\n");
    tool_prints("");  // an empty out.txt counts as not created

    run();

    const auto log = log_lines();
    ASSERT_GE(log.size(), 7u);
    EXPECT_EQ(log[5], "removing log.exe");
    EXPECT_EQ(log[6], "Out.txt not created");
    EXPECT_EQ(log.size(), 7u);
    EXPECT_EQ(raw_field(page(), "other"), "\r\n\r\nBuild: 120208\r\n");
    EXPECT_FALSE(PathExists(dir.file("out.txt")));
    EXPECT_EQ(launcher.opened.size(), 1u);
}

// An out.txt left from an earlier run must not be read as this run's output. Its line must not
// reach the page when the tool writes nothing.
TEST_F(CrashCheckTest, OutputLeftByAnInterruptedCheckIsNotTakenForThisRunsOutput) {
    write_file(dir.file("qf.tmp"), "~qf~T\x0e\r\n");
    write_file(dir.file("out.txt"), "old quillfen line\n");
    runner.write_output = nullptr;  // the tool could not run

    run();

    EXPECT_EQ(log_lines().back(), "Out.txt not created");
    EXPECT_EQ(raw_field(page(), "other"), "\r\n\r\nBuild: 120208\r\n");
}

TEST_F(CrashCheckTest, OnlyTheFirstHundredLinesAreExaminedAndMatchingIgnoresCase) {
    write_file(dir.file("qf.tmp"), "~qf~T\x0e\r\n");
    std::string output;
    for (int i = 1; i <= 150; ++i) {
        std::string line = "line " + std::to_string(i);
        if (i == 1) line += " QUILLFEN";
        if (i == 50) line += " quillfen[7]";
        if (i == 100) line += " QuIlLfEn";
        if (i == 101 || i == 150) line += " Quillfen";
        output += line + "\n";
    }
    tool_prints(output);

    run();

    const auto log = log_lines();
    EXPECT_EQ(std::count(log.begin(), log.end(), "QF found in app logs"), 3);
    EXPECT_EQ(raw_field(page(), "other"),
              "\r\nline 1 QUILLFEN\rline 50 quillfen[7]\rline 100 QuIlLfEn\r\r\nBuild: 120208\r\n");
}

// The trace carries quotes, tags, an entity and NULs. The journal line carries quotes, tags, a
// NUL, a control byte and 0xFF.
TEST_F(CrashCheckTest, HostileTraceAndJournalTextCannotLeaveTheirFields) {
    write_file(dir.file("qf.tmp"), "x' onfocus='alert(1)'><script>alert(\"t\")</script>&amp;\0y\0z"s);
    tool_prints("quillfen: '><img src=x onerror=alert(2)>&lt;\0\x01\xff end\n"s);

    run();

    const std::string p = page();
    for (const char* field : {"encoded", "other"}) {
        SCOPED_TRACE(field);
        const std::string raw = raw_field(p, field);
        EXPECT_EQ(raw.find('<'), std::string::npos);
        EXPECT_EQ(raw.find('>'), std::string::npos);
        EXPECT_EQ(raw.find('"'), std::string::npos);
        EXPECT_EQ(raw.find('\0'), std::string::npos);
    }
    // Each field ends exactly where the page's own markup says, so the page keeps its 14 lines
    // and its one form with two hidden fields and a button.
    const std::string plain = crash_report_page("", "", "1", web);
    // An equal count of '<' with a page built from empty inputs shows that no extra tag was opened
    // by the inserted text.
    EXPECT_EQ(std::count(p.begin(), p.end(), '<'), std::count(plain.begin(), plain.end(), '<'));
    EXPECT_NE(p.find("'><INPUT TYPE = 'hidden' name = 'other' value = '"), std::string::npos);
    // The trace is restored byte for byte, except that each NUL becomes U+FFFD.
    EXPECT_EQ(unescape_html(raw_field(p, "encoded")),
              "\r\nx' onfocus='alert(1)'><script>alert(\"t\")</script>&amp;\xEF\xBF\xBDy\xEF\xBF\xBDz\r\n")
        << "the trace comes back whole, NULs within it as the replacement character";
    // In the journal text, "'><" becomes three underscores, and the literal "&lt;" survives
    // because its & was escaped. The NUL becomes U+FFFD, while \x01 and \xff pass through.
    EXPECT_EQ(unescape_html(raw_field(p, "other")),
              std::string("\r\nquillfen: ___img src=x onerror=alert(2)_&lt;\xEF\xBF\xBD\x01\xff "
                          "end\r\r\nBuild: 120208\r\n"))
        << "the journal's < > ' \" are underscores; everything else comes back as it was";
}

TEST_F(CrashCheckTest, HugeFilesAreReadOnlyUpToTheirCaps) {
    // A trace far beyond any real one: its end (the last lines before the crash) is kept.
    std::string trace(kCrashTraceMaxBytes + 5000, 'A');
    trace.replace(0, 5, "START");
    trace.replace(trace.size() - 3, 3, "END");
    write_file(dir.file("qf.tmp"), trace);
    // One endless line of journal output that mentions the program at its start.
    tool_prints("quillfen " + std::string(8 * 1024 * 1024, 'z'));

    run();

    const std::string encoded = raw_field(page(), "encoded");
    // The last kCrashTraceMaxBytes bytes are kept, plus the field's CR LF before and after, which
    // is 4 more bytes.
    EXPECT_EQ(encoded.size(), kCrashTraceMaxBytes + 4);
    EXPECT_EQ(encoded.substr(encoded.size() - 5), "END\r\n");
    EXPECT_EQ(encoded.find("START"), std::string::npos);
    const std::string other = raw_field(page(), "other");
    // The line is cut at kEventLineMaxBytes from its start. "quillfen " uses 9 of those bytes,
    // which leaves kEventLineMaxBytes - 9 z's.
    EXPECT_EQ(other, "\r\nquillfen " + std::string(kEventLineMaxBytes - 9, 'z') + "\r\r\nBuild: 120208\r\n");
}

// With this site address, the page is still written but not opened, and the reason is logged last.
TEST_F(CrashCheckTest, WithoutAWebSiteThePageIsWrittenButNotOpened) {
    write_file(dir.file("qf.tmp"), "~qf~T\x0e\r\n");
    web = "https://quillfen.invalid";

    run();

    EXPECT_TRUE(FileExists(dir.file("errorreport.html")));
    EXPECT_TRUE(launcher.opened.empty());
    EXPECT_EQ(log_lines().back(), "Crash report not opened: no web site to send it to");
}

TEST_F(CrashCheckTest, PageThatCannotBeWrittenIsLoggedAndNothingIsOpened) {
    write_file(dir.file("qf.tmp"), "~qf~T\x0e\r\n");
    ::mkdir(dir.file("errorreport.html").c_str(), 0700);  // a folder where the page should go
    write_file(dir.file("errorreport.html") + "/keep", "x");

    run();

    EXPECT_TRUE(launcher.opened.empty());
    // rfind with position 0 is a prefix test on the last log line.
    EXPECT_EQ(log_lines().back().rfind("errorreport.html not written: ", 0), 0u) << log_lines().back();
}

// --- with real processes standing in for the journal tool -----------------------------------

// Finds the given script as "journalctl" and runs it for real.
class ScriptToolRunner final : public ProcessRunner {
  public:
    explicit ScriptToolRunner(std::string script) : script_(std::move(script)) {}
    // Only the name "journalctl" finds the script. Any other name finds nothing.
    std::string find_executable(const std::string& name) override {
        return name == "journalctl" ? script_ : "";
    }
    // Running goes through QtProcessRunner, so the script really runs and writes to the requested
    // stdout file.
    ProcessResult run(const ProcessRequest& request) override { return real_.run(request); }

  private:
    std::string script_;
    QtProcessRunner real_;
};

// Each case gives the output the script prints and the "other" field expected from it.
struct ToolCase {
    const char* name;
    std::string output;          // what the tool prints ("" = nothing)
    std::string expected_other;  // the page's `other` field
};

TEST_F(CrashCheckTest, RealToolOutputsEndInThePage) {
    std::string long_output;
    for (int i = 1; i <= 150; ++i)
        long_output += (i % 50 == 0 ? "Quillfen " : "other ") + std::to_string(i) + "\n";
    const ToolCase cases[] = {
        {"known lines", "a quillfen[3]: one\nb kernel: two\nc Quillfen <x>\n",
         "\r\na quillfen[3]: one\rc Quillfen _x_\r\r\nBuild: 120208\r\n"},
        {"writes nothing", "", "\r\n\r\nBuild: 120208\r\n"},
        {"150 lines", long_output, "\r\nQuillfen 50\rQuillfen 100\r\r\nBuild: 120208\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir d;
        test::TestMain tm;
        tm.m.settings.spam_bin = d.path();
        tm.m.schedule.started_normal = true;
        write_file(d.file("qf.tmp"), "~qf~T\x0e\r\n");
        write_file(d.file("fixture"), c.output);
        // The script records its arguments one per line, so a shell splitting them would show.
        const std::string script = d.file("journal tool");
        write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + d.file("args") + "'\ncat '" +
                               d.file("fixture") + "'\n");
        ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
        ScriptToolRunner r(script);
        test::RecordingLauncher l;

        // Using today's date makes the program 0 days old, so a report is made.
        run_crash_check(tm.m, false, CrashCheckPlatform{r, l, today_of(tm.clock), web});

        EXPECT_EQ(raw_field(read_file(d.file("errorreport.html")), "other"), c.expected_other);
        EXPECT_EQ(read_file(d.file("args")),
                  "--user\n--no-pager\n--quiet\n--reverse\n--since=-2d\n--lines=100\n"
                  "--output=short-iso\n");
        EXPECT_FALSE(PathExists(d.file("out.txt")));
        EXPECT_EQ(l.opened.size(), 1u);
    }
}

// running_program_file_date must give a date no later than tomorrow and no more than five years
// back.
TEST(CrashCheckDateTest, ProgramFileDateIsThatOfTheRunningExecutable) {
    // The test program stands in for the program here: it was built a moment ago.
    const auto date = running_program_file_date();
    ASSERT_TRUE(date.has_value());
    EXPECT_LE(*date, QDate::currentDate().addDays(1));
    EXPECT_GE(*date, QDate::currentDate().addDays(-365 * 5)) << "built recently, not some other file's date";
}

// A quote in the site address is written as &#39; in both the form action and the image source, so
// it cannot end the attribute early.
TEST(CrashReportPageTest, SiteAddressIsEscapedToo) {
    const std::string page = crash_report_page("t", "", "1", "https://h.example/a'b");
    EXPECT_NE(page.find("action='https://h.example/a&#39;b/problem2.php'>"), std::string::npos);
    EXPECT_NE(page.find("<img src='https://h.example/a&#39;b/crash.gif'>"), std::string::npos);
}

}  // namespace
}  // namespace qf
