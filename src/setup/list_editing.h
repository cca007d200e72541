// The list editors' working copies of the user's sender and phrase lists, and the rules of their
// Add buttons. An editor shows a list sorted when it opens; what the user adds with Add goes to the
// top and stays there until the editor is opened again; what is stored is the list as shown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// ---- fixed texts ------------------------------------------------------------------------------

inline constexpr const char* kSenderTipHeading = "Tip:";
inline constexpr const char* kSenderTipTo =
    "Some mailing lists may need to be added to the Known Good Senders list as the address they're "
    "sent -to- instead of from.";
inline constexpr const char* kSenderTipDomain =
    "Other mailing lists may need to have their entire domain added to the list.";

inline constexpr const char* kAddGoodSenderTitle = "Add Known Good Sender";
inline constexpr const char* kAddGoodSenderPrompt1 =
    "Enter an e-mail address that you want to be exempt from filtering:";
inline constexpr const char* kAddSenderDomains = "Entire domains can be added in the format *domain.com";
inline constexpr const char* kAddGoodSenderLists =
    "Mailing lists may need to be added as the address they're sent -to- instead of from.";
inline constexpr const char* kAddBadSenderTitle = "Add Known Bad Sender";
inline constexpr const char* kAddBadSenderPrompt1 =
    "Enter an e-mail address that you always want to be intercepted:";

inline constexpr const char* kOnGoodSendersList = " is already on the 'Known Good Senders' list.";
inline constexpr const char* kEditorListedAsBad = " is already listed as a 'Known Bad Sender'";
inline constexpr const char* kEditorListedAsGood = " is already listed as a 'Known Good Sender'";
inline constexpr const char* kOnBadSendersList = " is already on the 'Known Bad Senders' list.";
inline constexpr const char* kSenderTooShort = "Please enter a sender at least 5 characters in length.";

inline constexpr const char* kAddGoodPhraseTitle = "Add Known Good Phrase";
inline constexpr const char* kAddGoodPhrasePrompt =
    "Enter a phrase that should exempt a message from filtering if found in its header, subject or "
    "message body: ";
inline constexpr const char* kAddBadPhraseTitle = "Add Known Bad Phrase";
inline constexpr const char* kAddBadPhrasePrompt =
    "Enter a phrase that should cause a message to be filtered if found in its header, subject or "
    "message body: ";
inline constexpr const char* kGoodPhraseTooShort = "Please enter a phrase at least 4 characters in length.";
inline constexpr const char* kBadPhraseTooShort = "Please enter a phrase at least 5 characters in length.";

// An entry is one line of text: a pasted line break or tab would make an entry nothing can match,
// and the longest e-mail address has 254 characters. A phrase may be longer, but not a page.
inline constexpr size_t kMaxSenderLength = 254;
inline constexpr size_t kMaxPhraseLength = 1000;
inline constexpr const char* kSenderHasControl =
    "Please enter a sender on one line, without line breaks, tabs or other control characters.";
inline constexpr const char* kPhraseHasControl =
    "Please enter a phrase on one line, without line breaks, tabs or other control characters.";
inline constexpr const char* kSenderTooLong = "Please enter a sender of at most 254 characters.";
inline constexpr const char* kPhraseTooLong = "Please enter a phrase of at most 1000 characters.";

// ---- the working copy -------------------------------------------------------------------------

// The order of the editors' lists: letters compare without regard to case (ASCII), then byte by
// byte; entries that compare equal keep the order they had.
bool list_order_less(std::string_view a, std::string_view b);

class EditableList {
  public:
    // The stored entries, shown sorted.
    void load(std::vector<std::string> entries);
    const std::vector<std::string>& entries() const { return entries_; }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::string& at(size_t row) const { return entries_.at(row); }

    // An entry of the Add button: at the top.
    void add_at_top(std::string entry);
    // An entry taken from elsewhere (an import): at its place in the sorted part of the list, below
    // the entries added at the top. Returns the row it went to.
    size_t insert_sorted(std::string entry);
    // False when there is no such row.
    bool remove_at(size_t row);
    // True when the list holds exactly this entry (letter case counts).
    size_t count_of(std::string_view entry) const;

  private:
    std::vector<std::string> entries_;
    size_t added_at_top_ = 0;
};

// ---- the Add buttons --------------------------------------------------------------------------

enum class ListKind { good, bad };

// What an editor does with one answer of its input box.
struct AddStep {
    enum class Next { insert, ask_again, end };
    Next next = Next::end;
    std::string entry;                  // what goes to the top of the list (Next::insert)
    std::vector<std::string> messages;  // shown one after the other first
};

// The typed sender without "*." and "*" (so "*domain.com" is the bare domain) and without "'".
std::string clean_sender_answer(std::string_view answer);

// Add for a sender list (`kind` says which) against the two sender lists as shown.
AddStep sender_add_step(ListKind kind, std::string_view answer, const EditableList& good,
                        const EditableList& bad);

// Add for a phrase list: the answer as typed; no duplicate check.
AddStep phrase_add_step(ListKind kind, std::string_view answer);

// The input boxes' prompts (paragraphs joined by two carriage returns) and titles.
std::string sender_add_prompt(ListKind kind);
const char* sender_add_title(ListKind kind);
const char* phrase_add_prompt(ListKind kind);
const char* phrase_add_title(ListKind kind);
std::string sender_tip_text();

}  // namespace qf
