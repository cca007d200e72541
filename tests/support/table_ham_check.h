// Which rows of a built-in phrase table find what in real mail, and the limits the rows written for
// a table must keep on ordinary mail: over a folder of the corpus's ordinary mail, no such row
// worth more than 1500 points (enough alone to mark a message for deletion on the server) may be
// found in any message, and no such row worth 300 or more in more than 0.5% of them.
//
// The texts searched are those the check searches: the message goes through the program's own
// parser and is filled into the message state as the check fills it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "mailcheck/examine_message.h"
#include "platform/message_parser.h"
#include "rules/phrases/phrase_rows.h"
#include "scoring/multi_matcher.h"
#include "scoring/text_search.h"
#include "support/corpus.h"
#include "support/fakes.h"

namespace qf::test {

// What the phrase tests of one message search, folded.
struct SearchedTexts {
    std::string name;
    std::string search_text;  // body and counted rows
    std::string header;       // header rows
};

// The searched texts of every message of a corpus folder.
inline std::vector<SearchedTexts> searched_texts(const std::string& group) {
    std::vector<SearchedTexts> out;
    MessageParser parser;
    for (CorpusMessage& c : load_corpus_messages(group)) {
        TestMain t;
        parser.RawContent(std::move(c.raw));
        score_parsed_message(t.m, parser, nullptr, [](Main&, ScoringContext&) {});
        out.push_back({c.name, fold_ascii(t.m.message.search_text), fold_ascii(t.m.message.message_header)});
    }
    return out;
}

struct RowHits {
    const TableRow* row = nullptr;
    std::vector<size_t> messages;  // indexes into the searched texts, ascending
};

// For every row, the messages in which its phrase is found (without regard to case), as its test
// would search them.
inline std::vector<RowHits> row_hits(std::span<const TableRow> rows,
                                     const std::vector<SearchedTexts>& texts) {
    std::vector<RowHits> out(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) out[i].row = &rows[i];
    for (const bool header : {false, true}) {
        std::vector<std::string> patterns;
        std::unordered_map<std::string, uint32_t> id_of;
        std::vector<std::vector<size_t>> rows_of;
        for (size_t i = 0; i < rows.size(); ++i) {
            if ((rows[i].kind == RowKind::header) != header) continue;
            std::string p = fold_ascii(rows[i].phrase);
            const auto [it, added] = id_of.emplace(p, static_cast<uint32_t>(patterns.size()));
            if (added) {
                patterns.push_back(std::move(p));
                rows_of.emplace_back();
            }
            rows_of[it->second].push_back(i);
        }
        if (patterns.empty()) continue;
        const MultiMatcher matcher(patterns);
        std::vector<size_t> last(patterns.size(), SIZE_MAX);
        for (size_t m = 0; m < texts.size(); ++m) {
            matcher.scan(header ? texts[m].header : texts[m].search_text, [&](uint32_t id, size_t) {
                if (last[id] == m) return;
                last[id] = m;
                for (const size_t i : rows_of[id]) out[i].messages.push_back(m);
            });
        }
    }
    return out;
}

struct HamLimits {
    int32_t found_nowhere_above = 1500;  // rows worth more are found in no message
    int32_t limited_from = 300;          // rows worth this or more ...
    double limited_share = 0.005;        // ... are found in at most this share of the messages
};

// One line per row written for the table that breaks the limits, naming the messages it is
// found in (the first ten); empty when every such row keeps them.
inline std::vector<std::string> ham_breaches(const std::vector<RowHits>& hits,
                                             const std::vector<SearchedTexts>& texts, HamLimits limits = {}) {
    std::vector<std::string> out;
    const auto allowed = static_cast<size_t>(limits.limited_share * static_cast<double>(texts.size()));
    for (const RowHits& h : hits) {
        const TableRow& r = *h.row;
        if (r.source != RowSource::ours || h.messages.empty()) continue;
        const bool breaks = r.points > limits.found_nowhere_above ||
                            (r.points >= limits.limited_from && h.messages.size() > allowed);
        if (!breaks) continue;
        std::ostringstream line;
        line << "row " << r.row << " \"" << r.phrase << "\" (" << r.points << " points) found in "
             << h.messages.size() << " messages:";
        for (size_t k = 0; k < h.messages.size() && k < 10; ++k) line << ' ' << texts[h.messages[k]].name;
        out.push_back(line.str());
    }
    return out;
}

// The whole check of a table's rows on the corpus's first folder of ordinary mail: the rows written
// for the table keep the limits; the fixed rows found in more than 2% of the messages are listed on
// the standard output, worth knowing when the table's points are weighed.
inline void expect_rows_keep_off_ordinary_mail(std::span<const TableRow> rows) {
    const std::vector<SearchedTexts> ham = searched_texts("easy-ham-1");
    ASSERT_EQ(ham.size(), 2500u) << "corpus missing in " << corpus_dir()
                                 << ": run scripts/fetch-corpus (scripts/test does)";
    const std::vector<RowHits> hits = row_hits(rows, ham);
    const std::vector<std::string> breaches = ham_breaches(hits, ham);
    std::string list;
    for (const std::string& b : breaches) list += b + "\n";
    EXPECT_TRUE(breaches.empty()) << list;

    for (const RowHits& h : hits)
        if (h.row->source == RowSource::given && h.messages.size() * 50 > ham.size())
            std::cout << "fixed row " << h.row->row << " \"" << h.row->phrase << "\" (" << h.row->points
                      << " points) found in " << h.messages.size() << " of " << ham.size() << " messages\n";
}

}  // namespace qf::test
