#include "scoring/known_lists.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "core/log_writer.h"
#include "core/numbered_lists.h"
#include "core/program_state.h"
#include "platform/settings_store.h"
#include "scoring/mitigating_phrases.h"
#include "scoring/multi_matcher.h"
#include "scoring/phrase_table.h"
#include "scoring/phrase_tests.h"
#include "scoring/point_model.h"
#include "scoring/prepared_search.h"
#include "scoring/text_search.h"

namespace qf {

namespace {

// Known good senders count from 5 characters on, known bad senders from 6, known good phrases
// from 4, known bad phrases from 5.
constexpr size_t kSenderGate = 4;
constexpr size_t kBadSenderGate = 5;
constexpr size_t kGoodPhraseGate = 3;
constexpr size_t kBadPhraseGate = 4;

constexpr size_t kGoodList = 0;
constexpr size_t kBadList = 1;

// One sender list: the entries in list order, and one pattern per distinct folded entry long
// enough to count, so that a text is scanned once for the whole list.
class SenderList {
  public:
    SenderList(std::vector<std::string> entries, size_t gate) : entries_(std::move(entries)) {
        std::unordered_map<std::string, uint32_t> ids;
        std::vector<std::string> patterns;
        pattern_of_entry_.assign(entries_.size(), -1);
        next_entry_.assign(entries_.size(), -1);
        std::vector<int32_t> last_entry;
        for (uint32_t e = 0; e < entries_.size(); ++e) {
            if (entries_[e].size() <= gate) {
                short_entries_.push_back(e);
                continue;
            }
            auto [it, added] = ids.emplace(fold_ascii(entries_[e]), static_cast<uint32_t>(patterns.size()));
            if (added) {
                patterns.push_back(it->first);
                first_entry_.push_back(static_cast<int32_t>(e));
                last_entry.push_back(static_cast<int32_t>(e));
            } else {
                next_entry_[static_cast<size_t>(last_entry[it->second])] = static_cast<int32_t>(e);
                last_entry[it->second] = static_cast<int32_t>(e);
            }
            pattern_of_entry_[e] = static_cast<int32_t>(it->second);
        }
        if (!patterns.empty()) {
            in_text_.assign(patterns.size(), 0);
            in_own_.assign(patterns.size(), 0);
            matcher_.emplace(std::move(patterns));
        }
    }

    // Walks, in list order, the entries that one call over `text` deals with: calls on_hit for
    // every entry that counts and occurs in the text and, when `with_ignored`, on_ignored for
    // every entry that does not count (too short, or, with `ignore_own`, occurring in
    // `own_address`).
    template <class OnIgnored, class OnHit>
    void walk(std::string_view text, std::string_view own_address, bool ignore_own, bool with_ignored,
              OnIgnored&& on_ignored, OnHit&& on_hit) const {
        ++stamp_;
        hits_.clear();
        own_.clear();
        order_.clear();
        if (matcher_) {
            mark(text, in_text_, hits_);
            if (ignore_own && (with_ignored || !hits_.empty())) mark(own_address, in_own_, own_);
        }
        auto is_own = [&](uint32_t p) { return ignore_own && in_own_[p] == stamp_; };
        if (with_ignored) {
            order_.insert(order_.end(), short_entries_.begin(), short_entries_.end());
            for (const uint32_t p : own_) add_entries_of(p);
        }
        for (const uint32_t p : hits_)
            if (!is_own(p)) add_entries_of(p);
        std::sort(order_.begin(), order_.end());
        for (const uint32_t e : order_) {
            const int32_t p = pattern_of_entry_[e];
            if (p < 0 || is_own(static_cast<uint32_t>(p)))
                on_ignored(entries_[e]);
            else
                on_hit(entries_[e]);
        }
    }

  private:
    void mark(std::string_view text, std::vector<uint64_t>& seen, std::vector<uint32_t>& found) const {
        if (text.empty()) return;
        fold_into(text, folded_);
        matcher_->scan(folded_, [&](uint32_t id, size_t) {
            if (seen[id] == stamp_) return;
            seen[id] = stamp_;
            found.push_back(id);
        });
    }

    void add_entries_of(uint32_t pattern) const {
        for (int32_t e = first_entry_[pattern]; e >= 0; e = next_entry_[static_cast<size_t>(e)])
            order_.push_back(static_cast<uint32_t>(e));
    }

