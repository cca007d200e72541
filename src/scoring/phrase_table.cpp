#include "scoring/phrase_table.h"

#include <unordered_map>

#include "app/main_window.h"
#include "scoring/prepared_search.h"
#include "scoring/text_search.h"

namespace qf {

namespace {

struct Patterns {
    std::vector<std::string> unique;
    std::vector<uint32_t> of_row;
};

Patterns distinct_patterns(const std::vector<PhraseRow>& rows) {
    Patterns out;
    std::unordered_map<std::string, uint32_t> ids;
    for (const PhraseRow& r : rows) {
        std::string folded = fold_ascii(r.phrase);
        auto [it, added] = ids.emplace(folded, static_cast<uint32_t>(out.unique.size()));
        if (added) out.unique.push_back(std::move(folded));
        out.of_row.push_back(it->second);
    }
    return out;
}

}  // namespace

PhraseTable::PhraseTable(std::vector<PhraseRow> rows) : rows_(std::move(rows)), matcher_([&] {
    Patterns p = distinct_patterns(rows_);
    pattern_of_row_ = std::move(p.of_row);
    return std::move(p.unique);
}()) {
    slots_.resize(matcher_.size());
}

void PhraseTable::scan(const Main& m, const PreparedSearch& p) const {
    ++stamp_;
    const uint64_t stamp = stamp_;
    const std::string& t = p.folded;
    const size_t n = t.size();
    const bool seg = p.segments_valid;
    matcher_.scan(t, [&](uint32_t id, size_t pos) {
        Slot& s = slots_[id];
        PhraseFacts& f = s.facts;
        if (s.stamp != stamp) {
            s.stamp = stamp;
            f = PhraseFacts{};
            f.found = true;
            f.first_pos = pos;
        }
        const size_t end = pos + matcher_.pattern(id).size();
        if (end < n && t[end] == '!') {
            f.bang = true;
            if (end + 1 < n && t[end + 1] == '!') f.bangbang = true;
        }
        if (seg) {
            if (pos >= p.subject_begin && end <= p.subject_end) f.in_subject = true;
            if (pos >= p.nohtml_begin && end <= p.nohtml_end) f.in_nohtml = true;
            if (pos >= p.text_begin && end <= p.text_end) f.in_text = true;
        }
    });
    if (seg) return;
    // The search text is not the plain run of the message's texts: look in them directly.
    const auto& msg = m.message;
    for (uint32_t id = 0; id < slots_.size(); ++id) {
        Slot& s = slots_[id];
        if (s.stamp != stamp) continue;
        const std::string& pat = matcher_.pattern(id);
        s.facts.in_subject = contains_ci(msg.message_subject, pat);
        s.facts.in_nohtml = contains_ci(msg.message_nohtml, pat);
        s.facts.in_text = contains_ci(msg.message_text, pat);
    }
}

void PhraseTable::run(Main& m) const {
    std::shared_ptr<PreparedSearch> own;  // when no prepared form is current
    bool scanned = false;
    for (size_t r = 0; r < rows_.size(); ++r) {
        if (!body_test_may_search(m)) continue;
        if (!scanned) {
            const PreparedSearch* p = current_prepared_search(m);
            if (!p) {
                own = prepare_search(m.message);
                p = own.get();
            }
            scan(m, *p);
            scanned = true;
        }
        const Slot& s = slots_[pattern_of_row_[r]];
        if (s.stamp != stamp_) continue;
        apply_phrase_hit(m, rows_[r].phrase, rows_[r].points, s.facts);
    }
}

}  // namespace qf
