#include "scoring/phrase_table.h"

#include <algorithm>
#include <type_traits>
#include <unordered_map>

#include "core/program_state.h"
#include "scoring/point_model.h"
#include "scoring/prepared_search.h"
#include "scoring/text_search.h"

namespace qf {

namespace {

struct Patterns {
    std::vector<std::string> unique;
    std::vector<std::vector<uint32_t>> of_row;  // per part
};

// One pattern per distinct folded phrase, shared by every row (of every part) that has it.
Patterns distinct_patterns(const std::vector<std::vector<PhraseRow>>& parts) {
    Patterns out;
    std::unordered_map<std::string, uint32_t> ids;
    for (const auto& rows : parts) {
        out.of_row.emplace_back();
        for (const PhraseRow& r : rows) {
            std::string folded = fold_ascii(r.phrase);
            auto [it, added] = ids.emplace(folded, static_cast<uint32_t>(out.unique.size()));
            if (added) out.unique.push_back(std::move(folded));
            out.of_row.back().push_back(it->second);
        }
    }
    return out;
}

}  // namespace

PhraseTable::PhraseTable(std::vector<PhraseRow> rows)
    : PhraseTable(std::vector<std::vector<PhraseRow>>{std::move(rows)}) {}

PhraseTable::PhraseTable(std::vector<std::vector<PhraseRow>> parts)
    : parts_(std::move(parts)), matcher_([&] {
          Patterns p = distinct_patterns(parts_);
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

namespace {

// What runs after a row when nothing does.
struct NothingAfterRow {
    void operator()(size_t) const {}
};

}  // namespace

// Each row is one body phrase test: it counts towards the event delivery of every seventh test,
// and once the total is at the stop level it only marks filtering as stopped. What a row tests
// was found by one scan of the text, made at the first row that searches. The total, the
// threshold and the test counter are read again after everything that may change them (an
// event delivery, a hit, the caller's step after a row), so the rows run as the tests would one
// by one.
template <class AfterRow>
void PhraseTable::run_rows(Main& m, size_t part, size_t begin, size_t end, AfterRow&& after_row) const {
    const std::vector<PhraseRow>& rows = parts_.at(part);
    const uint32_t* const pattern_of_row = pattern_of_row_[part].data();
    end = std::min(end, rows.size());
    constexpr bool kStepAfterRow = !std::is_same_v<std::decay_t<AfterRow>, NothingAfterRow>;
    int16_t& counter_kept = m.schedule.phrase_test_counter;
    auto stop_level = [&m] { return at_stop_level(m.message.spam_index, m.settings.spam_threshold); };
    bool stop = stop_level();
    int16_t counter = counter_kept;
    bool scanned = false;
    uint64_t stamp = stamp_;
    for (size_t r = begin; r < end; ++r) {
        if (counter > 6) {
            counter_kept = 0;
            m.services.events.deliver_if_due();
            counter = counter_kept;
            stop = stop_level();
        }
        counter = static_cast<int16_t>(counter + 1);
        if (stop) {
            m.message.stopped_filtering = true;
        } else {
            if (!scanned) {
                // The texts do not change while the chain runs, so what an earlier part found for
                // the same prepared search text still holds.
                if (current_prepared_search(m)) {
                    const std::shared_ptr<const PreparedSearch> p = m.message.prepared_search;
                    if (scanned_.lock() != p) {
                        scan(m, *p);
                        scanned_ = p;
                    }
                } else {
                    scan(m, *prepare_search(m.message));
                    scanned_.reset();
                }
                scanned = true;
                stamp = stamp_;
            }
            const Slot& s = slots_[pattern_of_row[r]];
            if (s.stamp == stamp) {
                counter_kept = counter;
                apply_phrase_hit(m, rows[r].phrase, rows[r].points, s.facts);
                counter = counter_kept;
                stop = stop_level();
            }
        }
        if constexpr (kStepAfterRow) {
            counter_kept = counter;
            after_row(r);
            counter = counter_kept;
            stop = stop_level();
        }
    }
    counter_kept = counter;
}

void PhraseTable::run(Main& m, size_t part) const {
    run_rows(m, part, 0, rows(part).size(), NothingAfterRow{});
}

void PhraseTable::run(Main& m, size_t part, size_t begin, size_t end) const {
    run_rows(m, part, begin, end, NothingAfterRow{});
}

void PhraseTable::run(Main& m, size_t part, const std::function<void(size_t row)>& after_row) const {
    run_rows(m, part, 0, rows(part).size(), after_row);
}

}  // namespace qf