    std::vector<std::string> entries_;
    std::vector<int32_t> pattern_of_entry_;  // -1: too short to count
    std::vector<int32_t> first_entry_;       // per pattern
    std::vector<int32_t> next_entry_;        // per entry: the next one of the same pattern, or -1
    std::vector<uint32_t> short_entries_;
    std::optional<MultiMatcher> matcher_;

    // Scratch of one call, kept so that a call allocates nothing once the texts' sizes are known.
    mutable uint64_t stamp_ = 0;
    mutable std::vector<uint64_t> in_text_, in_own_;
    mutable std::vector<uint32_t> hits_, own_, order_;
    mutable std::string folded_;
};

std::vector<PhraseRow> phrase_rows(const std::vector<std::string>& entries, size_t gate, int32_t points) {
    std::vector<PhraseRow> rows;
    for (const std::string& e : entries)
        if (e.size() > gate) rows.push_back({e, points});
    return rows;
}

// The three bounce phrases of the body, each marking the message for purging when found.
std::vector<PhraseRow> bounce_rows() {
    return {{"Google Groups: No such group", kBouncePoints},
            {"Return-Path: <MAILER-DAEMON", kBouncePoints},
            {"Return-Path: <postmaster", kBouncePoints}};
}

// Every body phrase test of a check that is not a built-in phrase table: the mitigating phrases,
// the two phrase lists and the bounce phrases, as parts of one table, so that the search text is
// scanned once per message for all of them. The phrases of the lists go through the header test
// too, phrase by phrase after their body test; the header is scanned once per run for them.
class CheckPhrases {
  public:
    CheckPhrases(const std::vector<std::string>& good, const std::vector<std::string>& bad, std::string title,
                 const PhraseParts* shared)
        : title_(std::move(title)), shared_(shared) {
        PhraseParts parts = shared != nullptr ? *shared : PhraseParts{};
        first_own_part_ = parts.size();
        PhraseParts mitigating = mitigating_body_parts(title_);
        mitigating_parts_ = mitigating.size();
        for (auto& p : mitigating) parts.push_back(std::move(p));
        parts.push_back(phrase_rows(good, kGoodPhraseGate, kKnownGoodPhrasePoints));
        parts.push_back(phrase_rows(bad, kBadPhraseGate, kKnownBadPhrasePoints));
        parts.push_back(bounce_rows());
        table_.emplace(std::move(parts));

        std::unordered_map<std::string, uint32_t> ids;
        std::vector<std::string> patterns;
        for (size_t list = 0; list < 2; ++list) {
            for (const PhraseRow& r : table_->rows(first_own_part_ + mitigating_parts_ + list)) {
                auto [it, added] = ids.emplace(fold_ascii(r.phrase), static_cast<uint32_t>(patterns.size()));
                if (added) patterns.push_back(it->first);
                header_pattern_of_row_[list].push_back(it->second);
            }
        }
        if (!patterns.empty()) {
            in_header_.assign(patterns.size(), 0);
            header_matcher_.emplace(std::move(patterns));
        }
    }

    const std::string& title() const { return title_; }
    const PhraseParts* shared() const { return shared_; }
    const PhraseTable& table() const { return *table_; }
    size_t first_own_part() const { return first_own_part_; }

    // The good (list 0) or the bad (list 1) phrases.
    void run_list(Main& m, size_t list) const {
        const size_t part = first_own_part_ + mitigating_parts_ + list;
        const std::vector<PhraseRow>& rows = table_->rows(part);
        if (rows.empty()) return;
        scan_header(m);
        const uint64_t stamp = stamp_;
        const std::vector<uint32_t>& pattern_of_row = header_pattern_of_row_[list];
        table_->run(m, part, [&](size_t r) {
            if (in_header_[pattern_of_row[r]] == stamp)
                header_phrase_found(m, rows[r].phrase, rows[r].points);
        });
    }

    void run_bounce(Main& m) const { table_->run(m, first_own_part_ + mitigating_parts_ + 2); }

  private:
    // Marks the phrases found in the header. Both lists of a message share one scan while the
    // message's prepared texts and its header stay the same.
    void scan_header(const Main& m) const {
        const std::string& header = m.message.message_header;
        const PreparedSearch* prepared = current_prepared_search(m);
        if (prepared != nullptr && scanned_.lock().get() == prepared && header_data_ == header.data() &&
            header_size_ == header.size())
            return;
        ++stamp_;
        const uint64_t stamp = stamp_;
        fold_into(header, folded_);
        header_matcher_->scan(folded_, [&](uint32_t id, size_t) { in_header_[id] = stamp; });
        scanned_ = prepared != nullptr ? m.message.prepared_search : nullptr;
        header_data_ = header.data();
        header_size_ = header.size();
    }

