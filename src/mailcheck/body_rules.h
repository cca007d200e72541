// The check's own rules on the body of a message: Reply-To, empty body, body format, the length
// of the text and HTML parts, and fixed token combinations of known runs of spam. Every rule is
// tried in order whatever the score; each one that fires adds its points and logs one line.
#pragma once

#include <cstdint>
#include <string>

namespace qf {

struct Main;

// What the rules read besides the current message state: values the parser returned when the
// message was filled.
struct BodyRuleInputs {
    int16_t message_bodyformat = 0;  // 1 HTML only, 2 multi-part, 0 otherwise
    std::string from_address;
    std::string reply_to;
};

// Runs the rules on m.message. An addition that leaves the 32-bit range raises ScoreOverflow.
void run_body_rules(Main& m, const BodyRuleInputs& in);

}  // namespace qf
