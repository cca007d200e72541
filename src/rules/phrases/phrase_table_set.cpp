/*
 * Gathers the body rows of several row tables into one shared phrase table, and all distinct
 * header phrases into one matcher. It then replays any range of a table's rows in row order. The
 * constructor cuts each table into stretches of one row kind. run_rows clips the range to each
 * stretch and hands the stretch on by kind: body stretches go to the phrase table (or a check's
 * table that holds the same parts), header rows go through one cached scan of the header, and
 * counted rows go to test_phrase_counted. The header cache is mutable state that changes under
 * const calls.
 */
#include "rules/phrases/phrase_table_set.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "core/program_state.h"
#include "scoring/known_lists.h"
#include "scoring/phrase_tests.h"
#include "scoring/prepared_search.h"
#include "scoring/text_search.h"

namespace qf {

PhraseTableSet::PhraseTableSet(std::vector<std::span<const TableRow>> tables)
    : tables_(std::move(tables)), stretches_(tables_.size()), parts_(make_body_parts()), body_(parts_) {
    std::unordered_map<std::string, int32_t> ids;
    std::vector<std::string> patterns;
    header_pattern_.resize(tables_.size());
    for (size_t t = 0; t < tables_.size(); ++t) {
        // -1 marks a row with no pattern (not a header row, or an empty phrase); run_rows sends
        // such a row to test_header_phrase.
        header_pattern_[t].assign(tables_[t].size(), -1);
        for (size_t i = 0; i < tables_[t].size(); ++i) {
            const TableRow& row = tables_[t][i];
            if (row.kind != RowKind::header || row.phrase.empty()) continue;
            // Phrases are folded first, so header rows that differ only in ASCII case share one
            // pattern id. added is false for a phrase seen before.
            auto [it, added] = ids.emplace(fold_ascii(row.phrase), static_cast<int32_t>(patterns.size()));
            if (added) patterns.push_back(it->first);
            header_pattern_[t][i] = it->second;
        }
    }
    // Without header rows there is no matcher, and in_header_ stays empty.
    if (!patterns.empty()) {
        in_header_.assign(patterns.size(), 0);
        header_matcher_.emplace(std::move(patterns));
    }
}

void PhraseTableSet::scan_header(const Main& m) const {
    const std::string& header = m.message.message_header;
    const PreparedSearch* prepared = current_prepared_search(m);
    // The scan is skipped when the same prepared search and the same header buffer (pointer and
    // size) were scanned last time.
    if (prepared != nullptr && header_scanned_for_.lock().get() == prepared &&
        header_data_ == header.data() && header_size_ == header.size())
        return;
    // A new stamp stands in for clearing in_header_: only marks equal to the latest stamp count as
    // found, so marks from earlier scans go stale without a reset.
    ++header_stamp_;
    const uint64_t stamp = header_stamp_;
    fold_into(header, folded_header_);
    header_matcher_->scan(folded_header_, [&](uint32_t id, size_t) { in_header_[id] = stamp; });
    header_scanned_for_ = prepared != nullptr ? m.message.prepared_search : nullptr;
    header_data_ = header.data();
    header_size_ = header.size();
}

PhraseParts PhraseTableSet::make_body_parts() {
    std::vector<std::vector<PhraseRow>> parts;
    for (size_t t = 0; t < tables_.size(); ++t) {
        const std::span<const TableRow> rows = tables_[t];
        for (size_t i = 0; i < rows.size();) {
            Stretch s{i, i, rows[i].kind, 0};
            while (s.end < rows.size() && rows[s.end].kind == s.kind) ++s.end;
            if (s.kind == RowKind::body) {
                s.part = parts.size();
                parts.emplace_back();
                for (size_t k = s.begin; k < s.end; ++k)
                    parts.back().push_back({std::string(rows[k].phrase), rows[k].points});
            }
            stretches_[t].push_back(s);
            i = s.end;
        }
    }
    // If no table has body rows, one empty part is added.
    if (parts.empty()) parts.emplace_back();  // a PhraseTable has at least one part
    return parts;
}

void PhraseTableSet::run_rows(Main& m, size_t table, int first_row, int last_row) const {
    const std::span<const TableRow> rows = tables_.at(table);
    // Both ends are clipped. With first_row 119 and last_row 2361 on 2,361 rows, from is 118 and
    // to is 2361. A first_row of 0 or less reads as 1, and a last_row past the end reads as the
    // table's size.
    const size_t from = static_cast<size_t>(std::max(first_row, 1)) - 1;
    const size_t to = std::min(rows.size(), static_cast<size_t>(std::max(last_row, 0)));
    for (const Stretch& s : stretches_[table]) {
        const size_t begin = std::max(s.begin, from);
        const size_t end = std::min(s.end, to);
        if (begin >= end) continue;
        switch (s.kind) {
            case RowKind::body: {
                const PhraseTable* shared =
                    m.schedule.known_lists ? m.schedule.known_lists->shared_table(&parts_) : nullptr;
                (shared != nullptr ? *shared : body_).run(m, s.part, begin - s.begin, end - s.begin);
                break;
            }
            case RowKind::header:
                // Only the rows whose phrase the header holds go through the header test.
                if (header_matcher_) scan_header(m);
                for (size_t i = begin; i < end; ++i) {
                    const int32_t p = header_pattern_[table][i];
                    if (p < 0) {
                        test_header_phrase(m, rows[i].phrase, rows[i].points);
                    } else if (in_header_[static_cast<size_t>(p)] == header_stamp_) {
                        header_phrase_found(m, rows[i].phrase, rows[i].points);
                    }
                }
                break;
            case RowKind::counted:
                for (size_t i = begin; i < end; ++i)
                    test_phrase_counted(m, rows[i].phrase, rows[i].points, rows[i].cap);
                break;
        }
    }
}

void PhraseTableSet::run(Main& m, size_t table) const {
    run_rows(m, table, 1, static_cast<int>(tables_.at(table).size()));
}

}  // namespace qf
