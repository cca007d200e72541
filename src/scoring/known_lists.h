// The user's four lists at work on a message: known good senders (and recipients), known bad
// senders (with the bounce rules), known good phrases and known bad phrases.
//
// - A known good sender or recipient takes the message out of filtering; entries of 4 characters
//   or fewer are ignored, and so, for the recipients, are entries that are part of the user's own
//   address (the own domain would otherwise match every message sent to the user).
// - A known bad sender adds 10000 points and marks the message for purging; entries of 5
//   characters or fewer, or that are part of the user's own address, are ignored.
// - A known good phrase of more than 3 characters goes through the body and the header phrase
//   tests with -100000 points, a known bad phrase of more than 4 characters with 10000.
//
// Entries are found anywhere in a text, without regard to case, exactly as stored. A user may
// keep thousands of entries, so the lists are read from the settings once per check (or once per
// message for a chain run outside a check), and again only at a message before which the settings
// changed; each text is scanned once for all entries of a list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scoring/phrase_table.h"

namespace qf {

struct Main;
class SettingsStore;

inline constexpr int32_t kKnownGoodPhrasePoints = -100000;
inline constexpr int32_t kKnownBadPhrasePoints = 10000;
inline constexpr int32_t kKnownBadSenderPoints = 10000;
inline constexpr int32_t kBounceSenderPoints = 10000;
inline constexpr int32_t kBouncePoints = 3000;

// The four lists as read at one moment, prepared for searching.
class KnownLists {
  public:
    struct Entries {
        std::vector<std::string> senders;
        std::vector<std::string> bad_senders;
        std::vector<std::string> good_phrases;
        std::vector<std::string> bad_phrases;
    };

    // `report_title` is the title the mitigating phrases look for (see below).
    KnownLists(Entries entries, std::string report_title, const PhraseParts* shared_parts = nullptr);
    ~KnownLists();
    KnownLists(const KnownLists&) = delete;
    KnownLists& operator=(const KnownLists&) = delete;

    // The lists as the store holds them now; empty lists without a store. With `shared_parts`
    // (the built-in phrase tables' body rows, which must outlive the lists) the check's phrase
    // table holds those rows too, as its first parts: one scan of a message then serves them all.
    static std::shared_ptr<KnownLists> read(const SettingsStore* store, const std::string& report_title,
                                            const PhraseParts* shared_parts = nullptr);

    // The body tests of the mitigating phrases, the phrase lists and the bounce rules are parts of
    // one phrase table, so that a message's search text is scanned once for all of them. The
    // mitigating phrases' parts start at `first_part`; null when the table was made for another
    // report title.
    const PhraseTable* mitigating_table(const std::string& report_title, size_t* first_part) const;
    // The check's phrase table when it holds `shared_parts` as its first parts; else null.
    const PhraseTable* shared_table(const PhraseParts* shared_parts) const;

    struct Impl;
    Impl& impl() const { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// Gives the rules the lists of m's store for the scope's lifetime, read once when no outer scope
// (the running check) has read them already. An inner scope (one message of the check) reads them
// again when the store changed since they were read: an edit of a list takes effect with the next
// message.
class KnownListsScope {
  public:
    explicit KnownListsScope(Main& m, const PhraseParts* shared_parts = nullptr);
    ~KnownListsScope();
    KnownListsScope(const KnownListsScope&) = delete;
    KnownListsScope& operator=(const KnownListsScope&) = delete;

  private:
    Main& m_;
    bool loaded_ = false;
};

// True when an accepted known-senders entry occurs in `sender` (an address, or all recipients'
// addresses and names run together). With `even_if_in_own_address` false, entries that occur in
// the user's own address are ignored.
bool search_known_senders(Main& m, const std::string& sender, bool even_if_in_own_address);
void search_knowngood_phrases(Main& m);
void search_knownbad_phrases(Main& m);
// The known bad senders in `sender`, then, when bounce blocking is on, the bounce rules.
void check_knownbad_senders(Main& m, const std::string& sender);

}  // namespace qf
