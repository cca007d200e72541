// Tables of body, header and counted rows run as one set give, row for row, what the plain
// reference tests give when called for each row in order, whether a table runs whole or in
// stretches of rows.
#include "rules/phrases/phrase_table_set.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "scoring/generated_texts.h"
#include "scoring/point_model.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "support/reference_scoring.h"

namespace qf {
namespace {

// What one run leaves behind: the score, the purge and stop flags, the schedule's phrase-test
// counter, the last term count, the pump's count, whether ScoreOverflow was thrown, and the
// captured log lines. The defaulted == compares every field, so the ways of running must agree on
// each of them.
struct Outcome {
    int32_t spam_index;
    bool purge;
    bool stopped;
    int16_t counter;
    int16_t last_term_count;
    int64_t deliveries;
    bool overflow;
    std::vector<std::string> log;

    bool operator==(const Outcome&) const = default;
};

// Google Test calls this to print an Outcome when EXPECT_EQ fails. It prints only how many log
// lines there are, not the lines themselves.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "index " << o.spam_index << " purge " << o.purge << " stopped " << o.stopped << " counter "
        << o.counter << " count " << o.last_term_count << " deliveries " << o.deliveries << " overflow "
        << o.overflow << " log lines " << o.log.size();
}

// Two tables of generated rows, most of them body rows, some header and some counted rows.
struct Fixture {
    // Builds two tables, one of 120 generated rows and one of 60, numbered 1, 2, 3… in order. Each
    // row draws pick(10): a 0 makes it a header row, and a 1 makes it a counted row with 1 to 40
    // points and a cap below 300. Any other draw leaves the row's default kind.
    explicit Fixture(test::TextGenerator& gen) {
        for (int t = 0; t < 2; ++t) {
            std::vector<TableRow>& rows = tables.emplace_back();
            for (const PhraseRow& r : gen.table(t == 0 ? 120 : 60)) {
                // A deque's emplace_back keeps earlier elements where they are, so the phrase each
                // TableRow refers to stays valid while more phrases are added.
                const std::string& phrase = phrases.emplace_back(r.phrase);
                TableRow row{static_cast<int>(rows.size()) + 1, RowSource::ours, r.points, phrase};
                const int kind = gen.pick(10);
                if (kind == 0) row.kind = RowKind::header;
                if (kind == 1) {
                    row.kind = RowKind::counted;
                    row.points = 1 + gen.pick(40);
                    row.cap = gen.pick(300);
                }
                rows.push_back(row);
            }
        }
    }
    std::deque<std::string> phrases;  // the rows' phrases live here
    std::vector<std::vector<TableRow>> tables;
};

enum class Run { kSetWhole, kSetInStretches, kReference };

// Each call starts from a fresh TestMain, so all three ways begin from the same state. The log is
// cleared after the texts load, so only lines from scoring are compared. One PreparedSearchScope
// spans both tables, which run in order. A ScoreOverflow ends the run early, and the fields are
// still compared, so the ways must fail at the same point.
Outcome run(Run how, const Fixture& f, const PhraseTableSet& set, const test::Texts& texts, int32_t start,
            int32_t threshold, int split, const test::LogCapture& log) {
    test::TestMain t;
    Main& m = t.m;
    log.attach(m);
    test::load_texts(m, texts);
    log.clear();
    m.message.spam_index = start;
    m.settings.spam_threshold = threshold;
    bool overflow = false;
    try {
        const PreparedSearchScope scope(m);
        for (size_t table = 0; table < f.tables.size(); ++table) {
            const int n = static_cast<int>(f.tables[table].size());
            switch (how) {
                case Run::kSetWhole:
                    set.run(m, table);
                    break;
                case Run::kSetInStretches:
                    // Rows 1..split and then split+1..n cover each row once. A split of 0, or one
                    // past n, leaves one call with an empty range, which runs nothing.
                    set.run_rows(m, table, 1, split);
                    set.run_rows(m, table, split + 1, n);
                    break;
                case Run::kReference:
                    for (const TableRow& r : f.tables[table]) {
                        // The reference tests take a std::string, so the row's phrase is copied
                        // into one.
                        const std::string p(r.phrase);
                        if (r.kind == RowKind::body) reference::test_phrase(m, p, r.points);
                        if (r.kind == RowKind::header) reference::test_header_phrase(m, p, r.points);
                        if (r.kind == RowKind::counted) reference::test_phrase_counted(m, p, r.points, r.cap);
                    }
                    break;
            }
        }
    } catch (const ScoreOverflow&) {
        overflow = true;
    }
    return {m.message.spam_index,
            m.message.purge_flag,
            m.message.stopped_filtering,
            m.schedule.phrase_test_counter,
            m.message.last_term_count,
            t.pump.count,
            overflow,
            log.lines()};
}

// The fixed seed makes the 150 messages repeat from run to run. Start is usually 0. Sometimes it
// sits up to 3000 below 2.5 × threshold, for example 3625 − pick(3000) at 1450. Sometimes,
// overriding that, it sits near INT32_MIN to provoke overflow.
TEST(PhraseTableSetTest, RunsEveryKindOfRowAsTheReferenceDoes) {
    test::TextGenerator gen(4242);
    const Fixture f(gen);
    const PhraseTableSet set({f.tables[0], f.tables[1]});
    const test::LogCapture log;
    int hits = 0, overflows = 0;
    for (int i = 0; i < 150; ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        const test::Texts texts = gen.message();
        const int32_t thresholds[] = {2700, 1450, 1100};
        const int32_t threshold = thresholds[gen.pick(3)];
        int32_t start = 0;
        if (gen.chance(20)) start = static_cast<int32_t>(2.5 * threshold) - gen.pick(3000);
        if (gen.chance(10)) start = INT32_MIN + gen.pick(300000);
        const int split = gen.pick(70);
        const Outcome ref = run(Run::kReference, f, set, texts, start, threshold, split, log);
        EXPECT_EQ(run(Run::kSetWhole, f, set, texts, start, threshold, split, log), ref);
        EXPECT_EQ(run(Run::kSetInStretches, f, set, texts, start, threshold, split, log), ref);
        hits += static_cast<int>(ref.log.size());
        overflows += ref.overflow;
    }
    // These floors make sure the sample really scored and really overflowed, so the equality
    // checks above are not passed by runs that do nothing.
    EXPECT_GT(hits, 1000);
    EXPECT_GT(overflows, 0);
}

// The table has two rows. Range 3..9 lies past its end and 2..1 is empty, so the score stays 0.
// Range −4..1 is clamped to row 1, giving 100, and 2..40 runs only row 2, adding 5 for 105.
TEST(PhraseTableSetTest, RowsOutsideATableRunNothing) {
    static constexpr TableRow rows[] = {{1, RowSource::given, 100, "free"},
                                        {2, RowSource::given, 5, "Received:", RowKind::header}};
    const PhraseTableSet set({rows});
    test::TestMain t;
    Main& m = t.m;
    test::Texts texts;
    texts.text = "free";
    test::load_texts(m, texts);
    set.run_rows(m, 0, 3, 9);
    set.run_rows(m, 0, 2, 1);
    EXPECT_EQ(m.message.spam_index, 0);
    set.run_rows(m, 0, -4, 1);
    EXPECT_EQ(m.message.spam_index, 100);
    set.run_rows(m, 0, 2, 40);
    EXPECT_EQ(m.message.spam_index, 105);
}

}  // namespace
}  // namespace qf
