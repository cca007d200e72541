// The rules on the "Received: from" lines of the header: the newest line (the system that handed
// the message to the user's mail server) and the number of lines. A message that passed through
// a single server from a domain other than the user's own is scored by that one line, and more
// when the line looks like a dial-up or home connection.
#pragma once

namespace qf {

struct Main;

// Walks at most 10 "Received: from" lines of message_header (any case). A first line without a
// letter gives 460; exactly one line with a sender domain other than the user's (compared
// without case) gives 275, 90 more when the message is not addressed to the user, and then 420
// for a dial-up word in the line or else 220 for a "-" followed by a digit. The text of a line
// runs from the character after "Received: from" to before the last character of its first
// physical line. An overflow of the score is passed over.
void check_received_headers(Main& m);

}  // namespace qf
