/*
 * Holds the list editors' working lists and judges each answer typed into an Add box. EditableList
 * keeps its entries together with a count of those added at the top. `load` sorts the entries and
 * clears the count, `add_at_top` and `remove_at` keep the count in step, and `insert_sorted`
 * searches only below it. `sender_add_step` and `phrase_add_step` turn one answer into an AddStep,
 * which the caller then acts on: messages to show, then insert, ask again or end. The prompt and
 * title helpers supply the input box texts.
 */
#include "setup/list_editing.h"

#include <algorithm>

#include "platform/ascii_case.h"
#include "setup/account_config.h"

namespace qf {

namespace {

// Characters (not bytes) of a UTF-8 text.
size_t character_count(std::string_view text) {
    size_t n = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so "é" (C3 A9) counts as one
        // character.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

// The text without the blanks at its ends (blanks only: a tab counts as typed text).
std::string_view trim_blanks(std::string_view text) {
    // A text made only of spaces yields an empty view, which the Add rules treat as no answer.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // Catches C0 controls and DEL. Bytes of 0x80 and above, as in UTF-8, pass.
        return u < 0x20 || u == 0x7F;
    });
}

void remove_all(std::string& text, std::string_view what) {
    // Searches from the start again after each erase, so pieces joined by an erase go too. For
    // example, "**.." loses "*." to become "*.", and then loses that as well.
    for (size_t pos; (pos = text.find(what)) != std::string::npos;) text.erase(pos, what.size());
}

}  // namespace

bool list_order_less(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char x = ascii_lower(a[i]);
        const char y = ascii_lower(b[i]);
        // Lowered bytes compare as unsigned, so UTF-8 bytes sort after all ASCII.
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    // A prefix sorts first. Texts equal apart from case fall back to plain byte order, so "ABC"
    // comes before "abc".
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

void EditableList::load(std::vector<std::string> entries) {
    entries_ = std::move(entries);
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const std::string& a, const std::string& b) { return list_order_less(a, b); });
    // After a sort no entry counts as added at the top, so a later `insert_sorted` searches the
    // whole list.
    added_at_top_ = 0;
}

void EditableList::add_at_top(std::string entry) {
    entries_.insert(entries_.begin(), std::move(entry));
    ++added_at_top_;
}

size_t EditableList::insert_sorted(std::string entry) {
    // Skips the entries added at the top. With two of those in ["x","y","a","c"], inserting "b"
    // lands after "a" and returns row 3. `upper_bound` puts the entry after any entries that
    // compare equal.
    const auto begin = entries_.begin() + static_cast<std::ptrdiff_t>(added_at_top_);
    const auto at =
        std::upper_bound(begin, entries_.end(), entry,
                         [](const std::string& a, const std::string& b) { return list_order_less(a, b); });
    const size_t row = static_cast<size_t>(at - entries_.begin());
    entries_.insert(at, std::move(entry));
    return row;
}

bool EditableList::remove_at(size_t row) {
    if (row >= entries_.size()) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(row));
    // Removing one of the top entries shrinks the count, so the search start in `insert_sorted`
    // stays at the first sorted entry.
    if (row < added_at_top_) --added_at_top_;
    return true;
}

size_t EditableList::count_of(std::string_view entry) const {
    // Counts exact byte-for-byte matches. `sender_add_step` gives one message per copy.
    return static_cast<size_t>(std::count(entries_.begin(), entries_.end(), entry));
}

std::string clean_sender_answer(std::string_view answer) {
    std::string out(answer);
    remove_all(out, "*.");
    remove_all(out, "*");
    remove_all(out, "'");
    return out;
}

