// Cost of one scrambled log line: every rule that fires writes one, while the crash trace is on.
// The `write_log` runs write real files in a fresh folder under the system's temporary folder; the
// debug log is off, as the program runs by default, or on, as a user who looks into a problem
// runs it.
//
// With the debug log on a line costs what its write costs: the log stays open between lines and
// a line is one write(2). A crafted Subject of 190,000 "!" makes the check log about 193,000 lines
// ("Found: !in title"); the `CraftedSubject` runs write that many lines each, with the debug log
// off and on, beside the same lines written as the log was written before, opening, appending
// to and closing the file for every line (`OpeningPerLine`, not the program's way any more).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bench_program.h"
#include "core/log_writer.h"
#include "platform/bounded_read.h"
#include "platform/files.h"
#include "platform/services.h"

static void BM_ScrambleLogLine(benchmark::State& state) {
    qf::SystemRandom random;
    const std::string line = "Found: click here to unsubscribe / 350";
    for (auto _ : state) benchmark::DoNotOptimize(qf::scramble_log_line(line, random));
}
BENCHMARK(BM_ScrambleLogLine);

namespace {

// The lines the check logs for a Subject of 190,000 "!".
constexpr int64_t kCraftedSubjectLines = 193265;

enum class DebugLog { off, plain, scrambled };

void set_up(qf::Main& m, const std::string& folder, bool trace, DebugLog debug_log) {
    qf::bench::trace_on_as_run(m, folder);
    m.schedule.trace_enabled = trace;
    m.settings.debug_log = debug_log == DebugLog::plain ? 1 : 0;
    m.settings.debug_log_scrambled = debug_log == DebugLog::scrambled ? 1 : 0;
}

// `lines` `write_log` calls of `line` per iteration, with the crash trace on (`trace`) or off.
void write_log_lines(benchmark::State& state, bool trace, DebugLog debug_log,
                     const std::string& line = "Found: click here to unsubscribe / 350", int64_t lines = 1) {
    qf::bench::SpamFolder folder;
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    qf::bench::ProgramState program;
    qf::Main& m = program.m;
    set_up(m, folder.path, trace, debug_log);
    for (auto _ : state) {
        for (int64_t i = 0; i < lines; ++i) qf::write_log(m, line);
    }
    state.SetItemsProcessed(state.iterations() * lines);
}

// The crafted Subject's lines, as the check logs them (crash trace on), per iteration.
void write_crafted_subject_lines(benchmark::State& state, DebugLog debug_log) {
    write_log_lines(state, true, debug_log, "Found: !in title", kCraftedSubjectLines);
}

}  // namespace

static void BM_WriteLogTraceOff(benchmark::State& state) { write_log_lines(state, false, DebugLog::off); }
BENCHMARK(BM_WriteLogTraceOff);

static void BM_WriteLogTraceOn(benchmark::State& state) { write_log_lines(state, true, DebugLog::off); }
BENCHMARK(BM_WriteLogTraceOn);

static void BM_WriteLogTraceOnDebugLogOn(benchmark::State& state) {
    write_log_lines(state, true, DebugLog::plain);
}
BENCHMARK(BM_WriteLogTraceOnDebugLogOn);

static void BM_WriteLogTraceOnScrambledDebugLogOn(benchmark::State& state) {
    write_log_lines(state, true, DebugLog::scrambled);
}
BENCHMARK(BM_WriteLogTraceOnScrambledDebugLogOn);

static void BM_CraftedSubjectDebugLogOff(benchmark::State& state) {
    write_crafted_subject_lines(state, DebugLog::off);
}
BENCHMARK(BM_CraftedSubjectDebugLogOff)->Unit(benchmark::kMillisecond);

static void BM_CraftedSubjectDebugLogOn(benchmark::State& state) {
    write_crafted_subject_lines(state, DebugLog::plain);
}
BENCHMARK(BM_CraftedSubjectDebugLogOn)->Unit(benchmark::kMillisecond);

// The same lines appended as the debug log once was: the file opened (through the program's
// opener), appended to and closed for every line; the crash trace left out.
static void BM_CraftedSubjectOpeningPerLineNoTrace(benchmark::State& state) {
    qf::bench::SpamFolder folder;
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = folder.path + "/log.txt";
    const std::string line = "Found: !in title\r\n";
    for (auto _ : state) {
        for (int64_t i = 0; i < kCraftedSubjectLines; ++i) {
            std::string error;
            const int fd = qf::open_file(path, O_WRONLY | O_CREAT | O_APPEND, qf::FilePlace::own_folder, error);
            if (fd < 0) {
                state.SkipWithError("the log could not be opened");
                return;
            }
            struct stat st {};
            ::fstat(fd, &st);  // its size, for the cap
            qf::write_all(fd, line);
            ::close(fd);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCraftedSubjectLines);
}
BENCHMARK(BM_CraftedSubjectOpeningPerLineNoTrace)->Unit(benchmark::kMillisecond);
