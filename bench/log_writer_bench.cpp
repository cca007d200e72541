// Cost of one scrambled log line: every rule that fires writes one, while the crash trace is on.
// The `write_log` runs write real files in a fresh folder under the system's temporary folder; the
// debug log is off, as the program runs by default.
#include <benchmark/benchmark.h>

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

// One `write_log` call per iteration, with the crash trace on (`trace`) or off.
void write_log_lines(benchmark::State& state, bool trace) {
    qf::bench::SpamFolder folder;
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    qf::bench::ProgramState program;
    qf::Main& m = program.m;
    qf::bench::trace_on_as_run(m, folder.path);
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
