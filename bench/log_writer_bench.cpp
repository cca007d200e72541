// Cost of one scrambled log line: every rule that fires writes one, while the crash trace is on.
#include <benchmark/benchmark.h>

#include "core/log_writer.h"
#include "platform/services.h"

static void BM_ScrambleLogLine(benchmark::State& state) {
    qf::SystemRandom random;
    const std::string line = "Found: click here to unsubscribe / 350";
    for (auto _ : state) benchmark::DoNotOptimize(qf::scramble_log_line(line, random));
}
BENCHMARK(BM_ScrambleLogLine);
