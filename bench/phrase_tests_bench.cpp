// Cost of the phrase tests on a realistic message: a generated table the size of the three
// built-in phrase tables together (5,468 rows), run in one pass (the program's path), row by row
// through test_phrase with the prepared search text, and row by row through the plain reference
// that folds and searches the whole text on every call. Also the scoring chain with the table,
// in messages per second, and hostile messages (the slowest one is what to watch).
//
// These isolate the tables: the names say what each leaves out of the program's run. "NoPump": a
// pump that delivers nothing (else the program's Qt pump); "NoTrace": no log line is kept;
// "NoParser" / "PlainSplit": the texts are made by hand or by the tests' plain split of the
// message, not by the program's parser. The scoring as the program runs it, with all of these,
// is in scoring_as_run_bench.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "bench_program.h"
#include "core/program_state.h"
#include "mailcheck/message_texts.h"
#include "mailcheck/scoring_chain.h"
#include "platform/services.h"
#include "scoring/phrase_table.h"
#include "scoring/phrase_tests.h"
#include "scoring/prepared_search.h"
#include "support/corpus.h"
#include "support/reference_scoring.h"

namespace {

using namespace qf;

using bench::NullClock;
using bench::NullPump;
using bench::NullRandom;

// The benchmarks below run with a pump that delivers nothing unless their name says they use the
// program's Qt event pump.
template <class Pump>
struct EnvWith {
    NullClock clock;
    Pump pump;
    NullRandom random;
    Services services{clock, pump, random};
    Main m{services};
};
using Env = EnvWith<NullPump>;
using QtPumpEnv = EnvWith<QtEventPump>;

// The Qt event pump delivering on every call, due or not: how the tables ran before deliveries
// were spaced by the clock.
class EveryCallQtPump final : public EventPump {
  public:
    void deliver_pending() override { inner_.deliver_pending(); }

  private:
    QtEventPump inner_;
};
using EveryCallQtPumpEnv = EnvWith<EveryCallQtPump>;

const char* const kCommon[] = {
    "the",   "and",    "you",    "your",    "for",      "with",        "this",    "that",   "our",   "are",
    "now",   "from",   "all",    "more",    "click",    "here",        "free",    "offer",  "order", "today",
    "price", "best",   "new",    "money",   "save",     "online",      "only",    "get",    "time",  "email",
    "list",  "remove", "please", "company", "business", "information", "receive", "special"};

std::vector<std::string> vocabulary() {
    std::vector<std::string> v(std::begin(kCommon), std::end(kCommon));
    std::mt19937 rng(3);
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 1500; ++i) {
        std::string w;
        for (int k = 3 + static_cast<int>(rng() % 6); k > 0; --k) w += letters[rng() % 26];
        v.push_back(w);
    }
    return v;
}

std::vector<PhraseRow> generated_table(size_t rows) {
    const auto v = vocabulary();
    std::mt19937 rng(11);
    std::vector<PhraseRow> t;
    const int32_t points[] = {25, 50, 75, 100, 150, 250, 300, 500, 800, 1600, -100, -250};
    while (t.size() < rows) {
        std::string p;
        // Two to four words, some of them common: a few dozen rows hit the message, as real
        // tables do on spam.
        const int n = 2 + static_cast<int>(rng() % 3);
        for (int k = 0; k < n; ++k) {
            const std::string& w = (rng() % 4 == 0) ? v[rng() % 38] : v[rng() % v.size()];
            p += (k ? " " : "") + w;
        }
        if (rng() % 8 == 0) p = " " + p + " ";
        t.push_back({p, points[rng() % std::size(points)]});
    }
    return t;
}

std::string prose(std::mt19937& rng, size_t bytes) {
    const auto v = vocabulary();
    std::string s;
    while (s.size() < bytes) {
        s += (rng() % 4 == 0) ? v[rng() % v.size()] : v[rng() % 38];
        s += (rng() % 15 == 0) ? ". " : (rng() % 40 == 0) ? "! " : " ";
    }
    return s;
}

// An HTML newsletter of about 8 KB with its plain alternative: a search text of about 30 KB.
void load_realistic(Main& m) {
    std::mt19937 rng(42);
    auto& msg = m.message;
    const std::string words = prose(rng, 6000);
    std::string html = "<html><body><table><tr><td><font face=Arial size=2>";
    for (size_t i = 0; i < words.size(); i += 300) html += "<p>" + words.substr(i, 300) + "</p>\r\n";
    html +=
        "<a href=\"http://example.test/remove\">click here to be removed</a></td></tr></table></body></html>";
    msg.message_from = "Best Deals <deals@example.test>";
    msg.message_subject = "Special offer for you today";
    msg.message_body = html;
    msg.raw_text = html;
    msg.message_text = make_message_text(html);
    msg.message_nohtml = finish_nohtml(words);
    msg.message_altbody = words;
    msg.message_header = "Received: from relay.example.test\r\nSubject: Special offer for you today\r\n";
    msg.message_raw = msg.message_header + "\r\n" + words + "\r\n" + html;
    msg.message_size = static_cast<int32_t>(msg.message_raw.size());
    fill_search_text(m);
}

