// What crafted mail costs against normal mail of the same size (about 190,000 bytes, just under
// what the check examines), each shape of bench/crafted_messages.h read as the program reads it:
//
//   BM_ScoringAsRun/<shape>          the check's scoring: the program's parser splits the message,
//                                    the message state is filled and the scoring chain scores it,
//                                    the Qt event pump delivering and the crash trace on (debug log
//                                    off), network rules off, as in scoring_as_run_bench
//   BM_ScoringAsRunDebugLog/<shape>  the same with the debug log on
//   BM_PreviewAsRun/<shape>          the preview of the archived message: pane and window texts
//   BM_RecoveryAsRun/<shape>         the recovery's message as its mailer makes it to send it (the
//                                    archived message read by the parser, loaded and composed)
//   BM_ScoringFreshSetNames/<names>  the check's scoring of messages whose Subjects each name 4,000
//                                    character sets never met before (names no converter knows, or
//                                    spellings of one set); the counter kept_per_message is the heap
//                                    (malloc's, which GMime's allocations share) that the run keeps
//                                    for good per message: it should stay at a few KB at most
//   BM_RecoveryFreshSetNames/<names> the same messages made ready to send by the recovery
//
// Each iteration reads the crafted message and the normal one in turn; the benchmark's time is the
// crafted message's alone, and the counter x_normal is its time over the normal message's, read
// in the same iterations. A crafted message should cost at most a few times a normal one.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "archive/message_display.h"
#include "bench_program.h"
#include "crafted_messages.h"
#include "mailcheck/examine_message.h"
#include "mailcheck/scoring_chain.h"
#include "platform/message_parser.h"
#include "platform/smtp_mailer.h"
#include "scoring/point_model.h"

namespace {

using namespace qf;
using Clock = std::chrono::steady_clock;

const std::vector<bench::CraftedMessage>& messages() {
    static const std::vector<bench::CraftedMessage> v = bench::crafted_messages();
    return v;
}

// The program as the check runs it, in a spam folder of its own.
struct Program {
    bench::SpamFolder folder;
    bench::ProgramState program;
    MessageParser parser;

    explicit Program(bool debug_log) {
        Main& m = program.m;
        bench::trace_on_as_run(m, folder.path);
        m.settings.debug_log = debug_log ? 1 : 0;
        m.settings.use_blacklist = false;
        m.settings.spam_threshold = 1450;
        m.us_or_aus = 1;
        m.account.users_email = "me@home.test";
        m.message.message_id = "crafted-1qf_uniq1";
    }

    double score(const std::string& raw) {
        const auto t0 = Clock::now();
        Main& m = program.m;
        start_message_state(m);
        parser.RawContent(raw);
        try {
            score_parsed_message(m, parser, nullptr,
                                 [](Main& mm, ScoringContext& ctx) { run_scoring_chain(mm, ctx); });
        } catch (const ScoreOverflow&) {
            // A score that overflows ends the chain, as in the check.
        }
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }

    double recovery(const std::string& raw) {
        const auto t0 = Clock::now();
        MessageParser archived;
        archived.RawContent(raw);
        SmtpMailer mailer;
        mailer.LoadMessage(archived);
        mailer.AddHeader("Quillfen", "recovered.abcdefghij0123456789abcd");
        mailer.BodyText(mailer.BodyText() + "recovered");
        mailer.AddRecipient("", "me@home.test", kRecipientTo);
        std::string error;
        benchmark::DoNotOptimize(mailer.ComposeMessage(error));
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }

    double preview(const std::string& raw) {
        const auto t0 = Clock::now();
        Main& m = program.m;
        benchmark::DoNotOptimize(pane_text(m, raw));
        benchmark::DoNotOptimize(preview_fields(m, raw, "row subject"));
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }
};

enum class Reader { kScoring, kScoringDebugLog, kPreview, kRecovery };

void run(benchmark::State& state, size_t index, Reader reader) {
    bench::app();
    Program p(reader == Reader::kScoringDebugLog);
    if (p.folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string& crafted = messages()[index].raw;
    const std::string& normal = messages()[0].raw;
    const auto read = [&](const std::string& raw) {
        if (reader == Reader::kPreview) return p.preview(raw);
        if (reader == Reader::kRecovery) return p.recovery(raw);
        return p.score(raw);
    };
    read(normal);  // tables and converters loaded once, as in a running program
    double crafted_s = 0;
    double normal_s = 0;
    for (auto _ : state) {
        const double c = read(crafted);
        normal_s += read(normal);
        crafted_s += c;
        state.SetIterationTime(c);
    }
    state.counters["x_normal"] = normal_s > 0 ? crafted_s / normal_s : 0;
    state.counters["normal_ms"] = 1000 * normal_s / static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(crafted.size());
}

// Messages whose Subjects name sets never met before: names no converter knows, or new spellings
// of one set (each a name of its own to GMime, which maps it to ISO-8859-1).
enum class FreshNames { kUnknown, kSpellings };

void fresh_set_names(benchmark::State& state, FreshNames shape, Reader reader) {
    bench::app();
    Program p(false);
    if (p.folder.path.empty()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // Names of their own for each benchmark, so that none ran before it.
    const std::string tag = std::string(shape == FreshNames::kUnknown ? "x-" : "iso-8859-1x") +
                            (reader == Reader::kRecovery ? "r" : "s");
    const auto message = [&tag](size_t n) {
        std::vector<std::string> names;
        for (int i = 0; i < 4000; ++i) names.push_back(tag + std::to_string(n) + "-" + std::to_string(i));
        return bench::crafted::message(
            bench::crafted::basic_header(bench::crafted::switching_words(names, bench::kCraftedSize - 2000)),
            "", false);
    };
    const auto read = [&](const std::string& raw) {
        return reader == Reader::kRecovery ? p.recovery(raw) : p.score(raw);
    };
    read(message(0));  // what the first message loads for good
    size_t n = 0;
    const size_t before = mallinfo2().uordblks;
    for (auto _ : state) {
        const std::string raw = message(++n);
        state.SetIterationTime(read(raw));
    }
    const double kept = static_cast<double>(mallinfo2().uordblks) - static_cast<double>(before);
    state.counters["kept_per_message"] = n > 0 ? kept / static_cast<double>(n) : 0;
}

const bool registered = [] {
    for (const auto& [family, reader] : {std::pair{"BM_ScoringFreshSetNames", Reader::kScoring},
                                         std::pair{"BM_RecoveryFreshSetNames", Reader::kRecovery}}) {
        for (const auto& [shape_name, shape] : {std::pair{"unknown_names", FreshNames::kUnknown},
                                                std::pair{"spellings_of_one_set", FreshNames::kSpellings}}) {
            benchmark::RegisterBenchmark(
                (std::string(family) + "/" + shape_name).c_str(),
                [shape, reader](benchmark::State& s) { fresh_set_names(s, shape, reader); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(50);
        }
    }
    const struct {
        const char* family;
        Reader reader;
    } families[] = {{"BM_ScoringAsRun", Reader::kScoring},
                    {"BM_ScoringAsRunDebugLog", Reader::kScoringDebugLog},
                    {"BM_PreviewAsRun", Reader::kPreview},
                    {"BM_RecoveryAsRun", Reader::kRecovery}};
    for (const auto& f : families) {
        for (size_t i = 0; i < messages().size(); ++i) {
            const Reader reader = f.reader;
            benchmark::RegisterBenchmark((std::string(f.family) + "/" + messages()[i].name).c_str(),
                                         [i, reader](benchmark::State& s) { run(s, i, reader); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.3);
        }
    }
    return true;
}();

}  // namespace
