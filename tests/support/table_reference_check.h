// A built-in phrase table run in one pass against the plain reference tests of its rows, on the
// messages of the whole corpus (every folder), filled as the check fills them: both must leave the
// same score, purge and stop marks, phrase-test counter, counted-term count, event deliveries and log,
// message for message, log line for log line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/program_state.h"
#include "mailcheck/examine_message.h"
#include "platform/message_parser.h"
#include "rules/phrases/phrase_rows.h"
#include "scoring/prepared_search.h"
#include "support/corpus.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/reference_scoring.h"

namespace qf::test {

struct ReferenceRun {
    std::span<const TableRow> rows;
    void (*check)(Main&) = nullptr;  // the table's one-pass check
    // Every stride-th message is taken (the reference is slow on a long table).
    size_t stride = 1;
    // Set on both runs after the message is filled and before the table runs.
    std::function<void(Main&)> prepare = [](Main&) {};
    // Called by the reference run after each row, for what the check does between its rows.
    std::function<void(Main&, const TableRow&)> after_row = [](Main&, const TableRow&) {};
};

// What the reference run gave on the sampled messages.
struct ReferenceTally {
    std::vector<size_t> log_lines;  // per message
    int purges = 0;
    int stops = 0;
    int header_hits = 0;  // lines "Found in header: …"
    int counted = 0;      // lines that discount the points of a counted row

    int logging_more_than(size_t lines) const {
        int n = 0;
        for (const size_t l : log_lines) n += l > lines;
        return n;
    }
};

// Runs every row of the table through the reference test of its kind, in row order.
inline void run_reference_rows(Main& m, const ReferenceRun& run) {
    for (const TableRow& r : run.rows) {
        const std::string phrase(r.phrase);
        switch (r.kind) {
            case RowKind::body:
                reference::test_phrase(m, phrase, r.points);
                break;
            case RowKind::header:
                reference::test_header_phrase(m, phrase, r.points);
                break;
            case RowKind::counted:
                reference::test_phrase_counted(m, phrase, r.points, r.cap);
                break;
        }
        run.after_row(m, r);
    }
}

// Each sampled message is run with one of three thresholds and one of four starting scores in turn.
// Wrap the call in ASSERT_NO_FATAL_FAILURE: without the corpus it stops there.
inline void expect_one_pass_equals_reference(const ReferenceRun& run, ReferenceTally& tally) {
    const std::vector<CorpusMessage> corpus = load_corpus_messages();
    ASSERT_GT(corpus.size(), 6000u) << "corpus missing in " << corpus_dir();
    const LogCapture log;
    MessageParser parser;
    for (size_t i = 0; i < corpus.size(); i += run.stride) {
        SCOPED_TRACE(corpus[i].group + "/" + corpus[i].name);
        struct Result {
            int32_t spam_index;
            bool purge, stopped;
            int16_t counter, last_term_count;
            int64_t deliveries;
            std::vector<std::string> log;
        } result[2];
        for (int path = 0; path < 2; ++path) {
            TestMain t;
            Main& m = t.m;
            parser.RawContent(corpus[i].raw);
            score_parsed_message(m, parser, nullptr, [](Main&, ScoringContext&) {});
            log.attach(m);
            log.clear();
            const int32_t thresholds[] = {2700, 1450, 1100};
            m.settings.spam_threshold = thresholds[(i / run.stride) % 3];
            m.message.spam_index = static_cast<int32_t>((i / run.stride) % 4) * 600 - 300;
            run.prepare(m);
            if (path == 0) {
                const PreparedSearchScope scope(m);
                run.check(m);
            } else {
                run_reference_rows(m, run);
            }
            result[path] = {m.message.spam_index,
                            m.message.purge_flag,
                            m.message.stopped_filtering,
                            m.schedule.phrase_test_counter,
                            m.message.last_term_count,
                            t.pump.count,
                            log.lines()};
        }
        EXPECT_EQ(result[0].spam_index, result[1].spam_index);
        EXPECT_EQ(result[0].purge, result[1].purge);
        EXPECT_EQ(result[0].stopped, result[1].stopped);
        EXPECT_EQ(result[0].counter, result[1].counter);
        EXPECT_EQ(result[0].last_term_count, result[1].last_term_count);
        EXPECT_EQ(result[0].deliveries, result[1].deliveries);
        EXPECT_EQ(result[0].log, result[1].log);
        tally.log_lines.push_back(result[1].log.size());
        tally.purges += result[1].purge;
        tally.stops += result[1].stopped;
        for (const std::string& line : result[1].log) {
            tally.header_hits += line.starts_with("Found in header: ");
            tally.counted += line == "Some points on last term discounted";
        }
    }
}

}  // namespace qf::test
