// Cost of one scrambled log line: every rule that fires writes one, while the crash trace is on.
// The `write_log` runs write real files in a fresh folder under the system's temporary folder; the
// debug log is off, as the program runs by default.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench_program.h"
#include "core/log_writer.h"
#include "platform/services.h"

static void BM_ScrambleLogLine(benchmark::State& state) {
    qf::SystemRandom random;
    const std::string line = "Found: click here to unsubscribe / 350";
    for (auto _ : state) benchmark::DoNotOptimize(qf::scramble_log_line(line, random));
}
BENCHMARK(BM_ScrambleLogLine);

namespace {

// A spam folder of its own for one run, removed afterwards.
struct SpamFolder {
    SpamFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qf-log-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~SpamFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    SpamFolder(const SpamFolder&) = delete;
    SpamFolder& operator=(const SpamFolder&) = delete;
    std::string path;
};

// One `write_log` call per iteration, with the crash trace on (`trace`) or off.
void write_log_lines(benchmark::State& state, bool trace) {
    SpamFolder folder;
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    qf::bench::ProgramState program;
    qf::Main& m = program.m;
    m.settings.spam_bin = folder.path;
    m.info.debug_log_path = folder.path + "/log.txt";
    m.settings.debug_log = 0;
    m.settings.debug_log_scrambled = 0;
    m.schedule.trace_enabled = trace;
    const std::string line = "Found: click here to unsubscribe / 350";
    for (auto _ : state) qf::write_log(m, line);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

static void BM_WriteLogTraceOff(benchmark::State& state) { write_log_lines(state, false); }
BENCHMARK(BM_WriteLogTraceOff);

static void BM_WriteLogTraceOn(benchmark::State& state) { write_log_lines(state, true); }
BENCHMARK(BM_WriteLogTraceOn);
