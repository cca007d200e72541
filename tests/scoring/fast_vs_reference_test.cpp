// The program's phrase tests against the plain reference on many generated messages: a table
// run in one pass, the same rows through test_phrase, and the rows through the reference must
// leave the same score, flags, event deliveries and log lines, row for row.
#include <gtest/gtest.h>

#include <set>

#include "scoring/multi_matcher.h"
#include "scoring/point_model.h"
#include "support/fakes.h"
#include "support/log_capture.h"
#include "scoring/generated_texts.h"

namespace qf {
namespace {

// The outcome holds every effect that two runs must share. The defaulted == compares all fields,
// including every log line.
struct Outcome {
    int32_t spam_index;
    bool purge;
    bool stopped;
    int16_t counter;
    int64_t deliveries;
    bool overflow;
    std::vector<std::string> log;

    bool operator==(const Outcome&) const = default;
};

// Google Test uses PrintTo to show an Outcome when a comparison fails. Only the number of log
// lines is printed, not their text.
void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "index " << o.spam_index << " purge " << o.purge << " stopped " << o.stopped << " counter " << o.counter
        << " deliveries " << o.deliveries << " overflow " << o.overflow << " log lines " << o.log.size();
}

enum class Run { kTablePrepared, kTableUnprepared, kPartsPrepared, kPartsUnprepared, kRowsPrepared, kRowsReference };

// The same rows as three tables that share one scan.
struct Tables {
    // whole holds all rows as one table. parts holds the same rows cut at a quarter and a half
    // into three tables that share one scan.
    explicit Tables(std::vector<PhraseRow> rows)
        : whole(rows),
          parts(std::vector<std::vector<PhraseRow>>{
              std::vector<PhraseRow>(rows.begin(), rows.begin() + rows.size() / 4),
              std::vector<PhraseRow>(rows.begin() + rows.size() / 4, rows.begin() + rows.size() / 2),
              std::vector<PhraseRow>(rows.begin() + rows.size() / 2, rows.end())}) {}
    PhraseTable whole;
    PhraseTable parts;
};

struct Start {
    int32_t spam_index;
    int32_t threshold;
    int16_t counter;
    // When this is set, the runs must still agree after search_text has been altered.
    bool mangle_search_text;  // search_text no longer the plain run of the texts
};

// Each call builds a fresh Main, loads the texts and sets the start state after clearing the log,
// so runs share nothing but the tables. A ScoreOverflow is caught and recorded, and the state at
// the moment of the throw becomes part of the outcome.
Outcome run(Run how, const test::Texts& texts, const Start& start, const Tables& tables, const test::LogCapture& log) {
    const PhraseTable& table = tables.whole;
    test::TestMain t;
    Main& m = t.m;
    log.attach(m);
    test::load_texts(m, texts);
    // Text is added to both ends of search_text, and the added text contains "free!", which some
    // phrase may match.
    if (start.mangle_search_text) m.message.search_text = "prefix! " + m.message.search_text + " free!!";
    log.clear();
    m.message.spam_index = start.spam_index;
    m.settings.spam_threshold = start.threshold;
    m.schedule.phrase_test_counter = start.counter;
    bool overflow = false;
    try {
        switch (how) {
            case Run::kTablePrepared: {
                const PreparedSearchScope scope(m);
                table.run(m);
                break;
            }
            case Run::kTableUnprepared:
                table.run(m);
                break;
            case Run::kPartsPrepared: {
                const PreparedSearchScope scope(m);
                for (size_t p = 0; p < tables.parts.parts(); ++p) tables.parts.run(m, p);
                break;
            }
            case Run::kPartsUnprepared:
                for (size_t p = 0; p < tables.parts.parts(); ++p) tables.parts.run(m, p);
                break;
            case Run::kRowsPrepared: {
                const PreparedSearchScope scope(m);
                // Each row goes through test_phrase one by one inside the scope. This is compared
                // against the same rows through the reference.
                for (const auto& r : table.rows()) test_phrase(m, r.phrase, r.points);
                break;
            }
            case Run::kRowsReference:
                for (const auto& r : table.rows()) reference::test_phrase(m, r.phrase, r.points);
                break;
        }
    } catch (const ScoreOverflow&) {
        overflow = true;
    }
    // The number of event deliveries is taken from the fake pump.
    return {m.message.spam_index, m.message.purge_flag, m.message.stopped_filtering, m.schedule.phrase_test_counter,
            t.pump.count, overflow, log.lines()};
}

TEST(FastVsReference, TablesGiveWhatTheReferenceGivesOnGeneratedMessages) {
    // The fixed seed makes the 600 rows and 250 messages repeatable.
    test::TextGenerator gen(20240611);
    const Tables table(gen.table(600));
    const test::LogCapture log;
    int hits = 0, stops = 0, overflows = 0;
    for (int i = 0; i < 250; ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        const test::Texts texts = gen.message();
        const int32_t thresholds[] = {2700, 1450, 1100};
        Start start{0, thresholds[gen.pick(3)], static_cast<int16_t>(gen.pick(8)), gen.chance(15)};
        const int mode = gen.pick(10);
        // Modes 0 to 3 start the index near 2.5 times the threshold, near INT32_MAX, near
        // INT32_MIN or at -800. Every other mode starts at 0. For example, a threshold of 1100 in
        // mode 0 starts at 2750 minus gen.pick(2000).
        if (mode == 0) start.spam_index = static_cast<int32_t>(2.5 * start.threshold) - gen.pick(2000);
        if (mode == 1) start.spam_index = INT32_MAX - gen.pick(5000);
        if (mode == 2) start.spam_index = INT32_MIN + gen.pick(300000);
        if (mode == 3) start.spam_index = -800;
        // The reference runs first, and each of the five other ways must match its outcome field
        // for field.
        const Outcome ref = run(Run::kRowsReference, texts, start, table, log);
        EXPECT_EQ(run(Run::kTablePrepared, texts, start, table, log), ref);
        EXPECT_EQ(run(Run::kTableUnprepared, texts, start, table, log), ref);
        EXPECT_EQ(run(Run::kRowsPrepared, texts, start, table, log), ref);
        EXPECT_EQ(run(Run::kPartsPrepared, texts, start, table, log), ref);
        EXPECT_EQ(run(Run::kPartsUnprepared, texts, start, table, log), ref);
        // The number of reference log lines is summed to measure how many phrases fired.
        hits += static_cast<int>(ref.log.size());
        stops += ref.stopped;
        overflows += ref.overflow;
    }
    // The generated cases reach every kind of outcome.
    EXPECT_GT(hits, 5000);
    EXPECT_GT(stops, 20);
    EXPECT_GT(overflows, 5);
}

TEST(FastVsReference, CountedTestGivesWhatTheReferenceGives) {
    test::TextGenerator gen(77);
    const char* const terms[] = {"<td", "!", "!!", "a", "aa", "free ", "\r\n", "viagra", "\xC3\xA4"};
    const test::LogCapture log;
    for (int i = 0; i < 120; ++i) {
        const test::Texts texts = gen.message();
        for (const char* term : terms) {
            SCOPED_TRACE(std::to_string(i) + " " + term);
            std::vector<std::string> logs[3];
            int32_t index[3];
            int16_t counts[3];
            for (int path = 0; path < 3; ++path) {
                test::TestMain t;
                Main& m = t.m;
                log.attach(m);
                test::load_texts(m, texts);
                log.clear();
                // Every seventh message starts at 2890 instead of 0.
                m.message.spam_index = i % 7 == 0 ? 2890 : 0;
                // The loop index is cast to test::Path, and path 2 is used as the one that paths 0
                // and 1 must match.
                test::call_primitive(static_cast<test::Path>(path), test::Kind::kCounted, m, term, 7, 60);
                logs[path] = log.lines();
                index[path] = m.message.spam_index;
                counts[path] = m.message.last_term_count;
            }
            EXPECT_EQ(logs[0], logs[2]);
            EXPECT_EQ(logs[1], logs[2]);
            EXPECT_EQ(index[0], index[2]);
            EXPECT_EQ(index[1], index[2]);
            EXPECT_EQ(counts[0], counts[2]);
            EXPECT_EQ(counts[1], counts[2]);
        }
    }
}

// The matcher reports exactly the (pattern, position) pairs a brute-force search finds, for
// patterns of every length over a small alphabet (many overlaps and shared prefixes).
TEST(MultiMatcherTest, FindsEveryOccurrenceOfEveryPattern) {
    std::mt19937 rng(5);
    // rnd(n) draws uniformly from 0 to n - 1.
    auto rnd = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    // The small alphabet, with a CR, the byte 0xC3 and a blank, makes overlaps and shared prefixes
    // common.
    const std::string alphabet = "ab!\r\xC3 ";
    for (int round = 0; round < 40; ++round) {
        std::set<std::string> unique;
        // The set keeps drawing patterns of 1 to 7 characters until it holds 60 distinct ones.
        while (unique.size() < 60) {
            std::string p;
            const int len = 1 + rnd(7);
            for (int k = 0; k < len; ++k) p += alphabet[rnd(static_cast<int>(alphabet.size()))];
            unique.insert(p);
        }
        const std::vector<std::string> patterns(unique.begin(), unique.end());
        const MultiMatcher matcher(patterns);
        std::string text;
        const int n = rnd(300);
        for (int k = 0; k < n; ++k) text += alphabet[rnd(static_cast<int>(alphabet.size()))];
        std::set<std::pair<uint32_t, size_t>> expected, got;
        for (uint32_t id = 0; id < patterns.size(); ++id)
            for (size_t p = text.find(patterns[id]); p != std::string::npos; p = text.find(patterns[id], p + 1))
                expected.insert({id, p});
        // A failed insert means the matcher reported the same pair twice.
        matcher.scan(text, [&](uint32_t id, size_t pos) { EXPECT_TRUE(got.insert({id, pos}).second); });
        EXPECT_EQ(got, expected);
    }
}

}  // namespace
}  // namespace qf