    std::string title_;                    // the report title of the mitigating phrases
    const PhraseParts* shared_ = nullptr;  // rows of other tables held as the first parts
    size_t first_own_part_ = 0;
    size_t mitigating_parts_ = 0;
    std::optional<PhraseTable> table_;
    std::vector<uint32_t> header_pattern_of_row_[2];
    std::optional<MultiMatcher> header_matcher_;
    mutable uint64_t stamp_ = 0;
    mutable std::vector<uint64_t> in_header_;
    mutable std::string folded_;
    mutable std::weak_ptr<const PreparedSearch> scanned_;
    mutable const char* header_data_ = nullptr;
    mutable size_t header_size_ = 0;
};

// A time of day in seconds, as a single-precision number is written (up to 7 digits).
std::string single_precision(double seconds) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(static_cast<float>(seconds)));
    return buf;
}

std::string joined(std::string_view a, std::string_view b, std::string_view c = {}) {
    std::string s;
    s.reserve(a.size() + b.size() + c.size());
    s += a;
    s += b;
    s += c;
    return s;
}

// The bounce subjects, compared with case: an exact subject or its beginning.
bool bounce_subject_rule(std::string_view subject, std::string_view sender, int rule) {
    switch (rule) {
        case 1:
            return subject == "failure notice" && contains_ci(sender, "administrator@");
        case 2:
            return subject == "Undeliverable - Recipient does not exist";
        case 3:
            return subject == "Unable to process your message";
        case 4:
            return subject == "Mail delivery problems - user unknown";
        case 5:
            return subject == "Mail could not be delivered";
        case 6:
            return subject == "Returned Mail: Error During Delivery";
        case 7:
            return subject.starts_with("Returned mail: ");
        case 8:
            return subject.starts_with("Undeliverable: ");
        case 9:
            return subject.starts_with("Undeliverable Mail: ");
        case 10:
            return subject.starts_with("MESSAGE NOT DELIVERED: ");
    }
    return false;
}
constexpr int kBounceSubjectRules = 10;

void check_bounce(Main& m, const CheckPhrases& phrases, const std::string& sender) {
    write_log(m, "kill_backscatter = true - doing backscatter check");
    if (contains_ci(sender, "postmaster@") || contains_ci(sender, "mailer-daemon")) {
        write_log(m, "is from mailer-daemon or postmaster - killing");
        m.message.purge_flag = true;
        add_points(m, kBounceSenderPoints);
    }
    phrases.run_bounce(m);
    for (int rule = 1; rule <= kBounceSubjectRules; ++rule)
        if (bounce_subject_rule(m.message.message_subject, sender, rule)) add_points(m, kBouncePoints);
}

}  // namespace

struct KnownLists::Impl {
    Impl(Entries e, std::string report_title, const PhraseParts* shared)
        : senders(std::move(e.senders), kSenderGate),
          bad_senders(std::move(e.bad_senders), kBadSenderGate),
          phrases(e.good_phrases, e.bad_phrases, std::move(report_title), shared) {}

    SenderList senders;
    SenderList bad_senders;
    CheckPhrases phrases;
};

KnownLists::KnownLists(Entries entries, std::string report_title, const PhraseParts* shared_parts)
    : impl_(std::make_unique<Impl>(std::move(entries), std::move(report_title), shared_parts)) {}

KnownLists::~KnownLists() = default;

std::shared_ptr<KnownLists> KnownLists::read(const SettingsStore* store, const std::string& report_title,
                                             const PhraseParts* shared_parts) {
    Entries e;
    if (store != nullptr) {  // without a store there is nothing to read: the lists are empty
        e.senders = read_numbered_list(*store, NumberedList::known_senders);
        e.bad_senders = read_numbered_list(*store, NumberedList::known_bad_senders);
        e.good_phrases = read_numbered_list(*store, NumberedList::known_good_phrases);
        e.bad_phrases = read_numbered_list(*store, NumberedList::known_bad_phrases);
    }
    // Making the lists' tables costs far more than reading them: the lists last made serve again
    // while the entries, the title and the shared rows are the same.
    struct Made {
        Entries entries;
        std::string title;
        const PhraseParts* shared = nullptr;
        std::shared_ptr<KnownLists> lists;
    };
    static Made last;
    if (last.lists && last.title == report_title && last.shared == shared_parts &&
        last.entries.senders == e.senders && last.entries.bad_senders == e.bad_senders &&
        last.entries.good_phrases == e.good_phrases && last.entries.bad_phrases == e.bad_phrases)
        return last.lists;
    last.entries = e;
    last.title = report_title;
    last.shared = shared_parts;
    last.lists = std::make_shared<KnownLists>(std::move(e), report_title, shared_parts);
    return last.lists;
}

