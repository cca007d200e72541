// Recovered-message marks, attachment names, recipient counts and the own address.
// The recovered-message rule is written; the other three score nothing yet.
#pragma once

#include <cstdint>

namespace qf {

struct Main;

// Points for each mark of a message the program itself sent back into the mailbox.
inline constexpr int32_t kRecoveredMarkPoints = -200000;

// The first rule of the chain: the recovered marker in search_text and the recovered-by value in
// message_header (both without regard to case), each -200000 points. The marks are the
// installation's own (core/own_marks.h).
void check_recovered_marker(Main& m);
void check_attachments(Main& m);
void check_recipient_counts(Main& m);
void check_addressed_to_me(Main& m);

}  // namespace qf
