// The reader of address lists (From, To, Cc, Reply-To, ...): the mailboxes of a header's text,
// with their names and addresses as GMime's reader of address lists gives them, read in time
// linear in the text and in bounded stack.
//
// GMime's own reader recurses once for every group that opens inside another ("a:a:a:...", which
// any sender can write), and reads a list of entries without "@" ("a,a,a,...") once from each
// entry to the end of the text, so its time grows with the square of the text. This reader walks
// the same grammar with an explicit stack, and answers the questions GMime's reader asks again and
// again (where a comment, a quoted string, a run of blanks and comments, or the name before an
// address ends) from tables made in one pass over the text, each answer found once.
#pragma once

#include <gmime/gmime.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

struct ListedMailbox {
    // The display name as GMime's reader decodes it (quotes removed, encoded words decoded, blanks
    // trimmed); may be no valid UTF-8. "" when names were not asked for.
    std::string name;
    // The address as GMime's reader builds it (comments and blanks dropped, an internationalised
    // domain in its Unicode form).
    std::string addr;
};

// Groups nested deeper than this under the list give none of their mailboxes: a mailbox of a
// group of a group is read, one a level further in is not.
inline constexpr int kMaxGroupDepth = 2;

struct AddressListWork {
    size_t steps = 0;  // steps of the reading, besides the tables (each a bounded amount of work)
};

// The mailboxes of the address list `text` (read up to its first NUL), groups flattened in the
// order they stand, as GMime's `internet_address_list_parse` reads them with its default options:
// nothing when that reader finds no list (an empty text, a comment that never closes between
// entries). `options` (nullptr for GMime's defaults) serve only to decode the names; what else they
// may set for GMime's reader (its strict reading, addresses without a domain) is not followed. A
// comment that follows a bracketed domain and is still open at the end of the text is read as
// closed there. Mailboxes nested deeper than `max_group_depth` groups are passed over. Names are
// decoded only when `names` is set. Only the first `max_mailboxes` are given (the rest are still
// read: a list that fails at its end gives none). `work`, when given, counts the steps.
std::vector<ListedMailbox> read_address_list(GMimeParserOptions* options, std::string_view text, bool names = true,
                                             size_t max_mailboxes = SIZE_MAX, AddressListWork* work = nullptr,
                                             int max_group_depth = kMaxGroupDepth);

}  // namespace qf
