// The scoring of the public corpus's messages as the check runs it, in messages per second on one
// core: the program's message parser splits each message, the message state is filled as the check
// fills it, and the scoring chain scores it with the tables as they stand. The program's Qt event
// pump delivers during the tables, the crash trace is on (a real file in a fresh spam folder),
// the debug log off; the relay addresses of the messages' own Received lines reach the country
// tables. Only the network rules are off (no DNS blacklist query): no server answers here.
//
// BM_ScoringAsRun is the figure to watch; BM_ParseAsRun is the parser's and the fill's share of it
// (the same steps with a scorer that does nothing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench_program.h"
#include "mailcheck/examine_message.h"
#include "mailcheck/scoring_chain.h"
#include "platform/message_parser.h"
#include "support/corpus.h"

namespace {

using namespace qf;

// The messages the check examines: those under 200,000 bytes.
const std::vector<std::string>& corpus() { return test::examined_corpus(); }

// The settings as a user in the country-table region runs the program, network rules off.
void set_up_as_run(Main& m, const std::string& spam_folder) {
    bench::trace_on_as_run(m, spam_folder);
    m.settings.use_blacklist = false;
    m.settings.spam_threshold = 1450;
    m.us_or_aus = 1;
}

void run_corpus(benchmark::State& state, const Scorer& scorer) {
    if (corpus().empty()) {
        state.SkipWithError("corpus not fetched (scripts/fetch-corpus)");
        return;
    }
    bench::app();
    bench::SpamFolder folder;
    if (folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    bench::ProgramState program;
    Main& m = program.m;
    set_up_as_run(m, folder.path);
    MessageParser parser;
    std::vector<double> us;
    for (auto _ : state) {
        us.clear();
        for (const std::string& raw : corpus()) {
            const auto t0 = std::chrono::steady_clock::now();
            start_message_state(m);
            parser.RawContent(raw);
            score_parsed_message(m, parser, nullptr, scorer);
            us.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    std::sort(us.begin(), us.end());
    state.counters["messages"] = static_cast<double>(us.size());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["slowest_us"] = us.back();
    state.counters["messages_per_s"] =
        benchmark::Counter(static_cast<double>(us.size()) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_ScoringAsRun(benchmark::State& state) {
    run_corpus(state, [](Main& m, ScoringContext& ctx) { run_scoring_chain(m, ctx); });
}
BENCHMARK(BM_ScoringAsRun)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParseAsRun(benchmark::State& state) {
    run_corpus(state, [](Main&, ScoringContext&) {});
}
BENCHMARK(BM_ParseAsRun)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