const PhraseTable& table() {
    static const PhraseTable t(generated_table(5468));
    return t;
}

// The same rows as three tables of the built-in tables' sizes, sharing one scan.
const PhraseTable& three_tables() {
    static const PhraseTable t([] {
        const auto rows = generated_table(5468);
        return std::vector<std::vector<PhraseRow>>{{rows.begin(), rows.begin() + 1363},
                                                   {rows.begin() + 1363, rows.begin() + 1363 + 2345},
                                                   {rows.begin() + 1363 + 2345, rows.end()}};
    }());
    return t;
}

void reset(Main& m) {
    m.message.spam_index = 0;
    m.message.purge_flag = false;
    m.message.stopped_filtering = false;
    m.settings.spam_threshold = 1000000;  // no stop: every row searches
}

// One pass of the table over a realistic message, with the pump of `PumpEnv`.
template <class PumpEnv>
void table_one_pass(benchmark::State& state) {
    PumpEnv e;
    load_realistic(e.m);
    for (auto _ : state) {
        reset(e.m);
        const PreparedSearchScope scope(e.m);
        table().run(e.m);
        benchmark::DoNotOptimize(e.m.message.spam_index);
    }
    state.counters["search_text_bytes"] = static_cast<double>(e.m.message.search_text.size());
    int hits = 0;
    for (const auto& r : table().rows()) hits += reference::instr(1, e.m.message.search_text, r.phrase) > 0;
    state.counters["rows_hit"] = hits;
    state.SetItemsProcessed(state.iterations());
}

void BM_TableOnePassNoPumpNoTrace(benchmark::State& state) { table_one_pass<Env>(state); }
BENCHMARK(BM_TableOnePassNoPumpNoTrace)->Unit(benchmark::kMicrosecond);

// The same pass as the program runs it: the Qt event pump delivers every seventh row.
void BM_TableOnePassQtPumpNoTrace(benchmark::State& state) {
    bench::app();
    table_one_pass<QtPumpEnv>(state);
}
BENCHMARK(BM_TableOnePassQtPumpNoTrace)->Unit(benchmark::kMicrosecond);

void BM_TableOnePassQtPumpEveryCallNoTrace(benchmark::State& state) {
    bench::app();
    table_one_pass<EveryCallQtPumpEnv>(state);
}
BENCHMARK(BM_TableOnePassQtPumpEveryCallNoTrace)->Unit(benchmark::kMicrosecond);

