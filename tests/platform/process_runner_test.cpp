/*
 * Tests QtProcessRunner by writing small shell scripts into a temporary directory and running each
 * through run with its arguments, an output file and a time-out in milliseconds. Each test then
 * checks the returned started, timed_out and exit_code against what the output file holds.
 * find_executable gives empty text for an unknown program and an absolute path for sh.
 */
#include "platform/process_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QElapsedTimer>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace qf {
namespace {

using test::read_file;
using test::write_file;

std::string make_script(const test::TempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.file(name);
    write_file(path, "#!/bin/sh\n" + body);
    // Mode 0700 lets the owner execute the script, which run needs in order to start it.
    EXPECT_EQ(::chmod(path.c_str(), 0700), 0);
    return path;
}

TEST(QtProcessRunnerTest, ArgumentsReachTheProgramAsTheyAreAndItsOutputReplacesTheFile) {
    test::TempDir dir;
    const std::string script =
        make_script(dir, "tool", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\nexit 3\n");
    // The old content is longer than the new output, so a leftover tail would show the file was
    // not truncated.
    write_file(dir.file("out.txt"), "old content that is longer than the new one\n");
    QtProcessRunner runner;

    // Each argument holds shell syntax or is empty, and each bracketed line shows it arrived as
    // one unchanged argument.
    const ProcessResult r = runner.run(
        {script, {"two words", "$(touch pwned)", "'; rm -rf x'", "a\"b", ""}, dir.file("out.txt"), 5000});

    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(read_file(dir.file("out.txt")), "[two words]\n[$(touch pwned)]\n['; rm -rf x']\n[a\"b]\n[]\n");
    EXPECT_FALSE(PathExists(dir.file("pwned"))) << "no shell may see the arguments";
}

TEST(QtProcessRunnerTest, ProgramStillRunningAtTheTimeOutIsKilled) {
    test::TempDir dir;
    // exec replaces the shell with sleep, so the process killed at the time-out is sleep itself.
    const std::string script = make_script(dir, "slow", "echo first\nexec sleep 30\n");
    QtProcessRunner runner;
    QElapsedTimer t;
    t.start();

    const ProcessResult r = runner.run({script, {}, dir.file("out.txt"), 300});

    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    // A bound of 10000 ms is far below the 30 s sleep, so passing it shows the kill came early.
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_EQ(read_file(dir.file("out.txt")), "first\n") << "what it wrote before is kept";
}

TEST(QtProcessRunnerTest, MissingProgramIsReportedNotStarted) {
    test::TempDir dir;
    QtProcessRunner runner;
    EXPECT_FALSE(runner.run({dir.file("no such tool"), {}, dir.file("out.txt"), 2000}).started);
    // An empty program path counts as not started as well.
    EXPECT_FALSE(runner.run({"", {}, "", 2000}).started);
    EXPECT_EQ(runner.find_executable("no-such-program-anywhere-qf"), "");
    EXPECT_EQ(runner.find_executable("sh").front(), '/');
}

}  // namespace
}  // namespace qf
