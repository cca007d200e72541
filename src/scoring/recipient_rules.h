// Recovered-message marks, attachment names, recipient counts and the own address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qf {

struct Main;

// One To or CC recipient as the parser gives it.
struct Recipient {
    std::string address;
    std::string name;
};

// Points for each mark of a message the program itself sent back into the mailbox.
inline constexpr int32_t kRecoveredMarkPoints = -200000;
inline constexpr int32_t kEvilAttachmentPoints = 20000;

// The first rule of the chain: the recovered marker in search_text and the recovered-by value in
// message_header (both without regard to case), each -200000 points. The marks are the
// installation's own (core/own_marks.h).
void check_recovered_marker(Main& m);

// 20000 points for each of the first `attachment_count` attachments whose name ends in an
// executable extension (".exe" or ".EXE" and so on; mixed case does not count). `names` holds
// the names the parser could give, in order; the rule ends where they end.
void check_attachments(Main& m, const std::vector<std::string>& names);

// Points for long To and CC lists, and for five or more addresses of one list that all begin
// with the same character (the CC list decides when both have five or more).
void check_recipient_counts(Main& m, const std::vector<Recipient>& to, const std::vector<Recipient>& cc);

// Points off for a message addressed to the user's own address, in To (-400) and in CC (-300),
// and `addressed_to_me` set. Each list counts once: listing the address again, or listing pieces
// of it, gains nothing.
void check_addressed_to_me(Main& m, const std::vector<Recipient>& to, const std::vector<Recipient>& cc);

}  // namespace qf