AddStep sender_add_step(ListKind kind, std::string_view answer, const EditableList& good,
                        const EditableList& bad) {
    AddStep step;
    const std::string result = clean_sender_answer(answer);
    // The length ignores blanks at the ends, but the control check and the 254 limit look at the
    // untrimmed text. An empty answer skips the control check and later ends quietly.
    const size_t length = character_count(trim_blanks(result));
    if (length > 0 && has_control_character(result)) {
        step.messages.emplace_back(kSenderHasControl);
        step.next = AddStep::Next::ask_again;
        return step;
    }
    if (character_count(result) > kMaxSenderLength) {
        step.messages.emplace_back(kSenderTooLong);
        step.next = AddStep::Next::ask_again;
        return step;
    }

    // Every copy found says so; the list of the kind being added to is looked at first.
    const EditableList& own = kind == ListKind::good ? good : bad;
    const EditableList& other = kind == ListKind::good ? bad : good;
    const char* own_text = kind == ListKind::good ? kOnGoodSendersList : kOnBadSendersList;
    const char* other_text = kind == ListKind::good ? kEditorListedAsBad : kEditorListedAsGood;
    // Either way, copies on the good list are reported before copies on the bad list. Matching
    // uses the cleaned text, so "*domain.com" matches a stored "domain.com".
    const auto say = [&](const EditableList& list, const char* text) {
        for (size_t i = list.count_of(result); i > 0; --i) step.messages.push_back(result + text);
    };
    if (kind == ListKind::good) {
        say(own, own_text);
        say(other, other_text);
    } else {
        say(other, other_text);
        say(own, own_text);
    }
    const bool matched = !step.messages.empty();

    // If the answer is unmatched, it is inserted when longer than 4, ends quietly when empty, and
    // gets the too-short message when 1 to 4 long.
    if (!matched) {
        if (length > 4) {
            step.entry = result;
            step.next = AddStep::Next::insert;
            return step;
        }
        if (length == 0) {
            step.next = AddStep::Next::end;
            return step;
        }
        step.messages.emplace_back(kSenderTooShort);
    }
    // A matched answer of 5 or more characters ends after its messages without being added. A
    // matched short one, such as "a@b", asks again without the too-short message.
    step.next = length > 4 ? AddStep::Next::end : AddStep::Next::ask_again;
    return step;
}

AddStep phrase_add_step(ListKind kind, std::string_view answer) {
    AddStep step;
    const size_t length = character_count(trim_blanks(answer));
    const size_t minimum = kind == ListKind::good ? 4 : 5;
    // An answer of only blanks returns the default step: end, with no messages.
    if (length == 0) return step;
    if (has_control_character(answer)) {
        step.messages.emplace_back(kPhraseHasControl);
        step.next = AddStep::Next::ask_again;
    } else if (character_count(answer) > kMaxPhraseLength) {
        step.messages.emplace_back(kPhraseTooLong);
        step.next = AddStep::Next::ask_again;
    } else if (length >= minimum) {
        step.entry = std::string(answer);
        step.next = AddStep::Next::insert;
    } else {
        step.messages.emplace_back(kind == ListKind::good ? kGoodPhraseTooShort : kBadPhraseTooShort);
        step.next = AddStep::Next::ask_again;
    }
    return step;
}

std::string sender_add_prompt(ListKind kind) {
    if (kind == ListKind::good)
        return join_paragraphs({kAddGoodSenderPrompt1, kAddSenderDomains, kAddGoodSenderLists});
    return join_paragraphs({kAddBadSenderPrompt1, kAddSenderDomains});
}

const char* sender_add_title(ListKind kind) {
    return kind == ListKind::good ? kAddGoodSenderTitle : kAddBadSenderTitle;
}

const char* phrase_add_prompt(ListKind kind) {
    return kind == ListKind::good ? kAddGoodPhrasePrompt : kAddBadPhrasePrompt;
}

const char* phrase_add_title(ListKind kind) {
    return kind == ListKind::good ? kAddGoodPhraseTitle : kAddBadPhraseTitle;
}

std::string sender_tip_text() { return join_paragraphs({kSenderTipHeading, kSenderTipTo, kSenderTipDomain}); }

}  // namespace qf