void BM_ThreeTablesOneScanNoPumpNoTrace(benchmark::State& state) {
    Env e;
    load_realistic(e.m);
    for (auto _ : state) {
        reset(e.m);
        const PreparedSearchScope scope(e.m);
        for (size_t p = 0; p < 3; ++p) three_tables().run(e.m, p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThreeTablesOneScanNoPumpNoTrace)->Unit(benchmark::kMicrosecond);

void BM_TableRowByRowPreparedNoPumpNoTrace(benchmark::State& state) {
    Env e;
    load_realistic(e.m);
    for (auto _ : state) {
        reset(e.m);
        const PreparedSearchScope scope(e.m);
        for (const auto& r : table().rows()) test_phrase(e.m, r.phrase, r.points);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TableRowByRowPreparedNoPumpNoTrace)->Unit(benchmark::kMillisecond);

void BM_TableRowByRowReferenceNoPumpNoTrace(benchmark::State& state) {
    Env e;
    load_realistic(e.m);
    for (auto _ : state) {
        reset(e.m);
        for (const auto& r : table().rows()) reference::test_phrase(e.m, r.phrase, r.points);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TableRowByRowReferenceNoPumpNoTrace)->Unit(benchmark::kMillisecond)->Iterations(3);

// The chain as it stands (body rules and progress lines) plus the table: messages per second.
void BM_ChainWithTableNoParserNoPumpNoTrace(benchmark::State& state) {
    Env e;
    load_realistic(e.m);
    for (auto _ : state) {
        reset(e.m);
        e.m.settings.spam_threshold = 1450;
        {
            const PreparedSearchScope scope(e.m);
            for (size_t p = 0; p < 3; ++p) three_tables().run(e.m, p);
        }
        ScoringContext ctx;
        ctx.message_bodyformat = 2;
        run_scoring_chain(e.m, ctx);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ChainWithTableNoParserNoPumpNoTrace)->Unit(benchmark::kMicrosecond);

// Hostile messages: each must cost about what an ordinary one of its size costs.
void BM_TableHostileNoPumpNoTrace(benchmark::State& state) {
    Env e;
    auto& msg = e.m.message;
    load_realistic(e.m);
    switch (state.range(0)) {
        case 0:
            msg.message_text = std::string(300000, '!');
            break;
        case 1:
            msg.message_subject = std::string(10000, 'A');
            break;
        case 2: {
            std::string s;
            for (int i = 0; i < 5000; ++i) s += "<img src=\"http://example.test/a.gif\" width=1 height=1>";
            msg.message_text = s;
            break;
        }
        case 3:
            msg.message_text = std::string(100000, '\0');
            break;
        case 4: {
            std::string s;
            for (int i = 0; i < 100000; ++i) s += static_cast<char>(0x80 + i % 0x7F);
            msg.message_text = s;
            break;
        }
    }
    fill_search_text(e.m);
    for (auto _ : state) {
        reset(e.m);
        const PreparedSearchScope scope(e.m);
        table().run(e.m);
    }
    state.counters["search_text_bytes"] = static_cast<double>(msg.search_text.size());
    state.SetLabel((const char*[]){"300KB of !", "subject 10000", "5000 img tags", "NUL bytes",
                                   "invalid UTF-8"}[state.range(0)]);
}
BENCHMARK(BM_TableHostileNoPumpNoTrace)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// The public corpus (when scripts/fetch-corpus has fetched it): the three tables and the chain
// per message, the median and the slowest message, and on every 20th message the fast path
// against the reference path (tables row by row through the reference) in one run.
// The messages the check examines: those under 200,000 bytes.
const std::vector<std::string>& corpus() { return test::examined_corpus(); }

// Time of the tables and the chain on one message (the plain split of the message that stands in
// for the parser is not timed).
template <class E>
double score_one(E& e, const std::string& raw, bool fast) {
    e.m.message.spam_index = 0;
    e.m.message.purge_flag = false;
    e.m.settings.spam_threshold = 1450;
    ScoringContext ctx;
    ctx.message_bodyformat = test::fill_from_raw(e.m, raw);
    ctx.from_address = e.m.message.message_from;
    const auto t0 = std::chrono::steady_clock::now();
    if (fast) {
        const PreparedSearchScope scope(e.m);
        for (size_t p = 0; p < 3; ++p) three_tables().run(e.m, p);
    } else {
        for (size_t p = 0; p < 3; ++p)
            for (const auto& r : three_tables().rows(p)) reference::test_phrase(e.m, r.phrase, r.points);
    }
    run_scoring_chain(e.m, ctx);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CorpusFastPlainSplitNoPumpNoTrace(benchmark::State& state) {
    if (corpus().empty()) {
        state.SkipWithError("corpus not fetched (scripts/fetch-corpus)");
        return;
    }
    (void)three_tables();  // built before the clock runs
    Env e;
    std::vector<double> us, us_per_kb;
    for (auto _ : state) {
        us.clear();
        us_per_kb.clear();
        for (const auto& raw : corpus()) {
            us.push_back(score_one(e, raw, true));
            us_per_kb.push_back(us.back() * 1024 / static_cast<double>(e.m.message.search_text.size() + 1));
        }
    }
    std::sort(us.begin(), us.end());
    std::sort(us_per_kb.begin(), us_per_kb.end());
    state.counters["messages"] = static_cast<double>(us.size());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["slowest_us"] = us.back();
    // Cost per KB of search text: what a hostile message could push up.
    state.counters["median_us_per_kb"] = us_per_kb[us_per_kb.size() / 2];
    state.counters["slowest_us_per_kb"] = us_per_kb.back();
    state.counters["messages_per_s"] =
        benchmark::Counter(static_cast<double>(us.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CorpusFastPlainSplitNoPumpNoTrace)->Unit(benchmark::kMillisecond)->Iterations(2);

// The corpus with the program's Qt event pump delivering during the tables (and, for comparison,
// with the pump delivering on every call).
template <class E>
void BM_CorpusFastQtPumpPlainSplitNoTrace(benchmark::State& state) {
    if (corpus().empty()) {
        state.SkipWithError("corpus not fetched (scripts/fetch-corpus)");
        return;
    }
    (void)three_tables();
    bench::app();
    E e;
    std::vector<double> us;
    for (auto _ : state) {
        us.clear();
        for (const auto& raw : corpus()) us.push_back(score_one(e, raw, true));
    }
    std::sort(us.begin(), us.end());
    state.counters["messages"] = static_cast<double>(us.size());
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["slowest_us"] = us.back();
    state.counters["messages_per_s"] =
        benchmark::Counter(static_cast<double>(us.size()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CorpusFastQtPumpPlainSplitNoTrace<QtPumpEnv>)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CorpusFastQtPumpPlainSplitNoTrace<EveryCallQtPumpEnv>)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_CorpusFastVsReferencePlainSplitNoPumpNoTrace(benchmark::State& state) {
    if (corpus().empty()) {
        state.SkipWithError("corpus not fetched (scripts/fetch-corpus)");
        return;
    }
    Env e;
    double fast_us = 0, ref_us = 0;
    size_t n = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < corpus().size(); i += 20, ++n) {
            fast_us += score_one(e, corpus()[i], true);
            ref_us += score_one(e, corpus()[i], false);
        }
    }
    state.counters["fast_messages_per_s"] = 1e6 * static_cast<double>(n) / fast_us;
    state.counters["reference_messages_per_s"] = 1e6 * static_cast<double>(n) / ref_us;
    state.counters["ratio"] = ref_us / fast_us;
}
BENCHMARK(BM_CorpusFastVsReferencePlainSplitNoPumpNoTrace)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