const PhraseTable* KnownLists::mitigating_table(const std::string& report_title, size_t* first_part) const {
    if (impl_->phrases.title() != report_title) return nullptr;
    *first_part = impl_->phrases.first_own_part();
    return &impl_->phrases.table();
}

const PhraseTable* KnownLists::shared_table(const PhraseParts* shared_parts) const {
    if (shared_parts == nullptr || impl_->phrases.shared() != shared_parts) return nullptr;
    return &impl_->phrases.table();
}

namespace {

// The lists of the running check, or, for a rule called on its own, the lists as stored now.
std::shared_ptr<KnownLists> lists_of(const Main& m) {
    if (m.schedule.known_lists) return m.schedule.known_lists;
    return KnownLists::read(m.store, m.info.report_title);
}

}  // namespace

KnownListsScope::KnownListsScope(Main& m, const PhraseParts* shared_parts) : m_(m) {
    const uint64_t generation = m_.store != nullptr ? m_.store->generation() : 0;
    if (m_.schedule.known_lists) {
        // Within the check: the lists read at its start serve every message, until the store
        // changes (a list edited or a sender added meanwhile, in this program or another): that
        // edit takes effect with the next message. Unchanged lists keep their prepared tables.
        if (generation == m_.schedule.known_lists_generation) return;
        m_.schedule.known_lists = KnownLists::read(m_.store, m_.info.report_title, shared_parts);
        m_.schedule.known_lists_generation = generation;
        return;
    }
    m_.schedule.known_lists = KnownLists::read(m_.store, m_.info.report_title, shared_parts);
    m_.schedule.known_lists_generation = generation;
    loaded_ = true;
}

KnownListsScope::~KnownListsScope() {
    if (loaded_) m_.schedule.known_lists.reset();
}

bool search_known_senders(Main& m, const std::string& sender, bool even_if_in_own_address) {
    write_log_lazily(m, [&] {
        return "time entering search_known_senders: " + single_precision(m.services.clock.timer());
    });
    bool known = false;
    if (!sender.empty()) {
        const std::shared_ptr<KnownLists> lists = lists_of(m);
        lists->impl().senders.walk(
            sender, m.account.users_email, !even_if_in_own_address, log_lines_kept(m),
            [&](const std::string& entry) {
                write_log_lazily(m, [&] {
                    return joined("Ignored known sender ", entry,
                                  " would trip for own e-mail address or too short");
                });
            },
            [&](const std::string& entry) {
                known = true;
                write_log_lazily(m, [&] { return joined("Known Sender / Recipient: ", entry); });
            });
    }
    write_log_lazily(m, [&] {
        return "time exiting search_known_senders: " + single_precision(m.services.clock.timer());
    });
    return known;
}

void search_knowngood_phrases(Main& m) {
    write_log(m, "Checking Known Good Phrases");
    lists_of(m)->impl().phrases.run_list(m, kGoodList);
}

void search_knownbad_phrases(Main& m) {
    write_log(m, "Checking Known Bad Phrases");
    lists_of(m)->impl().phrases.run_list(m, kBadList);
}

void check_knownbad_senders(Main& m, const std::string& sender) {
    const std::shared_ptr<KnownLists> lists = lists_of(m);
    if (!sender.empty()) {
        lists->impl().bad_senders.walk(
            sender, m.account.users_email, true, log_lines_kept(m),
            [&](const std::string& entry) {
                write_log_lazily(m, [&] {
                    return joined("Ignored bad sender ", entry,
                                  " would trip for own e-mail address or too short");
                });
            },
            [&](const std::string& entry) {
                write_log_lazily(m, [&] { return joined("Known Bad Sender: ", entry, " / 10000 + purge"); });
                m.message.purge_flag = true;
                add_points(m, kKnownBadSenderPoints);
            });
    }
    if (m.settings.kill_backscatter) check_bounce(m, lists->impl().phrases, sender);
}

}  // namespace qf
